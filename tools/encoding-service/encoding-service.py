#!/usr/bin/python3
"""The Tilewright encoding service.

An FTP server (pyftpdlib) that turns uploaded bitmaps into the game client's
picture formats. Each account lands in its own folder. When a bitmap and then
its job descriptor (NAME.ini, section [Info]: BMPSize, TransparentColor, Type
0..3) have arrived, it encodes the bitmap with `tilewright-cli encode` and
leaves the finished file beside them: the descriptor's stem and the ending of
its kind (item, tile, tex, gump), scrambled with the service's key. A job that
cannot be encoded leaves no finished file; the descriptor's upload ends with a
550 reply that names the reason, and the log says so as well. The descriptor
is read and the bitmap judged by `tilewright-cli encode --job --check`, so the
service, the command line and the window read a descriptor by one grammar and
hold a bitmap to one set of limits.
"""

import argparse
import collections
import ipaddress
import logging
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, PassiveDTP
from pyftpdlib.servers import ThreadedFTPServer

DEFAULT_KEY = "tilewright keeps faith"
TLS_MODES = ("required", "offered")
# The names --make-cert gives the certificate and its key in its folder.
CERT_FILE = "service-cert.pem"
KEY_FILE = "service-key.pem"
CLI_NAME = "tilewright-cli"
SETTINGS_NAME = "tilewright.ini"  # in the encoder's working folder
# A descriptor is copied no further than this: past what tilewright-cli reads of
# any settings file (1 MiB), so the copy gets the upload's verdict, and a huge
# upload costs no more than this.
DESCRIPTOR_COPY_BYTES = 4 << 20
# An encode that takes longer than this is taken for a hung encoder.
ENCODE_SECONDS = 300
# Replies are one line; a reason longer than this is cut.
MAX_REASON = 400
PROGRAM = "tilewright-encoding-service"

# What an account may store: bitmaps no larger than the encoder's largest
# (the 16,777,216 pixels of its largest picture at 32 bits, and a mebibyte for
# headers, palette and a gap before the pixels, as the bitmap reader counts
# them) and descriptors, which hold three short values.
MAX_BITMAP_BYTES = 4 * 16777216 + (1 << 20)
MAX_DESCRIPTOR_BYTES = 64 << 10
UPLOAD_LIMITS = ((".bmp", MAX_BITMAP_BYTES), (".ini", MAX_DESCRIPTOR_BYTES))
# A connection that has not logged in this long after it was made is closed
# (--login-timeout).
LOGIN_SECONDS = 30
# A job waits this long for its turn at the encoder, well inside a client's
# time-out (60 s by default); past that it is answered "busy" (--encode-wait).
ENCODE_WAIT_SECONDS = 20
# The folder under the root where jobs are encoded; account names cannot
# start with a dot, so it is nobody's folder.
WORK_FOLDER = ".jobs"

log = logging.getLogger("encoding-service")


class JobError(Exception):
    """A job that cannot be encoded; its text is the reason the user sees."""

    code = 550


class EncoderBusy(JobError):
    """Every encoder stayed busy while the job waited: the client may send it again."""

    code = 450


def escaped(text):
    """text for one log line: backslashes doubled, and every character that is
    not printable (line ends of every kind, NUL, escapes) written as \\xNN or
    \\uNNNN, so a name cannot break a line or pass for another one."""
    out = []
    for c in str(text):
        if c == "\\":
            out.append("\\\\")
        elif c == " " or c.isprintable():
            out.append(c)
        elif ord(c) < 0x100:
            out.append("\\x%02x" % ord(c))
        elif ord(c) < 0x10000:
            out.append("\\u%04x" % ord(c))
        else:
            out.append("\\U%08x" % ord(c))
    return "".join(out)


class EscapingFormatter(logging.Formatter):
    """Every log line is one line: the message is escaped (see escaped());
    a traceback, when there is one, follows as it is."""

    def formatMessage(self, record):
        record.message = escaped(record.message)
        return super().formatMessage(record)


class EncodeSlots:
    """At most `count` encodes at once; jobs wait their turn in the order they
    came, each for at most a given time."""

    def __init__(self, count):
        self.free = count
        self.queue = collections.deque()
        self.changed = threading.Condition()

    def acquire(self, timeout):
        """True when the caller may encode (it must release() afterwards),
        False when its turn did not come within timeout seconds."""
        ticket = object()
        deadline = time.monotonic() + timeout
        with self.changed:
            self.queue.append(ticket)
            try:
                while self.queue[0] is not ticket or self.free == 0:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return False
                    self.changed.wait(left)
                self.free -= 1
                return True
            finally:
                self.queue.remove(ticket)
                self.changed.notify_all()

    def release(self):
        with self.changed:
            self.free += 1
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


class LoginThrottle:
    """Failed log-ins slow further tries of the same account name from the same
    address: after the n-th failure in a row, no password for that name from
    that address is checked for min(2^(n-1), MAX_WAIT) seconds from its reply. Other addresses,
    the owner's included, are not held up. A success clears the record; records
    are forgotten FORGET seconds after their last failure, and at most ENTRIES
    are kept."""

    MAX_WAIT = 60
    FORGET = 900
    ENTRIES = 10000

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.lock = threading.Lock()
        self.failures = collections.OrderedDict()  # (address, name) -> [count, not before]

    def wait(self, address, name):
        """Seconds before a password for name from address is checked; 0 for now."""
        with self.lock:
            self._prune()
            entry = self.failures.get((address, name))
            return max(0.0, entry[1] - self.clock()) if entry else 0.0

    def failed(self, address, name, replied_in=0):
        """Counts a failure whose reply goes out replied_in seconds from now;
        the wait starts then."""
        with self.lock:
            count = self.failures.pop((address, name), [0, 0])[0] + 1
            self.failures[(address, name)] = [count, self.clock() + replied_in + min(2 ** (count - 1), self.MAX_WAIT)]
            self._prune()

    def succeeded(self, address, name):
        with self.lock:
            self.failures.pop((address, name), None)

    def _prune(self):
        now = self.clock()
        while self.failures:
            key, (count, not_before) = next(iter(self.failures.items()))
            if len(self.failures) <= self.ENTRIES and now < not_before + self.FORGET:
                break
            del self.failures[key]


