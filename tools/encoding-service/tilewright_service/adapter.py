"""What the service needs of OpenSSL that pyOpenSSL does not wrap: a TLS
handshake on a data port that may only resume, and no session tickets from
data connections. Every use of a library's private names is here."""

import ctypes
import ctypes.util
import socket

# SSL_TLSEXT_ERR_* of the server name callback.
TLSEXT_OK = 0
TLSEXT_ALERT_FATAL = 2

_libssl = None


def _openssl_ssl_library():
    """The libssl pyOpenSSL's binding was built against (the same library
    instance: dlopen of a loaded soname hands back the loaded one)."""
    global _libssl
    if _libssl is None:
        from OpenSSL import SSL
        version = SSL.OpenSSL_version(SSL.OPENSSL_VERSION).decode().split()[1]
        major = version.split(".")[0]
        library = ctypes.CDLL("libssl.so.%s" % major)
        library.SSL_set_num_tickets.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        library.SSL_set_num_tickets.restype = ctypes.c_int
        library.SSL_get_num_tickets.argtypes = [ctypes.c_void_p]
        library.SSL_get_num_tickets.restype = ctypes.c_size_t
        _libssl = library
    return _libssl


def _ssl_pointer(connection):
    from OpenSSL._util import ffi
    return int(ffi.cast("uintptr_t", connection._ssl))


def issue_no_tickets(connection):
    """No TLS 1.3 session ticket is sent on connection (an OpenSSL.SSL.Connection)."""
    library = _openssl_ssl_library()
    pointer = _ssl_pointer(connection)
    if library.SSL_set_num_tickets(pointer, 0) != 1 or library.SSL_get_num_tickets(pointer) != 0:
        raise RuntimeError("SSL_set_num_tickets did not take")


def session_reused(connection):
    """True when connection's handshake resumed a TLS session."""
    from OpenSSL._util import lib
    return bool(lib.SSL_session_reused(connection._ssl))


def only_resumed_on(context, must_resume, refused):
    """Makes every handshake on a connection of context for which
    must_resume(connection) is true end with a fatal alert unless it resumes a
    session, refused(connection) called first: the decision falls right after
    the client's hello, before the server sends anything, so a refused
    handshake issues no ticket and leaves no session in the context's cache."""
    from OpenSSL import SSL
    from OpenSSL._util import ffi, lib

    @ffi.callback("int (*)(SSL *, int *, void *)")
    def after_client_hello(ssl, alert, arg):
        try:
            connection = SSL.Connection._reverse_mapping[ssl]
            if must_resume(connection) and not lib.SSL_session_reused(ssl):
                refused(connection)
                alert[0] = 40  # handshake_failure
                return TLSEXT_ALERT_FATAL
            return TLSEXT_OK
        except Exception:
            alert[0] = 80  # internal_error
            return TLSEXT_ALERT_FATAL

    lib.SSL_CTX_set_tlsext_servername_callback(context._context, after_client_hello)
    # The callback lives as long as the context.
    context._tilewright_after_client_hello = after_client_hello


# --- pyftpdlib's internals
#
# pyftpdlib keeps a session's state in private attributes and offers no hook
# for some of what the service changes. Every private name of it the service
# uses is read or written here, and self_check() makes sure at start that each
# is there and behaves as the service expects.

TESTED_PYFTPDLIB = ("1.5.7",)
TESTED_PYOPENSSL = ("23.0.0",)


def closed(channel):
    """True once a channel (control or data) has been closed."""
    return channel._closed


def set_final_reply(data_channel, reply):
    """The reply a data channel's end sends on its control connection:
    (text, log function), or () for none."""
    data_channel._resp = reply


def cancel_idle_timer(data_channel):
    idler = data_channel._idler
    if idler is not None and not idler.cancelled:
        idler.cancel()


def restart_position(handler):
    """The offset REST gave for the next transfer."""
    return handler._restart_position


def clear_restart_position(handler):
    handler._restart_position = 0


def rename_source(handler):
    """The path RNFR named, or None."""
    return handler._rnfr


def clear_rename_source(handler):
    handler._rnfr = None


