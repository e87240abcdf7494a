"""The listening server: one thread per session, a shortage of file
descriptors refusing new connections instead of ending the service, and any
other end of the listener taken for the fatal error it is."""

import errno
import os

from pyftpdlib.servers import ThreadedFTPServer

from .logs import log

# accept() and a new session's own set-up fail so when the process or the
# system has no file descriptor (or memory for a socket) to spare.
SHORTAGE = (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM)


class Server(ThreadedFTPServer):
    """pyftpdlib closes its listener on any error while accepting, and its
    loop then ends as if asked to. Here a shortage refuses the connection
    (closed at once, through a descriptor held in reserve for it), is logged
    once until connections are taken again, and the service goes on; any other
    error is kept in self.fatal, which the caller turns into a non-zero exit."""

    def __init__(self, *args, **kwargs):
        self.fatal = None
        self.short = False
        self.reserve = os.open(os.devnull, os.O_RDONLY)
        super().__init__(*args, **kwargs)

    def handle_accept(self):
        try:
            return super().handle_accept()
        except OSError as error:
            if error.errno not in SHORTAGE:
                raise
            self.refuse_in_shortage(error)

    def handle_accepted(self, sock, addr):
        try:
            super().handle_accepted(sock, addr)
        except (OSError, RuntimeError) as error:
            # The session's thread or its poller could not be made.
            if isinstance(error, OSError) and error.errno not in SHORTAGE:
                raise
            sock.close()
            self.note_shortage(error)
            return
        if self.short:
            self.short = False
            log.warning("file descriptors are free again: new connections are taken")

    def refuse_in_shortage(self, error):
        """Takes the waiting connection off the queue and closes it, with the
        descriptor held in reserve, so the listener does not stay ready."""
        self.note_shortage(error)
        if self.reserve is not None:
            os.close(self.reserve)
            self.reserve = None
        try:
            sock, _ = self.socket.accept()
            sock.close()
        except OSError:
            pass
        try:
            self.reserve = os.open(os.devnull, os.O_RDONLY)
        except OSError:
            self.reserve = None

    def note_shortage(self, error):
        if not self.short:
            self.short = True
            log.error("out of file descriptors (%s): new connections are refused until sessions end; "
                      "raise LimitNOFILE or lower the connection limits", os.strerror(error.errno)
                      if isinstance(error, OSError) and error.errno else error)

    def handle_error(self):
        import sys
        self.fatal = sys.exc_info()[1]
        log.critical("the listener failed: %r", self.fatal, exc_info=True)
        self.close()
