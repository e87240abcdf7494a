#!/usr/bin/python3
"""The Tilewright encoding service.

An FTP server (pyftpdlib) that turns uploaded bitmaps into the game client's
picture formats. Each account lands in its own folder. When a bitmap and then
its job descriptor (NAME.ini, section [Info]: BMPSize, TransparentColor, Type
0..3) have arrived, it encodes the bitmap with `tilewright-cli encode` and
leaves the finished file beside them: the descriptor's stem and the ending of
its kind (item, tile, tex, gump), scrambled with the service's key. A job that
cannot be encoded leaves no finished file; the descriptor's upload ends with a
550 reply that names the reason, and the log says so as well. The descriptor
is read and the bitmap judged by `tilewright-cli encode --job --check`, so the
service, the command line and the window read a descriptor by one grammar and
hold a bitmap to one set of limits.
"""

import argparse
import ipaddress
import logging
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import ThreadedFTPServer

DEFAULT_KEY = "tilewright keeps faith"
CLI_NAME = "tilewright-cli"
SETTINGS_NAME = "tilewright.ini"  # in the encoder's working folder
# A descriptor is copied no further than this: past what tilewright-cli reads of
# any settings file (1 MiB), so the copy gets the upload's verdict, and a huge
# upload costs no more than this.
DESCRIPTOR_COPY_BYTES = 4 << 20
# An encode that takes longer than this is taken for a hung encoder.
ENCODE_SECONDS = 300
# Replies are one line; a reason longer than this is cut.
MAX_REASON = 400

log = logging.getLogger("encoding-service")


class JobError(Exception):
    """A job that cannot be encoded; its text is the reason the user sees."""


def find_bitmap(folder, stem):
    """The bitmap STEM.bmp (any case) in folder; of several, the last written."""
    wanted = (stem + ".bmp").lower()
    found = []
    for entry in os.scandir(folder):
        if entry.name.lower() == wanted and entry.is_file(follow_symlinks=False):
            found.append((entry.stat(follow_symlinks=False).st_mtime_ns, entry.name))
    return max(found)[1] if found else None


class Encoder:
    """Runs `tilewright-cli encode` on one job in a working folder of its own."""

    def __init__(self, cli, key):
        self.cli = cli
        self.key = key

    def encode(self, work, *arguments):
        """Runs `tilewright-cli -C work encode ARGUMENTS`; returns its lines on
        stderr, or raises JobError with the last of them, its reason."""
        command = [self.cli, "-C", work, "encode", *arguments]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=ENCODE_SECONDS)
        except subprocess.TimeoutExpired:
            raise JobError("the encoder took longer than %d seconds" % ENCODE_SECONDS)
        except OSError as error:
            log.error("cannot run %s: %s", self.cli, error)
            raise JobError("the encoder cannot be run")
        # Lines end at "\n" only: a message may quote a descriptor's value
        # with a vertical tab or a form feed in it, which splitlines() would
        # take for line ends.
        messages = [line for line in done.stderr.decode("utf-8", "replace").split("\n") if line.strip()]
        if done.returncode != 0:
            reason = messages[-1] if messages else "the encoder failed (exit %d)" % done.returncode
            prefix = CLI_NAME + ": "
            raise JobError(reason[len(prefix):] if reason.startswith(prefix) else reason)
        return messages

    def run(self, folder, descriptor):
        """Encodes the job whose descriptor (a name in folder) has just arrived.
        Returns the finished file's name; raises JobError."""
        stem = descriptor[:-4]
        bitmap = find_bitmap(folder, stem)
        if bitmap is None:
            raise JobError("no bitmap %s.bmp arrived before it" % stem)
        if "\\" in bitmap:
            raise JobError("%s: a name with a backslash cannot be encoded" % bitmap)
        if descriptor.lower() == SETTINGS_NAME:
            # The encoder's working folder holds its settings under that name.
            raise JobError("%s is the encoder's own settings file; give the bitmap another name" % descriptor)
        with tempfile.TemporaryDirectory(prefix="tilewright-job-") as work:
            # The job is copied first, so what is checked is what is encoded,
            # whatever the folder gets meanwhile.
            try:
                shutil.copyfile(os.path.join(folder, bitmap), os.path.join(work, bitmap))
            except OSError as error:
                raise JobError("cannot read %s: %s" % (bitmap, error.strerror))
            try:
                with open(os.path.join(folder, descriptor), "rb") as source, \
                        open(os.path.join(work, descriptor), "wb") as copy:
                    copy.write(source.read(DESCRIPTOR_COPY_BYTES))
            except OSError as error:
                raise JobError("cannot read %s: %s" % (descriptor, error.strerror))
            with open(os.path.join(work, SETTINGS_NAME), "w", encoding="ascii") as settings:
                settings.write("[Service]\nDescrambleKey=%s\n" % self.key)
            # tilewright-cli reads the descriptor (Type, TransparentColor and
            # BMPSize, which must be the bitmap's size) and holds the bitmap's
            # header to the encoder's limits before anything is decoded; the
            # service keeps no grammar and no limit of its own.
            self.encode(work, "--job", "--check", "--", bitmap)
            for line in self.encode(work, "--job", "--", bitmap):
                log.info("%s: %s", descriptor, line)
            made = os.listdir(os.path.join(work, "ENCODED"))
            if len(made) != 1:
                raise JobError("the encoder left %d files instead of one" % len(made))
            ending = made[0].rpartition(".")[2]
            finished = stem + "." + ending
            # Whole or not at all: copied beside its place under a name the
            # program's listing does not take, then renamed over it.
            handle, partial = tempfile.mkstemp(prefix="." + finished + ".", suffix=".part", dir=folder)
            try:
                with os.fdopen(handle, "wb") as out, open(os.path.join(work, "ENCODED", made[0]), "rb") as source:
                    shutil.copyfileobj(source, out)
                os.replace(partial, os.path.join(folder, finished))
            except OSError as error:
                try:
                    os.unlink(partial)
                except OSError:
                    pass
                raise JobError("cannot write %s: %s" % (finished, error.strerror))
            return finished


