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
from checks import Checks  # noqa: E402
from module_records import ELEMENT, ELEMENT_HEADER_SIZE, ICON_SIZE, STATIC_SIZE, Module  # noqa: E402

checks = Checks(sys.argv[1] + ": ")
check = checks.check
module = Module(sys.argv[1])
header = module.header
root_list = header.elements
check(module.words(root_list, 2)[1] == 0, "the root list has no null pointer after the root")

# The element chain: each next-element list holds one element and its null end.
expected = [  # kind, bitmap, x, y, image flags, variable id
    (0, 0x1000, 0, 0, 0x4001, None),
    (4, 0x2003, 39, 16, 0x4003, 0x143),
    (4, 0x2000, 15, 41, 0x4003, 0x140),
    (4, 0x2006, 97, 41, 0x4003, 0x141),
]
element, failure_tables = module.element(module.u32(root_list)), set()
for i, (kind, bitmap, x, y, flags, var) in enumerate(expected):
    got = element.get("kind", "resource", "pos_x", "pos_y", "flags")
    check(got == (kind, bitmap, x, y, flags), f"element {i}: kind, bitmap, position, flags {got}")
    check(element.gauge == header.va, f"element {i}: not the gauge header's")
    check(not any(element.get("prev_x", "prev_y", "pivot_x", "pivot_y", "previous", "special", "reserved")),
          f"element {i}: header fields not zero")
    if var is None:
        check(element.failures == 0, f"element {i}: has a failure table")
        check(not module.zero_words(element.va, ELEMENT_HEADER_SIZE, STATIC_SIZE), f"element {i}: host fields not zero")
    else:
        failure_tables.add(element.failures)
        check(element.var == var, f"element {i}: variable {element.var:#x}, expected {var:#x}")
        check(element.icon_count == 1, f"element {i}: icon count {element.icon_count}")
        check(element.callback != 0, f"element {i}: no callback")
        # The variable's other fields, the icon's zero fields and the host's.
        named = (ELEMENT["var"][0], ELEMENT["callback"][0], ELEMENT["icon_count"][0])
        check(not [o for o in module.zero_words(element.va, ELEMENT_HEADER_SIZE, ICON_SIZE) if o not in named],
              f"element {i}: fields not zero")
    next_list = element.next
    if i + 1 < len(expected):
        check(next_list != 0 and module.u32(next_list, 4) == 0, f"element {i}: the next-element list does not hold one element")
        element = module.element(module.u32(next_list)) if next_list else None
        if not element or not element.va:
            break
    else:
        check(next_list == 0, f"element {i}: has a next-element list")

check(len(failure_tables) == 1, f"the lamps have {len(failure_tables)} failure tables, expected one shared")
for table in failure_tables:
    check(table != 0 and not any(module.words(table, 3)), "the lamps' failure table is not the empty table")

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
        m = module.mouse_entry(list_va, n)
        got = m.get("kind", "x", "y", "width", "height", "cursor", "help", "flags", "event") + (m.function != 0,)
        check(got == want, f"mouse entry {n}: {got}, expected {want}")
        check(m.host == 0, f"mouse entry {n}: host field not zero")

# Both side lamps show one picture, stored twice byte for byte.
bitmaps = module.bitmaps()
left, right = bitmaps.get(0x2000), bitmaps.get(0x2006)
check(left is not None and right is not None, "a side lamp bitmap is missing")
check(left == right, "the side lamp bitmaps 0x2000 and 0x2006 differ")
check(left != bitmaps.get(0x2003), "the side lamps show the centre lamp's picture")

sys.exit(checks.report())
