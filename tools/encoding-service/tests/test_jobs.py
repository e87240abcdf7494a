"""Jobs: the bitmap a descriptor names, what is refused before the encoder
runs, and an encode by tilewright-cli (TILEWRIGHT_CLI) from the descriptor
to the finished file."""

import os
import struct
import tempfile
import unittest

from tilewright_service.jobs import (Encoder, EncoderBusy, JobError, WORK_FOLDER, find_bitmap,
                                     prepare_work_folder)
from tilewright_service.limits import EncodeSlots

CLI = os.environ.get("TILEWRIGHT_CLI")


def bitmap(width, height):
    """A 24-bit bitmap of width x height pixels."""
    row = (width * 3 + 3) & ~3
    pixels = (b"\x10\x20\x30" * width + b"\0" * (row - width * 3)) * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def write(path, data, mtime=None):
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


class FindBitmapTest(unittest.TestCase):
    def test_any_case_the_last_written_and_only_plain_files(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertIsNone(find_bitmap(folder, "sword"))
            write(os.path.join(folder, "Sword.BMP"), b"old", 1000)
            write(os.path.join(folder, "sword.bmp"), b"new", 2000)
            write(os.path.join(folder, "swords.bmp"), b"other", 3000)
            self.assertEqual(find_bitmap(folder, "SWORD"), "sword.bmp")
            os.utime(os.path.join(folder, "Sword.BMP"), (4000, 4000))
            self.assertEqual(find_bitmap(folder, "sword"), "Sword.BMP")
            # A folder or a link by that name is no bitmap.
            os.mkdir(os.path.join(folder, "shield.bmp"))
            os.symlink(os.path.join(folder, "sword.bmp"), os.path.join(folder, "axe.bmp"))
            self.assertIsNone(find_bitmap(folder, "shield"))
            self.assertIsNone(find_bitmap(folder, "axe"))


class EncoderTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.root.name, "alice")
        os.mkdir(self.folder)
        self.work = prepare_work_folder(self.root.name)
        self.slots = EncodeSlots(1)
        self.encoder = Encoder(CLI, "tilewright keeps faith", self.work,
                               self.slots, wait=1)

    def tearDown(self):
        self.root.cleanup()

    def job(self, stem, picture, descriptor=None, kind=0):
        write(os.path.join(self.folder, stem + ".bmp"), picture)
        if descriptor is None:
            descriptor = "[Info]\r\nBMPSize=%d\r\nType=%d\r\nTransparentColor=0\r\n" % (len(picture), kind)
        write(os.path.join(self.folder, stem + ".ini"), descriptor.encode())
        return stem + ".ini"

    def refusal(self, descriptor, **kwargs):
        with self.assertRaises(JobError) as caught:
            self.encoder.run(self.folder, descriptor, **kwargs)
        return caught.exception

    def test_refused_before_the_encoder_runs(self):
        write(os.path.join(self.folder, "lone.ini"), b"[Info]\nType=0\n")
        self.assertEqual(str(self.refusal("lone.ini")), "no bitmap lone.bmp arrived before it")
        self.job("tilewright", bitmap(4, 4))
        self.assertEqual(str(self.refusal("tilewright.ini")),
                         "tilewright.ini is the encoder's own settings file; give the bitmap another name")
        self.job("back\\slash", bitmap(4, 4))
        self.assertEqual(str(self.refusal("back\\slash.ini")),
                         "back\\slash.bmp: a name with a backslash cannot be encoded")
        self.assertEqual(os.listdir(self.work), [])

    def test_an_encoder_that_cannot_run_refuses_the_job(self):
        self.encoder.cli = os.path.join(self.root.name, "no-such-cli")
        self.job("sword", bitmap(4, 4))
        with self.assertLogs("encoding-service", "ERROR") as logged:
            error = self.refusal("sword.ini")
        self.assertEqual((str(error), error.code), ("the encoder cannot be run", 550))
        self.assertIn("cannot run %s" % self.encoder.cli, logged.output[0])

    @unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
    def test_a_job_leaves_its_finished_file_and_nothing_else(self):
        for stem, picture, kind, ending in (("sword", bitmap(10, 12), 0, "item"), ("Grass", bitmap(44, 44), 1, "tile"),
                                            ("wall", bitmap(64, 64), 2, "tex")):
            with self.subTest(stem=stem):
                self.assertEqual(self.encoder.run(self.folder, self.job(stem, picture, kind=kind)),
                                 stem + "." + ending)
                finished = os.path.join(self.folder, stem + "." + ending)
                self.assertGreater(os.path.getsize(finished), 0)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["Grass.bmp", "Grass.ini", "Grass.tile", "sword.bmp", "sword.ini", "sword.item",
                          "wall.bmp", "wall.ini", "wall.tex"])
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.slots.free, 1)

    @unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
    def test_the_encoders_reason_without_its_name_and_no_finished_file(self):
        self.job("tile", bitmap(40, 40), kind=1)
        self.assertEqual(str(self.refusal("tile.ini")),
                         "tile.bmp cannot be a land tile: it is 40 x 40 pixels, a land tile is 44 x 44")
        self.job("short", bitmap(4, 4), "[Info]\nBMPSize=1\nType=0\n")
        self.assertRegex(str(self.refusal("short.ini")), r"^BMPSize 1 is not the size of short.bmp")
        self.job("full", bitmap(4, 4))

        def no_room(size):
            raise JobError("no room for %d bytes" % size)

        self.assertRegex(str(self.refusal("full.ini", check_room=no_room)), r"^no room for \d+ bytes$")
        self.assertEqual([name for name in os.listdir(self.folder) if not name.endswith((".bmp", ".ini"))], [])
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.slots.free, 1)

    @unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
    def test_a_job_that_waits_past_its_time_is_answered_busy(self):
        self.job("sword", bitmap(4, 4))
        self.assertTrue(self.slots.acquire("bob", 0))
        error = self.refusal("sword.ini")
        self.assertIsInstance(error, EncoderBusy)
        self.assertEqual((str(error), error.code), ("the service is busy; send the job again in a moment", 450))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "sword.item")))


class WorkFolderTest(unittest.TestCase):
    def test_leftovers_of_killed_runs_go_and_the_folder_is_private(self):
        with tempfile.TemporaryDirectory() as root:
            work = os.path.join(root, WORK_FOLDER)
            os.makedirs(os.path.join(work, "job-1", "ENCODED"))
            write(os.path.join(work, "job-1", "ENCODED", "a.item"), b"x")
            write(os.path.join(work, "stray"), b"y")
            os.chmod(work, 0o755)
            self.assertEqual(prepare_work_folder(root), os.path.abspath(work))
            self.assertEqual(os.listdir(work), [])
            self.assertEqual(os.stat(work).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