def one_line(text):
    """A reply's text: control characters as blanks, cut to MAX_REASON."""
    text = "".join(" " if ord(c) < 32 or ord(c) == 127 else c for c in text)
    return text if len(text) <= MAX_REASON else text[:MAX_REASON - 3] + "..."


class JobDTPMixin:
    """A data channel whose upload of a job descriptor is answered only once
    the job is done: 226 with the finished file in place, or 550 and the reason.
    (pyftpdlib's own hook, on_file_received, runs after the 226 has gone.)
    Mixed into the plain or the TLS data channel."""

    def handle_close(self):
        name = self.file_obj.name if self.file_obj is not None else ""
        if self._closed or not self.receive or not name.lower().endswith(".ini"):
            return super().handle_close()
        self.transfer_finished = True
        # Every byte on disk before the job reads it; the file itself is
        # closed by close(), which pyftpdlib's own logging needs open till then.
        self.file_obj.flush()
        self._resp = self.cmd_channel.run_job(name)
        self.close()


def make_handler(encoder, tls):
    base, dtp = FTPHandler, DTPHandler
    if tls:
        # pyftpdlib's explicit FTPS (AUTH TLS, PBSZ, PROT) needs pyOpenSSL
        # (Debian: python3-openssl).
        from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
        base, dtp = TLS_FTPHandler, TLS_DTPHandler

    class JobDTPHandler(JobDTPMixin, dtp):
        pass

    class EncodingHandler(base):
        banner = "Tilewright encoding service ready."
        dtp_handler = JobDTPHandler

        def run_job(self, path):
            """The reply to the upload of the descriptor at path."""
            folder, descriptor = os.path.split(path)
            who = "%s %s" % (self.username, os.path.relpath(path, self.fs.root))
            try:
                finished = encoder.run(folder, descriptor)
            except JobError as error:
                reason = one_line("%s: %s" % (descriptor, error))
                log.warning("%s: job refused: %s", who, reason)
                return ("550 " + reason, logging.getLogger("pyftpdlib").info)
            except Exception:
                log.exception("%s: job failed", who)
                return ("550 " + one_line("%s: the service failed on this job" % descriptor),
                        logging.getLogger("pyftpdlib").info)
            log.info("%s: finished %s", who, finished)
            return ("226 Transfer complete; %s is finished." % one_line(finished),
                    logging.getLogger("pyftpdlib").debug)

    return EncodingHandler


def find_cli(given):
    """tilewright-cli: the --cli path, else next to this program when installed
    (the same folder, or PREFIX/bin for a file under PREFIX/share/tilewright),
    else the first on PATH."""
    if given:
        return given if os.path.isfile(given) and os.access(given, os.X_OK) else None
    places = []
    for me in (os.path.abspath(sys.argv[0]), os.path.realpath(__file__)):
        folder = os.path.dirname(me)
        places.append(os.path.join(folder, CLI_NAME))
        share = os.path.dirname(folder)
        if os.path.basename(folder) == "tilewright" and os.path.basename(share) == "share":
            places.append(os.path.join(os.path.dirname(share), "bin", CLI_NAME))
    for place in places:
        if os.path.isfile(place) and os.access(place, os.X_OK):
            return place
    return shutil.which(CLI_NAME)


