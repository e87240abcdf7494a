"""Running out of file descriptors refuses new connections and goes on
serving; the service ends with a non-zero exit on any fatal end."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from live import CLI, HERE, Service, connect, reply_of, wait_until


def welcomed(port):
    try:
        with connect(port, timeout=3) as sock:
            return reply_of(sock).startswith("220")
    except OSError:
        return False


class OutOfFileDescriptorsTest(unittest.TestCase):
    def test_new_connections_are_refused_and_the_sessions_go_on(self):
        with Service("--max-per-address", "200", "--max-connections", "200", tls=False, files=64) as service:
            ftp = log_in_plain(service.port)
            flood = []
            try:
                for _ in range(120):
                    flood.append(socket.create_connection(("127.0.0.1", service.port), timeout=3))
                time.sleep(1)
                # The session that was there is served meanwhile.
                self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")
            finally:
                for sock in flood:
                    sock.close()
            self.assertTrue(wait_until(lambda: welcomed(service.port)), service.log_text()[-2000:])
            self.assertEqual(ftp.voidcmd("NOOP")[:3], "200")
            ftp.quit()
            self.assertIsNone(service.process.poll())
            log = service.log_text()
            self.assertEqual(log.count("out of file descriptors"), 1, log[-3000:])

    @unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
    def test_a_fatal_end_of_the_listener_exits_non_zero(self):
        # The listener fails on an error that is no shortage: the service ends
        # with exit 1 and says why, where pyftpdlib's own loop ends with 0.
        code = ("import errno, sys; sys.path.insert(0, %r)\n"
                "from tilewright_service import server\n"
                "def broken(self): raise OSError(errno.EPERM, 'accept refused by the system')\n"
                "server.Server.handle_accept = broken\n"
                "from tilewright_service.program import main; main(sys.argv[1:])\n" % HERE)
        with tempfile.TemporaryDirectory() as root:
            arguments = [sys.executable, "-B", "-c", code, "--port", "0", "--root", root, "--user", "alice:secret",
                         "--cli", CLI] + (["--allow-root"] if os.geteuid() == 0 else [])
            process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            port = int(process.stdout.readline().decode().rsplit(":", 1)[1])
            connect(port).close()
            _, errors = process.communicate(timeout=20)
            self.assertEqual(process.returncode, 1, errors.decode())
            self.assertIn("the service stopped listening", errors.decode())


def log_in_plain(port):
    import ftplib
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=10)
    ftp.login("alice", "secret")
    return ftp


if __name__ == "__main__":
    unittest.main()
