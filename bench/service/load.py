#!/usr/bin/python3
"""Load on the encoding service, with and without attackers.

Starts the service (TLS required, a certificate it makes) in a scratch folder
and runs two rounds: ACCOUNTS users, each from a loopback address of its own
(127.0.0.2, 127.0.0.3, ...), each sending JOBS encode jobs (a bitmap, then its
descriptor) over TLS, one after another. The second round runs the same while
one address holds every connection the service lets it hold without logging
in (and opens more as they are closed), and one hostile account sends, from
HEAVY sessions at once (8, the most one account may have), over and over, the
largest picture the encoder takes (4096 x 4096) as a 2 MiB run-length
bitmap, to be made into a gump.
For each round: jobs finished of those sent, jobs per second, and the median
and 95th-percentile job time (from the bitmap's upload to the descriptor's
final reply). Every job of the users must finish in both rounds; the exit
code is 1 when one did not.

    load.py --cli PATH [--accounts 16] [--jobs 20] [--max-encodes N] [--heavy-sessions 8]
"""

import argparse
import ftplib
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "encoding-service",
                       "encoding-service.py")


def bitmap_24(width, height):
    """A 24-bit bitmap with a diagonal on magenta."""
    row = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line += b"\xa0\xa0\xaa" if x == y else b"\xff\x00\xff"
        pixels += line + b"\0" * (row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def bomb():
    """4096 x 4096 pixels, the most a picture may have, in 2 MiB: an 8-bit
    run-length bitmap of runs of 16 pixels in two colours."""
    palette = b"\x80\x80\x80\x00" + b"\x10\x20\x30\x00" + b"\x00" * 4 * 254
    row = b"".join(bytes([16, i % 2]) for i in range(256)) + b"\x00\x00"
    codes = row * 4096 + b"\x00\x01"
    offset = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(codes), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, 4096, 4096, 1, 8, 1, len(codes), 2835, 2835, 256, 0)
    return header + info + palette + codes


def descriptor(size, kind=0):
    return ("[Info]\r\nBMPSize=%d\r\nTransparentColor=16711935\r\nType=%d\r\n" % (size, kind)).encode()


