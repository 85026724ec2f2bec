#!/usr/bin/python3
"""era_panel.py WORK PITCHNUDGE -- PANELHOST...: a panel.cfg as the 1998 documentation writes it
(CRLF lines, size_mm with the width alone, module files with dots in their names, its colour and
view sections) lints clean, and `panel` without a scenario writes its window's picture with the
gauges where that width puts them: the same picture as the panel written with both numbers, and
each gauge's box where the units say."""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_file import read_png  # noqa: E402

GREY = (99, 107, 123)
WIDTH, HEIGHT = 400, 200  # the background's pixels: 200 units across make two pixels a unit
CFG = """[Window Titles]
Window00=Glider

[Window00]
file=glider.bmp
size_mm=%s
window_size_ratio=1.0
position=7
visible=1
ident=0
gauge00=Maker.Pitch,10,5,28
gauge01=Maker.Trim,120,5

[8 Bit Colors]
color00= 99, 107, 123
color01= 255, 255, 255

[Default View]
X=0
Y=0
SIZE_X=8191
SIZE_Y=4890
"""
# In window pixels: x from, x to, y from, y to (ends excluded). pitchnudge's picture is 32 x 72
# pixels: at 28 units 56 x 126 window pixels, at its default width of 40 units 80 x 180.
BOXES = {"Maker.Pitch": (20, 76, 10, 136), "Maker.Trim": (240, 320, 10, 190)}


def bmp(width, height, colour):
    """A 24-bit bottom-up BMP of one colour."""
    stride = (width * 3 + 3) & ~3
    row = bytes(reversed(colour)) * width + b"\0" * (stride - width * 3)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def make_panel(folder, size_mm, pitchnudge):
    os.makedirs(folder)
    with open(os.path.join(folder, "panel.cfg"), "wb") as f:
        f.write((CFG % size_mm).replace("\n", "\r\n").encode())
    with open(os.path.join(folder, "glider.bmp"), "wb") as f:
        f.write(bmp(WIDTH, HEIGHT, GREY))
    for name in BOXES:
        shutil.copy(pitchnudge, os.path.join(folder, name + ".gau"))
    return os.path.join(folder, "panel.cfg")


def run(command):
    r = subprocess.run(command, capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout, r.stderr


def box_problems(rows):
    """Where each gauge's picture lies: the span of pixels unlike the background across the middle
    of its box, and down it."""
    problems = []
    for name, (x0, x1, y0, y1) in BOXES.items():
        row, column = rows[(y0 + y1) // 2], [bytes(r[(x0 + x1) // 2 * 3:(x0 + x1) // 2 * 3 + 3]) for r in rows]
        across = [x for x in range(WIDTH) if x0 - 10 <= x < x1 + 10 and bytes(row[x * 3:x * 3 + 3]) != bytes(GREY)]
        down = [y for y in range(HEIGHT) if y0 - 10 <= y < y1 + 10 and column[y] != bytes(GREY)]
        got = (across[0], across[-1] + 1, down[0], down[-1] + 1) if across and down else None
        if got != (x0, x1, y0, y1):
            problems.append("%s covers %r, not %r" % (name, got, (x0, x1, y0, y1)))
    return problems


def main():
    work, pitchnudge, panelhost = sys.argv[1], sys.argv[2], sys.argv[4:]
    shutil.rmtree(work, ignore_errors=True)
    one = make_panel(os.path.join(work, "one"), "200", pitchnudge)
    two = make_panel(os.path.join(work, "two"), "200,100", pitchnudge)
    problems = []
    code, out, err = run(panelhost + ["lint", one])
    if code != 0 or not out.endswith("panel.cfg: 0 findings\n"):
        problems.append("lint: exit %d: %s%s" % (code, out, err))
    pictures = []
    for cfg in (one, two):
        code, out, err = run(panelhost + ["panel", "--quiet", cfg])
        picture = os.path.join(os.path.dirname(cfg), "window00.png")
        if code != 0 or not out.endswith(': %s\n' % picture):
            problems.append("panel %s: exit %d: %s%s" % (cfg, code, out, err))
            continue
        pictures.append(read_png(picture))
    if len(pictures) == 2:
        if pictures[0] != pictures[1]:
            problems.append("the window drawn with size_mm=200 differs from the one drawn with size_mm=200,100")
        problems += box_problems(pictures[0][2])
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


main()
