"""Accounts: the accounts file, NAME:PASSWORD, and the folders they land in."""

import os
import tempfile
import unittest

from pyftpdlib.authorizers import AuthenticationFailed

from tilewright_service.accounts import (AccountError, make_authorizer, parse_accounts, private_file_problem,
                                         read_accounts)


class AccountsFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "accounts")

    def tearDown(self):
        self.folder.cleanup()

    def write(self, data, mode=0o600):
        with open(self.path, "wb") as f:
            f.write(data)
        os.chmod(self.path, mode)

    def test_lines_with_their_places_comments_and_blanks_skipped(self):
        self.write(b"# the team\r\nalice:se:cret\r\n\n   \n  # bob left\nbob:x y\n")
        self.assertEqual(read_accounts(self.path),
                         [("alice:se:cret", self.path + " line 2"), ("bob:x y", self.path + " line 6")])
        self.assertEqual(parse_accounts(read_accounts(self.path)), [("alice", "se:cret"), ("bob", "x y")])

    def test_a_file_others_may_read_is_named_with_its_mending(self):
        self.write(b"alice:secret\n", 0o600)
        self.assertIsNone(private_file_problem(self.path))
        for mode in (0o640, 0o604, 0o620):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.path, mode)
                self.assertEqual(private_file_problem(self.path),
                                 "%s may be read or written by group or others (mode %03o); make it private "
                                 "with: chmod 600 %s" % (self.path, mode, self.path))
        self.assertEqual(private_file_problem(self.path + ".missing"),
                         "cannot read %s.missing: No such file or directory" % self.path)

    def test_a_file_not_in_utf8_is_refused(self):
        self.write(b"alice:\xff\n")
        with self.assertRaises(UnicodeDecodeError):
            read_accounts(self.path)


class ParseAccountsTest(unittest.TestCase):
    def test_refusals_name_where_the_account_was_given(self):
        plain = "an account is NAME:PASSWORD with a plain NAME, not starting with a dot"
        for given, message in (
                ([("alice", "--user alice")], "--user alice: " + plain),
                ([(":secret", "f line 1")], "f line 1: " + plain),
                ([(".jobs:secret", "f line 1")], "f line 1: " + plain),
                ([("a/b:secret", "f line 1")], "f line 1: " + plain),
                ([("a\\b:secret", "f line 1")], "f line 1: " + plain),
                ([("alice:", "f line 3")], "f line 3: the account alice has an empty password"),
                ([("alice:x", "--user alice"), ("alice:y", "f line 2")], "f line 2: the account alice is given twice")):
            with self.subTest(given=given):
                with self.assertRaises(AccountError) as caught:
                    parse_accounts(given)
                self.assertEqual(str(caught.exception), message)

    def test_names_may_hold_dots_and_blanks_past_the_first(self):
        self.assertEqual(parse_accounts([("a.b c:p", "x"), ("Alice:p", "y"), ("alice:p", "z")]),
                         [("a.b c", "p"), ("Alice", "p"), ("alice", "p")])


class AuthorizerTest(unittest.TestCase):
    def test_each_account_lands_in_its_own_private_folder(self):
        with tempfile.TemporaryDirectory() as root:
            # A folder an earlier version left open to every local user.
            os.mkdir(os.path.join(root, "bob"), 0o755)
            os.chmod(os.path.join(root, "bob"), 0o755)
            authorizer, unsafe = make_authorizer([("alice", "secret"), ("bob", "pw")], root)
            self.assertEqual(unsafe, {})
            for name, password in (("alice", "secret"), ("bob", "pw")):
                home = os.path.join(root, name)
                with self.subTest(name=name):
                    self.assertEqual(os.stat(home).st_mode & 0o777, 0o700)
                    self.assertEqual(authorizer.get_home_dir(name), os.path.abspath(home))
                    authorizer.validate_authentication(name, password, None)
                    self.assertEqual(authorizer.get_perms(name), "elradfmw")
            with self.assertRaises(AuthenticationFailed):
                authorizer.validate_authentication("alice", "pw", None)


if __name__ == "__main__":
    unittest.main()