class Session(ftplib.FTP_TLS):
    """FTP over TLS whose data connections resume the control connection's
    TLS session, as the service requires."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


def context():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE
    # TLS 1.2: its session can be resumed as soon as the handshake is over.
    tls.maximum_version = ssl.TLSVersion.TLSv1_2
    return tls


def log_in(port, address, user, password):
    session = Session(context=context(), timeout=60)
    session.connect("127.0.0.1", port, source_address=(address, 0))
    session.auth()
    session.login(user, password)
    session.prot_p()
    return session


def send_job(session, stem, bitmap, kind=0):
    """Seconds from the bitmap's upload to the descriptor's final reply."""
    import io
    start = time.monotonic()
    session.storbinary("STOR %s.bmp" % stem, io.BytesIO(bitmap))
    session.storbinary("STOR %s.ini" % stem, io.BytesIO(descriptor(len(bitmap), kind)))
    return time.monotonic() - start


def user(port, number, jobs, times, failures):
    address = "127.0.0.%d" % (number + 2)
    picture = bitmap_24(64, 64)
    try:
        session = log_in(port, address, "user%d" % number, "pass%d" % number)
        for job in range(jobs):
            try:
                times.append(send_job(session, "job%d" % job, picture))
                session.delete("job%d.item" % job)
            except ftplib.all_errors as error:
                failures.append("user%d job%d: %s" % (number, job, error))
        session.quit()
    except ftplib.all_errors as error:
        failures.append("user%d: %s" % (number, error))


def still_open(connection):
    """False (and closed here) when the service has closed connection: what
    it sent last (a 421) is read and dropped, and its end of file or a reset
    ends it."""
    while True:
        try:
            if not connection.recv(4096):
                break
        except BlockingIOError:
            return True
        except OSError:
            break
    connection.close()
    return False


def hog(port, stop, held):
    """Holds as many connections as 127.0.0.200 may have without logging in."""
    sockets = []
    while not stop.is_set():
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.200", 0))
            greeting = connection.recv(200)
            if greeting.startswith(b"220"):
                connection.setblocking(False)  # still_open looks without waiting
                sockets.append(connection)
                held[0] = max(held[0], len(sockets))
            else:
                connection.close()
                time.sleep(0.2)
        except OSError:
            time.sleep(0.2)
        sockets = [s for s in sockets if still_open(s)]
    for connection in sockets:
        connection.close()


def bomber(port, stop, sent, number):
    """One session of the hostile account, sending the largest gump over and over."""
    session = log_in(port, "127.0.0.201", "hostile", "hostile")
    bytes_ = bomb()
    stem = "bomb%d" % number
    while not stop.is_set():
        try:
            send_job(session, stem, bytes_, kind=3)
            session.delete(stem + ".gump")
            sent[0] += 1
        except ftplib.all_errors:
            sent[1] += 1
    session.quit()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))] if ordered else float("nan")


def run_round(args, attack):
    folder = tempfile.mkdtemp(prefix="tilewright-load-")
    fingerprint = subprocess.run(["/usr/bin/python3", SERVICE, "--make-cert", folder + "/cert"],
                                 capture_output=True, check=True)
    accounts = os.path.join(folder, "accounts")
    with open(os.open(accounts, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
        for number in range(args.accounts):
            out.write("user%d:pass%d\n" % (number, number))
        out.write("hostile:hostile\n")
    command = ["/usr/bin/python3", SERVICE, "--root", folder + "/root", "--users", accounts, "--port", "0",
               "--cli", args.cli, "--tls-cert", folder + "/cert/service-cert.pem",
               "--tls-key", folder + "/cert/service-key.pem"]
    if args.max_encodes:
        command += ["--max-encodes", str(args.max_encodes)]
    if os.geteuid() == 0:
        command.append("--allow-root")
    log = open(os.path.join(folder, "service.log"), "w")
    service = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
    del fingerprint
    try:
        port = int(service.stdout.readline().rsplit(":", 1)[1])
        stop = threading.Event()
        held, sent = [0], [0, 0]
        attackers = []
        if attack:
            attackers = [threading.Thread(target=hog, args=(port, stop, held))]
            attackers += [threading.Thread(target=bomber, args=(port, stop, sent, number))
                          for number in range(args.heavy_sessions)]
            for thread in attackers:
                thread.start()
            time.sleep(2)  # the attack is under way before the users come
        times, failures = [], []
        users = [threading.Thread(target=user, args=(port, number, args.jobs, times, failures))
                 for number in range(args.accounts)]
        start = time.monotonic()
        for thread in users:
            thread.start()
        for thread in users:
            thread.join()
        elapsed = time.monotonic() - start
        stop.set()
        for thread in attackers:
            thread.join()
    finally:
        service.terminate()
        service.wait()
        log.close()
    name = "with attackers" if attack else "no attacker"
    print("%-15s %4d of %4d jobs finished  %6.1f jobs/s  median %5.2f s  p95 %5.2f s"
          % (name, len(times), args.accounts * args.jobs, len(times) / elapsed, percentile(times, 0.5),
             percentile(times, 0.95)) + ("  (held %d idle connections; %d bombs encoded)" % (held[0], sent[0])
                                         if attack else ""))
    for failure in failures[:10]:
        print("  failed: " + failure)
    subprocess.run(["rm", "-rf", folder])
    return not failures and len(times) == args.accounts * args.jobs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--accounts", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=20)
    parser.add_argument("--max-encodes", type=int)
    parser.add_argument("--heavy-sessions", type=int, default=8)
    args = parser.parse_args()
    ok = run_round(args, attack=False)
    ok = run_round(args, attack=True) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