def forget_passive_port(handler):
    handler._dtp_acceptor = None


def data_protected(handler):
    """True after PROT P (FTP over TLS)."""
    return handler._prot


def tls_established(channel):
    return channel._ssl_established


def tls_requested(channel):
    """True when the channel is (to be) encrypted."""
    return channel._ssl_requested


def tls_handshake_wants_input(channel):
    """True while a TLS handshake goes on and waits for the peer."""
    return channel._ssl_accepting or channel._ssl_want_read


def wrap_queued_upload(handler, wrap):
    """Replaces the file of an upload waiting for its data connection by
    wrap(file); False when none waits."""
    queued = handler._in_dtp_queue
    if queued is None:
        return False
    handler._in_dtp_queue = (wrap(queued[0]),) + tuple(queued[1:])
    return True


def transfer_queued(handler):
    """True while a transfer waits for its data connection."""
    return handler._in_dtp_queue is not None or handler._out_dtp_queue is not None


def drop_queued_transfer(handler):
    """Drops the transfer waiting for its data connection, closing its file;
    True when there was one."""
    had = transfer_queued(handler)
    for queued, at in ((handler._out_dtp_queue, 2), (handler._in_dtp_queue, 0)):
        if queued is not None and queued[at] is not None:
            try:
                queued[at].close()
            except OSError:
                pass
    handler._in_dtp_queue = handler._out_dtp_queue = None
    return had


class DataFileHook:
    """Mixed into a data channel: on_data_file(file) is called whenever
    pyftpdlib gives it the file of its transfer (its attribute file_obj)."""

    @property
    def file_obj(self):
        return self.__dict__.get("_tilewright_file")

    @file_obj.setter
    def file_obj(self, file):
        self.__dict__["_tilewright_file"] = file
        self.on_data_file(file)

    def on_data_file(self, file):
        pass


class HandlerHooks:
    """Mixed into the control channel before pyftpdlib's handler: a class
    below it may define make_passive_port(make) and data_connection_ready(ready)
    for the private steps of PASV/EPSV and of a data connection's arrival;
    each is given pyftpdlib's own step to call."""

    def _make_epasv(self, extmode=False):
        make = lambda: super(HandlerHooks, self)._make_epasv(extmode)
        hook = getattr(self, "make_passive_port", None)
        return hook(make) if hook else make()

    def _on_dtp_connection(self):
        ready = lambda: super(HandlerHooks, self)._on_dtp_connection()
        hook = getattr(self, "data_connection_ready", None)
        return hook(ready) if hook else ready()


def data_connection_arrived(handler):
    """Hands the session its data channel (handler.data_channel) as pyftpdlib
    does when one connects: a waiting transfer starts on it."""
    handler._on_dtp_connection()


class SelfCheckFailed(Exception):
    """An internal the service relies on is missing or behaves otherwise."""


