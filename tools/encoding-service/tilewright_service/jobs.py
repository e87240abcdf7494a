"""Jobs: a bitmap and then its descriptor, judged and encoded by
`tilewright-cli encode` in a working folder of the job's own."""

import os
import re
import shutil
import subprocess
import tempfile

from .logs import log

CLI_NAME = "tilewright-cli"
SETTINGS_NAME = "tilewright.ini"  # what the encoder reads as its settings
# The line `encode --check` prints per bitmap ends so.
CHECKED_SIZE = re.compile(r", (\d+) x (\d+) pixels, transparent \d+$")
# A descriptor is copied no further than this: past what tilewright-cli reads of
# any settings file (1 MiB), so the copy gets the upload's verdict, and a huge
# upload costs no more than this.
DESCRIPTOR_COPY_BYTES = 4 << 20
# An encode that takes longer than this is taken for a hung encoder.
ENCODE_SECONDS = 300
# A job waits this long for its turn at the encoder, well inside a client's
# time-out (60 s by default); past that it is answered "busy" (--encode-wait).
ENCODE_WAIT_SECONDS = 20
# The folder under the root where jobs are encoded; account names cannot
# start with a dot, so it is nobody's folder.
WORK_FOLDER = ".jobs"


class JobError(Exception):
    """A job that cannot be encoded; its text is the reason the user sees."""

    code = 550


class EncoderBusy(JobError):
    """Every encoder stayed busy while the job waited: the client may send it again."""

    code = 450


def find_bitmap(folder, stem):
    """The bitmap STEM.bmp (any case) in folder; of several, the last written."""
    wanted = (stem + ".bmp").lower()
    found = []
    for entry in os.scandir(folder):
        if entry.name.lower() == wanted and entry.is_file(follow_symlinks=False):
            found.append((entry.stat(follow_symlinks=False).st_mtime_ns, entry.name))
    return max(found)[1] if found else None


def ask_cli(cli, key=None):
    """What tilewright-cli holds jobs to (`encode --limits`): a dict of its
    NAME=VALUE lines. With key, the key is checked first; raises ValueError
    with tilewright-cli's reason when it is refused or the program fails."""
    command = [cli, "encode", "--limits"] + (["--key", key] if key is not None else [])
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise ValueError("cannot run %s: %s" % (cli, error))
    if done.returncode != 0:
        lines = done.stderr.decode("utf-8", "replace").strip().split("\n")
        reason = lines[-1] if lines and lines[-1] else "exit %d" % done.returncode
        raise ValueError(reason[len(CLI_NAME) + 2:] if reason.startswith(CLI_NAME + ": ") else reason)
    answer = dict(line.partition("=")[::2] for line in done.stdout.decode("utf-8", "replace").splitlines()
                  if "=" in line)
    for name in ("DefaultKey", "MaxPicturePixels", "MaxBitmapBytes"):
        if name not in answer:
            raise ValueError("%s encode --limits does not say %s: is it this service's version?" % (cli, name))
    return answer


class Encoder:
    """Runs `tilewright-cli encode` on one job: the job is judged where it lies,
    then copied into a working folder of its own under work_root and encoded
    there with key, at most `slots` encodes at once, shared between accounts,
    and none of a picture of more than max_pixels pixels."""

    def __init__(self, cli, key, work_root, slots, wait=ENCODE_WAIT_SECONDS, max_pixels=None):
        self.cli = cli
        self.key = key
        self.work_root = work_root
        self.slots = slots
        self.wait = wait
        self.max_pixels = max_pixels

    def encode(self, work, *arguments):
        """Runs `tilewright-cli -C work encode ARGUMENTS`; returns its lines on
        stderr, or raises JobError with the last of them, its reason."""
        return self._encode(work, *arguments)[1]

    def check(self, folder, bitmap):
        """Judges the job of bitmap in folder (`encode --job --check`) and
        holds it to max_pixels."""
        lines = self._encode(folder, "--job", "--check", "--", bitmap)[0]
        size = CHECKED_SIZE.search(lines[-1]) if lines else None
        if size is None:
            raise JobError("the encoder did not say the picture's size")
        width, height = int(size.group(1)), int(size.group(2))
        if self.max_pixels is not None and width * height > self.max_pixels:
            raise JobError("%s is %d x %d pixels, more than the %d pixels this service encodes"
                           % (bitmap, width, height, self.max_pixels))

    def _encode(self, work, *arguments):
        """(stdout lines, stderr lines) of `tilewright-cli -C work encode
        ARGUMENTS`, or JobError with the last line on stderr, its reason."""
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
        return done.stdout.decode("utf-8", "replace").splitlines(), messages

    def run(self, folder, descriptor, check_room=lambda size: None, account=""):
        """Encodes the job whose descriptor (a name in folder) has just arrived,
        sent by account. check_room(size) raises JobError when the account has
        no room for a finished file of size bytes. Returns the finished file's
        name; raises JobError (EncoderBusy when no encoder was free in time)."""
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
        # BMPSize, which must be the bitmap's size), refuses a picture that is
        # no BMP, and holds the bitmap's header to the encoder's limits before
        # anything is decoded; the
        # service keeps no grammar and no limit of its own. A job is judged in
        # place first, so a refused one costs neither a copy nor a turn.
        self.check(folder, bitmap)
        if not self.slots.acquire(account, self.wait):
            raise EncoderBusy("the service is busy; send the job again in a moment")
        try:
            return self._encode_copy(folder, descriptor, bitmap, check_room)
        finally:
            self.slots.release(account)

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
            self.check(work, bitmap)
            for line in self.encode(work, "--job", "--key", self.key, "--", bitmap):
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
