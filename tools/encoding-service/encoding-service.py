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
import textwrap

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import ThreadedFTPServer

DEFAULT_KEY = "tilewright keeps faith"
TLS_MODES = ("required", "offered")
# The names --make-cert gives the certificate and its key in its folder.
CERT_FILE = "service-cert.pem"
KEY_FILE = "service-key.pem"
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
    Mixed into the plain or the TLS data channel; in the TLS one it comes after
    SSLConnection, whose end of an upload calls super().handle_close()."""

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


# Replies for a session that breaks the service's TLS policy (--tls required),
# as RFC 4217 gives them: a log-in before AUTH TLS, a data connection asked
# for without PROT P, PROT C, and a data connection that would not resume the
# control connection's TLS session.
REPLY_LOGIN_NEEDS_TLS = "530 Log in over TLS: send AUTH TLS first."
REPLY_DATA_NEEDS_PROT_P = "521 Data connections must be encrypted: send PROT P first."
REPLY_PROT_C_REFUSED = "534 Data connections must be encrypted: PROT C is refused."
REPLY_DATA_NOT_RESUMED = "522 Data connection refused: it must resume the TLS session of the control connection."
# Commands that open or use a data connection.
DATA_COMMANDS = ("PASV", "EPSV", "PORT", "EPRT", "LIST", "NLST", "MLSD", "RETR", "STOR", "STOU", "APPE")
# A data connection over TLS must have finished its handshake this soon after
# it was made; strangers on a passive port are closed when they have not.
DATA_HANDSHAKE_SECONDS = 30
# At most this many connections to one passive port may be in their handshake
# at once; more are closed at once.
MAX_PENDING_DATA = 8


def tls_context(cert, key):
    """A TLS context for one session: its own session cache and ticket key, so
    that a data connection can resume only the TLS session of the control
    connection it belongs to (and its own earlier data connections), never
    another session's."""
    from OpenSSL import SSL
    context = SSL.Context(SSL.TLS_METHOD)
    context.set_options(SSL.OP_NO_COMPRESSION)
    context.use_certificate_chain_file(cert)
    context.use_privatekey_file(key)
    context.check_privatekey()
    context.set_session_id(b"tilewright-encoding-service")
    # The cache lives as long as the session; OpenSSL's default of 300 s would
    # refuse the data connections of a session used longer than that.
    context.set_timeout(7 * 24 * 3600)
    return context


def make_handler(encoder, cert=None, key=None, tls_required=False):
    if not cert:
        class JobDTPHandler(JobDTPMixin, DTPHandler):
            pass

        base, dtp = FTPHandler, JobDTPHandler
    else:
        base, dtp = make_tls_classes(cert, key, tls_required)

    class EncodingHandler(base):
        banner = "Tilewright encoding service ready."
        dtp_handler = dtp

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


