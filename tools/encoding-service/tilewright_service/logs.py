"""The service's log: one line per event, names escaped."""

import logging
import sys

log = logging.getLogger("encoding-service")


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
