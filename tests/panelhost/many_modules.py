#!/usr/bin/python3
"""many_modules.py WORK MODULE PANELHOST...: a panel whose folder holds many module files, as a
simulator's Gauges folder does, and a panel.cfg that places a few hundred of them (copies of
MODULE; the rest are empty files named *.gau, which no one reads). `lint` and `panel` must find
every module and finish within their limits: each folder is listed once, not once for each
module, so the folder's size counts once."""
import os
import shutil
import subprocess
import sys
import time

FILES, PLACED = 60000, 300
# Seconds. Under the emulator, on a machine loaded five times over, lint took 5 s and panel 11 s;
# listing the folder again for each module, 112 s and 221 s. Where Wine runs natively, far less.
LIMITS = {"lint": 40, "panel": 90}


def lay_out(work, module):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for i in range(FILES):
        path = os.path.join(work, "m%05d.gau" % i)
        if i < PLACED:
            shutil.copyfile(module, path)
        else:
            open(path, "wb").close()
    # A grey background of the window's shape, from netpbm.
    grey = b"P6\n64 48\n255\n" + b"\x80" * (64 * 48 * 3)
    with open(os.path.join(work, "panel.bmp"), "wb") as f:
        f.write(subprocess.run(["ppmtobmp"], input=grey, capture_output=True, check=True, timeout=60).stdout)
    lines = ["[Window Titles]", "window00=Main", "", "[Window00]", "file=panel.bmp", "size_mm=640,480"]
    lines += ["gauge%02d=m%05d, %d, 0, 1" % (i, i, 2 * i) for i in range(PLACED)]  # side by side, 1 unit wide
    with open(os.path.join(work, "panel.cfg"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(work, "one.scn"), "w") as f:
        f.write("update\n")


def main():
    work, module, panelhost = sys.argv[1], sys.argv[2], sys.argv[3:]
    lay_out(work, module)
    cfg = os.path.join(work, "panel.cfg")
    runs = {"lint": (["lint", cfg], "panel.cfg: 0 findings"),
            "panel": (["panel", "--quiet", cfg, os.path.join(work, "one.scn")], "1 steps, every expectation held")}
    failed = 0
    for name, (args, promise) in runs.items():
        start = time.time()
        r = subprocess.run(panelhost + args, capture_output=True, text=True, timeout=600)
        took = time.time() - start
        ok = r.returncode == 0 and promise in r.stdout and took <= LIMITS[name]
        print("%s %s: %d modules placed from a folder of %d files in %.1f s (limit %d s), exit %d" % (
            "ok" if ok else "FAILED", name, PLACED, FILES, took, LIMITS[name], r.returncode))
        if not ok:
            print(r.stdout[-2000:] + r.stderr[-2000:])
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