def upload_limit(name):
    """The largest file an account may store under name, or None for a name it
    may not store at all (only bitmaps and descriptors, endings in any case)."""
    lower = name.lower()
    for ending, limit in UPLOAD_LIMITS:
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


class UploadTooLarge(Exception):
    pass


class BoundedFile:
    """A file being uploaded that takes at most `limit` bytes: the byte past it
    ends the transfer with a 552 reply that gives `why`, and the file is put
    back as it was before the upload (removed, or cut to its old length)."""

    def __init__(self, file, limit, why, old_size):
        self.file, self.limit, self.why, self.old_size = file, limit, why, old_size
        self.written = 0
        self.channel = None  # the data channel, set when it takes this file

    def write(self, chunk):
        if self.written + len(chunk) > self.limit:
            self.channel.refuse_upload(self.why)
            return
        self.written += len(chunk)
        self.file.write(chunk)

    def undo(self):
        try:
            if self.old_size is None:
                os.unlink(self.file.name)
            else:
                os.truncate(self.file.name, self.old_size)
        except OSError as error:
            log.warning("cannot put back %s after a refused upload: %s", self.file.name, error.strerror)

    def __getattr__(self, attribute):
        return getattr(self.file, attribute)


def find_bitmap(folder, stem):
    """The bitmap STEM.bmp (any case) in folder; of several, the last written."""
    wanted = (stem + ".bmp").lower()
    found = []
    for entry in os.scandir(folder):
        if entry.name.lower() == wanted and entry.is_file(follow_symlinks=False):
            found.append((entry.stat(follow_symlinks=False).st_mtime_ns, entry.name))
    return max(found)[1] if found else None


class Encoder:
    """Runs `tilewright-cli encode` on one job: the job is judged where it lies,
    then copied into a working folder of its own under work_root and encoded
    there, at most `slots` encodes at once."""

    def __init__(self, cli, key, work_root, slots, wait=ENCODE_WAIT_SECONDS):
        self.cli = cli
        self.key = key
        self.work_root = work_root
        self.slots = slots
        self.wait = wait

    def encode(self, work, *arguments):
        """Runs `tilewright-cli -C work encode ARGUMENTS`; returns its lines on
        stderr, or raises JobError with the last of them, its reason."""
        command = [self.cli, "-C", work, "encode", *arguments]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=ENCODE_SECONDS)
        except subprocess.TimeoutExpired:
            raise JobError("the encoder took longer than %d seconds" % ENCODE_SECONDS)
        except OSError as error:
            log.error("cannot run %s: %s", self.cli, error)
            raise JobError("the encoder cannot be run")
        # Lines end at "\n" only: a message may quote a descriptor's value
        # with a vertical tab or a form feed in it, which splitlines() would
        # take for line ends.
        messages = [line for line in done.stderr.decode("utf-8", "replace").split("\n") if line.strip()]
        if done.returncode != 0:
            reason = messages[-1] if messages else "the encoder failed (exit %d)" % done.returncode
            prefix = CLI_NAME + ": "
            raise JobError(reason[len(prefix):] if reason.startswith(prefix) else reason)
        return messages

    def run(self, folder, descriptor, check_room=lambda size: None):
        """Encodes the job whose descriptor (a name in folder) has just arrived.
        check_room(size) raises JobError when the account has no room for a
        finished file of size bytes. Returns the finished file's name; raises
        JobError (EncoderBusy when no encoder was free in time)."""
        stem = descriptor[:-4]
        bitmap = find_bitmap(folder, stem)
        if bitmap is None:
            raise JobError("no bitmap %s.bmp arrived before it" % stem)
        if "\\" in bitmap:
            raise JobError("%s: a name with a backslash cannot be encoded" % bitmap)
        if descriptor.lower() == SETTINGS_NAME:
            # The encoder's working folder holds its settings under that name.
            raise JobError("%s is the encoder's own settings file; give the bitmap another name" % descriptor)
        # tilewright-cli reads the descriptor (Type, TransparentColor and
        # BMPSize, which must be the bitmap's size) and holds the bitmap's
        # header to the encoder's limits before anything is decoded; the
        # service keeps no grammar and no limit of its own. A job is judged in
        # place first, so a refused one costs neither a copy nor a turn.
        self.encode(folder, "--job", "--check", "--", bitmap)
        if not self.slots.acquire(self.wait):
            raise EncoderBusy("the service is busy; send the job again in a moment")
        try:
            return self._encode_copy(folder, descriptor, bitmap, check_room)
        finally:
            self.slots.release()

    def _encode_copy(self, folder, descriptor, bitmap, check_room):
        stem = descriptor[:-4]
        work = tempfile.mkdtemp(prefix="job-", dir=self.work_root)
        try:
            # The job is copied first, and the copy judged again, so what is
            # checked is what is encoded, whatever the folder gets meanwhile.
            try:
                shutil.copyfile(os.path.join(folder, bitmap), os.path.join(work, bitmap))
            except OSError as error:
                raise JobError("cannot read %s: %s" % (bitmap, error.strerror))
            try:
                with open(os.path.join(folder, descriptor), "rb") as source, \
                        open(os.path.join(work, descriptor), "wb") as copy:
                    copy.write(source.read(DESCRIPTOR_COPY_BYTES))
            except OSError as error:
                raise JobError("cannot read %s: %s" % (descriptor, error.strerror))
            with open(os.path.join(work, SETTINGS_NAME), "w", encoding="ascii") as settings:
                settings.write("[Service]\nDescrambleKey=%s\n" % self.key)
            self.encode(work, "--job", "--check", "--", bitmap)
            for line in self.encode(work, "--job", "--", bitmap):
                log.info("%s: %s", descriptor, line)
            made = os.listdir(os.path.join(work, "ENCODED"))
            if len(made) != 1:
                raise JobError("the encoder left %d files instead of one" % len(made))
            made_path = os.path.join(work, "ENCODED", made[0])
            check_room(os.path.getsize(made_path))
            ending = made[0].rpartition(".")[2]
            finished = stem + "." + ending
            # Whole or not at all: copied beside its place under a name the
            # program's listing does not take, then renamed over it.
            handle, partial = tempfile.mkstemp(prefix="." + finished + ".", suffix=".part", dir=folder)
            try:
                with os.fdopen(handle, "wb") as out, open(made_path, "rb") as source:
                    shutil.copyfileobj(source, out)
                os.replace(partial, os.path.join(folder, finished))
            except OSError as error:
                try:
                    os.unlink(partial)
                except OSError:
                    pass
                raise JobError("cannot write %s: %s" % (finished, error.strerror))
            return finished
        finally:
            shutil.rmtree(work, ignore_errors=True)


