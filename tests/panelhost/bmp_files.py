#!/usr/bin/python3
"""bmp_files.py TABLE WORK PANELHOST...: each row of TABLE (see bmp_files.table) as a panel window's
background. The file is made by netpbm's ppmtobmp from one of the pictures below and changed as
the row says; `panelhost panel` then draws the window, whose picture must be the picture itself,
pixel for pixel, or refuses the file with one line that ends as the row says."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
import table  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_file import read_png  # noqa: E402


def grid(width, height, colour):
    return [[colour(x, y) for x in range(width)] for y in range(height)]


# Every row of each picture differs from the others, so that a picture drawn upside down shows.
PICTURES = {
    "two": grid(5, 3, lambda x, y: (200, 30, 40) if (x + 2 * y) % 3 else (20, 60, 220)),
    "few": grid(7, 3, lambda x, y: [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255),
                                    (255, 255, 0), (10, 130, 250)][(x + 3 * y) % 7]),
    "many": grid(5, 4, lambda x, y: (12 * x + 1, 60 * y + 2, 250 - 11 * (x + 5 * y))),
}

FILE_HEADER, INFO_HEADER = 14, 40


def field(data, at, size, signed=False):
    return int.from_bytes(data[at:at + size], "little", signed=signed)


def put(data, at, size, value):
    data[at:at + size] = (value & (1 << 8 * size) - 1).to_bytes(size, "little")


class bmp:
    """A .bmp file's bytes and where its parts lie, as ppmtobmp wrote them and as they are edited."""

    def __init__(self, data):
        self.data = bytearray(data)

    def pixels_at(self):
        return field(self.data, 10, 4)

    def header_size(self):
        return field(self.data, FILE_HEADER, 4)

    def geometry(self):
        """Width, rows, bits a pixel and a row's stored bytes."""
        width, height, bits = field(self.data, 18, 4), field(self.data, 22, 4, True), field(self.data, 28, 2)
        return width, abs(height), bits, (width * bits + 31) // 32 * 4

    def insert(self, at, count):
        """count bytes of 0xAA inserted at `at`, before the pixels: they move on."""
        self.data[at:at] = b"\xAA" * count
        put(self.data, 10, 4, self.pixels_at() + count)
        put(self.data, 2, 4, len(self.data))

    def rows(self):
        _, rows, _, stride = self.geometry()
        start = self.pixels_at()
        return [bytes(self.data[start + r * stride:start + (r + 1) * stride]) for r in range(rows)]

    def set_rows(self, rows, bits):
        start = self.pixels_at()
        self.data[start:] = b"".join(rows)
        put(self.data, 28, 2, bits)
        put(self.data, 2, 4, len(self.data))


def gap(b, n):
    b.insert(b.pixels_at(), int(n))


def top_down(b):
    b.set_rows(b.rows()[::-1], b.geometry()[2])
    put(b.data, 22, 4, -field(b.data, 22, 4, True))


def colours(b, n):
    n = int(n)
    bits = b.geometry()[2]
    palette_end = FILE_HEADER + b.header_size() + 4 * (1 << bits if field(b.data, 46, 4) == 0 else field(b.data, 46, 4))
    start = FILE_HEADER + b.header_size() + 4 * n
    del b.data[start:palette_end]
    put(b.data, 10, 4, b.pixels_at() - (palette_end - start))
    put(b.data, 46, 4, n)
    put(b.data, 2, 4, len(b.data))


def header(b, n):
    b.insert(FILE_HEADER + b.header_size(), int(n) - b.header_size())
    b.data[FILE_HEADER + INFO_HEADER:FILE_HEADER + int(n)] = bytes(int(n) - INFO_HEADER)
    put(b.data, FILE_HEADER, 4, int(n))


def bits(b, n):
    width = b.geometry()[0]
    wide = [b"".join(row[3 * x:3 * x + 3] + b"\xEE" for x in range(width)) for row in b.rows()]
    b.set_rows(wide, int(n))


