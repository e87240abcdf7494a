"""The program: its options, and the server they make."""

import argparse
import ipaddress
import os
import shutil
import signal
import sys
import textwrap

from . import adapter
from .accounts import AccountError, folder_problem, make_authorizer, parse_accounts, private_file_problem, read_accounts
from .certificate import CERT_FILE, KEY_FILE, make_certificate
from .jobs import CLI_NAME, ENCODE_WAIT_SECONDS, Encoder, ask_cli, prepare_work_folder
from .limits import LOGIN_SECONDS, ConnectionGate, EncodeSlots, Policy
from .logs import log, set_up_logging
from .server import Server
from .session import make_handler
from .tls import tls_context, tls_error_text

TLS_MODES = ("required", "offered")
PROGRAM = "tilewright-encoding-service"


def find_cli(given):
    """tilewright-cli: the --cli path, else next to this program when installed
    (the same folder, or PREFIX/bin for a file under PREFIX/share/tilewright),
    else the first on PATH."""
    if given:
        return given if os.path.isfile(given) and os.access(given, os.X_OK) else None
    places = []
    # The folder of the program as started, and the one its file lies in
    # (links resolved), which holds this package.
    program_folder = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    for folder in (os.path.dirname(os.path.abspath(sys.argv[0])), program_folder):
        places.append(os.path.join(folder, CLI_NAME))
        share = os.path.dirname(folder)
        if os.path.basename(folder) == "tilewright" and os.path.basename(share) == "share":
            places.append(os.path.join(os.path.dirname(share), "bin", CLI_NAME))
    for place in places:
        if os.path.isfile(place) and os.access(place, os.X_OK):
            return place
    return shutil.which(CLI_NAME)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("wants a whole number of at least 1, not %r" % text)
    return value


