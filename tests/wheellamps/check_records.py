#!/usr/bin/python3
"""Reads the built wheellamps module's records the way the host does, by byte offsets from the
exported Linkage, and checks what a scenario cannot see: the element chain, the shared empty
failure table, the mouse list's cursors and help ids, and that both side lamps are the same
bitmap.

usage: check_records.py wheellamps.gau
Prints one line per failed check and exits 1 if any failed.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
from module_records import Module  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


module = Module(sys.argv[1])
u32, i32 = module.u32, module.i32


def zeros(va, offsets):
    return [o for o in offsets if u32(va, o)]


header = module.header
root_list = u32(header, 8)
check(u32(root_list, 4) == 0, "the root list has no null pointer after the root")

# The element chain: each next-element list holds one element and its null end.
expected = [  # kind, bitmap, x, y, image flags, variable id
    (0, 0x1000, 0, 0, 0x4001, None),
    (4, 0x2003, 39, 16, 0x4003, 0x143),
    (4, 0x2000, 15, 41, 0x4003, 0x140),
    (4, 0x2006, 97, 41, 0x4003, 0x141),
]
element, failure_tables = u32(root_list), set()
for i, (kind, bitmap, x, y, flags, var) in enumerate(expected):
    got = (u32(element), u32(element, 4), i32(element, 8), i32(element, 12), u32(element, 48))
    check(got == (kind, bitmap, x, y, flags), f"element {i}: kind, bitmap, position, flags {got}")
    check(u32(element, 32) == header, f"element {i}: not the gauge header's")
    # Previous position, pivot, previous element, special flags, reserved field.
    check(not zeros(element, (16, 20, 24, 28, 36, 52, 56)), f"element {i}: header fields not zero")
    if var is None:
        check(u32(element, 44) == 0, f"element {i}: has a failure table")
        check(not zeros(element, range(60, 80, 4)), f"element {i}: host fields not zero")
    else:
        failure_tables.add(u32(element, 44))
        check(u32(element, 60) == var, f"element {i}: variable {u32(element, 60):#x}, expected {var:#x}")
        check(u32(element, 112) == 1, f"element {i}: icon count {u32(element, 112)}")
        check(u32(element, 88) != 0, f"element {i}: no callback")
        # The variable's other fields, the icon's zero fields and the host's.
        check(not zeros(element, [o for o in range(64, 132, 4) if o not in (88, 112)]),
              f"element {i}: fields not zero")
    next_list = u32(element, 40)
    if i + 1 < len(expected):
        check(next_list != 0 and u32(next_list, 4) == 0, f"element {i}: the next-element list does not hold one element")
        element = u32(next_list) if next_list else 0
        if not element:
            break
    else:
        check(next_list == 0, f"element {i}: has a next-element list")

check(len(failure_tables) == 1, f"the lamps have {len(failure_tables)} failure tables, expected one shared")
for table in failure_tables:
    check(table != 0 and not zeros(table, (0, 4, 8)), "the lamps' failure table is not the empty table")

# The mouse list, as the host reads it: kind, box, cursor, help id, flags, event, function?
mouse = [
    (1, 0, 0, 0, 0, -1, 0, 0, 0, False),
    (2, 12, 12, 19, 19, 2, 0, 0x20000000, 0, True),
    (2, 95, 12, 19, 19, 1, 0, 0x20000000, 0, True),
    (3, 0, 0, 0, 0, -1, 0, 0, 0, False),
    (0, 0, 0, 0, 0, -1, 0, 0, 0, False),
]
found = module.mouse_lists()
check(len(found) == 1, f"{len(found)} mouse rectangle lists in writable data, expected 1")
for list_va in found[:1]:
    for n, want in enumerate(mouse):
        e = list_va + 44 * n
        got = (u32(e), i32(e, 4), i32(e, 8), i32(e, 12), i32(e, 16), i32(e, 20), u32(e, 24), u32(e, 28),
               u32(e, 32), u32(e, 36) != 0)
        check(got == want, f"mouse entry {n}: {got}, expected {want}")
        check(u32(e, 40) == 0, f"mouse entry {n}: host field not zero")

# Both side lamps show one picture, stored twice byte for byte.
bitmaps = module.bitmaps()
left, right = bitmaps.get(0x2000), bitmaps.get(0x2006)
check(left is not None and right is not None, "a side lamp bitmap is missing")
check(left == right, "the side lamp bitmaps 0x2000 and 0x2006 differ")
check(left != bitmaps.get(0x2003), "the side lamps show the centre lamp's picture")

for f in failures:
    print(f"{sys.argv[1]}: {f}")
sys.exit(1 if failures else 0)
