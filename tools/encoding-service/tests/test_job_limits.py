"""What one job and one account may take of the encoders, over FTP: a
picture named .bmp that is no BMP is refused, --max-pixels bounds a job, and
a free encoder goes to the account that holds the fewest."""

import io
import os
import struct
import unittest
import zlib

from live import CLI, Service, log_in
from test_jobs import bitmap


def png(width, height):
    """A grey PNG of width x height pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def descriptor(picture, kind=3):
    return ("[Info]\r\nBMPSize=%d\r\nType=%d\r\nTransparentColor=0\r\n" % (len(picture), kind)).encode()


def send_job(ftp, stem, picture, kind=3):
    """The final reply to the job's descriptor."""
    ftp.storbinary("STOR %s.bmp" % stem, io.BytesIO(picture))
    try:
        return ftp.storbinary("STOR %s.ini" % stem, io.BytesIO(descriptor(picture, kind)))
    except Exception as error:
        return str(error)


@unittest.skipUnless(CLI, "TILEWRIGHT_CLI names no tilewright-cli")
class JobPictureTest(unittest.TestCase):
    def test_a_picture_named_bmp_must_be_a_bmp(self):
        with Service("--max-pixels", "4096") as service:
            ftp = log_in(service.port)
            reply = send_job(ftp, "board", png(32, 32))
            self.assertEqual(reply, "550 board.ini: board.bmp is not a BMP file: a job's picture must be a bitmap")
            self.assertFalse(os.path.exists(os.path.join(service.folder_of("alice"), "board.gump")))
            # A bitmap within --max-pixels is encoded, one past it refused.
            self.assertEqual(send_job(ftp, "small", bitmap(64, 64))[:3], "226")
            reply = send_job(ftp, "large", bitmap(65, 64))
            self.assertEqual(reply, "550 large.ini: large.bmp is 65 x 64 pixels, more than the 4096 pixels "
                                    "this service encodes")
            ftp.quit()

    def test_a_long_name_is_shortened_and_the_reason_kept(self):
        with Service() as service:
            ftp = log_in(service.port)
            stem = "s" * 240
            picture = bitmap(8, 8)
            ftp.storbinary("STOR %s.bmp" % stem, io.BytesIO(picture))
            try:
                reply = ftp.storbinary("STOR %s.ini" % stem, io.BytesIO(descriptor(picture, 7)))
            except Exception as error:
                reply = str(error)
            ftp.quit()
            self.assertLessEqual(len(reply), 4 + 400)
            self.assertTrue(reply.startswith("550 " + stem[:20]), reply)
            self.assertTrue(reply.endswith(".ini is not 0 (item), 1 (land tile), 2 (texture) or 3 (gump)"), reply)

    def test_a_descriptor_with_a_byte_order_mark_is_read(self):
        with Service() as service:
            ftp = log_in(service.port)
            picture = bitmap(8, 8)
            ftp.storbinary("STOR marked.bmp", io.BytesIO(picture))
            reply = ftp.storbinary("STOR marked.ini", io.BytesIO(b"\xef\xbb\xbf" + descriptor(picture, 0)))
            self.assertEqual(reply, "226 Transfer complete; marked.item is finished.")
            ftp.quit()

    def test_the_key_is_checked_by_the_program_s_own_rule(self):
        with self.assertRaises(RuntimeError) as caught:
            Service("--key", "Not A Key")
        self.assertIn("--key 'Not A Key' is refused by tilewright-cli: The setting DescrambleKey", str(caught.exception))
        # Blanks at the ends are the program's to allow.
        with Service("--key", " tilewright keeps fait") as service:
            ftp = log_in(service.port)
            self.assertEqual(send_job(ftp, "sword", bitmap(8, 8), kind=0)[:3], "226")
            ftp.quit()
