#!/usr/bin/python3
"""reproducible.py LLD-LINK SHORT-STUB WORK RSP:MODULE ...: links each module twice, a clock
second apart, from the response file the build linked it with, and compares: both links give
the same bytes, and the same bytes as the module the build made.  A time stamp, a path or
anything else of the moment that reached a module file would show as a difference.
"""
import filecmp
import os
import subprocess
import sys
import time


def link(lld, stub, rsp, work, name):
    os.makedirs(work, exist_ok=True)
    linked, out = os.path.join(work, "linked", name), os.path.join(work, name)
    os.makedirs(os.path.dirname(linked), exist_ok=True)
    subprocess.run([lld, "@" + rsp, "/implib:" + os.path.join(work, "module.lib"), "/out:" + linked], check=True)
    subprocess.run([sys.executable, stub, linked, out], check=True)
    return out


def main():
    lld, stub, work, pairs = sys.argv[1], sys.argv[2], sys.argv[3], [p.split(":", 1) for p in sys.argv[4:]]
    rounds = []
    for n in (1, 2):
        if n == 2:
            time.sleep(1.1)  # the second link lies in another second of the clock
        rounds.append([link(lld, stub, rsp, os.path.join(work, "link%d" % n), os.path.basename(module))
                       for rsp, module in pairs])
    failed = 0
    for (_, module), first, second in zip(pairs, *rounds):
        for a, b in ((first, second), (first, module)):
            if not filecmp.cmp(a, b, shallow=False):
                failed += 1
                print("%s and %s differ" % (a, b))
    print("%d modules linked twice, %d differences" % (len(pairs), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
