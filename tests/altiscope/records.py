#!/usr/bin/python3
"""Reads altiscope.gau's records as the host finds them (pefile, by byte offset) and checks every
field the gauge sets: the header, the six elements, the failure table, both calibration tables
point by point (against knob.table and height.table, typed from the gauge's description, not
taken from its sources), and the mouse rectangle list.

usage: records.py altiscope.gau     (exit 1 and one line per difference)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import table  # noqa: E402
from module_records import Module  # noqa: E402


def calibration(name, value):
    """((x, y), value) of each row of the table `name` beside this file."""
    return [((int(r["x"]), int(r["y"])), float(r[value])) for r in table.read(os.path.join(HERE, name))[1]]


HEIGHT_TABLE = calibration("height.table", "meters")
BUG_TABLE = calibration("knob.table", "feet")

# kind, bitmap, position, pivot, flags, variable, has callback, calibration (None: no table)
ELEMENTS = [
    ("height needle", 1, 0x2000, (151, 151), (24, 24), 0x3, 0x49, True, HEIGHT_TABLE),
    ("ground needle", 1, 0x2003, (151, 151), (24, 24), 0x3, 2, True, None),
    ("DH bug", 1, 0x2006, (151, 151), (0, 8), 0x3, 0, True, BUG_TABLE),
    ("green lamp", 4, 0x2012, (215, 130), (0, 0), 0x6, 0, False, None),
    ("red lamp", 4, 0x2009, (215, 130), (0, 0), 0x6, 0, False, None),
]
# kind, box, cursor, has function
MOUSE = [
    (1, (0, 0, 0, 0), -1, False),
    (2, (0, 210, 33, 45), 2, True),
    (2, (30, 210, 33, 45), 1, True),
    (2, (30, 10, 26, 15), 1, True),
    (2, (43, 258, 26, 15), 2, True),
    (3, (0, 0, 0, 0), -1, False),
    (0, (0, 0, 0, 0), -1, False),
]

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main():
    module = Module(sys.argv[1])
    u32, i32, f64, image = module.u32, module.i32, module.f64, module.image
    is_code = module.is_code

    header = module.header
    name = image[u32(header, 4) - module.base:].split(b"\0")[0]
    check(name == b"Altiscope Radar Altimeter", f"gauge name {name!r}")
    check(u32(header) == 610, f"header version {u32(header)}")
    check(u32(header, 44) == 57, f"default width {u32(header, 44)} mm")
    root = u32(u32(header, 8))

    failure_table = u32(root, 44)
    check([u32(failure_table, 4 * i) for i in range(6)] == [1, 1, 0, 0, 0, 0],
          "failure table is not (1, 1, 0), (0, 0, 0)")

    def element_header(e, what, kind, bitmap, position, pivot, flags):
        got = (u32(e), u32(e, 4), (i32(e, 8), i32(e, 12)), (i32(e, 24), i32(e, 28)), u32(e, 48))
        check(got == (kind, bitmap, position, pivot, flags),
              f"{what}: kind, bitmap, position, pivot, flags {got}")
        check((i32(e, 16), i32(e, 20), u32(e, 36), u32(e, 52), u32(e, 56)) == (0, 0, 0, 0, 0),
              f"{what}: previous position, previous element, special flags or reserved field not 0")
        check(u32(e, 32) == header, f"{what}: does not name the gauge header")
        check(u32(e, 44) == failure_table, f"{what}: does not name the shared failure table")

    element_header(root, "background", 0, 0x1000, (0, 0), (0, 0), 0x1)
    children = u32(root, 40)
    listed = [u32(children, 4 * i) for i in range(len(ELEMENTS) + 1)]
    check(listed[-1] == 0, "the background's next-element list does not end after five elements")
    for e, (what, kind, bitmap, position, pivot, flags, var, has_callback, points) in zip(listed, ELEMENTS):
        element_header(e, what, kind, bitmap, position, pivot, flags)
        check(u32(e, 40) == 0, f"{what}: has a next-element list")
        check(u32(e, 60) == var, f"{what}: variable {u32(e, 60):#x}")
        check(is_code(u32(e, 88)) if has_callback else u32(e, 88) == 0, f"{what}: callback {u32(e, 88):#x}")
        if kind == 4:
            check(u32(e, 112) == 1, f"{what}: {u32(e, 112)} images")
            continue
        check((u32(e, 104), u32(e, 108), i32(e, 120)) == (247, 51, 0),
              f"{what}: needle constants and maximum turn {(u32(e, 104), u32(e, 108), i32(e, 120))}")
        entries, count = u32(e, 112), u32(e, 116)
        if points is None:
            check((entries, count) == (0, 0), f"{what}: has a calibration table")
            continue
        check(count == len(points), f"{what}: {count} calibration entries, not {len(points)}")
        for i, (point, value) in enumerate(points[:count]):
            at = entries + 24 * i
            got = ((i32(at), i32(at, 4)), f64(at, 8), f64(at, 16))
            check(got == (point, value, 0.0), f"{what}: calibration entry {i} is {got}, not {(point, value, 0.0)}")

    found = module.mouse_lists()
    check(len(found) == 1, f"{len(found)} candidate mouse rectangle lists")
    for at in found[:1]:
        for i, (kind, box, cursor, has_function) in enumerate(MOUSE):
            e = at + 44 * i
            f = (u32(e), i32(e, 4), i32(e, 8), i32(e, 12), i32(e, 16), i32(e, 20), *(u32(e, o) for o in range(24, 44, 4)))
            want_flags = 0x20200000 if kind == 2 else 0
            check((f[0], f[1:5], f[5], f[6], f[7], f[8], f[10]) == (kind, box, cursor, 0, want_flags, 0, 0),
                  f"mouse rectangle {i}: {f}")
            check(is_code(f[9]) if has_function else f[9] == 0, f"mouse rectangle {i}: function {f[9]:#x}")

    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
