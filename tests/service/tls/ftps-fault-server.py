#!/usr/bin/python3
"""A small FTP over TLS server that misbehaves on purpose, for the client's tests.

It serves one session at a time on 127.0.0.1 (the port is printed on the first
line), accepts any account, agrees to AUTH TLS, PBSZ and PROT, and answers
NLST in passive mode only (PASV), in the way --fault says:

  plain-data   the data connection stays plain text after PROT P
  truncated    the data connection is TLS but closed without close_notify
  reset        the data connection is TLS but ends in a TCP reset, without close_notify
  none         no fault: a well-behaved server
  other-cert   the data connection shows --other-cert instead of --cert
  plain-after-auth  234 to AUTH TLS, then a plain-text 230 instead of a handshake
  drop-handshake    234 to AUTH TLS, then the connection is closed mid-handshake
  refuse-prot  534 to PROT P

Every command line received goes to stderr as "<- LINE".
"""
import argparse
import socket
import ssl
import struct
import sys


def context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Any certificate the test gives, weak keys included: refusing them is the client's business.
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--other-cert")
    parser.add_argument("--other-key")
    parser.add_argument("--fault", required=True)
    args = parser.parse_args()
    control_ctx = context(args.cert, args.key)
    data_ctx = context(args.other_cert, args.other_key) if args.fault == "other-cert" else control_ctx

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        try:
            session(raw, control_ctx, data_ctx, args.fault)
        except (OSError, ssl.SSLError) as error:
            print("session ended: %s" % error, file=sys.stderr, flush=True)


def session(raw, control_ctx, data_ctx, fault):
    conn = raw
    conn.sendall(b"220 Faulty server ready.\r\n")
    reader = conn.makefile("rb")
    passive = None
    while True:
        line = reader.readline()
        if not line:
            return
        line = line.rstrip(b"\r\n").decode("latin-1")
        print("<- " + line, file=sys.stderr, flush=True)
        verb = line.split(" ")[0].upper()
        if verb == "AUTH":
            if fault == "plain-after-auth":
                conn.sendall(b"234 Go ahead.\r\n")
                print("<- (raw) %r" % conn.recv(4096), file=sys.stderr, flush=True)
                conn.sendall(b"230 Logged in, in the clear.\r\n")
                # Whatever the client sends now is logged, in the clear or not.
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    print("<- (raw) %r" % data, file=sys.stderr, flush=True)
            conn.sendall(b"234 Go ahead.\r\n")
            if fault == "drop-handshake":
                conn.recv(10)  # the start of the client's hello
                conn.close()
                return
            conn = control_ctx.wrap_socket(raw, server_side=True)
            reader = conn.makefile("rb")
        elif verb in ("USER",):
            conn.sendall(b"331 Password please.\r\n")
        elif verb in ("PASS",):
            conn.sendall(b"230 Welcome.\r\n")
        elif verb == "PROT" and fault == "refuse-prot":
            conn.sendall(b"534 Not today.\r\n")
        elif verb in ("PBSZ", "PROT", "TYPE"):
            conn.sendall(b"200 Fine.\r\n")
        elif verb == "PASV":
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            port = passive.getsockname()[1]
            conn.sendall(("227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port >> 8, port & 255)).encode())
        elif verb in ("NLST", "RETR") and passive is not None:
            data, _ = passive.accept()
            passive.close()
            passive = None
            conn.sendall(b"150 Here it comes.\r\n")
            payload = b"one.item\r\ntwo.item\r\n" if verb == "NLST" else b"x" * 100000
            try:
                if fault == "plain-data":
                    data.sendall(payload)
                    data.close()
                else:
                    tls = data_ctx.wrap_socket(data, server_side=True)
                    tls.sendall(payload)
                    if fault == "truncated":
                        # The TCP connection ends without the TLS close.
                        socket.socket(fileno=tls.detach()).close()
                    elif fault == "reset":
                        raw_data = socket.socket(fileno=tls.detach())
                        raw_data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        raw_data.close()
                    else:
                        tls.unwrap().close()
            except (OSError, ssl.SSLError) as error:
                print("data connection: %s" % error, file=sys.stderr, flush=True)
            conn.sendall(b"226 Done.\r\n")
        elif verb == "QUIT":
            conn.sendall(b"221 Bye.\r\n")
            return
        else:
            conn.sendall(b"502 Not here.\r\n")


if __name__ == "__main__":
    main()
