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
from checks import Checks  # noqa: E402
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

checks = Checks()
check = checks.check


def element_header(module, e, what, kind, bitmap, position, pivot, flags, failure_table):
    got = (e.kind, e.resource, e.get("pos_x", "pos_y"), e.get("pivot_x", "pivot_y"), e.flags)
    check(got == (kind, bitmap, position, pivot, flags), f"{what}: kind, bitmap, position, pivot, flags {got}")
    check(e.get("prev_x", "prev_y", "previous", "special", "reserved") == (0, 0, 0, 0, 0),
          f"{what}: previous position, previous element, special flags or reserved field not 0")
    check(e.gauge == module.header.va, f"{what}: does not name the gauge header")
    check(e.failures == failure_table, f"{what}: does not name the shared failure table")


def needle(module, e, what, points):
    got = e.get("needle_constant_a", "needle_constant_b", "max_turn")
    check(got == (247, 51, 0), f"{what}: needle constants and maximum turn {got}")
    if points is None:
        check(e.get("needle_table", "needle_entries") == (0, 0), f"{what}: has a calibration table")
        return
    check(e.needle_entries == len(points), f"{what}: {e.needle_entries} calibration entries, not {len(points)}")
    for i, (entry, (point, value)) in enumerate(zip(module.calibration(e), points)):
        got = (entry.get("x", "y"), entry.value, entry.degrees)
        check(got == (point, value, 0.0), f"{what}: calibration entry {i} is {got}, not {(point, value, 0.0)}")


def mouse_list(module):
    found = module.mouse_lists()
    check(len(found) == 1, f"{len(found)} candidate mouse rectangle lists")
    for at in found[:1]:
        for i, (kind, box, cursor, has_function) in enumerate(MOUSE):
            m = module.mouse_entry(at, i)
            want_flags = 0x20200000 if kind == 2 else 0
            got = (m.kind, m.get("x", "y", "width", "height"), m.cursor, m.help, m.flags, m.event, m.host)
            check(got == (kind, box, cursor, 0, want_flags, 0, 0), f"mouse rectangle {i}: {got}")
            check(module.is_code(m.function) if has_function else m.function == 0,
                  f"mouse rectangle {i}: function {m.function:#x}")


def main():
    module = Module(sys.argv[1])
    header = module.header
    name = module.text(header.name)
    check(name == b"Altiscope Radar Altimeter", f"gauge name {name!r}")
    check(header.version == 610, f"header version {header.version}")
    check(header.default_width == 57, f"default width {header.default_width} mm")
    root = module.element(module.u32(header.elements))

    failure_table = root.failures
    check(module.words(failure_table, 6) == [1, 1, 0, 0, 0, 0], "failure table is not (1, 1, 0), (0, 0, 0)")

    element_header(module, root, "background", 0, 0x1000, (0, 0), (0, 0), 0x1, failure_table)
    listed = module.words(root.next, len(ELEMENTS) + 1)
    check(listed[-1] == 0, "the background's next-element list does not end after five elements")
    for va, (what, kind, bitmap, position, pivot, flags, var, has_callback, points) in zip(listed, ELEMENTS):
        e = module.element(va)
        element_header(module, e, what, kind, bitmap, position, pivot, flags, failure_table)
        check(e.next == 0, f"{what}: has a next-element list")
        check(e.var == var, f"{what}: variable {e.var:#x}")
        check(module.is_code(e.callback) if has_callback else e.callback == 0, f"{what}: callback {e.callback:#x}")
        if kind == 4:
            check(e.icon_count == 1, f"{what}: {e.icon_count} images")
        else:
            needle(module, e, what, points)
    mouse_list(module)
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