class _HelpFormatter(argparse.HelpFormatter):
    """Wraps help at blanks only, so an option or file name is never split at its hyphen."""

    def _split_lines(self, text, width):
        return textwrap.wrap(" ".join(text.split()), width, break_on_hyphens=False)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, formatter_class=_HelpFormatter,
        description="The Tilewright encoding service: an FTP server that encodes uploaded bitmaps into the "
                    "game client's picture formats with tilewright-cli. Plain FTP sends passwords in the "
                    "clear: listen beyond this machine only on a network you trust.")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="an account; repeat for more. Its folder is ROOT/NAME. Other users of this machine "
                             "can see a process's arguments: on a shared machine use --users")
    parser.add_argument("--users", metavar="FILE",
                        help="a file of accounts, one NAME:PASSWORD a line (# starts a comment); readable by its "
                             "owner only (chmod 600)")
    parser.add_argument("--listen", default="127.0.0.1", metavar="ADDRESS",
                        help="address to listen on (default 127.0.0.1; 0.0.0.0 for every address of this machine)")
    parser.add_argument("--port", type=int, default=2121, help="port to listen on; 0 picks a free one (default 2121)")
    parser.add_argument("--root", default=".", help="folder holding one folder per account (default: here)")
    parser.add_argument("--key",
                        help="DescrambleKey the finished files are scrambled with, as the program's settings hold "
                             "it; tilewright-cli checks it at start (default: the program's default)")
    parser.add_argument("--cli", metavar="PATH",
                        help="the tilewright-cli to encode with (default: the one installed beside this "
                             "program, else the first on PATH)")
    parser.add_argument("--passive-ports", metavar="LOW-HIGH", help="ports offered for passive mode")
    parser.add_argument("--idle-timeout", type=int, default=300, metavar="SECONDS",
                        help="seconds after which an idle session is ended (default 300)")
    parser.add_argument("--tls-cert", metavar="FILE", help="PEM certificate (chain): FTP over TLS (AUTH TLS)")
    parser.add_argument("--tls-key", metavar="FILE",
                        help="PEM private key of --tls-cert; readable by its owner only (chmod 600)")
    parser.add_argument("--tls", choices=TLS_MODES,
                        help="with a certificate: 'required' (the default) refuses a log-in before AUTH TLS and "
                             "data connections without PROT P; 'offered' also serves plain FTP, where users who "
                             "share an address can see each other's transfers")
    parser.add_argument("--make-cert", metavar="FOLDER",
                        help="make a self-signed certificate for localhost and 127.0.0.1 in FOLDER "
                             "(%s, %s; kept when there) for --tls-cert and --tls-key, print its SHA-256 "
                             "fingerprint and end" % (CERT_FILE, KEY_FILE))
    parser.add_argument("--max-connections", type=positive, default=256, metavar="N",
                        help="connections that have not logged in yet, from all addresses together (default 256)")
    parser.add_argument("--max-per-address", type=positive, default=16, metavar="N",
                        help="connections from one address that have not logged in yet (default 16)")
    parser.add_argument("--login-timeout", type=positive, default=LOGIN_SECONDS, metavar="SECONDS",
                        help="a connection not logged in this long after it was made is closed, whatever it sends "
                             "(default %d)" % LOGIN_SECONDS)
    parser.add_argument("--max-per-account", type=positive, default=8, metavar="N",
                        help="sessions one account may have at once (default 8)")
    parser.add_argument("--max-encodes", type=positive, default=os.cpu_count() or 1, metavar="N",
                        help="encodes at once (default: the number of processors)")
    parser.add_argument("--encode-wait", type=positive, default=ENCODE_WAIT_SECONDS, metavar="SECONDS",
                        help="how long a job waits in line for an encoder before it is answered that the service is "
                             "busy and should be sent again; keep it well below the clients' time-out (default %d)"
                             % ENCODE_WAIT_SECONDS)
    parser.add_argument("--max-pixels", type=positive, metavar="N",
                        help="a job whose picture has more pixels than this is refused (default: the encoder's "
                             "largest)")
    parser.add_argument("--quota", type=positive, default=1024, metavar="MIB",
                        help="mebibytes each account's folder may hold, finished files included (default 1024)")
    parser.add_argument("--allow-root", action="store_true",
                        help="run even as root, which the service never needs (refused without this)")
    parser.add_argument("--verbose", action="store_true",
                        help="log every session and command besides the log-ins, failed log-ins, jobs, downloads, "
                             "deletions and refusals always logged")
    args = parser.parse_args(argv)
    if args.make_cert:
        return args
    if os.geteuid() == 0 and not args.allow_root:
        parser.error("refusing to run as root, which the service never needs: run it as an ordinary user "
                     "(the package's system service has a user of its own), or give --allow-root")

    try:
        ipaddress.ip_address(args.listen)
    except ValueError:
        parser.error("--listen wants an IP address such as 127.0.0.1 or 0.0.0.0, not %r" % args.listen)

    given = [(account, "--user %s" % account.partition(":")[0]) for account in args.user]
    if args.users:
        problem = private_file_problem(args.users)
        if problem:
            parser.error("--users: " + problem)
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
        problem = private_file_problem(args.tls_key)
        if problem:
            parser.error("--tls-key: " + problem)
        try:
            tls_context(args.tls_cert, args.tls_key)
        except ImportError:
            parser.error("FTP over TLS needs pyOpenSSL (Debian: python3-openssl)")
        except ValueError as error:
            parser.error(str(error))
        except Exception as error:
            parser.error("cannot use --tls-cert %s with --tls-key %s: %s" % (args.tls_cert, args.tls_key,
                                                                            tls_error_text(error)))
    try:
        accounts = parse_accounts(given)
    except AccountError as error:
        parser.error(str(error))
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
    # The key's rule and default, and the encoder's limits, are the program's
    # own: asked of tilewright-cli once.
    try:
        limits = ask_cli(args.cli, args.key)
    except ValueError as error:
        parser.error(("--key %r is refused by %s: %s" % (args.key, CLI_NAME, error)) if args.key is not None
                     else str(error))
    try:
        args.key = args.key if args.key is not None else limits["DefaultKey"]
        largest = int(limits["MaxPicturePixels"])
        args.bitmap_bytes = int(limits["MaxBitmapBytes"])
    except ValueError:
        parser.error("%s encode --limits answered what this service does not read" % args.cli)
    if args.max_pixels is None or args.max_pixels > largest:
        args.max_pixels = largest
    return args


