#!/usr/bin/env python3
"""Draws the programs' icon: a dark rounded square, a teal ring and an amber T.

    python3 icon.py CONVERT OUT

Shapes only (text would depend on the machine's fonts), so the picture comes
from nothing but these lines. The 256-pixel image is stored as a PNG, as
Windows reads it since Vista: as a bitmap it would be 270 kB of each program.
The ImageMagick of Debian 12 writes every size of an .ico as a bitmap, so the
file is put together here from its PNG and its smaller bitmaps.
"""

import os
import struct
import subprocess
import sys
import tempfile

SMALL_SIDES = "64,48,32,24,16"


def draw_png(convert, path):
    subprocess.run([convert, "-size", "256x256", "xc:none",
                    "-fill", "#16232d", "-draw", "roundrectangle 8,8 247,247 44,44",
                    "-fill", "none", "-stroke", "#3fb8a8", "-strokewidth", "14", "-draw", "circle 128,128 128,40",
                    "-stroke", "none", "-fill", "#f2b33d",
                    "-draw", "rectangle 74,78 182,104", "-draw", "rectangle 115,78 141,186",
                    "-depth", "8", "-define", "png:exclude-chunks=date,time", "png32:" + path], check=True)


def icon_entries(ico):
    """The (directory entry without its offset, image bytes) of each image."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1 or len(ico) < 6 + 16 * count:
        raise ValueError("convert wrote no icon file")
    entries = []
    for i in range(count):
        head = ico[6 + 16 * i:6 + 16 * i + 8]
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        if offset + size > len(ico):
            raise ValueError("convert wrote an icon file cut short")
        entries.append((head, ico[offset:offset + size]))
    return entries


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: icon.py CONVERT OUT")
    convert, out = sys.argv[1], sys.argv[2]
    folder = os.path.dirname(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        png_path = os.path.join(work, "256.png")
        small_path = os.path.join(work, "small.ico")
        draw_png(convert, png_path)
        subprocess.run([convert, png_path, "-define", "icon:auto-resize=" + SMALL_SIDES, "ico:" + small_path],
                       check=True)
        with open(png_path, "rb") as f:
            png = f.read()
        with open(small_path, "rb") as f:
            small = icon_entries(f.read())

    # Width and height 0 mean 256; no palette, one plane, 32 bits.
    entries = [(struct.pack("<BBBBHH", 0, 0, 0, 0, 1, 32), png)] + small
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(header) + 16 * len(entries)
    directory, images = b"", b""
    for head, data in entries:
        directory += head + struct.pack("<II", len(data), offset)
        images += data
        offset += len(data)
    part = out + ".part"
    with open(part, "wb") as f:
        f.write(header + directory + images)
    os.replace(part, out)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        sys.exit(f"icon.py: {e}")