def make_tls_classes(cert, key, tls_required):
    """The control and data channel classes of FTP over TLS (pyOpenSSL,
    Debian's python3-openssl). pyftpdlib 1.5.7's own TLS classes fall short in
    four ways, each mended below where it happens:
    - its data channel ends an upload through super().handle_close() from
      inside SSLConnection, which skips a mixin placed before it: the job
      mixin goes after SSLConnection in the method order;
    - it closes a data channel that becomes readable before its transfer
      command arrives, which is every TLS client that starts its handshake on
      connecting; and it can answer an empty listing before the handshake is
      over and then close without a TLS close: here a data connection is
      handed to the session only once its handshake is over, and readable
      during the handshake means "go on with it";
    - it completes a TLS handshake with whoever connects to a data port and
      serves the first connection: here a data connection is served only when
      it resumed the control connection's TLS session (each session has a
      context of its own), and a passive port keeps listening for the session's
      own connection when a stranger's is turned away;
    - it cannot require TLS with the replies RFC 4217 gives (tls_control_required
      and tls_data_required answer 550)."""
    # SSL_session_reused has no pyOpenSSL wrapper in Debian 12's version; the
    # binding below it (cryptography's) has the function.
    from OpenSSL._util import lib as openssl
    from pyftpdlib.handlers import PassiveDTP, TLS_DTPHandler, TLS_FTPHandler
    from pyftpdlib.ioloop import AsyncChat

    pyftpdlib_log = logging.getLogger("pyftpdlib")

    class SessionDataMixin:
        """Placed after SSLConnection and before DTPHandler in the method order,
        so that it sees every close, SSLConnection's own included. A data
        connection that is not (yet) the session's is closed without a reply
        and without touching the session's state."""

        def close(self):
            if getattr(self, "attached", True):
                return super().close()
            self._resp = ()
            if not self._closed:
                AsyncChat.close(self)
                if self._idler is not None and not self._idler.cancelled:
                    self._idler.cancel()
            self.cmd_channel.pending_data.discard(self)

        def handle_timeout(self):
            if getattr(self, "attached", True):
                return super().handle_timeout()
            self.close()

    class TlsDataChannel(TLS_DTPHandler, JobDTPMixin, SessionDataMixin, DTPHandler):
        def __init__(self, sock, cmd_channel):
            # Over TLS the connection waits for its handshake before it is the
            # session's; a plain one (PROT C under --tls offered) is at once.
            self.attached = not cmd_channel._prot
            try:
                self.where = "%s:%s" % sock.getpeername()[:2]
            except OSError:
                self.where = "a peer already gone"
            super().__init__(sock, cmd_channel)
            if not self.attached and not self._closed:
                self.deadline = self.ioloop.call_later(DATA_HANDSHAKE_SECONDS, self.handshake_too_slow,
                                                       _errback=self.handle_error)

        def readable(self):
            # pyftpdlib takes a data channel that is readable before its
            # transfer command for one the client has left, and closes it; in a
            # TLS handshake that is the client's next message.
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()

        def handle_ssl_established(self):
            if self.attached:
                return
            if not openssl.SSL_session_reused(self.socket._ssl):
                self.refuse("did not resume the TLS session of the control connection")
                return
            self.cmd_channel.attach_data_channel(self)

        def handle_failed_ssl_handshake(self):
            # pyftpdlib answers 522 on the control connection here, which for
            # a stranger on a passive port would be a reply to nothing.
            self.refuse("failed its TLS handshake")

        def handshake_too_slow(self):
            if not self.attached and not self._closed:
                self.refuse("did not finish its TLS handshake in %d seconds" % DATA_HANDSHAKE_SECONDS)

        def refuse(self, why):
            channel = self.cmd_channel
            log.warning("%s: data connection from %s %s; closed before any byte of a file moved",
                        channel.username or channel.remote_ip, self.where, why)
            self.close()
            channel.data_connection_refused()

        def close(self):
            deadline = getattr(self, "deadline", None)
            if deadline is not None and not deadline.cancelled:
                deadline.cancel()
            super().close()

    class SessionPassiveDTP(PassiveDTP):
        """A passive port that, over TLS, hands each connection to a data
        channel of its own and keeps listening until one of them has resumed
        the session's TLS session (the session's own client) or time is up."""

        def handle_accepted(self, sock, addr):
            channel = self.cmd_channel
            if not channel._prot or not channel.connected or channel.remote_ip != addr[0]:
                return super().handle_accepted(sock, addr)
            if len(channel.pending_data) >= MAX_PENDING_DATA:
                log.warning("%s: data connection from %s:%s closed: too many in their handshake",
                            channel.username or channel.remote_ip, addr[0], addr[1])
                sock.close()
                return
            handler = channel.dtp_handler(sock, channel)
            if handler.connected and not handler._closed:
                channel.pending_data.add(handler)

        def handle_timeout(self):
            channel = self.cmd_channel
            if channel.refused_data and channel.connected:
                # The session's own client never resumed the session.
                self.close()
                channel.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
                return
            super().handle_timeout()

    class TlsSessionHandler(TLS_FTPHandler):
        dtp_handler = TlsDataChannel
        passive_dtp = SessionPassiveDTP
        certfile = cert
        keyfile = key

        def __init__(self, conn, server, ioloop=None):
            self.pending_data = set()
            self.refused_data = False
            self.active_data = False
            self.data_refusal = None
            super().__init__(conn, server, ioloop)
            if self.connected:
                self.ssl_context = tls_context(cert, key)

        # --- the policy of --tls required

        def process_command(self, cmd, *args, **kwargs):
            if tls_required:
                refusal = None
                if cmd in ("USER", "PASS") and not self._ssl_established:
                    refusal = REPLY_LOGIN_NEEDS_TLS
                elif cmd in DATA_COMMANDS and not self._prot:
                    refusal = REPLY_DATA_NEEDS_PROT_P
                elif cmd == "PROT" and args and args[0].strip().upper() == "C":
                    refusal = REPLY_PROT_C_REFUSED
                if refusal:
                    self.respond(refusal)
                    self.log_cmd(cmd, args[0] if args else "", int(refusal[:3]), refusal[4:])
                    return
            if cmd in DATA_COMMANDS[:4]:
                self.data_refusal = None
                self.refused_data = False
                self.active_data = cmd in ("PORT", "EPRT")
                self.close_pending_data()
            elif cmd in DATA_COMMANDS and self.data_refusal and self.data_channel is None:
                # The active connection made for this transfer was turned away.
                refusal, self.data_refusal = self.data_refusal, None
                self.respond(refusal)
                self.log_cmd(cmd, args[0] if args else "", int(refusal[:3]), refusal[4:])
                return
            super().process_command(cmd, *args, **kwargs)

        # --- data connections over TLS

        def _on_dtp_connection(self):
            # pyftpdlib hands an active data connection to the session as soon
            # as it is made; over TLS it waits for its handshake in
            # pending_data (see attach_data_channel).
            handler = self.data_channel
            if handler is not None and not getattr(handler, "attached", True):
                self.data_channel = None
                if not handler._closed:
                    self.pending_data.add(handler)
                return
            super()._on_dtp_connection()

        def attach_data_channel(self, handler):
            """Called by a data connection whose handshake resumed this
            session's TLS session: it becomes the session's data channel."""
            self.pending_data.discard(handler)
            if not self.connected or self.data_channel is not None:
                handler.close()
                return
            handler.attached = True
            if getattr(handler, "deadline", None) is not None:
                handler.deadline.cancel()
            self.close_pending_data()
            self.data_channel = handler
            self.refused_data = False
            self._on_dtp_connection()

        def data_connection_refused(self):
            self.refused_data = True
            if not self.active_data or not self.connected:
                # Passive: the port keeps listening for the session's own client.
                return
            if self._in_dtp_queue is not None or self._out_dtp_queue is not None:
                self.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
            else:
                self.data_refusal = REPLY_DATA_NOT_RESUMED

        def fail_queued_transfer(self, reply):
            """The final reply of a transfer whose data connection never came."""
            for queued, at in ((self._out_dtp_queue, 2), (self._in_dtp_queue, 0)):
                if queued is not None and queued[at] is not None:
                    try:
                        queued[at].close()
                    except OSError:
                        pass
            had_transfer = self._in_dtp_queue is not None or self._out_dtp_queue is not None
            self._in_dtp_queue = self._out_dtp_queue = None
            if had_transfer:
                self.respond(reply, logfun=pyftpdlib_log.info)
            else:
                self.data_refusal = reply

        def close_pending_data(self):
            for handler in list(self.pending_data):
                handler.close()
            self.pending_data.clear()

        def close(self):
            self.close_pending_data()
            super().close()

    return TlsSessionHandler, TlsDataChannel