def one_line(text):
    """A reply's text: control characters as blanks, cut to MAX_REASON."""
    text = "".join(" " if ord(c) < 32 or ord(c) == 127 else c for c in text)
    return text if len(text) <= MAX_REASON else text[:MAX_REASON - 3] + "..."


class JobDTPMixin:
    """A data channel whose upload of a job descriptor is answered only once
    the job is done: 226 with the finished file in place, or 550 and the reason.
    (pyftpdlib's own hook, on_file_received, runs after the 226 has gone.)
    Mixed into the plain or the TLS data channel; in the TLS one it comes after
    SSLConnection, whose end of an upload calls super().handle_close()."""

    @property
    def file_obj(self):
        return self.__dict__.get("_file")

    @file_obj.setter
    def file_obj(self, file):
        self.__dict__["_file"] = file
        if isinstance(file, BoundedFile):
            file.channel = self

    def refuse_upload(self, why):
        """Ends an upload that has passed its limit: 552 and the reason, the
        file as it was. The connection is closed at once, without a TLS close,
        since the client is still sending."""
        file = self.file_obj
        channel = self.cmd_channel
        channel.log_refusal("%s: upload of %s refused: %s" % (channel.username, channel.shown(file.name), why))
        self._resp = ()
        super().close()
        # Put back before the reply goes out.
        file.undo()
        channel.respond("552 " + one_line(why), logfun=logging.getLogger("pyftpdlib").info)

    def handle_close(self):
        name = self.file_obj.name if self.file_obj is not None else ""
        if self._closed or not self.receive or not name.lower().endswith(".ini"):
            return super().handle_close()
        self.transfer_finished = True
        # Every byte on disk before the job reads it; the file itself is
        # closed by close(), which pyftpdlib's own logging needs open till then.
        self.file_obj.flush()
        self._resp = self.cmd_channel.run_job(name)
        self.close()


# Replies for a session that breaks the service's TLS policy (--tls required),
# as RFC 4217 gives them: a log-in before AUTH TLS, a data connection asked
# for without PROT P, PROT C, and a data connection that would not resume the
# control connection's TLS session.
REPLY_LOGIN_NEEDS_TLS = "530 Log in over TLS: send AUTH TLS first."
REPLY_DATA_NEEDS_PROT_P = "521 Data connections must be encrypted: send PROT P first."
REPLY_PROT_C_REFUSED = "534 Data connections must be encrypted: PROT C is refused."
REPLY_DATA_NOT_RESUMED = "522 Data connection refused: it must resume the TLS session of the control connection."
# Commands that open or use a data connection.
DATA_COMMANDS = ("PASV", "EPSV", "PORT", "EPRT", "LIST", "NLST", "MLSD", "RETR", "STOR", "STOU", "APPE")
# A data connection over TLS must have finished its handshake this soon after
# it was made; strangers on a passive port are closed when they have not.
DATA_HANDSHAKE_SECONDS = 30
# At most this many connections to one passive port may be in their handshake
# at once; more are closed at once.
MAX_PENDING_DATA = 8


def tls_context(cert, key):
    """A TLS context for one session: its own session cache and ticket key, so
    that a data connection can resume only the TLS session of the control
    connection it belongs to (and its own earlier data connections), never
    another session's."""
    from OpenSSL import SSL
    context = SSL.Context(SSL.TLS_METHOD)
    context.set_options(SSL.OP_NO_COMPRESSION)
    context.use_certificate_chain_file(cert)
    context.use_privatekey_file(key)
    context.check_privatekey()
    context.set_session_id(b"tilewright-encoding-service")
    # The cache lives as long as the session; OpenSSL's default of 300 s would
    # refuse the data connections of a session used longer than that.
    context.set_timeout(7 * 24 * 3600)
    return context


class NoPassivePort(Exception):
    pass


class RangePassiveDTP(PassiveDTP):
    """A passive port from --passive-ports only: when every port of the range
    is taken, PASV and EPSV are answered 425 instead of getting a port from
    outside the range, which a firewall would not let through."""

    def bind(self, address):
        if address[1] == 0 and self.cmd_channel.passive_ports is not None:
            self.close()
            raise NoPassivePort()
        super().bind(address)


class Policy:
    """What the service holds every session to: connection limits, failed
    log-ins, the quota."""

    def __init__(self, gate, throttle, quota, login_seconds=LOGIN_SECONDS):
        self.gate = gate
        self.throttle = throttle
        self.quota = quota
        self.login_seconds = login_seconds


