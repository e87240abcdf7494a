"""Data connections over TLS belong to their own session: a stranger on a
victim's passive port is never served, whatever it does with what its own
handshake gave it, and the victim's transfer still goes through."""

import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

from live import TLS_VERSIONS, Service, client_context, connect, data_connection, log_in, passive_port

FILE = bytes(range(256)) * 64


def stranger_handshake(port, context, session=None):
    """A TLS handshake on port from a client without an account. Returns the
    TLS socket (or None when the service cut the handshake) and whether a
    session was resumed."""
    raw = connect(port)
    try:
        tls = context.wrap_socket(raw, session=session)
    except (ssl.SSLError, OSError):
        raw.close()
        return None, False
    return tls, tls.session_reused


def read_all(sock, seconds=3):
    sock.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ssl.SSLError, OSError):
        pass
    return data


class StrangerOnPassivePortTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        with open(self.service.folder_of("alice") + "/sword.bmp", "wb") as f:
            f.write(FILE)

    def tearDown(self):
        self.service.stop()

    def test_a_stranger_resuming_what_its_own_handshake_gave_is_never_served(self):
        for name, version in TLS_VERSIONS.items():
            with self.subTest(version=name):
                victim = log_in(self.service.port, version=version)
                # The victim's session is made before the stranger connects.
                victim.voidcmd("TYPE I")
                port = passive_port(victim)
                stranger = client_context(version)
                first, _ = stranger_handshake(port, stranger)
                session = None
                if first is not None:
                    # Whatever the service sends (a TLS 1.3 ticket comes after
                    # the handshake) is taken before the connection ends.
                    stolen = read_all(first, 1)
                    session = first.session
                    first.close()
                    self.assertEqual(stolen, b"")
                second, resumed = stranger_handshake(port, stranger, session)
                self.assertFalse(resumed, "the service resumed a session its data port handed out")
                # The victim's own data connection, through the same port.
                conn = data_connection(victim, port, "RETR sword.bmp")
                got = read_all(conn, 10)
                conn.close()
                self.assertEqual(victim.voidresp()[:3], "226")
                self.assertEqual(got, FILE)
                if second is not None:
                    self.assertEqual(read_all(second, 1), b"")
                    second.close()
                victim.quit()

    def test_a_stranger_cannot_replace_an_upload(self):
        for name, version in TLS_VERSIONS.items():
            with self.subTest(version=name):
                victim = log_in(self.service.port, version=version)
                victim.voidcmd("TYPE I")
                port = passive_port(victim)
                stranger = client_context(version)
                first, _ = stranger_handshake(port, stranger)
                session = None
                if first is not None:
                    read_all(first, 1)
                    session = first.session
                    first.close()
                second, _ = stranger_handshake(port, stranger, session)
                conn = data_connection(victim, port, "STOR up.bmp")
                if second is not None:
                    try:
                        second.sendall(b"stranger's picture")
                    except OSError:
                        pass
                conn.sendall(FILE)
                conn.unwrap().close()
                self.assertEqual(victim.voidresp()[:3], "226")
                with open(self.service.folder_of("alice") + "/up.bmp", "rb") as f:
                    self.assertEqual(f.read(), FILE)
                if second is not None:
                    second.close()
                victim.quit()

    def test_silent_connections_on_the_passive_port_do_not_stop_the_transfer(self):
        victim = log_in(self.service.port)
        victim.voidcmd("TYPE I")
        port = passive_port(victim)
        silent = [connect(port) for _ in range(12)]
        try:
            # Served at once, not when the silent ones time out.
            victim.sock.settimeout(10)
            conn = data_connection(victim, port, "RETR sword.bmp")
            conn.settimeout(10)
            got = read_all(conn, 10)
            conn.close()
            self.assertEqual(victim.voidresp()[:3], "226")
            self.assertEqual(got, FILE)
        finally:
            for sock in silent:
                sock.close()
        victim.quit()


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CurlTest(unittest.TestCase):
    def test_curl_resumes_the_session(self):
        # Each TLS version in passive mode; tests/service drives curl in both
        # modes with its defaults.
        with Service() as service:
            with open(service.folder_of("alice") + "/sword.bmp", "wb") as f:
                f.write(FILE)
            for version in ("1.2", "1.3"):
                with self.subTest(version=version):
                    done = subprocess.run(
                        ["curl", "-sS", "--ssl-reqd", "-k", "--tlsv" + version, "--tls-max", version,
                         "--max-time", "20", "ftp://alice:secret@127.0.0.1:%d/sword.bmp" % service.port],
                        capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, FILE)


@unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
class LftpTest(unittest.TestCase):
    def test_lftp_uploads_and_downloads_in_both_modes(self):
        # lftp resumes the control connection's session on its data
        # connections, as the service requires; active mode has the service
        # connect to lftp's port.
        with Service() as service:
            for passive in ("on", "off"):
                with self.subTest(passive=passive), tempfile.TemporaryDirectory() as here:
                    sent = os.path.join(here, "sent.bmp")
                    got = os.path.join(here, "got.bmp")
                    with open(sent, "wb") as f:
                        f.write(FILE)
                    script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                              "set ssl:verify-certificate no; set ftp:passive-mode %s; "
                              "set net:max-retries 1; set net:timeout 20; "
                              "put %s -o up-%s.bmp; get up-%s.bmp -o %s; bye"
                              % (passive, sent, passive, passive, got))
                    done = subprocess.run(["lftp", "-u", "alice,secret", "-e", script,
                                           "ftp://127.0.0.1:%d" % service.port],
                                          capture_output=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(got, "rb") as f:
                        self.assertEqual(f.read(), FILE)


if __name__ == "__main__":
    unittest.main()
