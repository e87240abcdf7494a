"""Accounts: NAME:PASSWORD from the command line or an accounts file, and
the folder each lands in."""

import os

from pyftpdlib.authorizers import DummyAuthorizer

def private_file_problem(path):
    """None when only its owner may read or write the file at path, else what is wrong."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        return "cannot read %s: %s" % (path, error.strerror)
    if mode & 0o077:
        return "%s may be read or written by group or others (mode %03o); make it private with: chmod 600 %s" \
            % (path, mode & 0o777, path)
    return None


def read_accounts(path):
    """NAME:PASSWORD lines of an accounts file; blank lines and lines starting with # are skipped."""
    accounts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if line.strip() and not line.lstrip().startswith("#"):
                accounts.append((line, "%s line %d" % (path, number)))
    return accounts


class AccountError(ValueError):
    """An account that cannot be served; its text names where it was given."""


def parse_accounts(given):
    """(NAME, PASSWORD) pairs of given, a list of (NAME:PASSWORD, where it was
    given). Raises AccountError for an account without a plain name (none, one
    starting with a dot, one with a slash or backslash), with an empty
    password, or given twice."""
    accounts = []
    for account, where in given:
        name, colon, password = account.partition(":")
        if not colon or not name or name.startswith(".") or "/" in name or "\\" in name:
            raise AccountError("%s: an account is NAME:PASSWORD with a plain NAME, not starting with a dot" % where)
        if not password:
            raise AccountError("%s: the account %s has an empty password" % (where, name))
        if any(name == known for known, _ in accounts):
            raise AccountError("%s: the account %s is given twice" % (where, name))
        accounts.append((name, password))
    return accounts


def make_authorizer(accounts, root):
    """pyftpdlib's authorizer for accounts, each in its folder ROOT/NAME (made
    when missing, and private to the service's user)."""
    authorizer = DummyAuthorizer()
    for name, password in accounts:
        home = os.path.abspath(os.path.join(root, name))
        os.makedirs(home, exist_ok=True)
        # Folders made by earlier versions were open to every local user.
        if os.stat(home).st_uid == os.geteuid():
            os.chmod(home, 0o700)
        authorizer.add_user(name, password, home, perm="elradfmw")
    return authorizer