def tls_error_text(error):
    """pyOpenSSL's errors as one readable line."""
    from OpenSSL import SSL
    if isinstance(error, SSL.Error) and error.args and isinstance(error.args[0], list):
        return "; ".join(str(part[-1]) for part in error.args[0]) or "not a certificate and its key"
    return str(error)


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1 in folder, made
    once: a certificate and key already there are kept. The key is written
    readable by its owner only. Returns the certificate's SHA-256 fingerprint."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    cert_path = os.path.join(folder, CERT_FILE)
    key_path = os.path.join(folder, KEY_FILE)
    have_cert, have_key = os.path.exists(cert_path), os.path.exists(key_path)
    if have_cert != have_key:
        raise ValueError("%s is there without %s; remove it or give both to --tls-cert and --tls-key"
                         % ((cert_path, key_path) if have_cert else (key_path, cert_path)))
    if not have_cert:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost"),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tilewright encoding service")])
        now = datetime.datetime.now(datetime.timezone.utc)
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=3650))
                       .add_extension(x509.SubjectAlternativeName(
                           [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
                       .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                       .sign(key, hashes.SHA256()))
        key_bytes = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())
        # O_EXCL: a key that appeared meanwhile is never overwritten.
        with os.fdopen(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
            out.write(key_bytes)
        partial = cert_path + ".part"
        with open(partial, "wb") as out:
            out.write(certificate.public_bytes(serialization.Encoding.PEM))
        os.replace(partial, cert_path)
    with open(cert_path, "rb") as f:
        certificate = x509.load_pem_x509_certificate(f.read())
    return certificate.fingerprint(hashes.SHA256()).hex(":").upper()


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


class _HelpFormatter(argparse.HelpFormatter):
    """Wraps help at blanks only, so an option or file name is never split at its hyphen."""

    def _split_lines(self, text, width):
        return textwrap.wrap(" ".join(text.split()), width, break_on_hyphens=False)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        formatter_class=_HelpFormatter,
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
    parser.add_argument("--tls-cert", metavar="FILE", help="PEM certificate (chain): FTP over TLS (AUTH TLS)")
    parser.add_argument("--tls-key", metavar="FILE", help="PEM private key of --tls-cert")
    parser.add_argument("--tls", choices=TLS_MODES,
                        help="with a certificate: 'required' (the default) refuses a log-in before AUTH TLS and "
                             "data connections without PROT P; 'offered' also serves plain FTP, where users who "
                             "share an address can see each other's transfers")
    parser.add_argument("--make-cert", metavar="FOLDER",
                        help="make a self-signed certificate for localhost and 127.0.0.1 in FOLDER "
                             "(%s, %s; kept when there) for --tls-cert and --tls-key, print its SHA-256 "
                             "fingerprint and end" % (CERT_FILE, KEY_FILE))
    parser.add_argument("--verbose", action="store_true", help="log every session and command")
    args = parser.parse_args(argv)
    if args.make_cert:
        return args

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
    if args.tls and not args.tls_cert:
        parser.error("--tls %s needs a certificate: give --tls-cert and --tls-key" % args.tls)
    args.tls = args.tls or ("required" if args.tls_cert else None)
    if args.tls_cert:
        try:
            tls_context(args.tls_cert, args.tls_key)
        except ImportError:
            parser.error("FTP over TLS needs pyOpenSSL (Debian: python3-openssl)")
        except Exception as error:
            parser.error("cannot use --tls-cert %s with --tls-key %s: %s" % (args.tls_cert, args.tls_key,
                                                                            tls_error_text(error)))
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
    if args.make_cert:
        try:
            print(make_certificate(args.make_cert))
        except (OSError, ValueError) as error:
            print("encoding-service: --make-cert %s: %s" % (args.make_cert, error), file=sys.stderr)
            sys.exit(1)
        return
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

    handler = make_handler(Encoder(args.cli, args.key), args.tls_cert, args.tls_key, args.tls == "required")
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    if args.passive_ports:
        handler.passive_ports = args.passive_ports

    # One thread per session, so one user's encode does not hold up the others.
    server = ThreadedFTPServer((args.listen, args.port), handler)
    host, port = server.address[:2]
    print("encoding-service listening on %s:%d" % (host, port), flush=True)
    if not args.tls_cert and not ipaddress.ip_address(args.listen).is_loopback:
        log.warning("listening on %s: plain FTP sends every password and file in the clear; "
                    "use it only on a network you trust", args.listen)
    elif args.tls == "offered":
        log.warning("TLS is offered, not required: plain sessions send passwords and files in the clear, "
                    "and users who share an address can take each other's plain data connections")
    log.info("encoding with %s", args.cli)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    # A poll timeout of its own: with none, this pyftpdlib's epoll loop can wait
    # forever where a scheduled call (the idle time-out) is due.
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main(sys.argv[1:])
