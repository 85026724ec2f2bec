#!/usr/bin/python3
"""Checks what modeplate.GAU shows and how the host finds it, read from the built file with
pefile: the fourteen strips pixel by pixel, and the gauge's name, width and module routines.

usage: check_file.py MODULE
Prints one line per failed check and exits 1 if any failed.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
from checks import Checks  # noqa: E402
from module_records import Module  # noqa: E402

FIRST_IMAGE, IMAGES = 2000, 14
WIDTH, HEIGHT = 96, 10
BLACK, BLUE, RED = (0, 0, 0), (0, 128, 255), (255, 0, 0)
# Images 8 to 13 are the red twins of these blue ones.
RED_OF_BLUE = {8: 0, 9: 3, 10: 4, 11: 5, 12: 6, 13: 7}


def pixels(dib):
    """Rows top first of (r, g, b), from a 24-bit uncompressed DIB."""
    size, w, h, _planes, bits, compression = struct.unpack_from("<IiiHHI", dib)
    if (size, w, abs(h), bits, compression) != (40, WIDTH, HEIGHT, 24, 0):
        raise ValueError(f"header {size}, {w}x{h}, {bits} bits, compression {compression}")
    stride = (w * 3 + 3) & ~3
    rows = []
    for y in range(abs(h)):
        at = 40 + y * stride
        rows.append([tuple(dib[at + 3 * x:at + 3 * x + 3][::-1]) for x in range(w)])
    return rows[::-1] if h > 0 else rows


def main():
    path = sys.argv[1]
    module = Module(path)
    checks = Checks(path + ": ")
    check = checks.check

    found = module.bitmaps()
    masks = {}
    for k in range(IMAGES):
        ident = FIRST_IMAGE + 3 * k
        if not check(ident in found, f"image {k} (bitmap {ident}) missing"):
            continue
        try:
            rows = pixels(found[ident])
        except ValueError as e:
            check(False, f"image {k}: {e}")
            continue
        colour = BLUE if k < 8 else RED
        what = f"image {k} (bitmap {ident})"
        used = {p for row in rows for p in row}
        check(used == {BLACK, colour}, f"{what}: colours {sorted(used)}, expected black and {colour}")
        lit = {(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p != BLACK}
        masks[k] = lit
        if not lit:
            continue
        xs = sorted({x for x, _ in lit})
        ys = sorted({y for _, y in lit})
        check((ys[0], ys[-1]) == (1, 8), f"{what}: text on rows {ys[0]} to {ys[-1]}, not 1 to 8")
        check(0 not in xs and WIDTH - 1 not in xs, f"{what}: columns 0 and {WIDTH - 1} are not black")
        word = [x for x in xs if x <= 70]
        label = [x for x in xs if x > 70]
        check(word and (word[0], word[-1]) == (1, 64),
              f"{what}: AUTOBRAKE on columns {word[:1]} to {word[-1:]}, not 1 to 64")
        check(not [x for x in xs if 65 <= x <= 70], f"{what}: columns 65 to 70 are not black")
        check(label and 71 <= label[0] <= 74 and label[-1] <= 94,
              f"{what}: label on columns {label[:1]} to {label[-1:]}, expected to start at 71 to 74 and end by 94")

    if len(masks) == IMAGES:
        words = {frozenset((x, y) for x, y in m if x <= 70) for m in masks.values()}
        check(len(words) == 1, "AUTOBRAKE is not the same in every image")
        labels = [frozenset((x, y) for x, y in masks[k] if x > 70) for k in range(8)]
        check(len(set(labels)) == 8, "two settings share a label")
        for red, blue in RED_OF_BLUE.items():
            check(masks[red] == masks[blue], f"image {red} is not image {blue} in red")
    check(set(found) == {FIRST_IMAGE + 3 * k for k in range(IMAGES)},
          f"bitmaps {sorted(found)} besides the fourteen images")

    # The records the host reads first: Linkage and the gauge header.
    linkage, header = module.linkage, module.header
    check(linkage.id == 0x13 and linkage.get("reserved_1", "reserved_2", "reserved_3", "end") == (0, 0, 0, 0),
          "Linkage id or zero fields wrong")
    init, deinit = linkage.module_init, linkage.module_deinit
    check(init == deinit, f"Linkage names two module routines ({init:#x}, {deinit:#x}), not one")
    code = module.image[init - module.base:init - module.base + 1]
    check(code == b"\xc3", f"the module routine is not an empty one (first byte {code.hex()})")
    check(header.version == 610, f"gauge header version {header.version}")
    gauge_name = module.text(header.name)
    check(gauge_name == b"Decelpanel", f"gauge name {gauge_name!r}, not 'Decelpanel'")
    check(header.default_width == 80, f"default width {header.default_width} mm, not 80")
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
