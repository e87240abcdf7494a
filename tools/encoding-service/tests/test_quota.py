"""The quota holds at every moment: parallel uploads of one account share
what is left of it, and so do the finished files of parallel jobs."""

import ftplib
import os
import unittest

from live import Service


def folder_bytes(folder):
    return sum(os.lstat(os.path.join(folder, name)).st_size for name in os.listdir(folder))


def plain_log_in(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=20)
    ftp.login("alice", "secret")
    ftp.voidcmd("TYPE I")
    return ftp


class QuotaTest(unittest.TestCase):
    def test_parallel_uploads_never_pass_the_quota(self):
        with Service("--quota", "1", tls=False) as service:
            sessions = [plain_log_in(service.port) for _ in range(8)]
            # Every upload has begun before any byte is sent.
            transfers = [ftp.transfercmd("STOR part%d.bmp" % number) for number, ftp in enumerate(sessions)]
            chunk = b"x" * (64 << 10)
            for _ in range(6):  # 384 KiB each, 3 MiB in all
                for conn in transfers:
                    try:
                        conn.sendall(chunk)
                    except OSError:
                        pass
                self.assertLessEqual(folder_bytes(service.folder_of("alice")), 1 << 20)
            replies = []
            for conn, ftp in zip(transfers, sessions):
                conn.close()
                try:
                    replies.append(ftp.voidresp()[:3])
                except ftplib.error_perm as error:
                    replies.append(str(error)[:3])
                ftp.quit()
            self.assertLessEqual(folder_bytes(service.folder_of("alice")), 1 << 20)
            # Each that passed the quota was cut off, and left nothing.
            self.assertIn("552", replies)
            stored = folder_bytes(service.folder_of("alice"))
            self.assertEqual(stored, 384 * 1024 * replies.count("226"))


if __name__ == "__main__":
    unittest.main()
