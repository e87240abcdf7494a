"""Failed log-ins slow only the connection that failed, which is closed after
three; the right password is never refused for someone else's failures."""

import unittest

from live import Service, connect, reply_of


def send(sock, line):
    sock.sendall(line.encode() + b"\r\n")
    return reply_of(sock)


class FailedLogInTest(unittest.TestCase):
    def test_failures_slow_their_own_connection_and_end_it_at_the_third(self):
        with Service(tls=False) as service:
            guesser = connect(service.port, timeout=15)
            self.assertTrue(reply_of(guesser).startswith("220"))
            self.assertTrue(send(guesser, "USER alice").startswith("331"))
            for attempt in range(1, 4):
                # The guess is answered only after a delay; meanwhile the owner,
                # from the same address, logs in at once: her reply comes first.
                guesser.sendall(b"PASS guess\r\n")
                owner = connect(service.port)
                self.assertTrue(reply_of(owner).startswith("220"))
                self.assertTrue(send(owner, "USER alice").startswith("331"))
                self.assertTrue(send(owner, "PASS secret").startswith("230"), "attempt %d" % attempt)
                guesser.setblocking(False)
                with self.assertRaises(BlockingIOError, msg="the failure was answered before the delay"):
                    guesser.recv(100)
                guesser.setblocking(True)
                guesser.settimeout(15)
                reply = reply_of(guesser)
                self.assertTrue(reply.startswith("530"), reply)
                send(owner, "QUIT")
                owner.close()
                if attempt < 3:
                    self.assertTrue(send(guesser, "USER alice").startswith("331"))
            # The third failure ends the connection.
            self.assertIn("Disconnecting", reply)
            self.assertEqual(guesser.recv(100), b"")
            guesser.close()
            log = service.log_text()
            self.assertEqual(log.count('encoding-service: failed log-in from 127.0.0.1 as "alice"'), 3)

    def test_passwords_sent_during_the_delay_are_not_read(self):
        with Service(tls=False) as service:
            guesser = connect(service.port, timeout=15)
            self.assertTrue(reply_of(guesser).startswith("220"))
            guesser.sendall(b"USER alice\r\nPASS guess\r\n" + b"USER alice\r\nPASS guess\r\n" * 200)
            replies = b""
            while True:
                chunk = guesser.recv(65536)
                if not chunk:
                    break
                replies += chunk
            guesser.close()
            # Three failures, each checked after its delay, and the end.
            self.assertEqual(replies.count(b"530 "), 3, replies)
            self.assertEqual(service.log_text().count("failed log-in from"), 3)


if __name__ == "__main__":
    unittest.main()
