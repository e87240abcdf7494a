#!/usr/bin/python3
"""Builds a synthetic gump client pair, encoded files and a patch list for the
patch benchmark:

    make-client.py FOLDER [DATA_MIB] [spread|small]

FOLDER gets mulfiles/gumpidx.mul (65,536 records), mulfiles/gumpart.mul
(DATA_MIB MiB, 512 by default), encoded/*.gump (valid gumps, scrambled with
the default DescrambleKey), patch/gump.txt and an empty newmulfiles. About a
third of the slots are free; with spread (the default) blob sizes are spread
like a client's gumps, from a few hundred bytes to a few hundred KiB; with
small each is 1 to 10 KiB, and every slot is used until the data file is full. Blobs lie mostly back to back in slot order, with
some gaps and a few slots that share another's bytes, as in real client files.
Prints the total size of the patched blobs in bytes.
"""
import os
import random
import struct
import sys

RECORDS = 65536
KEY = b"tilewright keeps faith"


def scramble(plain):
    k = KEY[len(plain) % 23] if len(plain) % 23 < 22 else 0
    return bytes((b + ((i * i + i) & 0xFF) + k) & 0xFF for i, b in enumerate(plain))


def gump(rng, width, height):
    """A valid gump blob of width x height: row offsets, then rows of random
    (colour, count) pairs whose counts add up to the width."""
    rows = []
    for _ in range(height):
        pairs, left = [], width
        while left:
            count = min(left, rng.randrange(1, 64))
            pairs.append(struct.pack("<HH", rng.randrange(0, 0x8000), count))
            left -= count
        rows.append(b"".join(pairs))
    offsets, at = [], height
    for row in rows:
        offsets.append(struct.pack("<I", at))
        at += len(row) // 4
    return b"".join(offsets) + b"".join(rows)


def main():
    folder = sys.argv[1]
    data_size = (int(sys.argv[2]) if len(sys.argv) > 2 else 512) << 20
    small = len(sys.argv) > 3 and sys.argv[3] == "small"
    rng = random.Random(4242)
    for sub in ("mulfiles", "newmulfiles", "encoded", "patch"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)

    used = [rng.random() >= 1 / 3 for _ in range(RECORDS)]
    # Log-normal sizes, scaled so the blobs and gaps fill the data file; or
    # 1 to 10 KiB each, as many slots used as fill it.
    if small:
        raw = [rng.randrange(1024, 10241) for _ in range(RECORDS)]
        total = 0
        for slot in range(RECORDS):
            used[slot] = total < data_size
            total += raw[slot] if used[slot] else 0
        raw = [r if u else 0 for r, u in zip(raw, used)]
    else:
        raw = [rng.lognormvariate(8.8, 1.1) if u else 0 for u in used]
    gaps = [rng.randrange(16, 4096) if u and rng.random() < 0.02 else 0 for u in used]
    scale = (data_size - sum(gaps)) / sum(raw)
    sizes = [min(int(r * scale), 2_000_000) for r in raw]
    sizes[max(i for i in range(RECORDS) if used[i])] += data_size - sum(gaps) - sum(sizes)

    entries = []
    position = 0
    for slot in range(RECORDS):
        if not used[slot]:
            entries.append(struct.pack("<iii", -1, -1, 0))
            continue
        position += gaps[slot]
        height, width = rng.randrange(20, 640), rng.randrange(20, 640)
        offset = position
        if slot > 100 and rng.random() < 0.005:  # shares the bytes of an earlier slot
            offset = struct.unpack_from("<i", entries[slot - rng.randrange(1, 100)])[0]
            if offset < 0:
                offset = position
        entries.append(struct.pack("<iii", offset, sizes[slot], (width << 16) | height))
        position += sizes[slot]
    assert position == data_size, (position, data_size)

    with open(os.path.join(folder, "mulfiles", "gumpidx.mul"), "wb") as index:
        index.write(b"".join(entries))
    with open(os.path.join(folder, "mulfiles", "gumpart.mul"), "wb") as data:
        left = data_size
        while left:
            chunk = min(left, 8 << 20)
            data.write(os.urandom(chunk))
            left -= chunk

    lines = ["// synthetic patch list"]
    patched = 0
    for n in range(36):
        slot = rng.randrange(RECORDS)
        if small:
            height, width = rng.randrange(4, 24), rng.randrange(20, 200)
        else:
            height, width = rng.randrange(20, 640), rng.randrange(20, 640)
        blob = gump(rng, width, height)
        name = "picture%02d.gump" % n
        with open(os.path.join(folder, "encoded", name), "wb") as encoded:
            encoded.write(scramble(struct.pack("<HH", height, width) + blob))
        patched += len(blob)
        lines.append(("x%05X %s" if n % 2 else "%05d %s") % (slot, name))
    with open(os.path.join(folder, "patch", "gump.txt"), "w", newline="\r\n") as patch_list:
        patch_list.write("\n".join(lines) + "\n")
    print(patched)


if __name__ == "__main__":
    main()
