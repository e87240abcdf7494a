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


class RepeatHold:
    """Holds repeats of one kind of line to one per `window` seconds: the
    first is logged, later ones within the window are counted, and the next
    one logged after it says how many were held back. Failed log-ins are
    never passed through here: fail2ban counts each of their lines."""

    WINDOW = 60
    KINDS = 1024  # kinds remembered at most; the oldest are forgotten

    def __init__(self, clock=None, window=WINDOW):
        import collections
        import threading
        import time
        self.clock = clock or time.monotonic
        self.window = window
        self.kinds = collections.OrderedDict()  # kind -> [logged at, held]
        self.lock = threading.Lock()

    def line(self, kind, text):
        """text as it should be logged now (with what was held back), or None
        while it is held."""
        with self.lock:
            now = self.clock()
            entry = self.kinds.get(kind)
            if entry is not None and now - entry[0] < self.window:
                entry[1] += 1
                return None
            held = entry[1] if entry is not None else 0
            self.kinds.pop(kind, None)
            self.kinds[kind] = [now, 0]
            while len(self.kinds) > self.KINDS:
                self.kinds.popitem(last=False)
        if held:
            text += " (%d more like it held back in %d s)" % (held, self.window)
        return text

    def warning(self, kind, text):
        shown = self.line(kind, text)
        if shown is not None:
            log.warning("%s", shown)
