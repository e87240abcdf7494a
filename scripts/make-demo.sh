#!/usr/bin/env bash
# Prepares a demo working folder: the five folders, sample bitmaps drawn here,
# a small synthetic client (three index/data pairs, every slot free except a
# handful of pictures drawn here and encoded with tilewright-cli), a patch list
# with one example line, and tilewright.ini for the demo encoding service.
#
#   scripts/make-demo.sh FOLDER CLI
#
# FOLDER must not exist or be empty; CLI is the tilewright-cli to encode and
# patch with. Nothing comes from a real client: every picture is drawn below.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 FOLDER PATH-TO-tilewright-cli" >&2
    exit 2
fi
folder=$1
cli=$2
if [ ! -x "$cli" ]; then
    echo "make-demo: $cli is not an executable tilewright-cli" >&2
    exit 1
fi
if [ -e "$folder" ] && [ -n "$(ls -A "$folder")" ]; then
    echo "make-demo: $folder is not empty; nothing done" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The pictures: 24-bit bitmaps drawn from a few shapes, the same every time.
/usr/bin/python3 - "$scratch/pictures" <<'PYTHON'
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out)
MAGENTA = (255, 0, 255)


def write_bmp(name, pixels):
    height = len(pixels)
    width = len(pixels[0])
    stride = (width * 3 + 3) & ~3
    rows = []
    for row in reversed(pixels):  # bottom row first
        data = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        rows.append(data + b"\0" * (stride - len(data)))
    image = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(os.path.join(out, name), "wb") as f:
        f.write(header + info + image)


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def rect(pixels, x0, y0, x1, y1, colour):
    for y in range(y0, y1):
        for x in range(x0, x1):
            pixels[y][x] = colour


# An item on magenta: a sword, point up.
sword = canvas(24, 48, MAGENTA)
for y in range(2, 34):
    half = 1 if y < 6 else 2
    rect(sword, 12 - half, y, 12 + half, y + 1, (200, 204, 212))
    sword[y][12 - half] = (120, 124, 136)
rect(sword, 4, 34, 20, 37, (150, 110, 40))   # cross-guard
rect(sword, 10, 37, 14, 45, (96, 60, 30))    # grip
rect(sword, 9, 45, 15, 47, (210, 170, 60))   # pommel
write_bmp("sword.bmp", sword)

# An item for the client itself: a round shield.
shield = canvas(30, 30, MAGENTA)
for y in range(30):
    for x in range(30):
        d = (x - 14.5) ** 2 + (y - 14.5) ** 2
        if d <= 14.5 ** 2:
            shield[y][x] = (140, 40, 30) if d > 11 ** 2 else (200, 170, 60) if d < 3 ** 2 else (60, 70, 150)
write_bmp("shield.bmp", shield)

# A 44 x 44 land tile: a grass diamond (what lies outside it is not stored).
grass = canvas(44, 44, (0, 0, 0))
for y in range(44):
    start, width = (21 - y, 2 * (y + 1)) if y < 22 else (y - 22, 2 * (44 - y))
    for x in range(start, start + width):
        shade = ((x * 7 + y * 13) % 5) * 12
        grass[y][x] = (40 + shade, 130 + shade, 40)
write_bmp("grass.bmp", grass)

# A 64 x 64 texture: bricks.
brick = canvas(64, 64, (180, 170, 160))
for y in range(64):
    for x in range(64):
        row = y // 8
        if y % 8 != 7 and (x + (8 if row % 2 else 0)) % 16 != 15:
            brick[y][x] = (150 + (row * 9) % 30, 60 + (x // 16) * 6, 45)
write_bmp("brick.bmp", brick)

# A small gump on magenta: a parchment note with a red seal.
scroll = canvas(60, 40, MAGENTA)
rect(scroll, 4, 4, 56, 36, (230, 210, 160))
rect(scroll, 0, 2, 60, 6, (170, 130, 80))
rect(scroll, 0, 34, 60, 38, (170, 130, 80))
for y in range(12, 30, 5):
    rect(scroll, 10, y, 40, y + 1, (90, 70, 50))
rect(scroll, 44, 22, 52, 30, (180, 20, 20))
write_bmp("scroll.bmp", scroll)
PYTHON

# The client: index files whose every slot is free ({-1, -1, -1}) and empty
# data files, then a few pictures patched in with the program's own tools.
work=$scratch/client
mkdir -p "$work"/{IMAGES,ENCODED,mulfiles,newmulfiles,patch}
/usr/bin/python3 - "$work/mulfiles" <<'PYTHON'
import os
import sys

folder = sys.argv[1]
for index, data, records in (("artidx.mul", "art.mul", 0x10000), ("texidx.mul", "texmaps.mul", 0x1000),
                             ("gumpidx.mul", "gumpart.mul", 0x10000)):
    with open(os.path.join(folder, index), "wb") as f:
        f.write(b"\xff" * (12 * records))
    open(os.path.join(folder, data), "wb").close()
PYTHON
cp "$scratch"/pictures/{shield,grass,brick,scroll}.bmp "$work/IMAGES/"
# The encoder's note on the black rule is no news here; its errors are.
encode() {
    if ! "$cli" -C "$work" encode "$@" 2>"$scratch/encode.err"; then
        cat "$scratch/encode.err" >&2
        exit 1
    fi
}
encode --kind item --transparent '#FF00FF' IMAGES/shield.bmp
encode --kind tile IMAGES/grass.bmp
encode --kind texture IMAGES/brick.bmp
encode --kind gump --transparent '#FF00FF' IMAGES/scroll.bmp
printf 'x00003 grass.tile\r\nx04000 shield.item\r\n' >"$work/patch/art.txt"
printf '00002 brick.tex\r\n' >"$work/patch/texture.txt"
printf 'x0000A scroll.gump\r\n' >"$work/patch/gump.txt"
for kind in art texture gump; do
    "$cli" -C "$work" patch "$kind"
done

# The demo folder.
mkdir -p "$folder"/{IMAGES,ENCODED,mulfiles,newmulfiles,patch}
cp "$scratch"/pictures/{sword,grass,brick,scroll}.bmp "$folder/IMAGES/"
cp "$work"/newmulfiles/* "$folder/mulfiles/"
# The line the walk-through adds: the sword, once the service has encoded it,
# into the first free item slot.
printf 'x04001 sword.item\r\n' >"$folder/patch/art.txt"
# Port is set by scripts/run.sh to the port its service listens on.
printf '[Access]\r\nUserID=demo\r\n\r\n[Service]\r\nHost=127.0.0.1\r\nPort=2121\r\n' >"$folder/tilewright.ini"
echo "Demo working folder ready: $folder"
