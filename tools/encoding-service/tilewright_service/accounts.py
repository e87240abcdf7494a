"""Accounts: NAME:PASSWORD from the command line or an accounts file, and
the folder each lands in."""

import os
import pwd
import stat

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


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "uid %d" % uid


def folder_problem(path, shown):
    """None when the folder at path (shown so in the text) is the service's
    own: a folder, not a link, owned by the service's user and written by
    nobody else; else what is wrong and the fix."""
    try:
        info = os.lstat(path)
    except OSError as error:
        return "cannot use %s: %s" % (shown, error.strerror)
    me = os.geteuid()
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        return "%s is not a folder but %s; remove it, or give a folder of the service's own" \
            % (shown, "a link" if stat.S_ISLNK(info.st_mode) else "a file")
    if info.st_uid != me:
        return ("%s is owned by another user (uid %d), who could replace or move what it holds; the service's "
                "user (%s) must own it: remove it and let the service make it, or chown %s %s"
                % (shown, info.st_uid, user_name(me), user_name(me), path))
    if info.st_mode & 0o022:
        return "%s may be written by group or others (mode %03o): chmod go-w %s" \
            % (shown, info.st_mode & 0o777, path)
    return None


def make_authorizer(accounts, root):
    """pyftpdlib's authorizer for accounts, each in its folder ROOT/NAME (made
    when missing, private to the service's user). Returns it and a dict of
    the accounts whose folder is not the service's own, with the reason; they
    are not served."""
    authorizer = DummyAuthorizer()
    unsafe = {}
    for name, password in accounts:
        home = os.path.abspath(os.path.join(root, name))
        try:
            os.mkdir(home, 0o700)
        except FileExistsError:
            pass
        problem = folder_problem(home, home)
        if problem is None:
            # Folders made by earlier versions were open to every local user.
            os.chmod(home, 0o700)
        else:
            unsafe[name] = problem
        authorizer.add_user(name, password, home, perm="elradfmw")
    return authorizer, unsafe
