"""Every way a connection ends gives back what it counted: an address whose
connections broke their TLS, were reset or timed out can connect again, and
an account whose sessions ended so can log in again."""

import os
import socket
import ssl
import struct
import time
import unittest

from OpenSSL import SSL

from live import Service, client_context, connect, reply_of, wait_until

# A record that is no TLS record the session could decrypt, and an alert sent
# in the clear after the handshake.
BOGUS_RECORD = b"\x17\x03\x03\x00\x10" + b"\x5a" * 16
PLAIN_ALERT = b"\x15\x03\x03\x00\x02\x02\x28"


def secured(sock, version=None):
    sock.sendall(b"AUTH TLS\r\n")
    assert reply_of(sock).startswith("234")
    return client_context(version).wrap_socket(sock)


def write_raw(tls, data):
    os.write(tls.fileno(), data)


def ends(tls):
    """Waits for the service to end the connection."""
    tls.settimeout(10)
    try:
        while tls.recv(4096):
            pass
    except (ssl.SSLError, OSError):
        pass


def bogus_record(sock, log_in_first):
    tls = secured(sock)
    if log_in_first:
        log_in_on(tls)
    write_raw(tls, BOGUS_RECORD)
    ends(tls)
    tls.close()


def plain_alert(sock, log_in_first):
    tls = secured(sock)
    if log_in_first:
        log_in_on(tls)
    write_raw(tls, PLAIN_ALERT)
    ends(tls)
    tls.close()


def renegotiation(sock, log_in_first):
    sock.sendall(b"AUTH TLS\r\n")
    assert reply_of(sock).startswith("234")
    # Blocking, with a time-out of the socket's own: pyOpenSSL takes a Python
    # time-out for a non-blocking socket.
    sock.settimeout(None)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 10, 0))
    context = SSL.Context(SSL.TLS_METHOD)
    context.set_max_proto_version(SSL.TLS1_2_VERSION)
    tls = SSL.Connection(context, sock)
    tls.set_connect_state()
    tls.do_handshake()
    if log_in_first:
        tls.sendall(b"USER alice\r\n")
        tls.recv(4096)
        tls.sendall(b"PASS secret\r\n")
        assert tls.recv(4096).startswith(b"230")
    tls.renegotiate()
    try:
        tls.do_handshake()
        tls.sendall(b"NOOP\r\n")
        tls.recv(4096)
    except (SSL.Error, OSError):
        pass
    sock.close()


def reset(sock, log_in_first):
    tls = secured(sock)
    if log_in_first:
        log_in_on(tls)
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    tls.close()


def half_handshake(sock, log_in_first):
    sock.sendall(b"AUTH TLS\r\n")
    assert reply_of(sock).startswith("234")
    sock.sendall(b"\x16\x03\x01\x00\x05\x01\x00")
    sock.close()


def log_in_on(tls):
    tls.sendall(b"USER alice\r\n")
    assert reply_of(tls).startswith("331")
    tls.sendall(b"PASS secret\r\n")
    reply = reply_of(tls)
    assert reply.startswith("230"), reply


def welcomed(port):
    """True when a new connection from this address is welcomed (220)."""
    try:
        with connect(port) as sock:
            welcome = reply_of(sock)
            sock.sendall(b"QUIT\r\n")
            return welcome.startswith("220")
    except OSError:
        return False


class EndingsGiveBackTheirCountsTest(unittest.TestCase):
    def test_every_ending_before_log_in(self):
        for ending in (bogus_record, plain_alert, renegotiation, reset, half_handshake, None):
            name = ending.__name__ if ending else "log-in deadline"
            with self.subTest(ending=name), \
                    Service("--max-per-address", "2", "--login-timeout", "1") as service:
                for _ in range(3):
                    with connect(service.port) as sock:
                        self.assertTrue(reply_of(sock).startswith("220"))
                        if ending:
                            ending(sock, False)
                        else:
                            # The service ends it: 421, then the end.
                            self.assertTrue(reply_of(sock).startswith("421"))
                self.assertTrue(wait_until(lambda: welcomed(service.port)), service.log_text()[-2000:])

    def test_every_ending_after_log_in(self):
        for ending in (bogus_record, plain_alert, renegotiation, reset):
            with self.subTest(ending=ending.__name__), Service("--max-per-account", "1") as service:
                for _ in range(2):
                    # Each waits for the last one's session to be given back.
                    deadline = time.monotonic() + 10
                    while True:
                        sock = connect(service.port)
                        self.assertTrue(reply_of(sock).startswith("220"))
                        try:
                            ending(sock, True)
                            break
                        except AssertionError:
                            sock.close()
                            if time.monotonic() > deadline:
                                self.fail("alice cannot log in again after %s: %s"
                                          % (ending.__name__, service.log_text()[-2000:]))
                            time.sleep(0.1)

if __name__ == "__main__":
    unittest.main()
