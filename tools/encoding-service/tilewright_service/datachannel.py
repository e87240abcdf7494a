"""Data channels: the upload of a job descriptor answered once its job is
done, uploads held to their limits, and passive ports from the given range
only."""

import logging

from pyftpdlib.handlers import PassiveDTP

from . import adapter
from .limits import BoundedFile

# Replies are one line; a reason longer than this is cut.
MAX_REASON = 400


def shortened_names(text, stem):
    """text with every stem in it shortened (its start, "...", its end) when
    that keeps it within MAX_REASON, so a long name does not cut the reason
    off."""
    if len(text) <= MAX_REASON or len(stem) <= 32:
        return text
    return text.replace(stem, stem[:20] + "..." + stem[-8:])


def one_line(text):
    """A reply's text: control characters as blanks, cut to MAX_REASON."""
    text = "".join(" " if ord(c) < 32 or ord(c) == 127 else c for c in text)
    return text if len(text) <= MAX_REASON else text[:MAX_REASON - 3] + "..."


class JobDTPMixin(adapter.DataFileHook):
    """A data channel whose upload of a job descriptor is answered only once
    the job is done: 226 with the finished file in place, or 550 and the reason.
    (pyftpdlib's own hook, on_file_received, runs after the 226 has gone.)
    Mixed into the plain or the TLS data channel; in the TLS one it comes after
    SSLConnection, whose end of an upload calls super().handle_close()."""

    def on_data_file(self, file):
        if isinstance(file, BoundedFile):
            file.channel = self

    def refuse_upload(self, why):
        """Ends an upload that has passed its limit: 552 and the reason, the
        file as it was. The connection is closed at once, without a TLS close,
        since the client is still sending."""
        file = self.file_obj
        channel = self.cmd_channel
        channel.log_refusal("%s: upload of %s refused: %s" % (channel.username, channel.shown(file.name), why),
                            ("upload", why))
        adapter.set_final_reply(self, ())
        super().close()
        # Put back before the reply goes out.
        file.undo()
        channel.respond("552 " + one_line(why), logfun=logging.getLogger("pyftpdlib").info)

    def handle_close(self):
        name = self.file_obj.name if self.file_obj is not None else ""
        if adapter.closed(self) or not self.receive or not name.lower().endswith(".ini"):
            return super().handle_close()
        self.transfer_finished = True
        # Every byte on disk before the job reads it; the file itself is
        # closed by close(), which pyftpdlib's own logging needs open till then.
        self.file_obj.flush()
        adapter.set_final_reply(self, self.cmd_channel.run_job(name))
        self.close()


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
