#!/usr/bin/python3
"""in_order.py PATTERNS COMMAND...: runs the command, which must exit 0, and checks that its
output has a line matching each pattern of the PATTERNS file (Python regular expressions, one a
line, # comments), in the file's order: each after the line that matched the one before."""
import re
import subprocess
import sys


def main():
    patterns = []
    for number, line in enumerate(open(sys.argv[1]), 1):
        if line.strip() and not line.startswith("#"):
            patterns.append((number, line.rstrip("\n")))
    run = subprocess.run(sys.argv[2:], capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print("exit %d, expected 0" % run.returncode)
        return 1
    at, failed = 0, 0
    for number, pattern in patterns:
        for i in range(at, len(lines)):
            if re.search(pattern, lines[i]):
                at = i + 1
                break
        else:
            print("%s:%d: no line after line %d of the output matches %s" % (sys.argv[1], number, at, pattern))
            failed += 1
    if failed:
        print("--- output\n" + run.stdout)
    print("%d passed, %d failed" % (len(patterns) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
