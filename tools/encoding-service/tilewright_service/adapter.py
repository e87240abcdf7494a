"""What the service needs of OpenSSL that pyOpenSSL does not wrap: a TLS
handshake on a data port that may only resume, and no session tickets from
data connections. Every use of a library's private names is here."""

import ctypes
import ctypes.util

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