def masks(b, order):
    """32-bit pixels stored red, green, blue (in the order given) from the lowest byte, and the masks
    that say so, after a BITMAPINFOHEADER (or inside a larger header, once grown)."""
    width = b.geometry()[0]
    place = {"r": 2, "g": 1, "b": 0}  # where each colour lies in a blue-first pixel
    b.set_rows([b"".join(bytes(row[4 * x + place[c]] for c in order) + b"\xEE" for x in range(width))
                for row in b.rows()], 32)
    if b.header_size() == INFO_HEADER:
        b.insert(FILE_HEADER + INFO_HEADER, 12)
    for i, c in enumerate(order):
        put(b.data, FILE_HEADER + INFO_HEADER + 4 * "rgb".index(c), 4, 0xFF << 8 * i)
    put(b.data, 30, 4, 3)


def set_field(b, at, size, value):
    put(b.data, int(at, 0), int(size), int(value, 0))


def cut(b, n):
    del b.data[-int(n):]


EDITS = {"gap": gap, "top-down": top_down, "colours": colours, "header": header, "bits": bits, "masks": masks,
         "set": set_field, "cut": cut}


def make(row, path):
    picture = PICTURES[row["picture"]]
    ppm = b"P6\n%d %d\n255\n" % (len(picture[0]), len(picture)) + bytes(c for line in picture for p in line for c in p)
    form = ["-os2"] if row["bits"] == "os2" else ["-bpp", row["bits"]]
    made = subprocess.run(["ppmtobmp"] + form, input=ppm, capture_output=True, check=True, timeout=60)
    b = bmp(made.stdout)
    for edit in row["edits"].split(","):
        if edit != "--":
            name, *args = edit.split(":")
            EDITS[name](b, *args)
    open(path, "wb").write(b.data)
    return picture


def run(row, work, panelhost):
    folder = os.path.join(work, row["name"])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    picture = make(row, os.path.join(folder, "window.bmp"))
    cfg = os.path.join(folder, "panel.cfg")
    open(cfg, "w").write("[Window Titles]\nwindow00=Main\n\n[Window00]\nfile=window.bmp\nsize_mm=%d,%d\n"
                         % (len(picture[0]), len(picture)))
    open(os.path.join(folder, "draw.scn"), "w").write("png drawn.png\n")
    r = subprocess.run(panelhost + ["panel", "--quiet", cfg, os.path.join(folder, "draw.scn")],
                       capture_output=True, text=True, timeout=120)
    said = r.stderr.strip()
    if row["expect"] != "drawn":
        refusal = re.search(r"error: the background \"window\.bmp\" cannot be read \(.*?\): (.*)$", said)
        if r.returncode != 2 or len(said.splitlines()) != 1 or not refusal:
            return "exit %d, not 2 with one line that says why the background cannot be read: %s" % (
                r.returncode, said)
        return None if re.search(row["expect"], refusal.group(1)) else "refused otherwise: " + refusal.group(1)
    if r.returncode != 0:
        return "exit %d: %s" % (r.returncode, said)
    width, height, rows = read_png(os.path.join(folder, "drawn.png"))
    drawn = [[tuple(line[3 * x:3 * x + 3]) for x in range(width)] for line in rows]
    if drawn == picture:
        return None
    differ = [(x, y) for y in range(min(height, len(picture))) for x in range(min(width, len(picture[0])))
              if drawn[y][x] != picture[y][x]]
    if not differ:
        return "drawn %dx%d, the picture is %dx%d" % (width, height, len(picture[0]), len(picture))
    x, y = differ[0]
    return "%d pixels differ, first (%d, %d): %s, not %s" % (len(differ), x, y, drawn[y][x], picture[y][x])


def main():
    path, work, panelhost = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = 0
    for row in table.read(path)[1]:
        why = run(row, work, panelhost)
        print("%s %s (%s)%s" % ("FAILED" if why else "ok", row["name"], row.where(), ": " + why if why else ""))
        failed += why is not None
    print("%d rows, %d failed" % (len(table.read(path)[1]), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
