#!/usr/bin/python3
"""unchanged.py SOURCE BUILD DIST WINEPREFIX FILE...: runs `make` again in SOURCE on a tree that
is built (BUILD, DIST), as a user would, and fails if it ran any step, printed anything, or
touched any file of DIST or any file the build wrote into BUILD.

It runs `make` itself, not `cmake --build`: the build tool alone does not configure again, and so
could not show a configure step that rewrites a file the build reads. The FILEs, what the build
puts into DIST, must be there first, since an empty or half-built tree changes nothing either.
Left out of BUILD: CMake's and CTest's own records (rewritten by every configure and test run) and
the Wine prefix, which Wine keeps up to date itself."""
import hashlib
import os
import re
import subprocess
import sys

RECORDS = {"CMakeFiles", "Testing", "Makefile"}
STEP = re.compile(r"^\[ *\d+%\] ")


def walk(root, skip):
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in RECORDS and not os.path.join(folder, d).startswith(skip)]
        for name in names:
            path = os.path.join(folder, name)
            if name not in RECORDS and not path.startswith(skip):
                yield path


def snapshot(build, dist, wineprefix):
    """Each file's time, to the nanosecond, and for DIST its content as well."""
    files = {path: (os.lstat(path).st_mtime_ns, None) for path in walk(build, wineprefix)}
    for path in walk(dist, wineprefix):
        with open(path, "rb") as f:
            files[path] = (os.lstat(path).st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
    return files


def changes(before, after):
    for path in sorted(before.keys() | after.keys()):
        if path not in after:
            yield "removed: " + path
        elif path not in before:
            yield "written: " + path
        elif before[path][1] != after[path][1]:
            yield "rewritten with other content: " + path
        elif before[path][0] != after[path][0]:
            yield "rewritten: " + path


def main():
    source, build, dist, wineprefix, expected = *sys.argv[1:5], sys.argv[5:]
    missing = [path for path in expected if not os.path.isfile(path)]
    if missing or not expected:
        print("the tree is not built; missing: %s" % (", ".join(missing) or "the list of what the build makes"))
        return 1
    # The make that runs the tests may have handed its own flags down (a jobserver, -j, -n):
    # this make starts afresh, as from a shell.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    before = snapshot(build, dist, wineprefix)
    r = subprocess.run(["make", "BUILD=" + build, "DIST=" + dist], cwd=source, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = list(changes(before, snapshot(build, dist, wineprefix)))
    lines = r.stdout.splitlines()
    steps = [line for line in lines if STEP.match(line)]
    if r.returncode:
        found.insert(0, "make failed with exit code %d" % r.returncode)
    if steps:
        found.insert(0, "make ran %d steps" % len(steps))
    if lines:
        found.append("make printed:\n" + r.stdout.rstrip("\n"))
    for line in found:
        print(line)
    if found:
        return 1
    print("make on the built tree: no step, no output, %d files unchanged" % len(before))
    return 0


if __name__ == "__main__":
    sys.exit(main())
