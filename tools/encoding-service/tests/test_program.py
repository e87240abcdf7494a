"""The program: its log lines and replies are one line each, it finds the
tilewright-cli installed beside it, and it leaves no compiled files behind."""

import logging
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tilewright_service.datachannel import MAX_REASON, one_line
from tilewright_service.logs import EscapingFormatter, escaped

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class OneLineTest(unittest.TestCase):
    def test_log_text_is_escaped(self):
        for text, shown in (("plain name.bmp", "plain name.bmp"), ("a\\b", "a\\\\b"),
                            ("eve\n[x] log-in", "eve\\x0a[x] log-in"), ("cr\rnul\0", "cr\\x0dnul\\x00"),
                            ("tab\tesc\x1b", "tab\\x09esc\\x1b"), ("next\x85line", "next\\x85line"),
                            ("sep\u2028par\u2029", "sep\\u2028par\\u2029"), ("\U000e0001", "\\U000e0001"),
                            ("grüße 剣", "grüße 剣"), (42, "42")):
            with self.subTest(text=text):
                self.assertEqual(escaped(text), shown)

    def test_a_log_record_is_one_line(self):
        formatter = EscapingFormatter("%(name)s: %(message)s")
        record = logging.LogRecord("encoding-service", logging.WARNING, __file__, 1,
                                   'failed log-in from %s as "%s"', ("10.0.0.1", "eve\nroot"), None)
        self.assertEqual(formatter.format(record), 'encoding-service: failed log-in from 10.0.0.1 as "eve\\x0aroot"')

    def test_reply_text_is_one_line_and_cut(self):
        self.assertEqual(one_line("a\r\nb\tc\x7fd"), "a  b c d")
        self.assertEqual(one_line("x" * MAX_REASON), "x" * MAX_REASON)
        cut = one_line("x" * (MAX_REASON + 1))
        self.assertEqual((len(cut), cut[-4:]), (MAX_REASON, "x..."))


class InstalledTest(unittest.TestCase):
    """The program laid out as installed: PREFIX/share/tilewright holds it,
    PREFIX/bin the launcher and tilewright-cli."""

    def setUp(self):
        self.prefix = tempfile.TemporaryDirectory()
        self.share = os.path.join(self.prefix.name, "share", "tilewright")
        self.bin = os.path.join(self.prefix.name, "bin")
        os.makedirs(self.bin)
        shutil.copytree(os.path.join(HERE, "tilewright_service"), os.path.join(self.share, "tilewright_service"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(os.path.join(HERE, "encoding-service.py"), self.share)
        self.cli = os.path.join(self.bin, "tilewright-cli")
        with open(self.cli, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(self.cli, 0o755)

    def tearDown(self):
        self.prefix.cleanup()

    def found_cli(self, argv0):
        """The tilewright-cli the installed program finds when started as argv0."""
        code = ("import sys; sys.path.insert(0, %r); sys.argv[0] = %r\n"
                "from tilewright_service.program import find_cli; print(find_cli(None))" % (self.share, argv0))
        done = subprocess.run([sys.executable, "-B", "-c", code], capture_output=True, text=True, check=True,
                              env=dict(os.environ, PATH="/nonexistent"))
        return done.stdout.strip()

    def test_finds_the_cli_in_the_prefix_s_bin_however_started(self):
        # Started by its own path, by a link elsewhere, and by a name that
        # tells nothing (python3 -c): the program's own file leads there.
        link = os.path.join(self.prefix.name, "elsewhere", "encoding-service.py")
        os.makedirs(os.path.dirname(link))
        os.symlink(os.path.join(self.share, "encoding-service.py"), link)
        for argv0 in (os.path.join(self.share, "encoding-service.py"), link, "-c"):
            with self.subTest(argv0=argv0):
                self.assertEqual(self.found_cli(argv0), self.cli)

    def test_a_cli_beside_the_program_comes_first(self):
        beside = os.path.join(self.share, "tilewright-cli")
        shutil.copy2(self.cli, beside)
        self.assertEqual(self.found_cli("-c"), beside)

    def test_runs_without_writing_compiled_files(self):
        done = subprocess.run(["/usr/bin/python3", os.path.join(self.share, "encoding-service.py"), "--help"],
                              capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE=""))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("usage: tilewright-encoding-service "))
        written = [os.path.join(folder, name) for folder, _, names in os.walk(self.prefix.name)
                   for name in names if name.endswith(".pyc")]
        self.assertEqual(written, [])


@unittest.skipUnless(os.environ.get("TILEWRIGHT_CLI"), "TILEWRIGHT_CLI names no tilewright-cli")
class SelfCheckTest(unittest.TestCase):
    """The internals of pyftpdlib and pyOpenSSL the service relies on are
    checked at start."""

    def start(self, change):
        code = ("import sys; sys.path.insert(0, %r)\n%s\n"
                "from tilewright_service.program import main; main(sys.argv[1:])\n" % (HERE, change))
        with tempfile.TemporaryDirectory() as root:
            arguments = [sys.executable, "-B", "-c", code, "--port", "0", "--root", root, "--user", "alice:secret",
                         "--cli", os.environ["TILEWRIGHT_CLI"]] + (["--allow-root"] if os.geteuid() == 0 else [])
            process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            first = process.stdout.readline()
            process.terminate()
            _, errors = process.communicate(timeout=20)
            return first, process.returncode, errors

    def test_the_tested_versions_pass(self):
        from tilewright_service import adapter
        self.assertEqual(adapter.self_check(), [])

    def test_a_missing_internal_stops_the_start_naming_it(self):
        first, code, errors = self.start("import pyftpdlib.handlers as h; del h.FTPHandler._make_epasv")
        self.assertEqual((first, code), ("", 2))
        self.assertIn("refusing to start: pyftpdlib's FTPHandler._make_epasv is missing or not as this service "
                      "expects", errors)
        # One that is there but holds something else.
        first, code, errors = self.start("import pyftpdlib.handlers as h\ninit = h.FTPHandler.__init__\n"
                                         "def other(self, *a, **k): init(self, *a, **k); self._rnfr = 'x'\n"
                                         "h.FTPHandler.__init__ = other")
        self.assertEqual((first, code), ("", 2))
        self.assertIn("refusing to start: pyftpdlib's FTPHandler._rnfr as None at start is missing", errors)

    def test_an_untested_version_only_warns(self):
        first, code, errors = self.start("import pyftpdlib; pyftpdlib.__ver__ = '9.9.9'")
        self.assertIn("listening on", first)
        self.assertIn("pyftpdlib 9.9.9 is not a version this service was tested with (1.5.7)", errors)


if __name__ == "__main__":
    unittest.main()
