#!/usr/bin/python3
"""A stand-in for the remote encoding service, on 127.0.0.1 only.

An FTP server (pyftpdlib) whose accounts come from the command line. Each
account lands in its own folder under --root. When a bitmap and then its job
descriptor (NAME.ini, section [Info]: BMPSize, TransparentColor, Type 0..3)
have arrived, it leaves a finished file beside them: the bitmap's stem and the
ending of its kind (item, tile, tex, gump), holding the bitmap's bytes, for a
gump after a 4-byte header (height, then width, 16-bit little-endian), and
scrambled so that the program's Descramble gives them back. It does not encode
pictures for the game client.
"""

import argparse
import configparser
import logging
import os
import signal
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

DEFAULT_KEY = "tilewright keeps faith"
ENDINGS = {0: "item", 1: "tile", 2: "tex", 3: "gump"}


class JobError(Exception):
    pass


def scramble(plain, key):
    """The inverse of Descramble: out[i] = plain[i] + ((i*i + i) mod 256) + K.

    K is the key's byte n mod 23 for a file of n bytes, 0 when that is 22 (the
    key's terminating zero). The position's share repeats every 256 bytes, so
    each of the 256 positions gets one translation table.
    """
    n = len(plain)
    p = n % 23
    k = key[p] if p < 22 else 0
    out = bytearray(n)
    for j in range(min(256, n)):
        add = (j * j + j + k) & 0xFF
        table = bytes((b + add) & 0xFF for b in range(256))
        out[j::256] = plain[j::256].translate(table)
    return bytes(out)


def bitmap_dimensions(data):
    """(width, height) from a BMP file's header."""
    if len(data) < 26 or data[:2] != b"BM":
        raise JobError("not a BMP file")
    header_size = struct.unpack_from("<I", data, 14)[0]
    if header_size == 12:
        width, height = struct.unpack_from("<HH", data, 18)
    elif header_size >= 40:
        width, height = struct.unpack_from("<ii", data, 18)
        height = abs(height)  # negative for a picture stored top down
    else:
        raise JobError("unknown BMP header")
    if not (0 < width <= 0xFFFF and 0 < height <= 0xFFFF):
        raise JobError("picture size %d x %d does not fit a gump header" % (width, height))
    return width, height


def read_descriptor(path):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    with open(path, encoding="latin-1") as f:
        parser.read_file(f)
    section = next((s for s in parser.sections() if s.lower() == "info"), None)
    if section is None:
        raise JobError("no [Info] section")
    values = {}
    for key in ("bmpsize", "transparentcolor", "type"):
        text = parser[section].get(key)
        if text is None:
            raise JobError("no %s" % key)
        try:
            values[key] = int(text.strip())
        except ValueError:
            raise JobError("%s is not a number: %r" % (key, text))
    if values["type"] not in ENDINGS:
        raise JobError("Type %d is not 0 to 3" % values["type"])
    return values


def find_bitmap(folder, stem):
    wanted = (stem + ".bmp").lower()
    for name in os.listdir(folder):
        if name.lower() == wanted and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return None


def finish_job(descriptor_path, key):
    """Turns an arrived descriptor and its bitmap into a finished file; returns its path."""
    folder, name = os.path.split(descriptor_path)
    stem = os.path.splitext(name)[0]
    bitmap = find_bitmap(folder, stem)
    if bitmap is None:
        raise JobError("no bitmap %s.bmp arrived before it" % stem)
    job = read_descriptor(descriptor_path)
    with open(bitmap, "rb") as f:
        data = f.read()
    if job["bmpsize"] != len(data):
        raise JobError("BMPSize %d is not the bitmap's size %d" % (job["bmpsize"], len(data)))
    if job["type"] == 3:
        width, height = bitmap_dimensions(data)
        data = struct.pack("<HH", height, width) + data
    finished = os.path.join(folder, stem + "." + ENDINGS[job["type"]])
    partial = os.path.join(folder, "." + os.path.basename(finished) + ".part")
    with open(partial, "wb") as f:
        f.write(scramble(data, key))
    os.replace(partial, finished)
    return finished


def make_handler(key, tls):
    base = FTPHandler
    if tls:
        # pyftpdlib's explicit FTPS (AUTH TLS, PBSZ, PROT) needs pyOpenSSL
        # (Debian: python3-openssl).
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class EncodingHandler(base):
        banner = "Tilewright encoding service (stand-in) ready."

        def on_file_received(self, file):
            if not file.lower().endswith(".ini"):
                return
            try:
                finished = finish_job(file, key)
                logging.getLogger("encoding-service").info("finished %s", finished)
            except (JobError, OSError, configparser.Error) as error:
                print("encoding-service: job %s refused: %s" % (os.path.basename(file), error),
                      file=sys.stderr, flush=True)

    return EncodingHandler


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Stand-in for the Tilewright encoding service (FTP on 127.0.0.1).")
    parser.add_argument("--user", action="append", required=True, metavar="NAME:PASSWORD",
                        help="an account; repeat for more. Its folder is ROOT/NAME.")
    parser.add_argument("--port", type=int, default=2121, help="port to listen on; 0 picks a free one (default 2121)")
    parser.add_argument("--root", default=".", help="folder holding one folder per account (default: here)")
    parser.add_argument("--key", default=DEFAULT_KEY,
                        help="DescrambleKey, 22 characters (default: the program's default)")
    parser.add_argument("--passive-ports", metavar="LOW-HIGH", help="ports offered for passive mode")
    parser.add_argument("--idle-timeout", type=int, default=300,
                        help="seconds after which an idle session is ended (default 300)")
    parser.add_argument("--tls-cert", metavar="FILE", help="PEM certificate (chain): offer FTP over TLS (AUTH TLS)")
    parser.add_argument("--tls-key", metavar="FILE", help="PEM private key of --tls-cert")
    parser.add_argument("--verbose", action="store_true", help="log every session and command")
    args = parser.parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if len(args.key.encode("latin-1")) != 22:
        parser.error("--key must be 22 characters long")
    accounts = []
    for account in args.user:
        name, colon, password = account.partition(":")
        if not colon or not name or name in (".", "..") or "/" in name or "\\" in name:
            parser.error("--user wants NAME:PASSWORD with a plain NAME, not %r" % account)
        accounts.append((name, password))
    args.accounts = accounts
    if args.passive_ports:
        low, _, high = args.passive_ports.partition("-")
        try:
            args.passive_ports = list(range(int(low), int(high) + 1))
        except ValueError:
            parser.error("--passive-ports wants LOW-HIGH")
    return args


def main(argv):
    args = parse_arguments(argv)
    config_logging(level=logging.DEBUG if args.verbose else logging.WARNING)
    logging.getLogger("encoding-service").setLevel(logging.INFO if args.verbose else logging.WARNING)

    authorizer = DummyAuthorizer()
    for name, password in args.accounts:
        home = os.path.abspath(os.path.join(args.root, name))
        os.makedirs(home, exist_ok=True)
        authorizer.add_user(name, password, home, perm="elradfmw")

    handler = make_handler(args.key.encode("latin-1"), bool(args.tls_cert))
    if args.tls_cert:
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    if args.passive_ports:
        handler.passive_ports = args.passive_ports

    server = FTPServer(("127.0.0.1", args.port), handler)
    host, port = server.address[:2]
    print("encoding-service listening on %s:%d" % (host, port), flush=True)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    # A poll timeout of its own: with none, this pyftpdlib's epoll loop can wait
    # forever where a scheduled call (the idle time-out) is due.
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main(sys.argv[1:])
