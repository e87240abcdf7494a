"""FTP over TLS: a TLS context per session, and the control and data
channels that serve a data connection only when it resumes its own session's
TLS session."""

import logging

from pyftpdlib.handlers import DTPHandler

from . import adapter
from .datachannel import JobDTPMixin, RangePassiveDTP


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
# at once; a new one closes the oldest, so connections that never send a byte
# cannot keep the session's own client out.
MAX_PENDING_DATA = 8
# What a data connection's TLS connection carries as its application data,
# and what it carries once its handshake was refused for not resuming.
DATA_CONNECTION = "data connection"
NOT_RESUMED = "not resumed"
NOT_RESUMED_WHY = "did not resume the TLS session of the control connection"


def tls_context(cert, key):
    """A TLS context for one session: its own session cache and ticket key, so
    that a data connection can resume only the TLS session of the control
    connection it belongs to (and its own earlier data connections), never
    another session's."""
    from OpenSSL import SSL
    context = SSL.Context(SSL.TLS_METHOD)
    context.set_options(SSL.OP_NO_COMPRESSION)
    # Each step's error in plain words, naming its file: OpenSSL's own texts
    # ("no start line; PEM lib", "; system lib") say neither.
    for path, option in ((cert, "--tls-cert"), (key, "--tls-key")):
        try:
            with open(path, "rb"):
                pass
        except OSError as error:
            raise ValueError("cannot read %s %s: %s" % (option, path, error.strerror))
    try:
        context.use_certificate_chain_file(cert)
    except SSL.Error as error:
        raise ValueError("--tls-cert %s holds no PEM certificate that can be used (%s)"
                         % (cert, tls_error_text(error)))
    try:
        context.use_privatekey_file(key)
    except SSL.Error as error:
        # OpenSSL checks the key against the certificate as it loads it.
        if "key values mismatch" in tls_error_text(error):
            raise ValueError("--tls-key %s is not the key of --tls-cert %s" % (key, cert))
        raise ValueError("--tls-key %s holds no PEM private key that can be used (%s)" % (key, tls_error_text(error)))
    try:
        context.check_privatekey()
    except SSL.Error:
        raise ValueError("--tls-key %s is not the key of --tls-cert %s" % (key, cert))
    context.set_session_id(b"tilewright-encoding-service")
    # The cache lives as long as the session; OpenSSL's default of 300 s would
    # refuse the data connections of a session used longer than that.
    context.set_timeout(7 * 24 * 3600)
    # A handshake on a data port must resume: a full one is ended right after
    # the client's hello, before the server has sent a byte, so it gets no
    # ticket and adds nothing to the cache. With data connections issuing no
    # tickets either (see TlsDataChannel), every session this context can
    # resume was made on the control connection.
    adapter.only_resumed_on(context, lambda connection: connection.get_app_data() == DATA_CONNECTION,
                            lambda connection: connection.set_app_data(NOT_RESUMED))
    return context


