#!/usr/bin/python3
"""plant_fault.py FAULT IN OUT: writes to OUT a copy of altiscope's source (IN) with a fault planted
for the example flight's rules to catch, one fault of the table by its name. The text a fault
replaces must be there exactly once, or the fault would silently not be planted.
"""
import sys

FAULTS = {
    # The alert no longer disarms once it fired: it fires at every update at or below the
    # decision height.
    "fires-every-update": ("        show(red_lamp);\n        armed = 0;\n", "        show(red_lamp);\n"),
    # The alert waits for 30 ft below the decision height.
    "fires-late": ("<= double(decision_height_ft); }", "<= double(decision_height_ft) - 30; }"),
    # The alert fires but leaves the red lamp as it was, dark after OFF.
    "red-lamp-dark": ("        hide(green_lamp);\n        show(red_lamp);\n", "        hide(green_lamp);\n"),
}


def main():
    fault, source, out = sys.argv[1:]
    old, new = FAULTS[fault]
    text = open(source, encoding="utf-8").read()
    if text.count(old) != 1:
        sys.exit("%s: the text fault %s replaces is not there exactly once; update plant_fault.py" % (source, fault))
    with open(out, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


if __name__ == "__main__":
    main()
