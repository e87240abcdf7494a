"""The root and every account's folder must be the service's own: a folder
another local user made (or may write) is refused, by name, with the fix."""

import ftplib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from live import PROGRAM, Service, log_in

NOBODY = 65534


def as_nobody(*command):
    subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *command],
                   check=True)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to act as another user")
class ForeignFoldersTest(unittest.TestCase):
    def setUp(self):
        self.shared = tempfile.mkdtemp()
        # A shared temporary folder, as /tmp is.
        os.chmod(self.shared, 0o1777)

    def tearDown(self):
        shutil.rmtree(self.shared)

    def test_a_root_another_user_made_or_may_write_is_refused(self):
        root = os.path.join(self.shared, "service")
        as_nobody("mkdir", "-m", "700", root)
        with self.assertRaises(RuntimeError) as caught:
            Service(root=root)
        self.assertIn("--root %s is owned by another user (uid %d)" % (root, NOBODY), str(caught.exception))
        self.assertEqual(os.listdir(root), [])

        mine = os.path.join(self.shared, "mine")
        os.mkdir(mine, 0o777)
        os.chmod(mine, 0o777)
        with self.assertRaises(RuntimeError) as caught:
            Service(root=mine)
        self.assertIn("--root %s may be written by group or others (mode 777): chmod go-w %s" % (mine, mine),
                      str(caught.exception))

    def test_an_account_folder_another_user_made_is_not_served(self):
        root = os.path.join(self.shared, "service")
        os.mkdir(root, 0o755)
        os.chmod(root, 0o1777)
        as_nobody("mkdir", "-m", "777", os.path.join(root, "alice"))
        os.chmod(root, 0o700)
        with Service(root=root) as service:
            with self.assertRaises(ftplib.error_perm) as caught:
                log_in(service.port)
            self.assertEqual(str(caught.exception),
                             "530 The folder of this account cannot be used safely; the service's log says why.")
            self.assertIn("%s/alice is owned by another user (uid %d)" % (root, NOBODY), service.log_text())
            # Other accounts are served.
            log_in(service.port, "bob").quit()


    def test_make_cert_refuses_a_pair_another_user_planted(self):
        folder = os.path.join(self.shared, "tls")
        as_nobody(sys.executable, "-B", PROGRAM, "--make-cert", folder)
        done = subprocess.run([sys.executable, "-B", PROGRAM, "--make-cert", folder], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("is owned by another user (uid %d)" % NOBODY, done.stderr)

    def test_make_cert_refuses_a_key_others_may_read(self):
        folder = os.path.join(self.shared, "tls")
        subprocess.run([sys.executable, "-B", PROGRAM, "--make-cert", folder], check=True, capture_output=True)
        os.chmod(os.path.join(folder, "service-key.pem"), 0o644)
        done = subprocess.run([sys.executable, "-B", PROGRAM, "--make-cert", folder], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("may be read or written by group or others (mode 644)", done.stderr)


if __name__ == "__main__":
    unittest.main()
