#!/usr/bin/python3
"""previews.py PREVIEWS-DIR TABLE GAUGE...: checks pixels of the preview pictures against the
table (see previews.table), for the gauges named; a picture of another gauge is skipped.
The pictures are read with this file's own PNG reader (zlib only), so the check also shows that
the files are valid PNGs of the size the table says. Of an animated PNG the pixels are its
first frame's, and `frames FILE N` checks that it has N frames."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            raise ValueError("bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError("not 8-bit RGB without interlacing: %r" % (header,))
    raw, stride, rows, prev, p = zlib.decompress(idat), width * 3, [], bytearray(width * 3), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b, c = prev[x], prev[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("unknown filter %d" % kind)
        rows.append(line)
        prev = line
    return width, height, rows


def frame_count(path):
    """An animated PNG's frames, from its acTL chunk; 1 for a still picture."""
    data, at = open(path, "rb").read(), 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"acTL":
            return struct.unpack(">I", data[at + 8:at + 12])[0]
        at += 12 + length
    return 1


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
        name = words[1] if words[0] in ("size", "frames") else words[0]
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
