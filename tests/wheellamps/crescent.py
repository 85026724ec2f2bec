#!/usr/bin/python3
"""crescent.py PREVIEWS-DIR: in the drawn previews, no part of an unlit lamp shows around a lit one.

The unlit lamps are painted on the background and the lit pictures are drawn over them, black
being transparent; an unlit lamp that reaches outside its lit picture's disc shows as a dark
crescent beside it.  The unlit colours are read from the dark panel (every colour inside a lamp's
neighbourhood but black and the near-black lines); in each lit picture, no pixel within that
neighbourhood of a lit lamp may have one of them.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_file import read_png  # noqa: E402

# The lit lamps' icons (x, y, width, height) and a margin beyond them to look at.
LAMPS = {"centre": (39, 16, 47, 37), "left": (15, 41, 16, 16), "right": (97, 41, 16, 16)}
MARGIN = 4
# Which previews light which lamps.
LIT = {"wheellamps-centre.png": ["centre"], "wheellamps-left.png": ["left"],
       "wheellamps-right.png": ["right"], "wheellamps-all.png": ["centre", "left", "right"]}
NOT_LAMP = {b"\0\0\0", b"\6\6\6"}


def around(lamp):
    x, y, w, h = LAMPS[lamp]
    return [(px, py) for py in range(y - MARGIN, y + h + MARGIN) for px in range(x - MARGIN, x + w + MARGIN)]


def pixel(rows, x, y):
    return bytes(rows[y][3 * x:3 * x + 3])


def main():
    folder = sys.argv[1]
    _, _, dark = read_png(os.path.join(folder, "wheellamps-dark.png"))
    failed = 0
    for name, lamps in LIT.items():
        _, _, lit = read_png(os.path.join(folder, name))
        for lamp in lamps:
            unlit = {pixel(dark, x, y) for x, y in around(lamp)} - NOT_LAMP
            showing = [(x, y) for x, y in around(lamp) if pixel(lit, x, y) in unlit]
            if showing:
                failed += 1
                print("%s: %d pixels of the unlit %s lamp show around the lit one, e.g. %s: %s"
                      % (name, len(showing), lamp, showing[:4], pixel(lit, *showing[0]).hex()))
    print("%d lit lamps checked, %d with unlit pixels showing" % (sum(map(len, LIT.values())), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
