#!/usr/bin/env python3
"""Checks picture.py on quelmar-life: picture_test.py PATH-OF-QUELMAR-LIFE.

On a terminal of 10 columns and 3 rows the life build settles by its sixth frame into two
frames that take turns, so a picture taken after six frames shows one of them, whatever the
timing. Every glyph of the life build appears in them: "▀" in the first text row, "█" in the
second, "▄" in the third, and spaces.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

SCALE = 2
LIVE = bytes((229, 229, 229))
DEAD = bytes((0, 0, 0))
# Cell rows of the grid of 10 x 6 cells, '#' live.
SETTLED = (
    (".##....##.", "..........", ".##....##.", ".##....##.", "..........", ".##....##."),
    ("....##....", "..........", ".##....##.", ".##....##.", "..........", "....##...."),
)


def expected_pixels(cells):
    lines = []
    for row in cells:
        line = b"".join((LIVE if cell == "#" else DEAD) * SCALE for cell in row)
        lines.extend([line] * SCALE)
    return b"".join(lines)


def read_png(path):
    """Width, height and the RGB pixels of a PNG with 8-bit RGB and filter type 0 lines."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG file")
    at, chunks = 8, {}
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (checksum,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if checksum != zlib.crc32(kind + body):
            sys.exit(f"bad checksum in chunk {kind}")
        chunks[kind] = chunks.get(kind, b"") + body
        at += 12 + length
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    if (depth, colour_type) != (8, 2) or b"IEND" not in chunks:
        sys.exit(f"unexpected PNG layout: depth {depth}, colour type {colour_type}")
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 3 * width
    if len(raw) != stride * height or any(raw[y * stride] != 0 for y in range(height)):
        sys.exit("unexpected image data")
    return width, height, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(height))


def main():
    program = sys.argv[1]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "picture.py")
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "life.png")
        subprocess.run([sys.executable, script, "--columns", "10", "--rows", "3", "--frames", "6",
                        "--scale", str(SCALE), "--timeout", "30", "--out", out, program],
                       check=True)
        width, height, pixels = read_png(out)
    if (width, height) != (10 * SCALE, 6 * SCALE):
        sys.exit(f"picture of {width} x {height} pixels, not {10 * SCALE} x {6 * SCALE}")
    if pixels not in [expected_pixels(cells) for cells in SETTLED]:
        sys.exit("the picture shows neither of the settled frames")


if __name__ == "__main__":
    main()
