"""Repeats of one connection and reason are held to one log line a minute,
with a count of what was held back; refused log-ins keep a line each."""

import unittest

from tilewright_service.logs import RepeatHold

from live import Service, connect, log_in, passive_port, reply_of, wait_until


class RepeatHoldTest(unittest.TestCase):
    def test_one_line_per_window_with_the_count_held_back(self):
        now = [0.0]
        hold = RepeatHold(clock=lambda: now[0])
        self.assertEqual(hold.line("a", "refused"), "refused")
        for _ in range(5):
            self.assertIsNone(hold.line("a", "refused"))
        # Another kind is not held by the first.
        self.assertEqual(hold.line("b", "other"), "other")
        now[0] = 59.9
        self.assertIsNone(hold.line("a", "refused"))
        now[0] = 60.0
        self.assertEqual(hold.line("a", "refused"), "refused (6 more like it held back in 60 s)")
        now[0] = 200
        self.assertEqual(hold.line("a", "refused"), "refused")


class FloodTest(unittest.TestCase):
    def test_floods_without_an_account_are_one_line_each(self):
        with Service("--max-per-address", "1") as service:
            holder = connect(service.port)
            self.assertTrue(reply_of(holder).startswith("220"))
            for _ in range(40):
                with connect(service.port) as sock:
                    self.assertTrue(reply_of(sock).startswith("421"))
            holder.close()
            victim = log_in(service.port)
            port = passive_port(victim)
            for _ in range(30):
                with connect(port) as sock:
                    sock.sendall(b"not a TLS handshake at all\r\n" * 4)
                    sock.settimeout(5)
                    try:
                        sock.recv(100)
                    except OSError:
                        pass
            self.assertEqual(victim.voidcmd("NOOP")[:3], "200")
            victim.quit()
            self.assertTrue(wait_until(lambda: "data connection from" in service.log_text()))
            log = service.log_text()
            self.assertEqual(log.count("connection from 127.0.0.1 refused: 1 connections"), 1, log)
            self.assertEqual(log.count("data connection from"), 1, log)


if __name__ == "__main__":
    unittest.main()