def make_handler(encoder, policy, cert=None, key=None, tls_required=False):
    if not cert:
        class JobDTPHandler(JobDTPMixin, DTPHandler):
            pass

        base, dtp, passive = FTPHandler, JobDTPHandler, RangePassiveDTP
    else:
        base, dtp, passive = make_tls_classes(cert, key, tls_required)

    class EncodingHandler(base):
        banner = "Tilewright encoding service ready."
        dtp_handler = dtp
        passive_dtp = passive
        # The name of each log-in is one account's for the life of the
        # connection: REIN and a second USER would leave its counts behind.
        admitted = None  # the address counted as waiting to log in
        session_of = None  # the account counted as logged in
        login_deadline = None

        # --- connections and their limits

        def handle(self):
            # Runs on the accepting thread, before the session has its own.
            refusal = policy.gate.enter(self.remote_ip)
            if refusal:
                self.log_refusal("connection from %s refused: %s" % (self.remote_ip, refusal))
                self.respond("421 Too many connections: %s. Try again later." % refusal)
                self.close_when_done()
                return
            self.admitted = self.remote_ip
            super().handle()

        def add_channel(self, *args, **kwargs):
            if self._closed:
                return  # refused, and already gone
            super().add_channel(*args, **kwargs)
            # The first time on the session's own thread and loop.
            if self.login_deadline is None and self.admitted and not self._closed:
                self.login_deadline = self.ioloop.call_later(policy.login_seconds, self.login_too_slow,
                                                             _errback=self.handle_error)

        def login_too_slow(self):
            if self.authenticated or self._closed:
                return
            self.log_refusal("connection from %s closed: not logged in within %d seconds"
                             % (self.remote_ip, policy.login_seconds))
            self.respond("421 Log in within %d seconds of connecting." % policy.login_seconds)
            self.close()

        def close(self):
            if self.login_deadline is not None and not self.login_deadline.cancelled:
                self.login_deadline.cancel()
            if self.session_of is not None:
                policy.gate.leave_session(self.session_of)
                self.session_of = None
            elif self.admitted is not None:
                policy.gate.leave_waiting(self.admitted)
            self.admitted = None
            super().close()

        def log_refusal(self, text):
            log.warning("%s", text)

        def shown(self, path):
            """path as the account sees it, relative to its folder."""
            root = self.fs.root if self.fs is not None else ""
            return os.path.relpath(path, root) if root else os.path.basename(path)

        # --- log-in

        def pre_process_command(self, line, cmd, arg):
            if "\0" in line:
                # pyftpdlib would take it to the file system, which refuses it
                # with an exception.
                self.respond("501 A command with a NUL character is refused.")
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_USER(self, line):
            if self.authenticated:
                self.respond("503 Already logged in; open another connection to log in again.")
                return
            return super().ftp_USER(line)

        def ftp_REIN(self, line):
            self.respond("502 REIN is not taken; open another connection to log in again.")

        def ftp_PASS(self, line):
            if self.authenticated or not self.username:
                return super().ftp_PASS(line)
            wait = policy.throttle.wait(self.remote_ip, self.username)
            if wait > 0:
                seconds = int(wait) + 1
                unit = "second" if seconds == 1 else "seconds"
                self.log_refusal("log-in of %s from %s refused: failed log-ins; the next try is checked in %d s"
                                 % (self.username, self.remote_ip, seconds))
                self.username = ""
                self.respond("530 Too many failed log-ins for this name from your address; "
                             "try again in %d %s." % (seconds, unit))
                return
            return super().ftp_PASS(line)

        def handle_auth_failed(self, msg, password):
            name = self.username
            policy.throttle.failed(self.remote_ip, name, self.auth_failed_timeout)
            log.warning("failed log-in from %s as \"%s\"", self.remote_ip, name)
            return super().handle_auth_failed(msg, password)

        def handle_auth_success(self, home, password, msg_login):
            refusal = policy.gate.log_in(self.remote_ip, self.username)
            if refusal:
                self.log_refusal("log-in of %s from %s refused: %s" % (self.username, self.remote_ip, refusal))
                self.respond("421 Too many sessions: %s; end one first." % refusal)
                self.close_when_done()
                return
            self.session_of, self.admitted = self.username, None
            if self.login_deadline is not None:
                self.login_deadline.cancel()
            policy.throttle.succeeded(self.remote_ip, self.username)
            log.info("log-in: %s from %s", self.username, self.remote_ip)
            return super().handle_auth_success(home, password, msg_login)

        # --- passive ports

        def _make_epasv(self, extmode=False):
            try:
                return super()._make_epasv(extmode)
            except NoPassivePort:
                self._dtp_acceptor = None
                self.log_refusal("%s: passive data connection refused: every port of --passive-ports is in use"
                                 % self.username)
                self.respond("425 No passive port is free; try again in a moment.")

        # --- what an account may store

        def upload_refusal(self, path, start):
            """None when an upload to path may go on from byte start, else the
            reply that refuses it; sets self.upload_room to the bytes it may
            send."""
            name = os.path.basename(path)
            limit = upload_limit(name)
            if limit is None:
                return "553 Only bitmaps (.bmp) and job descriptors (.ini) are taken, not %s." % one_line(name)
            try:
                old = os.lstat(path).st_size
            except OSError:
                old = 0
            free = policy.quota - (folder_usage(self.fs.root) - old) - start
            self.upload_room = min(limit - start, free)
            if limit - start <= 0:
                return "552 %s is at its largest: %s." % (one_line(name), mib(limit))
            if free <= 0:
                return "552 The account's folder is full (quota %s): download or delete files first." \
                    % mib(policy.quota)
            return None

        def ftp_STOR(self, file, mode="w"):
            start = self._restart_position
            if "a" in mode:
                try:
                    start = os.lstat(file).st_size
                except OSError:
                    start = 0
            refusal = self.upload_refusal(file, start)
            if refusal:
                self._restart_position = 0
                self.log_refusal("%s: upload of %s refused: %s" % (self.username, self.shown(file), refusal[4:]))
                self.respond(refusal)
                return
            existed = os.path.lexists(file)
            room = self.upload_room
            done = super().ftp_STOR(file, mode)
            if done is None:
                return done
            name = os.path.basename(file)
            if room < upload_limit(name) - start:
                why = "The account's folder is full (quota %s): download or delete files first." % mib(policy.quota)
            else:
                why = "%s may be at most %s." % (name, mib(upload_limit(name)))
            bounded = lambda fd: BoundedFile(fd, room, why, start if existed and start else None)
            if self._in_dtp_queue is not None:
                self._in_dtp_queue = (bounded(self._in_dtp_queue[0]),) + tuple(self._in_dtp_queue[1:])
            elif self.data_channel is not None and self.data_channel.file_obj is not None:
                self.data_channel.file_obj = bounded(self.data_channel.file_obj)
            return done

        def ftp_STOU(self, line):
            self.respond("553 STOU is not taken: send bitmaps (.bmp) and job descriptors (.ini) by name.")

        def ftp_MKD(self, path):
            self.log_refusal("%s: folder %s refused" % (self.username, self.shown(path)))
            self.respond("550 Folders cannot be made here.")

        def ftp_RNTO(self, path):
            source = self._rnfr
            if source:
                limit = upload_limit(os.path.basename(path))
                try:
                    size = os.lstat(source).st_size
                except OSError:
                    size = 0
                refusal = None
                if limit is None:
                    refusal = "553 Only bitmaps (.bmp) and job descriptors (.ini) are taken, not %s." \
                        % one_line(os.path.basename(path))
                elif size > limit or os.path.isdir(source):
                    refusal = "553 %s cannot be that: it may be at most %s." % (one_line(os.path.basename(path)),
                                                                              mib(limit))
                if refusal:
                    self._rnfr = None
                    self.respond(refusal)
                    return
            return super().ftp_RNTO(path)

        # --- what the admin's log shows

        def on_file_sent(self, file):
            log.info("%s: download %s", self.username, self.shown(file))

        def ftp_DELE(self, path):
            done = super().ftp_DELE(path)
            if done:
                log.info("%s: delete %s", self.username, self.shown(path))
            return done

        # --- jobs

        def check_room(self, size):
            free = policy.quota - folder_usage(self.fs.root)
            if size > free:
                raise JobError("the finished file (%s) does not fit in the account's quota of %s: download or "
                               "delete files first" % (mib(size), mib(policy.quota)))

        def run_job(self, path):
            """The reply to the upload of the descriptor at path."""
            folder, descriptor = os.path.split(path)
            who = "%s %s" % (self.username, os.path.relpath(path, self.fs.root))
            try:
                finished = encoder.run(folder, descriptor, self.check_room)
            except JobError as error:
                reason = one_line("%s: %s" % (descriptor, error))
                log.warning("%s: job refused: %s", who, reason)
                return ("%d %s" % (error.code, reason), logging.getLogger("pyftpdlib").info)
            except Exception:
                log.exception("%s: job failed", who)
                return ("550 " + one_line("%s: the service failed on this job" % descriptor),
                        logging.getLogger("pyftpdlib").info)
            log.info("%s: finished %s", who, finished)
            return ("226 Transfer complete; %s is finished." % one_line(finished),
                    logging.getLogger("pyftpdlib").debug)

    return EncodingHandler


