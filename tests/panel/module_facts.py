#!/usr/bin/python3
"""module_facts.py TABLE DIST PANELHOST...: each gauge of TABLE (file, gauge name, default width, WxH)
is what `PANELHOST describe DIST/file` reads from the built module: the name and the default width
in its gauge header, and the size of its background, element 0's bitmap.  The panel tests give
the gauges these facts through a fake environment, so they must not drift from the modules."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
import table  # noqa: E402


def facts(text):
    name = re.search(r'^  name\s+"(.*)"$', text, re.M)
    width = re.search(r"^  default width\s+(\d+) mm$", text, re.M)
    background = re.search(r"^element 0: .*\n(?:  .*\n)*?  bitmap resource\s+\S+ \(\d+\): (\d+x\d+),", text, re.M)
    return tuple(m.group(1) if m else None for m in (name, width, background))


def main():
    table_path, dist, host = sys.argv[1], sys.argv[2], sys.argv[3:]
    passed = failed = 0
    for row in table.read(table_path)[1]:
        file, name, width, size = (row[c] for c in ("file", "name", "width", "background"))
        run = subprocess.run(host + ["describe", f"{dist}/{file}"], capture_output=True, text=True)
        got = facts(run.stdout) if run.returncode == 0 else None
        if got == (name, width, size):
            passed += 1
            continue
        failed += 1
        if got is None:
            print(f"{file}: describe failed: {run.stderr.strip()}")
        else:
            print(f"{row.where()}: {file}: the table says {(name, width, size)}, the module {got}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
