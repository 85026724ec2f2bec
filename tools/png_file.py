#!/usr/bin/python3
"""The PNG files panelhost writes, read back: a still picture's pixels, decoded by netpbm's
pngtopam (libpng), and an animated PNG's frames and their delays. The build reads the animation
it assembles (assemble_apng.py) and the window's screenshot through it, and the tests the
previews."""
from fractions import Fraction
import re
import struct
import subprocess


def read_png(path):
    """A PNG's width, height and rows of bytes (R, G, B a pixel), decoded by netpbm's pngtopam
    (libpng: signature, chunk CRCs and the compressed data checked). The renderer writes 8-bit RGB
    without interlacing; a picture of another kind is refused."""
    data = open(path, "rb").read(29)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError("not 8-bit RGB without interlacing: %r" % ((depth, colour, interlace),))
    r = subprocess.run(["pngtopam", path], capture_output=True, timeout=60)
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", r.stdout)
    if r.returncode or not header or (int(header.group(1)), int(header.group(2))) != (width, height):
        raise ValueError("pngtopam cannot read it: " + r.stderr.decode(errors="replace").strip())
    pixels, stride = r.stdout[header.end():], width * 3
    return width, height, [bytearray(pixels[y * stride:(y + 1) * stride]) for y in range(height)]


def frame_count(path):
    """An animated PNG's frames, from its acTL chunk; 1 for a still picture."""
    data, at = open(path, "rb").read(), 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"acTL":
            return struct.unpack(">I", data[at + 8:at + 12])[0]
        at += 12 + length
    return 1


def frame_delays(path):
    """An animated PNG's frame delays in seconds, from its fcTL chunks, in order."""
    data, at, delays = open(path, "rb").read(), 8, []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"fcTL":
            num, den = struct.unpack(">HH", data[at + 28:at + 32])
            delays.append(Fraction(num, den or 100))  # a zero denominator means hundredths
        at += 12 + length
    return delays
