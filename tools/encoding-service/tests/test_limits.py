"""The service's limits: what an account may store, its quota, connections,
failed log-ins and encodes at once."""

import os
import tempfile
import threading
import time
import unittest

from tilewright_service.limits import (MAX_DESCRIPTOR_BYTES, BoundedFile, ConnectionGate,
                                       EncodeSlots, folder_usage, mib, upload_limit)


MAX_BITMAP_BYTES = 68157440  # what tilewright-cli encode --limits says


class UploadLimitTest(unittest.TestCase):
    def test_only_bitmaps_and_descriptors_in_any_case(self):
        for name, limit in (("sword.bmp", MAX_BITMAP_BYTES), ("SWORD.BMP", MAX_BITMAP_BYTES),
                            ("a.b.Bmp", MAX_BITMAP_BYTES), ("sword.ini", MAX_DESCRIPTOR_BYTES),
                            ("sword.INI", MAX_DESCRIPTOR_BYTES), ("sword.item", None), ("sword.tile", None),
                            ("sword.bmp.item", None), ("bmp", None), ("sword", None), ("", None)):
            with self.subTest(name=name):
                self.assertEqual(upload_limit(name, MAX_BITMAP_BYTES), limit)

    def test_sizes_in_replies(self):
        for size, text in ((0, "0 KiB"), (64 << 10, "64 KiB"), (MAX_BITMAP_BYTES, "65 MiB"),
                           (3 << 19, "1.5 MiB"), (1024 << 20, "1024 MiB"), ((1 << 20) - 1, "1024 KiB")):
            with self.subTest(size=size):
                self.assertEqual(mib(size), text)


class FolderUsageTest(unittest.TestCase):
    def test_counts_files_in_subfolders_and_links_as_links(self):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "sub"))
            with open(os.path.join(root, "a.bmp"), "wb") as f:
                f.write(b"x" * 1000)
            with open(os.path.join(root, "sub", "b.ini"), "wb") as f:
                f.write(b"y" * 24)
            outside = tempfile.mkdtemp()
            try:
                with open(os.path.join(outside, "big"), "wb") as f:
                    f.write(b"z" * 100000)
                # A link counts as the link, never as what it points at.
                os.symlink(outside, os.path.join(root, "away"))
                link_size = os.lstat(os.path.join(root, "away")).st_size
                self.assertEqual(folder_usage(root), 1024 + link_size)
            finally:
                os.unlink(os.path.join(outside, "big"))
                os.rmdir(outside)

    def test_missing_folder_holds_nothing(self):
        self.assertEqual(folder_usage("/nonexistent/tilewright"), 0)


class FakeChannel:
    """The data channel a bounded upload reports to."""

    def __init__(self):
        self.refusals = []

    def refuse_upload(self, why):
        self.refusals.append(why)


class BoundedFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "a.bmp")

    def tearDown(self):
        self.folder.cleanup()

    def bounded(self, limit, old_size, mode="wb"):
        file = BoundedFile(open(self.path, mode), limit, "too big", old_size)
        file.channel = FakeChannel()
        return file

    def test_writes_up_to_the_limit_and_refuses_the_byte_past_it(self):
        file = self.bounded(10, None)
        file.write(b"12345")
        file.write(b"67890")
        self.assertEqual(file.channel.refusals, [])
        file.write(b"x")
        self.assertEqual(file.channel.refusals, ["too big"])
        file.close()
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"1234567890")

    def test_undo_removes_a_new_file_and_cuts_an_appended_one_back(self):
        file = self.bounded(4, None)
        file.write(b"abcd")
        file.close()
        file.undo()
        self.assertFalse(os.path.lexists(self.path))

        with open(self.path, "wb") as f:
            f.write(b"old")
        file = self.bounded(4, 3, "ab")
        file.write(b"new")
        file.close()
        file.undo()
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), b"old")


class EncodeSlotsTest(unittest.TestCase):
    def test_a_job_past_its_wait_is_turned_away_and_a_freed_slot_taken(self):
        slots = EncodeSlots(1)
        self.assertTrue(slots.acquire("alice", 1))
        started = time.monotonic()
        self.assertFalse(slots.acquire("alice", 0.2))
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        slots.release("alice")
        self.assertTrue(slots.acquire("alice", 0))
        slots.release("alice")

    def granted_order(self, count, holders, waiters):
        """The order in which the jobs of waiters (account names, in the order
        they come) get an encoder of count, the encoders first held by
        holders, each job releasing its encoder at once."""
        slots = EncodeSlots(count)
        for account in holders:
            self.assertTrue(slots.acquire(account, 1))
        order = []
        lock = threading.Lock()

        def job(account, number):
            if slots.acquire(account, 10):
                with lock:
                    order.append((account, number))
                slots.release(account)

        threads = []
        for number, account in enumerate(waiters):
            thread = threading.Thread(target=job, args=(account, number))
            thread.start()
            threads.append(thread)
            # Each waits in line before the next comes.
            deadline = time.monotonic() + 5
            while slots.waiting_count() < number + 1 and time.monotonic() < deadline:
                time.sleep(0.01)
        for account in holders:
            slots.release(account)
        for thread in threads:
            thread.join(10)
        return order

    def test_one_account_takes_its_turns_in_the_order_they_came(self):
        self.assertEqual(self.granted_order(1, ["alice"], ["alice"] * 4),
                         [("alice", 0), ("alice", 1), ("alice", 2), ("alice", 3)])

    def test_a_free_encoder_goes_to_the_account_holding_the_fewest(self):
        # alice holds the encoder and has three more jobs waiting; bob's one
        # job, which came last, gets it first. (One encoder, so the order the
        # jobs record is the order of their turns.)
        order = self.granted_order(1, ["alice"], ["alice", "alice", "alice", "bob"])
        self.assertEqual(order, [("bob", 3), ("alice", 0), ("alice", 1), ("alice", 2)])
        # With two accounts waiting, turns alternate between them.
        order = self.granted_order(1, ["alice"], ["alice", "alice", "alice", "bob", "bob", "carol"])
        self.assertEqual([account for account, _ in order[:4]], ["bob", "carol", "alice", "bob"])


class ConnectionGateTest(unittest.TestCase):
    def test_limits_in_total_per_address_and_per_account(self):
        gate = ConnectionGate(total=3, per_address=2, per_account=1)
        self.assertIsNone(gate.enter("10.0.0.1"))
        self.assertIsNone(gate.enter("10.0.0.1"))
        self.assertIn("from this address", gate.enter("10.0.0.1"))
        self.assertIsNone(gate.enter("10.0.0.2"))
        self.assertIn("3 connections are waiting", gate.enter("10.0.0.3"))
        # A log-in no longer counts against its address.
        self.assertIsNone(gate.log_in("10.0.0.1", "alice"))
        self.assertIsNone(gate.enter("10.0.0.1"))
        self.assertIn("the account has 1 sessions", gate.log_in("10.0.0.1", "alice"))
        gate.leave_session("alice")
        self.assertIsNone(gate.log_in("10.0.0.1", "alice"))
        gate.leave_waiting("10.0.0.2")
        self.assertEqual(dict(gate.waiting), {"10.0.0.1": 1})
        self.assertEqual(dict(gate.sessions), {"alice": 1})


if __name__ == "__main__":
    unittest.main()
