"""Every TLS set-up error names the file and the reason in plain words."""

import os
import subprocess
import sys
import tempfile
import unittest

from live import CLI, PROGRAM


@unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
class TlsSetUpErrorsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.tls = os.path.join(self.folder.name, "tls")
        self.other = os.path.join(self.folder.name, "other")
        for folder in (self.tls, self.other):
            subprocess.run([sys.executable, "-B", PROGRAM, "--make-cert", folder], check=True, capture_output=True)
        self.cert = os.path.join(self.tls, "service-cert.pem")
        self.key = os.path.join(self.tls, "service-key.pem")
        self.junk = os.path.join(self.folder.name, "junk.pem")
        with open(os.open(self.junk, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("not a PEM file\n")

    def tearDown(self):
        self.folder.cleanup()

    def start(self, cert, key):
        arguments = [sys.executable, "-B", PROGRAM, "--user", "alice:secret", "--root", self.folder.name,
                     "--cli", CLI, "--port", "0", "--tls-cert", cert, "--tls-key", key]
        if os.geteuid() == 0:
            arguments.append("--allow-root")
        done = subprocess.run(arguments, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2, done.stdout)
        return done.stderr.strip().splitlines()[-1]

    def test_each_error_names_its_file_and_reason(self):
        missing = os.path.join(self.folder.name, "missing.pem")
        other_key = os.path.join(self.other, "service-key.pem")
        for cert, key, said in (
                (missing, self.key, "cannot read --tls-cert %s: No such file or directory" % missing),
                (self.junk, self.key, "--tls-cert %s holds no PEM certificate that can be used (no start line; PEM lib)" % self.junk),
                (self.cert, self.junk, "--tls-key %s holds no PEM private key that can be used (unsupported; PEM lib)" % self.junk),
                (self.cert, other_key, "--tls-key %s is not the key of --tls-cert %s" % (other_key, self.cert))):
            with self.subTest(cert=cert, key=key):
                line = self.start(cert, key)
                self.assertTrue(line.endswith(said), line)
                self.assertNotIn("system lib", line)


if __name__ == "__main__":
    unittest.main()