def read_accounts(path):
    """NAME:PASSWORD lines of an accounts file; blank lines and lines starting with # are skipped."""
    accounts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if line.strip() and not line.lstrip().startswith("#"):
                accounts.append((line, "%s line %d" % (path, number)))
    return accounts


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="The Tilewright encoding service: an FTP server that encodes uploaded bitmaps into the "
                    "game client's picture formats with tilewright-cli. Plain FTP sends passwords in the "
                    "clear: listen beyond this machine only on a network you trust.")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="an account; repeat for more. Its folder is ROOT/NAME. Other users of this machine "
                             "can see a process's arguments: on a shared machine use --users")
    parser.add_argument("--users", metavar="FILE",
                        help="a file of accounts, one NAME:PASSWORD a line (# starts a comment)")
    parser.add_argument("--listen", default="127.0.0.1", metavar="ADDRESS",
                        help="address to listen on (default 127.0.0.1; 0.0.0.0 for every address of this machine)")
    parser.add_argument("--port", type=int, default=2121, help="port to listen on; 0 picks a free one (default 2121)")
    parser.add_argument("--root", default=".", help="folder holding one folder per account (default: here)")
    parser.add_argument("--key", default=DEFAULT_KEY,
                        help="DescrambleKey the finished files are scrambled with: 22 lower-case letters and "
                             "blanks, as the program's settings hold it (default: the program's default)")
    parser.add_argument("--cli", metavar="PATH",
                        help="the tilewright-cli to encode with (default: the one installed beside this "
                             "program, else the first on PATH)")
    parser.add_argument("--passive-ports", metavar="LOW-HIGH", help="ports offered for passive mode")
    parser.add_argument("--idle-timeout", type=int, default=300, metavar="SECONDS",
                        help="seconds after which an idle session is ended (default 300)")
    parser.add_argument("--tls-cert", metavar="FILE", help="PEM certificate (chain): offer FTP over TLS (AUTH TLS)")
    parser.add_argument("--tls-key", metavar="FILE", help="PEM private key of --tls-cert")
    parser.add_argument("--verbose", action="store_true", help="log every session and command")
    args = parser.parse_args(argv)

    key = args.key
    if len(key) != 22 or any(c != " " and not "a" <= c <= "z" for c in key) or key != key.strip():
        parser.error("--key must be 22 lower-case letters and blanks, neither first nor last a blank")
    try:
        ipaddress.ip_address(args.listen)
    except ValueError:
        parser.error("--listen wants an IP address such as 127.0.0.1 or 0.0.0.0, not %r" % args.listen)

    given = [(account, "--user %s" % account.partition(":")[0]) for account in args.user]
    if args.users:
        try:
            given += read_accounts(args.users)
        except (OSError, UnicodeDecodeError) as error:
            parser.error("cannot read --users %s: %s" % (args.users, error))
    if not given:
        parser.error("no account: give --user NAME:PASSWORD or --users FILE")
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    accounts = []
    for account, where in given:
        name, colon, password = account.partition(":")
        if not colon or not name or name in (".", "..") or "/" in name or "\\" in name:
            parser.error("%s: an account is NAME:PASSWORD with a plain NAME" % where)
        if any(name == known for known, _ in accounts):
            parser.error("%s: the account %s is given twice" % (where, name))
        accounts.append((name, password))
    args.accounts = accounts

    if args.passive_ports:
        low, _, high = args.passive_ports.partition("-")
        try:
            args.passive_ports = list(range(int(low), int(high) + 1))
        except ValueError:
            parser.error("--passive-ports wants LOW-HIGH")

    args.cli = find_cli(args.cli)
    if args.cli is None:
        parser.error("cannot find %s: install it beside this program or on PATH, or give --cli PATH" % CLI_NAME)
    return args


def main(argv):
    args = parse_arguments(argv)
    config_logging(level=logging.DEBUG if args.verbose else logging.WARNING)
    log.setLevel(logging.INFO if args.verbose else logging.WARNING)
    # The service's own lines: jobs finished and refused, warnings.
    own = logging.StreamHandler(sys.stderr)
    own.setFormatter(logging.Formatter("[%(asctime)s] encoding-service: %(message)s", "%Y-%m-%d %H:%M:%S"))
    log.addHandler(own)
    log.propagate = False

    authorizer = DummyAuthorizer()
    for name, password in args.accounts:
        home = os.path.abspath(os.path.join(args.root, name))
        os.makedirs(home, exist_ok=True)
        authorizer.add_user(name, password, home, perm="elradfmw")

    handler = make_handler(Encoder(args.cli, args.key), bool(args.tls_cert))
    if args.tls_cert:
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    if args.passive_ports:
        handler.passive_ports = args.passive_ports

    # One thread per session, so one user's encode does not hold up the others.
    server = ThreadedFTPServer((args.listen, args.port), handler)
    host, port = server.address[:2]
    print("encoding-service listening on %s:%d" % (host, port), flush=True)
    if not ipaddress.ip_address(args.listen).is_loopback:
        log.warning("listening on %s: plain FTP sends every password and file in the clear; "
                    "use it only on a network you trust", args.listen)
    log.info("encoding with %s", args.cli)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    # A poll timeout of its own: with none, this pyftpdlib's epoll loop can wait
    # forever where a scheduled call (the idle time-out) is due.
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main(sys.argv[1:])