def make_tls_classes(cert, key, tls_required):
    """The control and data channel classes of FTP over TLS (pyOpenSSL,
    Debian's python3-openssl). pyftpdlib 1.5.7's own TLS classes fall short in
    four ways, each mended below where it happens:
    - its data channel ends an upload through super().handle_close() from
      inside SSLConnection, which skips a mixin placed before it: the job
      mixin goes after SSLConnection in the method order;
    - it closes a data channel that becomes readable before its transfer
      command arrives, which is every TLS client that starts its handshake on
      connecting; and it can answer an empty listing before the handshake is
      over and then close without a TLS close: here a data connection is
      handed to the session only once its handshake is over, and readable
      during the handshake means "go on with it";
    - it completes a TLS handshake with whoever connects to a data port and
      serves the first connection: here a data connection is served only when
      it resumed the control connection's TLS session (each session has a
      context of its own), and a passive port keeps listening for the session's
      own connection when a stranger's is turned away;
    - it cannot require TLS with the replies RFC 4217 gives (tls_control_required
      and tls_data_required answer 550)."""
    # SSL_session_reused has no pyOpenSSL wrapper in Debian 12's version; the
    # binding below it (cryptography's) has the function.
    from OpenSSL._util import lib as openssl
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
    from pyftpdlib.ioloop import AsyncChat

    pyftpdlib_log = logging.getLogger("pyftpdlib")

    class SessionDataMixin:
        """Placed after SSLConnection and before DTPHandler in the method order,
        so that it sees every close, SSLConnection's own included. A data
        connection that is not (yet) the session's is closed without a reply
        and without touching the session's state."""

        def close(self):
            if getattr(self, "attached", True):
                return super().close()
            self._resp = ()
            if not self._closed:
                AsyncChat.close(self)
                if self._idler is not None and not self._idler.cancelled:
                    self._idler.cancel()
            self.cmd_channel.pending_data.discard(self)

        def handle_timeout(self):
            if getattr(self, "attached", True):
                return super().handle_timeout()
            self.close()

    class TlsDataChannel(TLS_DTPHandler, JobDTPMixin, SessionDataMixin, DTPHandler):
        def __init__(self, sock, cmd_channel):
            # Over TLS the connection waits for its handshake before it is the
            # session's; a plain one (PROT C under --tls offered) is at once.
            self.attached = not cmd_channel._prot
            try:
                self.where = "%s:%s" % sock.getpeername()[:2]
            except OSError:
                self.where = "a peer already gone"
            super().__init__(sock, cmd_channel)
            if not self.attached and not self._closed:
                self.deadline = self.ioloop.call_later(DATA_HANDSHAKE_SECONDS, self.handshake_too_slow,
                                                       _errback=self.handle_error)

        def readable(self):
            # pyftpdlib takes a data channel that is readable before its
            # transfer command for one the client has left, and closes it; in a
            # TLS handshake that is the client's next message.
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()

        def handle_ssl_established(self):
            if self.attached:
                return
            if not openssl.SSL_session_reused(self.socket._ssl):
                self.refuse("did not resume the TLS session of the control connection")
                return
            self.cmd_channel.attach_data_channel(self)

        def handle_failed_ssl_handshake(self):
            # pyftpdlib answers 522 on the control connection here, which for
            # a stranger on a passive port would be a reply to nothing.
            self.refuse("failed its TLS handshake")

        def handshake_too_slow(self):
            if not self.attached and not self._closed:
                self.refuse("did not finish its TLS handshake in %d seconds" % DATA_HANDSHAKE_SECONDS)

        def refuse(self, why):
            channel = self.cmd_channel
            log.warning("%s: data connection from %s %s; closed before any byte of a file moved",
                        channel.username or channel.remote_ip, self.where, why)
            self.close()
            channel.data_connection_refused()

        def close(self):
            deadline = getattr(self, "deadline", None)
            if deadline is not None and not deadline.cancelled:
                deadline.cancel()
            super().close()

    class SessionPassiveDTP(RangePassiveDTP):
        """A passive port that, over TLS, hands each connection to a data
        channel of its own and keeps listening until one of them has resumed
        the session's TLS session (the session's own client) or time is up."""

        def handle_accepted(self, sock, addr):
            channel = self.cmd_channel
            if not channel._prot or not channel.connected or channel.remote_ip != addr[0]:
                return super().handle_accepted(sock, addr)
            if len(channel.pending_data) >= MAX_PENDING_DATA:
                log.warning("%s: data connection from %s:%s closed: too many in their handshake",
                            channel.username or channel.remote_ip, addr[0], addr[1])
                sock.close()
                return
            handler = channel.dtp_handler(sock, channel)
            if handler.connected and not handler._closed:
                channel.pending_data.add(handler)

        def handle_timeout(self):
            channel = self.cmd_channel
            if channel.refused_data and channel.connected:
                # The session's own client never resumed the session.
                self.close()
                channel.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
                return
            super().handle_timeout()

    class TlsSessionHandler(TLS_FTPHandler):
        dtp_handler = TlsDataChannel
        passive_dtp = SessionPassiveDTP
        certfile = cert
        keyfile = key

        def __init__(self, conn, server, ioloop=None):
            self.pending_data = set()
            self.refused_data = False
            self.active_data = False
            self.data_refusal = None
            super().__init__(conn, server, ioloop)
            if self.connected:
                self.ssl_context = tls_context(cert, key)

        # --- the policy of --tls required

        def process_command(self, cmd, *args, **kwargs):
            if tls_required:
                refusal = None
                if cmd in ("USER", "PASS") and not self._ssl_established:
                    refusal = REPLY_LOGIN_NEEDS_TLS
                elif cmd in DATA_COMMANDS and not self._prot:
                    refusal = REPLY_DATA_NEEDS_PROT_P
                elif cmd == "PROT" and args and args[0].strip().upper() == "C":
                    refusal = REPLY_PROT_C_REFUSED
                if refusal:
                    self.respond(refusal)
                    self.log_cmd(cmd, args[0] if args else "", int(refusal[:3]), refusal[4:])
                    return
            if cmd in DATA_COMMANDS[:4]:
                self.data_refusal = None
                self.refused_data = False
                self.active_data = cmd in ("PORT", "EPRT")
                self.close_pending_data()
            elif cmd in DATA_COMMANDS and self.data_refusal and self.data_channel is None:
                # The active connection made for this transfer was turned away.
                refusal, self.data_refusal = self.data_refusal, None
                self.respond(refusal)
                self.log_cmd(cmd, args[0] if args else "", int(refusal[:3]), refusal[4:])
                return
            super().process_command(cmd, *args, **kwargs)

        # --- data connections over TLS

        def _on_dtp_connection(self):
            # pyftpdlib hands an active data connection to the session as soon
            # as it is made; over TLS it waits for its handshake in
            # pending_data (see attach_data_channel).
            handler = self.data_channel
            if handler is not None and not getattr(handler, "attached", True):
                self.data_channel = None
                if not handler._closed:
                    self.pending_data.add(handler)
                return
            super()._on_dtp_connection()

        def attach_data_channel(self, handler):
            """Called by a data connection whose handshake resumed this
            session's TLS session: it becomes the session's data channel."""
            self.pending_data.discard(handler)
            if not self.connected or self.data_channel is not None:
                handler.close()
                return
            handler.attached = True
            if getattr(handler, "deadline", None) is not None:
                handler.deadline.cancel()
            self.close_pending_data()
            self.data_channel = handler
            self.refused_data = False
            self._on_dtp_connection()

        def data_connection_refused(self):
            self.refused_data = True
            if not self.active_data or not self.connected:
                # Passive: the port keeps listening for the session's own client.
                return
            if self._in_dtp_queue is not None or self._out_dtp_queue is not None:
                self.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
            else:
                self.data_refusal = REPLY_DATA_NOT_RESUMED

        def fail_queued_transfer(self, reply):
            """The final reply of a transfer whose data connection never came."""
            for queued, at in ((self._out_dtp_queue, 2), (self._in_dtp_queue, 0)):
                if queued is not None and queued[at] is not None:
                    try:
                        queued[at].close()
                    except OSError:
                        pass
            had_transfer = self._in_dtp_queue is not None or self._out_dtp_queue is not None
            self._in_dtp_queue = self._out_dtp_queue = None
            if had_transfer:
                self.respond(reply, logfun=pyftpdlib_log.info)
            else:
                self.data_refusal = reply

        def close_pending_data(self):
            for handler in list(self.pending_data):
                handler.close()
            self.pending_data.clear()

        def close(self):
            self.close_pending_data()
            super().close()

    return TlsSessionHandler, TlsDataChannel, SessionPassiveDTP