def _loopback_connection():
    """A listener on loopback and both ends of one connection to it, for the
    self-check to build channels on."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    conn, _ = listener.accept()
    return listener, client, conn


def self_check():
    """Checks each internal of pyftpdlib, pyOpenSSL and OpenSSL the service
    relies on: raises SelfCheckFailed naming the first that is missing or
    behaves otherwise; returns warnings for versions not tested."""
    import pyftpdlib
    from pyftpdlib.handlers import DTPHandler, FTPHandler
    from pyftpdlib.ioloop import IOLoop

    warnings = []
    if pyftpdlib.__ver__ not in TESTED_PYFTPDLIB:
        warnings.append("pyftpdlib %s is not a version this service was tested with (%s)"
                        % (pyftpdlib.__ver__, ", ".join(TESTED_PYFTPDLIB)))

    def need(condition, what):
        if not condition:
            raise SelfCheckFailed(what)

    for cls, names in ((FTPHandler, ("_make_epasv", "_on_dtp_connection", "handle_auth_failed", "on_login_failed",
                                     "pre_process_command", "ftp_STOR", "ftp_RNTO")),
                       (DTPHandler, ("handle_close", "close"))):
        for name in names:
            need(hasattr(cls, name), "pyftpdlib's %s.%s" % (cls.__name__, name))
    # A control channel as pyftpdlib makes it, over a loopback connection.
    listener, client, conn = _loopback_connection()
    ioloop = IOLoop()

    class Server:
        pass

    server = Server()
    server.ioloop = ioloop
    server.ip_map = []
    try:
        handler = FTPHandler(conn, server, ioloop=ioloop)
        for name, value in (("_in_dtp_queue", None), ("_out_dtp_queue", None), ("_closed", False),
                            ("_rnfr", None), ("_restart_position", 0), ("_dtp_acceptor", None)):
            need(name in vars(handler) or hasattr(handler, name), "pyftpdlib's FTPHandler.%s" % name)
            need(getattr(handler, name) == value, "pyftpdlib's FTPHandler.%s as %r at start" % (name, value))
        handler._in_dtp_queue = ("file", "STOR")
        need(wrap_queued_upload(handler, lambda file: file + "!") and handler._in_dtp_queue == ("file!", "STOR"),
             "pyftpdlib's upload queue (file, command)")
        handler._in_dtp_queue = None
        # A data channel with the file hook: pyftpdlib sets its file at start.
        seen = []

        class Data(DataFileHook, DTPHandler):
            def on_data_file(self, file):
                seen.append(file)

        data_client = socket.create_connection(listener.getsockname())
        data_conn, _ = listener.accept()
        try:
            data = Data(data_conn, handler)
            need(seen == [None], "pyftpdlib's DTPHandler.file_obj (set when made)")
            for name in ("_resp", "_idler", "_closed"):
                need(hasattr(data, name), "pyftpdlib's DTPHandler.%s" % name)
            data.close()
        finally:
            data_client.close()
        handler.close()
        need(closed(handler), "pyftpdlib's FTPHandler._closed after close()")
    finally:
        for sock in (client, listener):
            sock.close()
        ioloop.close()

    try:
        from OpenSSL import SSL
        import OpenSSL
    except ImportError:
        return warnings  # TLS is not used; the program says so when asked for it
    if OpenSSL.__version__ not in TESTED_PYOPENSSL:
        warnings.append("pyOpenSSL %s is not a version this service was tested with (%s)"
                        % (OpenSSL.__version__, ", ".join(TESTED_PYOPENSSL)))
    from pyftpdlib.handlers import SSLConnection, TLS_DTPHandler, TLS_FTPHandler
    for cls, names in ((SSLConnection, ("_ssl_accepting", "_ssl_established", "_ssl_requested",
                                        "_do_ssl_handshake", "handle_ssl_established", "handle_failed_ssl_handshake")),
                       (TLS_FTPHandler, ("ssl_context",)), (TLS_DTPHandler, ("secure_connection",))):
        for name in names:
            need(hasattr(cls, name), "pyftpdlib's %s.%s" % (cls.__name__, name))

    class Tls(TLS_FTPHandler):
        ssl_context = SSL.Context(SSL.TLS_METHOD)

    listener, client, conn = _loopback_connection()
    ioloop = IOLoop()
    server.ioloop = ioloop
    try:
        handler = Tls(conn, server, ioloop=ioloop)
        need(data_protected(handler) is False, "pyftpdlib's TLS_FTPHandler._prot as False at start")
        need(tls_established(handler) is False and tls_requested(handler) is False,
             "pyftpdlib's SSLConnection._ssl_established and _ssl_requested as False at start")
        handler.close()
    finally:
        for sock in (client, listener):
            sock.close()
        ioloop.close()
    context = SSL.Context(SSL.TLS_METHOD)
    connection = SSL.Connection(context, None)
    need(SSL.Connection._reverse_mapping.get(connection._ssl) is connection, "pyOpenSSL's Connection._reverse_mapping")
    try:
        issue_no_tickets(connection)
    except (OSError, AttributeError, RuntimeError) as error:
        raise SelfCheckFailed("OpenSSL's SSL_set_num_tickets (%s)" % error)
    need(not session_reused(connection), "OpenSSL's SSL_session_reused")
    only_resumed_on(context, lambda c: False, lambda c: None)
    return warnings