def make_tls_classes(cert, key, tls_required, ending):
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
    - a TLS error and the end of a TLS close close the control connection
      through super().close() from inside SSLConnection, past the classes
      above it: ending, which gives back what the connection counted, goes
      after SSLConnection in the method order;
    - it cannot require TLS with the replies RFC 4217 gives (tls_control_required
      and tls_data_required answer 550)."""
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
            adapter.set_final_reply(self, ())
            if not adapter.closed(self):
                AsyncChat.close(self)
                adapter.cancel_idle_timer(self)
            self.cmd_channel.pending_data.pop(self, None)

        def handle_timeout(self):
            if getattr(self, "attached", True):
                return super().handle_timeout()
            self.close()

    class TlsDataChannel(TLS_DTPHandler, JobDTPMixin, SessionDataMixin, DTPHandler):
        def __init__(self, sock, cmd_channel):
            # Over TLS the connection waits for its handshake before it is the
            # session's; a plain one (PROT C under --tls offered) is at once.
            self.attached = not adapter.data_protected(cmd_channel)
            try:
                self.where = "%s:%s" % sock.getpeername()[:2]
            except OSError:
                self.where = "a peer already gone"
            super().__init__(sock, cmd_channel)
            if adapter.tls_requested(self) and not adapter.closed(self):
                self.socket.set_app_data(DATA_CONNECTION)
                adapter.issue_no_tickets(self.socket)
            if not self.attached and not adapter.closed(self):
                self.deadline = self.ioloop.call_later(DATA_HANDSHAKE_SECONDS, self.handshake_too_slow,
                                                       _errback=self.handle_error)

        def readable(self):
            # pyftpdlib takes a data channel that is readable before its
            # transfer command for one the client has left, and closes it; in a
            # TLS handshake that is the client's next message.
            if adapter.tls_handshake_wants_input(self):
                return True
            return super().readable()

        def handle_ssl_established(self):
            if self.attached:
                return
            if not adapter.session_reused(self.socket):
                self.refuse(NOT_RESUMED_WHY)
                return
            self.cmd_channel.attach_data_channel(self)

        def handle_failed_ssl_handshake(self):
            # pyftpdlib answers 522 on the control connection here, which for
            # a stranger on a passive port would be a reply to nothing.
            if self.socket.get_app_data() == NOT_RESUMED:
                self.refuse(NOT_RESUMED_WHY)
            else:
                self.refuse("failed its TLS handshake")

        def handshake_too_slow(self):
            if not self.attached and not adapter.closed(self):
                self.refuse("did not finish its TLS handshake in %d seconds" % DATA_HANDSHAKE_SECONDS)

        def refuse(self, why):
            channel = self.cmd_channel
            # Held per session and reason: strangers flooding a passive port
            # are one line a minute.
            channel.log_refusal("%s: data connection from %s %s; closed before any byte of a file moved"
                                % (channel.username or channel.remote_ip, self.where, why), ("data", why))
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
            if not adapter.data_protected(channel) or not channel.connected or channel.remote_ip != addr[0]:
                return super().handle_accepted(sock, addr)
            while len(channel.pending_data) >= MAX_PENDING_DATA:
                oldest = next(iter(channel.pending_data))
                channel.pending_data.pop(oldest)
                oldest.refuse("was the oldest of %d still in their handshake" % MAX_PENDING_DATA)
            handler = channel.dtp_handler(sock, channel)
            if handler.connected and not adapter.closed(handler):
                channel.pending_data[handler] = None

        def handle_timeout(self):
            channel = self.cmd_channel
            if channel.refused_data and channel.connected:
                # The session's own client never resumed the session.
                self.close()
                channel.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
                return
            super().handle_timeout()

    from pyftpdlib.handlers import FTPHandler

    class TlsSessionHandler(TLS_FTPHandler, ending, FTPHandler):
        dtp_handler = TlsDataChannel
        passive_dtp = SessionPassiveDTP
        certfile = cert
        keyfile = key

        def __init__(self, conn, server, ioloop=None):
            self.pending_data = {}  # in their handshake, oldest first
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
                if cmd in ("USER", "PASS") and not adapter.tls_established(self):
                    refusal = REPLY_LOGIN_NEEDS_TLS
                elif cmd in DATA_COMMANDS and not adapter.data_protected(self):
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

        def data_connection_ready(self, ready):
            # pyftpdlib hands an active data connection to the session as soon
            # as it is made; over TLS it waits for its handshake in
            # pending_data (see attach_data_channel).
            handler = self.data_channel
            if handler is not None and not getattr(handler, "attached", True):
                self.data_channel = None
                if not adapter.closed(handler):
                    self.pending_data[handler] = None
                return
            ready()

        def attach_data_channel(self, handler):
            """Called by a data connection whose handshake resumed this
            session's TLS session: it becomes the session's data channel."""
            self.pending_data.pop(handler, None)
            if not self.connected or self.data_channel is not None:
                handler.close()
                return
            handler.attached = True
            if getattr(handler, "deadline", None) is not None:
                handler.deadline.cancel()
            self.close_pending_data()
            self.data_channel = handler
            self.refused_data = False
            adapter.data_connection_arrived(self)

        def data_connection_refused(self):
            self.refused_data = True
            if not self.active_data or not self.connected:
                # Passive: the port keeps listening for the session's own client.
                return
            if adapter.transfer_queued(self):
                self.fail_queued_transfer(REPLY_DATA_NOT_RESUMED)
            else:
                self.data_refusal = REPLY_DATA_NOT_RESUMED

        def fail_queued_transfer(self, reply):
            """The final reply of a transfer whose data connection never came."""
            if adapter.drop_queued_transfer(self):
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