def tls_error_text(error):
    """pyOpenSSL's errors as one readable line."""
    from OpenSSL import SSL
    if isinstance(error, SSL.Error) and error.args and isinstance(error.args[0], list):
        return "; ".join(str(part[-1]) for part in error.args[0]) or "not a certificate and its key"
    return str(error)


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1 in folder, made
    once: a certificate and key already there are kept. The key is written
    readable by its owner only. Returns the certificate's SHA-256 fingerprint."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    cert_path = os.path.join(folder, CERT_FILE)
    key_path = os.path.join(folder, KEY_FILE)
    have_cert, have_key = os.path.exists(cert_path), os.path.exists(key_path)
    if have_cert != have_key:
        raise ValueError("%s is there without %s; remove it or give both to --tls-cert and --tls-key"
                         % ((cert_path, key_path) if have_cert else (key_path, cert_path)))
    if not have_cert:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost"),
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Tilewright encoding service")])
        now = datetime.datetime.now(datetime.timezone.utc)
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=3650))
                       .add_extension(x509.SubjectAlternativeName(
                           [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
                       .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                       .sign(key, hashes.SHA256()))
        key_bytes = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())
        # O_EXCL: a key that appeared meanwhile is never overwritten.
        with os.fdopen(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
            out.write(key_bytes)
        partial = cert_path + ".part"
        with open(partial, "wb") as out:
            out.write(certificate.public_bytes(serialization.Encoding.PEM))
        os.replace(partial, cert_path)
    with open(cert_path, "rb") as f:
        certificate = x509.load_pem_x509_certificate(f.read())
    return certificate.fingerprint(hashes.SHA256()).hex(":").upper()


def find_cli(given):
    """tilewright-cli: the --cli path, else next to this program when installed
    (the same folder, or PREFIX/bin for a file under PREFIX/share/tilewright),
    else the first on PATH."""
    if given:
        return given if os.path.isfile(given) and os.access(given, os.X_OK) else None
    places = []
    for me in (os.path.abspath(sys.argv[0]), os.path.realpath(__file__)):
        folder = os.path.dirname(me)
        places.append(os.path.join(folder, CLI_NAME))
        share = os.path.dirname(folder)
        if os.path.basename(folder) == "tilewright" and os.path.basename(share) == "share":
            places.append(os.path.join(os.path.dirname(share), "bin", CLI_NAME))
    for place in places:
        if os.path.isfile(place) and os.access(place, os.X_OK):
            return place
    return shutil.which(CLI_NAME)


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


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("wants a whole number of at least 1, not %r" % text)
    return value


def read_accounts(path):
    """NAME:PASSWORD lines of an accounts file; blank lines and lines starting with # are skipped."""
    accounts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if line.strip() and not line.lstrip().startswith("#"):
                accounts.append((line, "%s line %d" % (path, number)))
    return accounts


class _HelpFormatter(argparse.HelpFormatter):
    """Wraps help at blanks only, so an option or file name is never split at its hyphen."""

    def _split_lines(self, text, width):
        return textwrap.wrap(" ".join(text.split()), width, break_on_hyphens=False)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, formatter_class=_HelpFormatter,
        description="The Tilewright encoding service: an FTP server that encodes uploaded bitmaps into the "
                    "game client's picture formats with tilewright-cli. Plain FTP sends passwords in the "
                    "clear: listen beyond this machine only on a network you trust.")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="an account; repeat for more. Its folder is ROOT/NAME. Other users of this machine "
                             "can see a process's arguments: on a shared machine use --users")
    parser.add_argument("--users", metavar="FILE",
                        help="a file of accounts, one NAME:PASSWORD a line (# starts a comment); readable by its "
                             "owner only (chmod 600)")
    parser.add_argument("--listen", default="127.0.0.1", metavar="ADDRESS",
                        help="address to listen on (default 127.0.0.1; 0.0.0.0 for every address of this machine)")
    parser.add_argument("--port", type=int, default=2121, help="port to listen on; 0 picks a free one (default 2121)")
    parser.add_argument("--root", default=".", help="folder holding one folder per account (default: here)")
    parser.add_argument("--key", default=DEFAULT_KEY,
                        help="DescrambleKey the finished files are scrambled with: 22 lower-case letters and "
                             "blanks, as the program's settings hold it (default: the program's default)")
    parser.add_argument("--cli", metavar="PATH",
                        help="the tilewright-cli to encode with (default: the one installed beside this "
                             "program, else the first on PATH)")
    parser.add_argument("--passive-ports", metavar="LOW-HIGH", help="ports offered for passive mode")
    parser.add_argument("--idle-timeout", type=int, default=300, metavar="SECONDS",
                        help="seconds after which an idle session is ended (default 300)")
    parser.add_argument("--tls-cert", metavar="FILE", help="PEM certificate (chain): FTP over TLS (AUTH TLS)")
    parser.add_argument("--tls-key", metavar="FILE",
                        help="PEM private key of --tls-cert; readable by its owner only (chmod 600)")
    parser.add_argument("--tls", choices=TLS_MODES,
                        help="with a certificate: 'required' (the default) refuses a log-in before AUTH TLS and "
                             "data connections without PROT P; 'offered' also serves plain FTP, where users who "
                             "share an address can see each other's transfers")
    parser.add_argument("--make-cert", metavar="FOLDER",
                        help="make a self-signed certificate for localhost and 127.0.0.1 in FOLDER "
                             "(%s, %s; kept when there) for --tls-cert and --tls-key, print its SHA-256 "
                             "fingerprint and end" % (CERT_FILE, KEY_FILE))
    parser.add_argument("--max-connections", type=positive, default=256, metavar="N",
                        help="connections that have not logged in yet, from all addresses together (default 256)")
    parser.add_argument("--max-per-address", type=positive, default=16, metavar="N",
                        help="connections from one address that have not logged in yet (default 16)")
    parser.add_argument("--login-timeout", type=positive, default=LOGIN_SECONDS, metavar="SECONDS",
                        help="a connection not logged in this long after it was made is closed, whatever it sends "
                             "(default %d)" % LOGIN_SECONDS)
    parser.add_argument("--max-per-account", type=positive, default=8, metavar="N",
                        help="sessions one account may have at once (default 8)")
    parser.add_argument("--max-encodes", type=positive, default=os.cpu_count() or 1, metavar="N",
                        help="encodes at once (default: the number of processors)")
    parser.add_argument("--encode-wait", type=positive, default=ENCODE_WAIT_SECONDS, metavar="SECONDS",
                        help="how long a job waits in line for an encoder before it is answered that the service is "
                             "busy and should be sent again; keep it well below the clients' time-out (default %d)"
                             % ENCODE_WAIT_SECONDS)
    parser.add_argument("--quota", type=positive, default=1024, metavar="MIB",
                        help="mebibytes each account's folder may hold, finished files included (default 1024)")
    parser.add_argument("--allow-root", action="store_true",
                        help="run even as root, which the service never needs (refused without this)")
    parser.add_argument("--verbose", action="store_true",
                        help="log every session and command besides the log-ins, failed log-ins, jobs, downloads, "
                             "deletions and refusals always logged")
    args = parser.parse_args(argv)
    if args.make_cert:
        return args
    if os.geteuid() == 0 and not args.allow_root:
        parser.error("refusing to run as root, which the service never needs: run it as an ordinary user "
                     "(the package's system service has a user of its own), or give --allow-root")

    key = args.key
    if len(key) != 22 or any(c != " " and not "a" <= c <= "z" for c in key) or key != key.strip():
        parser.error("--key must be 22 lower-case letters and blanks, neither first nor last a blank")
    try:
        ipaddress.ip_address(args.listen)
    except ValueError:
        parser.error("--listen wants an IP address such as 127.0.0.1 or 0.0.0.0, not %r" % args.listen)

    given = [(account, "--user %s" % account.partition(":")[0]) for account in args.user]
    if args.users:
        problem = private_file_problem(args.users)
        if problem:
            parser.error("--users: " + problem)
        try:
            given += read_accounts(args.users)
        except (OSError, UnicodeDecodeError) as error:
            parser.error("cannot read --users %s: %s" % (args.users, error))
    if not given:
        parser.error("no account: give --user NAME:PASSWORD or --users FILE")
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.tls and not args.tls_cert:
        parser.error("--tls %s needs a certificate: give --tls-cert and --tls-key" % args.tls)
    args.tls = args.tls or ("required" if args.tls_cert else None)
    if args.tls_cert:
        problem = private_file_problem(args.tls_key)
        if problem:
            parser.error("--tls-key: " + problem)
        try:
            tls_context(args.tls_cert, args.tls_key)
        except ImportError:
            parser.error("FTP over TLS needs pyOpenSSL (Debian: python3-openssl)")
        except Exception as error:
            parser.error("cannot use --tls-cert %s with --tls-key %s: %s" % (args.tls_cert, args.tls_key,
                                                                            tls_error_text(error)))
    accounts = []
    for account, where in given:
        name, colon, password = account.partition(":")
        if not colon or not name or name.startswith(".") or "/" in name or "\\" in name:
            parser.error("%s: an account is NAME:PASSWORD with a plain NAME, not starting with a dot" % where)
        if not password:
            parser.error("%s: the account %s has an empty password" % (where, name))
        if any(name == known for known, _ in accounts):
            parser.error("%s: the account %s is given twice" % (where, name))
        accounts.append((name, password))
    args.accounts = accounts

    if args.passive_ports:
        low, _, high = args.passive_ports.partition("-")
        try:
            args.passive_ports = list(range(int(low), int(high) + 1))
        except ValueError:
            parser.error("--passive-ports wants LOW-HIGH")

    args.cli = find_cli(args.cli)
    if args.cli is None:
        parser.error("cannot find %s: install it beside this program or on PATH, or give --cli PATH" % CLI_NAME)
    return args


