"""The FTP session of one connection: its limits, log-in, what an account
may store, the admin's log and the jobs."""

import logging
import os

from pyftpdlib.handlers import DTPHandler, FTPHandler

from . import adapter
from .accounts import folder_problem
from .datachannel import JobDTPMixin, NoPassivePort, RangePassiveDTP, one_line, shortened_names
from .jobs import JobError
from .limits import LOGIN_ATTEMPTS, LOGIN_FAILED_DELAY, mib, upload_limit
from .logs import RepeatHold, log
from .tls import make_tls_classes


# At most this many commands read behind a failed password are kept for after
# its reply; more are dropped.
MAX_HELD_COMMANDS = 8


def make_handler(encoder, policy, cert=None, key=None, tls_required=False):
    """The handler class of the service's sessions: jobs run by encoder, every
    session held to policy; plain FTP, or FTP over TLS with the certificate
    cert and its key (tls_required: --tls required)."""
    class CountedEnding:
        """Gives back what a connection counted, however it ends: placed just
        before FTPHandler in the method order, so that the closes pyftpdlib's
        TLS layer makes past the classes above it (a TLS error, the end of a
        TLS close) come here too."""

        admitted = None  # the address counted as waiting to log in
        session_of = None  # the account counted as logged in
        login_deadline = None

        def close(self):
            if self.login_deadline is not None and not self.login_deadline.cancelled:
                self.login_deadline.cancel()
            if self.session_of is not None:
                policy.gate.leave_session(self.session_of)
            elif self.admitted is not None:
                policy.gate.leave_waiting(self.admitted)
            self.session_of = self.admitted = None
            super().close()

    if not cert:
        class JobDTPHandler(JobDTPMixin, DTPHandler):
            pass

        class PlainHandler(CountedEnding, FTPHandler):
            pass

        base, dtp, passive = PlainHandler, JobDTPHandler, RangePassiveDTP
    else:
        base, dtp, passive = make_tls_classes(cert, key, tls_required, CountedEnding)

    class EncodingHandler(adapter.HandlerHooks, base):
        banner = "Tilewright encoding service ready."
        auth_failed_timeout = LOGIN_FAILED_DELAY
        max_login_attempts = LOGIN_ATTEMPTS
        dtp_handler = dtp
        passive_dtp = passive
        # The name of each log-in is one account's for the life of the
        # connection: REIN and a second USER would leave its counts behind.

        # --- connections and their limits

        def handle(self):
            # Runs on the accepting thread, before the session has its own.
            refusal = policy.gate.enter(self.remote_ip)
            if refusal:
                # Held per address and reason: a flood of connections is one line a minute.
                policy.repeats.warning((self.remote_ip, refusal),
                                       "connection from %s refused: %s" % (self.remote_ip, refusal))
                self.respond("421 Too many connections: %s. Try again later." % refusal)
                self.close_when_done()
                return
            self.admitted = self.remote_ip
            super().handle()

        def add_channel(self, *args, **kwargs):
            if adapter.closed(self):
                return  # refused, and already gone
            super().add_channel(*args, **kwargs)
            # The first time on the session's own thread and loop.
            if self.login_deadline is None and self.admitted and not adapter.closed(self):
                self.login_deadline = self.ioloop.call_later(policy.login_seconds, self.login_too_slow,
                                                             _errback=self.handle_error)

        def login_too_slow(self):
            if self.authenticated or adapter.closed(self):
                return
            self.log_refusal("connection from %s closed: not logged in within %d seconds"
                             % (self.remote_ip, policy.login_seconds))
            self.respond("421 Log in within %d seconds of connecting." % policy.login_seconds)
            self.close()

        def log_refusal(self, text, kind=None):
            """Logs text; with a kind, repeats of that kind on this connection
            are held to one line per minute (see RepeatHold)."""
            if kind is None:
                log.warning("%s", text)
                return
            if self.repeats is None:
                self.repeats = RepeatHold()
            self.repeats.warning(kind, text)

        repeats = None  # this connection's RepeatHold

        def shown(self, path):
            """path as the account sees it, relative to its folder."""
            root = self.fs.root if self.fs is not None else ""
            return os.path.relpath(path, root) if root else os.path.basename(path)

        # --- log-in

        def pre_process_command(self, line, cmd, arg):
            if self.held is not None:
                if len(self.held) < MAX_HELD_COMMANDS:
                    self.held.append((line, cmd, arg))
                return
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

        def handle_auth_failed(self, msg, password):
            # pyftpdlib answers after auth_failed_timeout, reading nothing
            # more from this connection meanwhile, and closes it at the
            # max_login_attempts-th failure. Only this connection waits: the
            # right password from anyone else is checked at once.
            # Commands a client sent behind the failed password (pipelined)
            # wait for that reply too, so a packet of guesses is checked one
            # delay at a time.
            log.warning("failed log-in from %s as \"%s\"", self.remote_ip, self.username)
            self.held = []
            return super().handle_auth_failed(msg, password)

        def on_login_failed(self, username, password):
            held, self.held = self.held, None
            while held and not adapter.closed(self) and self.attempted_logins < self.max_login_attempts:
                if self.held is not None:
                    # Another failure: the rest waits for its reply.
                    self.held.extend(held)
                    return
                self.pre_process_command(*held.pop(0))

        held = None  # commands read while a failed log-in waits for its reply

        def handle_auth_success(self, home, password, msg_login):
            # The folder is judged at each log-in: it may have changed since start.
            problem = policy.unsafe_homes.get(self.username) or folder_problem(home, home)
            if problem:
                log.error("log-in of %s from %s refused: %s", self.username, self.remote_ip, problem)
                self.respond("530 The folder of this account cannot be used safely; the service's log says why.")
                self.close_when_done()
                return
            refusal = policy.gate.log_in(self.remote_ip, self.username)
            if refusal:
                self.log_refusal("log-in of %s from %s refused: %s" % (self.username, self.remote_ip, refusal))
                self.respond("421 Too many sessions: %s; end one first." % refusal)
                self.close_when_done()
                return
            self.session_of, self.admitted = self.username, None
            if self.login_deadline is not None:
                self.login_deadline.cancel()
            log.info("log-in: %s from %s", self.username, self.remote_ip)
            return super().handle_auth_success(home, password, msg_login)

        # --- passive ports

        def make_passive_port(self, make):
            try:
                return make()
            except NoPassivePort:
                adapter.forget_passive_port(self)
                self.log_refusal("%s: passive data connection refused: every port of --passive-ports is in use"
                                 % self.username, "pasv")
                self.respond("425 No passive port is free; try again in a moment.")

        # --- what an account may store

        def upload_refusal(self, path, start):
            """None when an upload to path may go on from byte start, else the
            reply that refuses it. (What it may send is granted when the
            transfer starts: see ftp_STOR.)"""
            name = os.path.basename(path)
            limit = upload_limit(name, policy.bitmap_bytes)
            if limit is None:
                return "553 Only bitmaps (.bmp) and job descriptors (.ini) are taken, not %s." % one_line(name)
            try:
                old = os.lstat(path).st_size
            except OSError:
                old = 0
            free = policy.quotas.free(self.username, self.fs.root, old) - start
            if limit - start <= 0:
                return "552 %s is at its largest: %s." % (one_line(name), mib(limit))
            if free <= 0:
                return "552 The account's folder is full (quota %s): download or delete files first." \
                    % mib(policy.quota)
            return None

        def ftp_STOR(self, file, mode="w"):
            start = adapter.restart_position(self)
            if "a" in mode:
                try:
                    start = os.lstat(file).st_size
                except OSError:
                    start = 0
            refusal = self.upload_refusal(file, start)
            if refusal:
                adapter.clear_restart_position(self)
                self.log_refusal("%s: upload of %s refused: %s" % (self.username, self.shown(file), refusal[4:]),
                                 ("upload", refusal[:3]))
                self.respond(refusal)
                return
            existed = os.path.lexists(file)
            done = super().ftp_STOR(file, mode)
            if done is None:
                return done
            name = os.path.basename(file)
            largest = upload_limit(name, policy.bitmap_bytes) - start
            full = "The account's folder is full (quota %s): download or delete files first." % mib(policy.quota)
            large = "%s may be at most %s." % (name, mib(upload_limit(name, policy.bitmap_bytes)))

            def bounded(fd):
                return policy.quotas.start_upload(self.username, self.fs.root, fd, largest, full, large,
                                                  start if existed and start else None)

            if adapter.wrap_queued_upload(self, bounded):
                pass
            elif self.data_channel is not None and self.data_channel.file_obj is not None:
                self.data_channel.file_obj = bounded(self.data_channel.file_obj)
            return done

        def ftp_STOU(self, line):
            self.respond("553 STOU is not taken: send bitmaps (.bmp) and job descriptors (.ini) by name.")

        def ftp_MKD(self, path):
            self.log_refusal("%s: folder %s refused" % (self.username, self.shown(path)), "folder")
            self.respond("550 Folders cannot be made here.")

        def ftp_RNTO(self, path):
            source = adapter.rename_source(self)
            if source:
                limit = upload_limit(os.path.basename(path), policy.bitmap_bytes)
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
                    adapter.clear_rename_source(self)
                    self.respond(refusal)
                    return
            return super().ftp_RNTO(path)

        # --- what the admin's log shows

        def on_file_sent(self, file):
            log.info("%s: download %s", self.username, self.shown(file))

        def ftp_DELE(self, path):
            done = super().ftp_DELE(path)
            policy.quotas.changed(self.username)
            if done:
                log.info("%s: delete %s", self.username, self.shown(path))
            return done

        # --- jobs

        job_taken = 0  # bytes of the quota held for a finished file being put in place

        def check_room(self, size):
            if not policy.quotas.take(self.username, self.fs.root, size):
                raise JobError("the finished file (%s) does not fit in the account's quota of %s: download or "
                               "delete files first" % (mib(size), mib(policy.quota)))
            self.job_taken += size

        def run_job(self, path):
            """The reply to the upload of the descriptor at path."""
            folder, descriptor = os.path.split(path)
            who = "%s %s" % (self.username, os.path.relpath(path, self.fs.root))
            try:
                finished = encoder.run(folder, descriptor, self.check_room, self.username)
            except JobError as error:
                reason = one_line(shortened_names("%s: %s" % (descriptor, error), descriptor[:-4]))
                log.warning("%s: job refused: %s", who, reason)
                return ("%d %s" % (error.code, reason), logging.getLogger("pyftpdlib").info)
            except Exception:
                log.exception("%s: job failed", who)
                return ("550 " + one_line("%s: the service failed on this job" % descriptor),
                        logging.getLogger("pyftpdlib").info)
            finally:
                # The finished file is in its folder's usage now, or gone.
                if self.job_taken:
                    policy.quotas.give_back(self.username, self.job_taken)
                    self.job_taken = 0
            log.info("%s: finished %s", who, finished)
            return ("226 Transfer complete; %s is finished." % one_line(finished),
                    logging.getLogger("pyftpdlib").debug)

    return EncodingHandler
