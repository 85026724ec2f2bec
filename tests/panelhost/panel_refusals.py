#!/usr/bin/python3
"""panel_refusals.py WORK --show SHOW-COMMAND... -- PANELHOST...: panels that panelhost refuses, each
refused by `panel` and `show` with one and the same line, whose finding `lint` lists as its one
error (or, for a panel.cfg it cannot read, says on the same line). SHOW-COMMAND runs panelhost in
the windows' prefix, as a window would.

First a background named outside the panel's folder, each way a name can lead there, beside a good
.bmp that the name reaches; then what show once said in words of its own: a module that cannot be
found (where show named its private copies' folder) and a panel.cfg that is not there."""
import os
import shutil
import subprocess
import sys

OUTSIDE = ("file= names %s, which leads out of the panel's folder: keep the window's background in that folder or "
           "one below it")
WINDOW = "[Window Titles]\nwindow00=Main\n\n[Window00]\nfile=%s\nsize_mm=320,160\n"


def quoted(name):
    """A name as a finding quotes it: cut after 48 bytes."""
    return '"%s"' % name if len(name) <= 48 else '"%s"...' % name[:48]


def cases(work, cfg):
    """(what, panel.cfg's text or None for no file, the line that refuses it without "panelhost: ")."""
    outside = os.path.join(work, "outside.bmp")
    # Up and back down with either separator, from below, and absolute by path or drive.
    for name in ["../outside.bmp", "..\\outside.bmp", "sub/../../outside.bmp", "sub\\..\\..\\outside.bmp", outside,
                 "Z:" + outside.replace("/", "\\")]:
        yield "file=" + name, WINDOW % name, "%s:5: error: %s" % (cfg, OUTSIDE % quoted(name))
    yield ("a module nowhere", WINDOW % "inside.bmp" + "gauge00=nosuch, 1, 1\n",
           "%s:7: error: gauge00 (nosuch): the module cannot be found: looked for %s, %s" % (
               cfg, os.path.join(os.path.dirname(cfg), "nosuch.gau"), os.path.join(work, "gauges", "nosuch.gau")))
    yield "no panel.cfg", None, "cannot read the panel file %s: there is no such file" % cfg


def run(command, args):
    r = subprocess.run(command + args, capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout.splitlines(), r.stderr.splitlines()


def check(cfg, scn, line, panelhost, show):
    problems = []
    gauges = ["--gauges", os.path.join(os.path.dirname(os.path.dirname(cfg)), "gauges")]
    for what, command, args in (("panel", panelhost, ["panel"] + gauges + [cfg, scn]),
                                ("show", show, ["show"] + gauges + [cfg])):
        code, _, err = run(command, args)
        if code != 2 or err != ["panelhost: " + line]:
            problems.append("%s: exit %d, %r" % (what, code, err))
    code, out, err = run(panelhost, ["lint"] + gauges + [cfg])
    listed = line in out and "%s: 1 finding" % cfg in out and not err
    if code != 2 or not (listed or err == ["panelhost: " + line]):
        problems.append("lint: exit %d, %r" % (code, out + err))
    return problems


def main():
    args = sys.argv[1:]
    work, split = args[0], args.index("--")
    show, panelhost = args[args.index("--show") + 1:split], args[split + 1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "p", "sub"))
    os.makedirs(os.path.join(work, "gauges"))
    grey = b"P6\n32 16\n255\n" + b"\x80" * (32 * 16 * 3)
    bmp = subprocess.run(["ppmtobmp"], input=grey, capture_output=True, check=True, timeout=60).stdout
    for path in ("outside.bmp", "p/inside.bmp"):
        with open(os.path.join(work, path), "wb") as f:
            f.write(bmp)
    cfg, scn = os.path.join(work, "p", "panel.cfg"), os.path.join(work, "p", "draw.scn")
    with open(scn, "w") as f:
        f.write("update\n")
    failed = 0
    for what, text, line in cases(work, cfg):
        if text is None:
            os.remove(cfg)
        else:
            with open(cfg, "w") as f:
                f.write(text)
        problems = check(cfg, scn, line, panelhost, show)
        print("%s %s%s" % ("FAILED" if problems else "ok", what, "".join("\n  " + p for p in problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