def set_up_logging(verbose):
    """One line per event on stderr (the journal, under systemd): the
    service's own lines always, pyftpdlib's every command with --verbose."""
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(EscapingFormatter("[%(asctime)s] %(name)s: %(message)s", "%Y-%m-%d %H:%M:%S"))
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    log.propagate = False
    library = logging.getLogger("pyftpdlib")
    library.addHandler(handler)
    library.setLevel(logging.DEBUG if verbose else logging.WARNING)
    library.propagate = False


def prepare_work_folder(root):
    """ROOT/.jobs, emptied of what killed runs left."""
    work = os.path.join(os.path.abspath(root), WORK_FOLDER)
    os.makedirs(work, mode=0o700, exist_ok=True)
    os.chmod(work, 0o700)
    for entry in os.scandir(work):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path, ignore_errors=True)
        else:
            os.unlink(entry.path)
    return work


def main(argv):
    args = parse_arguments(argv)
    # Everything the service writes is its own: uploads, finished files, folders.
    os.umask(0o077)
    if args.make_cert:
        try:
            print(make_certificate(args.make_cert))
        except (OSError, ValueError) as error:
            print("%s: --make-cert %s: %s" % (PROGRAM, args.make_cert, error), file=sys.stderr)
            sys.exit(1)
        return
    set_up_logging(args.verbose)
    if os.geteuid() == 0:
        log.warning("running as root (--allow-root): the service never needs it; run it as an ordinary user")

    authorizer = DummyAuthorizer()
    for name, password in args.accounts:
        home = os.path.abspath(os.path.join(args.root, name))
        os.makedirs(home, exist_ok=True)
        # Folders made by earlier versions were open to every local user.
        if os.stat(home).st_uid == os.geteuid():
            os.chmod(home, 0o700)
        authorizer.add_user(name, password, home, perm="elradfmw")

    encoder = Encoder(args.cli, args.key, prepare_work_folder(args.root), EncodeSlots(args.max_encodes),
                      args.encode_wait)
    policy = Policy(ConnectionGate(args.max_connections, args.max_per_address, args.max_per_account),
                    LoginThrottle(), args.quota << 20, args.login_timeout)
    handler = make_handler(encoder, policy, args.tls_cert, args.tls_key, args.tls == "required")
    handler.authorizer = authorizer
    handler.timeout = args.idle_timeout
    if args.passive_ports:
        handler.passive_ports = args.passive_ports

    # One thread per session, so one user's encode does not hold up the others.
    server = ThreadedFTPServer((args.listen, args.port), handler)
    # pyftpdlib's own cap on sessions, above what the gate lets in: a last
    # guard for the process's file descriptors.
    server.max_cons = args.max_connections + args.max_per_account * len(args.accounts)
    host, port = server.address[:2]
    print("encoding-service listening on %s:%d" % (host, port), flush=True)
    if not args.tls_cert and not ipaddress.ip_address(args.listen).is_loopback:
        log.warning("listening on %s: plain FTP sends every password and file in the clear; "
                    "use it only on a network you trust", args.listen)
    elif args.tls == "offered":
        log.warning("TLS is offered, not required: plain sessions send passwords and files in the clear, "
                    "and users who share an address can take each other's plain data connections")
    log.info("encoding with %s, at most %d at once", args.cli, args.max_encodes)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    # A poll timeout of its own: with none, this pyftpdlib's epoll loop can wait
    # forever where a scheduled call (the idle time-out) is due.
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main(sys.argv[1:])
