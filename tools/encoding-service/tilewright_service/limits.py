"""What the service holds every session to: connections not yet logged in,
sessions per account, failed log-ins, encodes at once, and what an account
may store and how much."""

import collections
import os
import threading
import time

from .logs import RepeatHold, log

# What an account may store: bitmaps no larger than the encoder's largest
# (tilewright-cli tells it at start) and descriptors, which hold three short
# values.
MAX_DESCRIPTOR_BYTES = 64 << 10
# A connection that has not logged in this long after it was made is closed
# (--login-timeout).
LOGIN_SECONDS = 30
# A failed log-in is answered this many seconds late, and nothing more is read
# from its connection meanwhile; the connection is closed at the
# LOGIN_ATTEMPTS-th failure. Bans of addresses are left to fail2ban.
LOGIN_FAILED_DELAY = 1
LOGIN_ATTEMPTS = 3


class EncodeSlots:
    """At most `count` encodes at once, shared between accounts: a free
    encoder goes to the waiting job of the account that holds the fewest
    encoders; among accounts holding as many, to the one whose last turn is
    the oldest; within one account, jobs take their turns in the order they
    came. So while another account waits, no account is given more than its
    share. Each job waits at most a given time."""

    class _Ticket:
        def __init__(self, account, order):
            self.account, self.order, self.granted = account, order, False

    def __init__(self, count):
        self.free = count
        self.waiting = []  # tickets, in the order they came
        self.held = collections.Counter()  # account -> encoders held
        self.last_turn = {}  # account -> number of its last turn
        self.turns = 0
        self.arrivals = 0
        self.changed = threading.Condition()

    def acquire(self, account, timeout):
        """True when the caller may encode (it must release(account)
        afterwards), False when its turn did not come within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.changed:
            ticket = self._Ticket(account, self.arrivals)
            self.arrivals += 1
            self.waiting.append(ticket)
            self._dispatch()
            while not ticket.granted:
                left = deadline - time.monotonic()
                if left <= 0:
                    self.waiting.remove(ticket)
                    return False
                self.changed.wait(left)
            return True

    def release(self, account):
        with self.changed:
            self.held[account] -= 1
            if self.held[account] <= 0:
                del self.held[account]
            self.free += 1
            self._dispatch()

    def waiting_count(self):
        with self.changed:
            return len(self.waiting)

    def _dispatch(self):
        granted = False
        while self.free > 0 and self.waiting:
            # Each account's first waiting job, then the fairest of those.
            firsts = {}
            for ticket in self.waiting:
                firsts.setdefault(ticket.account, ticket)
            ticket = min(firsts.values(), key=lambda t: (self.held[t.account], self.last_turn.get(t.account, -1),
                                                         t.order))
            self.waiting.remove(ticket)
            ticket.granted = True
            self.free -= 1
            self.held[ticket.account] += 1
            self.last_turn[ticket.account] = self.turns
            self.turns += 1
            granted = True
        if granted:
            self.changed.notify_all()


class ConnectionGate:
    """Counts connections: those not logged in, in total and per address, and
    sessions per account, so that one address cannot fill the service and the
    users behind one address (a machine, a NAT) do not shut each other out.
    Each method returns None when the connection may go on, else the reason
    it may not."""

    def __init__(self, total, per_address, per_account):
        self.total, self.per_address, self.per_account = total, per_address, per_account
        self.lock = threading.Lock()
        self.waiting = collections.Counter()
        self.sessions = collections.Counter()

    def enter(self, address):
        with self.lock:
            if sum(self.waiting.values()) >= self.total:
                return "%d connections are waiting to log in, the most the service takes" % self.total
            if self.waiting[address] >= self.per_address:
                return "%d connections from this address are waiting to log in, the most one address may have" \
                    % self.per_address
            self.waiting[address] += 1
            return None

    def log_in(self, address, name):
        """Turns a waiting connection from address into a session of name."""
        with self.lock:
            if self.sessions[name] >= self.per_account:
                return "the account has %d sessions, the most one account may have" % self.per_account
            self._forget(self.waiting, address)
            self.sessions[name] += 1
            return None

    def leave_waiting(self, address):
        with self.lock:
            self._forget(self.waiting, address)

    def leave_session(self, name):
        with self.lock:
            self._forget(self.sessions, name)

    @staticmethod
    def _forget(counter, key):
        counter[key] -= 1
        if counter[key] <= 0:
            del counter[key]


def upload_limit(name, bitmap_bytes):
    """The largest file an account may store under name, bitmaps being at most
    bitmap_bytes, or None for a name it may not store at all (only bitmaps and
    descriptors, endings in any case)."""
    lower = name.lower()
    for ending, limit in ((".bmp", bitmap_bytes), (".ini", MAX_DESCRIPTOR_BYTES)):
        if lower.endswith(ending):
            return limit
    return None


def folder_usage(folder):
    """Bytes held by the files under folder (links not followed)."""
    total = 0
    pending = [folder]
    while pending:
        try:
            entries = list(os.scandir(pending.pop()))
        except OSError:
            continue
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    pending.append(entry.path)
                else:
                    total += entry.stat(follow_symlinks=False).st_size
            except OSError:
                pass
    return total


def mib(size):
    """A size for a reply: 64 KiB, 65 MiB, 1.5 MiB."""
    if size < 1 << 20:
        return "%g KiB" % round(size / (1 << 10), 1)
    return "%g MiB" % round(size / (1 << 20), 1)


class Quota:
    """An account's quota, held at every moment: every byte an upload writes
    is counted under the account's lock against what the folder holds (taken
    afresh when an upload starts or ends, and counted up with each write
    meanwhile) and the finished files being put in place, so parallel uploads
    share what is left; a finished file's size is taken before it is
    written."""

    def __init__(self, quota):
        self.quota = quota
        self.lock = threading.Lock()
        self.usage = {}  # account -> bytes its folder holds, counted up by writes
        self.taken = collections.Counter()  # account -> bytes of finished files being put in place

    def _free(self, account, root, replaced=0):
        if account not in self.usage:
            self.usage[account] = folder_usage(root)
        return self.quota - (self.usage[account] - replaced) - self.taken[account]

    def free(self, account, root, replaced=0):
        """Bytes the account may still store, a file of replaced bytes counted
        as gone."""
        with self.lock:
            self.usage.pop(account, None)
            return self._free(account, root, replaced)

    def start_upload(self, account, root, file, largest, why_full, why_large, old_size):
        """A BoundedFile for file that writes at most largest bytes, and no
        byte past the quota."""
        with self.lock:
            self.usage.pop(account, None)
        return BoundedFile(file, largest, why_large, old_size, self, account, root, why_full)

    def write(self, account, root, file, chunk):
        """Writes chunk to file when the quota has room for it; False when not."""
        with self.lock:
            if len(chunk) > self._free(account, root):
                return False
            file.write(chunk)
            file.flush()
            self.usage[account] += len(chunk)
            return True

    def changed(self, account):
        """The folder changed other than by a counted write: taken afresh."""
        with self.lock:
            self.usage.pop(account, None)

    def take(self, account, root, size):
        """True when a finished file of size bytes fits, and then holds them
        until give_back(account, size)."""
        with self.lock:
            self.usage.pop(account, None)
            if size > self._free(account, root):
                return False
            self.taken[account] += size
            return True

    def give_back(self, account, size):
        with self.lock:
            self.taken[account] -= size
            if self.taken[account] <= 0:
                del self.taken[account]
            self.usage.pop(account, None)


class BoundedFile:
    """A file being uploaded that takes at most `limit` bytes: the byte past it
    ends the transfer with a 552 reply that gives `why`, and the file is put
    back as it was before the upload (removed, or cut to its old length).
    With a quota, each write is counted against it, and one past it ends the
    transfer so too, with `why_full`."""

    def __init__(self, file, limit, why, old_size, quota=None, account=None, root=None, why_full=None):
        self.file, self.limit, self.why, self.old_size = file, limit, why, old_size
        self.quota, self.account, self.root, self.why_full = quota, account, root, why_full
        self.written = 0
        self.channel = None  # the data channel, set when it takes this file

    def write(self, chunk):
        if self.written + len(chunk) > self.limit:
            self.channel.refuse_upload(self.why)
            return
        if self.quota is not None and not self.quota.write(self.account, self.root, self.file, chunk):
            self.channel.refuse_upload(self.why_full)
            return
        if self.quota is None:
            self.file.write(chunk)
        self.written += len(chunk)

    def close(self):
        try:
            self.file.close()
        finally:
            if self.quota is not None:
                self.quota.changed(self.account)

    def undo(self):
        try:
            if self.old_size is None:
                os.unlink(self.file.name)
            else:
                os.truncate(self.file.name, self.old_size)
        except OSError as error:
            log.warning("cannot put back %s after a refused upload: %s", self.file.name, error.strerror)
        if self.quota is not None:
            self.quota.changed(self.account)

    def __getattr__(self, attribute):
        return getattr(self.file, attribute)


class Policy:
    """What the service holds every session to: connection limits, the
    quota."""

    def __init__(self, gate, quota, bitmap_bytes, login_seconds=LOGIN_SECONDS):
        self.gate = gate
        self.quotas = Quota(quota)
        self.bitmap_bytes = bitmap_bytes
        self.unsafe_homes = {}  # account -> why its folder is not served
        self.repeats = RepeatHold()  # refused connections, per address and reason
        self.quota = quota
        self.login_seconds = login_seconds
