#!/usr/bin/python3
"""previews.py PREVIEWS-DIR TABLE GAUGE...: checks pixels of the preview pictures against the
table (see previews.table), for the gauges named; a picture of another gauge is skipped.
The pictures are decoded by netpbm (libpng), so the check also shows that the files are valid
PNGs of the size the table says. Of an animated PNG the pixels are its
first frame's, `frames FILE N` checks that it has N frames, and `delays FILE TICK HOLD` that each
frame lasts a whole number of TICKs (equal pictures in a row make one frame) and the last HOLD
seconds more."""
from fractions import Fraction
import re
import struct
import subprocess
import sys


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


def delays_wrong(path, tick, hold):
    """Why the frames' delays are not whole ticks with the hold added to the last, or ""."""
    delays = frame_delays(path)
    if not delays:
        return "no frame delays (no fcTL chunk)"
    wanted = [d / tick for d in delays[:-1]] + [(delays[-1] - hold) / tick]
    for number, ticks in enumerate(wanted, 1):
        if ticks.denominator != 1 or ticks < (1 if number < len(wanted) else 0):
            return "frame %d of %d lasts %s s; expected %s%s s a picture" % (
                number, len(delays), delays[number - 1], "%s s and " % hold if number == len(wanted) else "", tick)
    return ""


def main():
    folder, table, gauges = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    pictures, failed, checked = {}, 0, 0

    def picture(name):
        if name not in pictures:
            pictures[name] = read_png("%s/%s" % (folder, name))
        return pictures[name]

    for number, line in enumerate(open(table), 1):
        words = line.split("#")[0].split()
        if not words:
            continue
        name = words[1] if words[0] in ("size", "frames", "delays") else words[0]
        if name.split(".")[0].split("-")[0] not in gauges:
            continue
        where = "%s:%d: %s" % (table, number, name)
        checked += 1
        try:
            width, height, rows = picture(name)
        except (OSError, ValueError) as e:
            print("%s: cannot be read: %s" % (where, e))
            failed += 1
            continue
        if words[0] == "size":
            if (width, height) != (int(words[2]), int(words[3])):
                print("%s: %dx%d, expected %sx%s" % (where, width, height, words[2], words[3]))
                failed += 1
            continue
        if words[0] == "frames":
            frames = frame_count("%s/%s" % (folder, name))
            if frames != int(words[2]):
                print("%s: %d frames, expected %s" % (where, frames, words[2]))
                failed += 1
            continue
        if words[0] == "delays":
            why = delays_wrong("%s/%s" % (folder, name), Fraction(words[2]), Fraction(words[3]))
            if why:
                print("%s: %s" % (where, why))
                failed += 1
            continue
        x, y, want = int(words[1]), int(words[2]), bytes.fromhex(words[3])
        tolerance = int(words[4]) if len(words) > 4 else 0
        got = bytes(rows[y][3 * x:3 * x + 3])
        if any(abs(g - w) > tolerance for g, w in zip(got, want)):
            print("%s: pixel (%d, %d) is %s, expected %s%s: %s" % (where, x, y, got.hex(), want.hex(),
                  " within %d" % tolerance if tolerance else "", line.split("#", 1)[1].strip() if "#" in line else ""))
            failed += 1
    print("%d passed, %d failed" % (checked - failed, failed))
    return 1 if failed or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