def main(argv):
    args = parse_arguments(argv)
    # Everything the service writes is its own: uploads, finished files, folders.
    os.umask(0o077)
    if args.make_cert:
        try:
            print(make_certificate(args.make_cert))
        except (OSError, ValueError) as error:
            print("%s: --make-cert %s: %s" % (PROGRAM, args.make_cert, error), file=sys.stderr)
            sys.exit(1)
        return
    set_up_logging(args.verbose)
    # The service relies on internals of pyftpdlib, pyOpenSSL and OpenSSL
    # (adapter.py): each is checked before anything is served.
    try:
        for warning in adapter.self_check():
            log.warning("%s; it passed the start-up check", warning)
    except adapter.SelfCheckFailed as error:
        print("%s: refusing to start: %s is missing or not as this service expects; install the versions it was "
              "tested with (pyftpdlib %s, pyOpenSSL %s)" % (PROGRAM, error, ", ".join(adapter.TESTED_PYFTPDLIB),
                                                            ", ".join(adapter.TESTED_PYOPENSSL)), file=sys.stderr)
        sys.exit(2)
    if os.geteuid() == 0:
        log.warning("running as root (--allow-root): the service never needs it; run it as an ordinary user")

    # The root and the accounts' folders must be the service's own: another
    # local user who made or may write them could replace finished files or
    # move an account's folder away.
    root = os.path.abspath(args.root)
    try:
        os.makedirs(root, mode=0o700, exist_ok=True)
    except OSError as error:
        print("%s: cannot make --root %s: %s" % (PROGRAM, root, error.strerror), file=sys.stderr)
        sys.exit(2)
    problem = folder_problem(root, "--root " + root)
    if problem:
        print("%s: %s" % (PROGRAM, problem), file=sys.stderr)
        sys.exit(2)
    authorizer, unsafe = make_authorizer(args.accounts, root)
    for name, problem in unsafe.items():
        log.error("account %s is not served: %s", name, problem)

    encoder = Encoder(args.cli, args.key, prepare_work_folder(args.root), EncodeSlots(args.max_encodes),
                      args.encode_wait, args.max_pixels)
    policy = Policy(ConnectionGate(args.max_connections, args.max_per_address, args.max_per_account),
                    args.quota << 20, args.bitmap_bytes, args.login_timeout)
    policy.unsafe_homes = unsafe
    handler = make_handler(encoder, policy, args.tls_cert, args.tls_key, args.tls == "required")
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    if args.passive_ports:
        handler.passive_ports = args.passive_ports

    # One thread per session, so one user's encode does not hold up the others.
    server = Server((args.listen, args.port), handler)
    # pyftpdlib's own cap on sessions, above what the gate lets in: a last
    # guard for the process's file descriptors.
    server.max_cons = args.max_connections + args.max_per_account * len(args.accounts)
    host, port = server.address[:2]
    print("encoding-service listening on %s:%d" % (host, port), flush=True)
    if not args.tls_cert and not ipaddress.ip_address(args.listen).is_loopback:
        log.warning("listening on %s: plain FTP sends every password and file in the clear; "
                    "use it only on a network you trust", args.listen)
    elif args.tls == "offered":
        log.warning("TLS is offered, not required: plain sessions send passwords and files in the clear, "
                    "and users who share an address can take each other's plain data connections")
    log.info("encoding with %s, at most %d at once", args.cli, args.max_encodes)

    stopped = []

    def stop(signum, frame):
        stopped.append(signum)
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # A poll timeout of its own: with none, this pyftpdlib's epoll loop can wait
    # forever where a scheduled call (the idle time-out) is due.
    try:
        server.serve_forever(timeout=0.5, handle_exit=True)
    except Exception:
        log.critical("the service ended on an error", exc_info=True)
        sys.exit(1)
    if not stopped:
        # The loop ended without being asked: the listener is gone.
        log.critical("the service stopped listening%s", ": %r" % server.fatal if server.fatal else "")
        sys.exit(1)
