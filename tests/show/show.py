#!/usr/bin/python3
"""show.py CASE WORK --dist DIR --companions DIR [--fixtures DIR] [--user-prefix DIR] [--launcher FILE] PANELHOST...:
`panelhost show` in a real window, on an X server of its own (Xvfb, started here and ended here, so
that no other test needs a display); the README's picture of the window is tools/live_window.py's.

PANELHOST... is the command that runs panelhost (tools/wine-run PREFIX panelhost.exe); WORK a
folder of the case's own; --dist the built files; --companions the folder of the stand-in
companion modules (decelunit's); --fixtures the test build's fixture modules; --user-prefix the
Wine prefix a user's window runs in (the build's), where the case `user_window` opens one;
--launcher bin/panelhost, which the case `user_display` runs as a user does.
The window is read the way a user sees it: a screenshot of the X screen (xwd, read through netpbm), its
title (xdotool), the mouse and keys sent through the X server (xdotool), and panelhost's log on
standard output. What the window shows is compared with the `png` that `panelhost run` writes for
the same state, pixel for pixel: both draw with the same renderer and show scale is a whole
number, so no filter stands between them. Every wait polls for its condition with a generous
limit, since Wine under the emulator is slow and its timing noisy."""
import argparse
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_file import read_png  # noqa: E402
from live_window import (ALTITUDE, PANEL_SETUP, PANEL_UP_BUTTON, TRIM_UP, cursor, display, example_panel,  # noqa: E402
                         failure, opened, screenshot, wait_for, window)


def reference(panelhost, work, name, target, steps, command="run", options=(), scale=None):
    """The `png` of the state that `steps` leave (at the window's scale, in the step): its path."""
    scn = os.path.join(work, name + ".scn")
    with open(scn, "w") as f:
        f.write("\n".join(steps) + "\npng %s.png %s\n" % (name, scale or SCALE))
    r = subprocess.run(panelhost + [command, "--quiet", "--out", work] + list(options) + [target, scn],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise failure("the reference %s: exit %d\n%s%s" % (name, r.returncode, r.stdout, r.stderr))
    return os.path.join(work, name + ".png")


SCALE = 2
UP_BUTTON = (16, 30)  # pitchnudge's up button, in its picture
TRIM_STRIP, DOWN_BUTTON = (16, 42), (16, 55)  # the strip between the buttons, the down button
REPEAT_DELAY, REPEAT_INTERVAL = 0.4, 0.125  # s: a held button's first repeat after the press, and the next


def case_pitchnudge(screen, panelhost, work, given):
    gauge = os.path.join(given.dist, "pitchnudge.GAU")
    idle = reference(panelhost, work, "idle", gauge, ["update"])
    pressed = reference(panelhost, work, "pressed", gauge, ["press %d %d" % UP_BUTTON, "update"])
    w = window(screen, panelhost, ["--scale", str(SCALE), gauge])
    try:
        w.shows("the idle trim panel", idle)
        # The cursor takes each rectangle's kind, read back from the X server: off the rectangles
        # the plain arrow, then three shapes of their own, the arrows pointing (hot spot) the way
        # their buttons move the trim.
        w.point(2, 2)
        wait_for("the title to name no rectangle", lambda: "rectangle" not in w.title())
        seen = [wait_for("a cursor image", lambda: cursor(screen.name))]
        for name, at in (("up arrow", UP_BUTTON), ("hand", TRIM_STRIP), ("down arrow", DOWN_BUTTON)):
            w.point(*at)
            wait_for("the title to name the " + name, lambda: ", %s, " % name in w.title())
            seen.append(wait_for("the cursor to become the " + name, lambda: (c := cursor(screen.name)) not in seen and c))
        (up_h, up_y), (down_h, down_y) = [(c[1], c[3]) for c in (seen[1], seen[3])]
        if not (up_y < up_h // 2 < down_y):
            raise failure("the up arrow's hot spot is at y %d of %d, the down arrow's at %d of %d: not their tips"
                          % (up_y, up_h, down_y, down_h))
        w.point(*UP_BUTTON)
        wait_for("the title to name the up button and its parent's help id",
                 lambda: "pitchnudge rectangle 3, up arrow, help id 0xA124 (its parent's), repeats while held"
                 in w.title())
        screen.x("xdotool", "mousedown", "1")
        w.wait_line("the trim up key event", TRIM_UP)
        w.shows("the up button pressed", pressed)
        # Held, it repeats: 0.4 s, then 8 a second. Under the emulator frames come late, so only
        # a few repeats are asked for.
        wait_for("the held button to repeat", lambda: w.count(TRIM_UP) >= 4)
        screen.x("xdotool", "mouseup", "1")
        w.shows("the up button raised again", idle)
        released = w.count(TRIM_UP)
        time.sleep(1.5)
        if w.count(TRIM_UP) != released:
            raise failure("the button went on repeating after its release")
        # A quick click is one event: pressed and released by one xdotool command 0.15 s apart,
        # where the first repeat is due 0.4 s after the press. The window logs how long it saw the
        # button held; should a loaded machine stretch that past 0.4 s, the repeats due by then may
        # come, and no more.
        since = w.mark()
        screen.x("xdotool", "mousedown", "1", "sleep", "0.15", "mouseup", "1")
        held = float(w.wait_line("the quick click's release", r"^release after ([\d.]+) s$", since).group(1))
        time.sleep(8 * REPEAT_INTERVAL)  # a repeat that the release failed to stop comes in these
        w.shows("the up button raised after the quick click", idle)
        due = 0 if held < REPEAT_DELAY else 1 + int((held + 0.001 - REPEAT_DELAY) / REPEAT_INTERVAL)
        if not 1 <= w.count(TRIM_UP, since) <= 1 + due:
            raise failure("a click the window saw held %.3f s made %d trim up events, where the press's own and "
                          "%d repeats at most were due" % (held, w.count(TRIM_UP, since), due))
        w.point(2, 2)
        wait_for("the title to name no rectangle", lambda: "rectangle" not in w.title())
    finally:
        w.close()
    # The rate asked for, kept on average, and the window closed after the seconds asked for. A
    # loaded machine may stall the window past a few updates, which it then skips and counts: the
    # updates made and skipped are the rate's, and never more are made.
    rate, seconds = 5, 4
    w = window(screen, panelhost, ["--rate", str(rate), "--seconds", str(seconds), gauge])
    try:
        closed = w.wait_line("the window to close by itself", r"^closed: (\d+) updates in ([\d.]+) s, .*, (\d+) skipped "
                             r"while behind$", ending=True)
        updates, took, skipped = int(closed.group(1)), float(closed.group(2)), int(closed.group(3))
        if not (seconds <= took < 2 * seconds and abs(updates + skipped - rate * took) <= 1.5 and
                updates <= rate * took + 1):
            raise failure("%s: not %d updates a second for %d s" % (closed.group(0), rate, seconds))
        if w.process.wait(30) != 0:
            raise failure("the window closed by --seconds exits %d, not 0" % w.process.returncode)
    finally:
        w.close()


def case_panel(screen, panelhost, work, given):
    cfg, folders = example_panel(given)
    setup = os.path.join(work, "setup.scn")
    with open(setup, "w") as f:
        f.write("\n".join(PANEL_SETUP) + "\n")
    # Needles that move toward their value come to rest within these updates.
    settled = reference(panelhost, work, "settled", cfg, PANEL_SETUP + ["update"] * 60, "panel", folders, 1)
    step = 30.48  # PgUp and PgDn: ten steps of 10 ft
    climbed = reference(panelhost, work, "climbed", cfg, PANEL_SETUP + ["set 0x49 %r" % (ALTITUDE + step)] +
                        ["update"] * 60, "panel", folders, 1)
    w = window(screen, panelhost, folders + [cfg, setup])
    try:
        w.shows("the example panel after the set-up", settled)
        w.keys("v", "4", "9", "Return")
        altitude = ALTITUDE
        for key, sign, feet, radar, picture in (("Prior", 1, 566, 500, climbed), ("Next", -1, 466, 400, settled)):
            since, altitude = w.mark(), altitude + sign * step  # as the window adds them
            w.keys(key)
            w.wait_line("%s: the altitude %d ft" % (key, feet),
                        r"^altitude 0x49 = %s m \(%d ft\)$" % (re.escape(repr(altitude)), feet), since)
            w.shows("%s: the radar altimeter at %d ft" % (key, radar), picture)
        w.point(*PANEL_UP_BUTTON)
        screen.x("xdotool", "click", "1")
        w.wait_line("pitchnudge's trim up event from the panel", TRIM_UP)
    finally:
        w.close()


def case_user_window(screen, panelhost, work, given):
    """A build beside a user's window: a window of the build's prefix open on a display of its own,
    as the README has a user open one. Meanwhile the README's screenshot is taken as the build takes
    it, and a window of the tests takes keys while the user clicks theirs."""
    user = [panelhost[0], given.user_prefix] + panelhost[2:]  # tools/wine-run PREFIX panelhost.exe
    cfg, folders = example_panel(given)
    with display() as users, window(users, user, folders + [cfg]) as theirs:
        out = os.path.join(work, "show-panel.png")
        screenshot(screen, panelhost, out, given)
        width, height, _ = read_png(out)
        if (width, height) != (theirs.client_width, theirs.client_height):
            raise failure("the screenshot is %dx%d, not the window's %dx%d"
                          % (width, height, theirs.client_width, theirs.client_height))
        with window(screen, panelhost, [os.path.join(given.dist, "pitchnudge.GAU")]) as ours:
            # The user's click gives their window the keyboard: the keyboard of their prefix alone.
            theirs.point(*PANEL_UP_BUTTON)
            users.x("xdotool", "click", "1")
            theirs.wait_line("the trim up event in the user's window", TRIM_UP)
            ours.keys("v", "1", "0", "2", "Return", "Up")
            ours.wait_line("the keys' variable step in the tests' window", r"^variable 0x102 = 1$")


def case_user_display(screen, panelhost, work, given):
    """bin/panelhost show as a user runs it: the window on their DISPLAY, WINE_RUN_DISPLAY unset, in
    each form of a local display; one over the network refused in one line, since the sandbox has
    none; and a command that opens no window is handed no display at all."""
    gauge = os.path.join(given.dist, "pitchnudge.GAU")
    number = screen.name[1:]
    user = {k: v for k, v in os.environ.items() if k not in ("WINE_RUN_DISPLAY", "XAUTHORITY")}

    def seen(on, env):
        w = window(on, [given.launcher], ["--seconds", "15", gauge], env)
        try:
            wait_for("the window on DISPLAY=%s to be seen on the X server" % env["DISPLAY"], lambda: w.title())
            w.wait_line("the window on DISPLAY=%s to close by itself" % env["DISPLAY"], r"^closed: ", ending=True)
            if w.process.wait(30) != 0:
                raise failure("the window on DISPLAY=%s exits %d, not 0" % (env["DISPLAY"], w.process.returncode))
        finally:
            w.close()
    for name in (":" + number, ":%s.0" % number, "unix:" + number):
        seen(screen, dict(user, DISPLAY=name))
    # A user's X server wants its cookie, which Xlib reads from ~/.Xauthority where XAUTHORITY is
    # unset: a file in the home folder, which the sandbox does not show.
    home, cookie = os.path.join(work, "home"), os.urandom(16).hex()
    os.makedirs(home)
    cookies, client = os.path.join(work, "cookies"), os.path.join(home, ".Xauthority")
    subprocess.run(["xauth", "-q", "-f", cookies, "add", ":0", ".", cookie], check=True, capture_output=True,
                   timeout=60)
    with display(cookies, client) as locked:
        subprocess.run(["xauth", "-q", "-f", client, "add", locked.name, ".", cookie], check=True, capture_output=True,
                       timeout=60)
        seen(locked, dict(user, DISPLAY=locked.name, HOME=home))
    # Where no window opens, no display is wanted: a command that opens none, and show's help.
    network = "localhost:%s.0" % number
    with unused_display() as unused:
        for name, command, code, said in [
                (network, ["show"], 70, r"^wine-run: the display localhost:\d+\.0 is reached over the network, and "
                 r"the sandbox has none: .*give --no-sandbox for a module you trust$"),
                (unused, ["show"], 70, r"^wine-run: the display :\d+ has no socket /tmp/\.X11-unix/X\d+: is its X "
                 r"server running\?$"),
                (network, ["describe"], 0, None),
                (network, ["show", "--help"], 0, None)]:
            r = subprocess.run([given.launcher] + command + [gauge], env=dict(user, DISPLAY=name), capture_output=True,
                               text=True, timeout=300)
            lines = r.stderr.splitlines()
            if r.returncode != code or (len(lines) != 1 if said else lines) or (said and not re.search(said, lines[0])):
                raise failure("%s with DISPLAY=%s: exit %d, standard error %r; expected exit %d and %s" % (
                    " ".join(command), name, r.returncode, r.stderr, code,
                    "one line matching %r" % said if said else "nothing"))


@contextlib.contextmanager
def unused_display():
    """A display name no X server serves while it is held: a number with no socket, claimed by its
    lock file /tmp/.X<N>-lock, which X servers honour, so that none starts on it meanwhile (another
    test run's Xvfb, say)."""
    for n in range(100, 10000):
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        try:
            fd = os.open("/tmp/.X%d-lock" % n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        try:
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            if not os.path.exists("/tmp/.X11-unix/X%d" % n):  # a server that took it just before the lock
                yield ":%d" % n
                return
        finally:
            os.unlink("/tmp/.X%d-lock" % n)
    raise failure("no display number from 100 to 9999 is free")


def case_panel_reload(screen, panelhost, work, given):
    """panel.cfg and the window's background rebuilt under a live panel window."""
    cfg, folders = example_panel(given)
    text = open(cfg).read()
    background = open(os.path.join(os.path.dirname(cfg), "panel.bmp"), "rb").read()
    at = struct.unpack_from("<I", background, 10)[0]  # where its pixels start
    states = {  # name: (panel.cfg, panel.bmp)
        "first": (text, background),
        "moved": (text.replace("gauge00=pitchnudge, 20, 35", "gauge00=pitchnudge, 24, 45"), background),
        "inverted": (None, background[:at] + bytes(255 - b for b in background[at:])),
        "broken": (text.replace("gauge00=pitchnudge, 20, 35", "gauge00=nosuch, 20, 35"), None),
    }
    if states["moved"][0] == text:
        raise failure("the example panel.cfg no longer places pitchnudge at 20, 35")

    def lay(folder, name):  # the files of a state, written over those of the state before
        os.makedirs(folder, exist_ok=True)
        cfg, bmp = states[name]
        if cfg is not None:
            open(os.path.join(folder, "panel.cfg"), "w").write(cfg)
        if bmp is not None:
            open(os.path.join(folder, "panel.bmp"), "wb").write(bmp)
        return os.path.join(folder, "panel.cfg")
    settle = ["update"] * 60
    pictures = {}
    for name in ("first", "moved", "inverted"):
        folder = os.path.join(work, "reference")
        pictures[name] = reference(panelhost, work, name, lay(folder, name), settle, "panel", folders, 1)
    panel = os.path.join(work, "panel")
    w = window(screen, panelhost, folders + [lay(panel, "first")])
    try:
        w.shows("the example panel", pictures["first"])
        for name in ("moved", "inverted"):
            since = w.mark()
            lay(panel, name)
            w.wait_line("the reload after the %s panel" % name, r"^reloaded .*panel\.cfg$", since)
            w.shows("the %s panel" % name, pictures[name])
        since = w.mark()
        lay(panel, "broken")
        refusal = w.wait_line("the refusal of a panel.cfg that places no module", r"^reload refused: (.*)$", since)
        if "nosuch" not in refusal.group(1):
            raise failure("the refusal says %r, not which module is missing" % refusal.group(1))
        wait_for("the title to say the reload was refused", lambda: "reload refused" in w.title())
        w.shows("the last good panel still running", pictures["inverted"])
    finally:
        w.close()


# Files of a live panel broken and put back in turn, each row a file laid broken or back as it
# runs, and the refusal that then stands (a pattern it matches), or None. A refusal stands until
# its file is back or reloads; of two standing, the window shows the later; a panel's refusal goes
# with any of its files, and the files still broken are taken again.
REFUSALS = [
    ("panel.cfg", "broken", r"places .?altiscope.? again"),
    ("panel.cfg", "back", None),
    ("panel.bmp", "broken", r"panel\.bmp"),
    ("panel.bmp", "back", None),
    ("wheellamps.gau", "broken", r"wheellamps\.gau"),
    ("panel.bmp", "broken", r"panel\.bmp|wheellamps\.gau"),
    ("panel.bmp", "back", r"wheellamps\.gau.*no Windows module"),
    ("pitchnudge.gau", "broken", r"pitchnudge\.gau"),
    ("pitchnudge.gau", "back", r"wheellamps\.gau.*no Windows module"),
    ("wheellamps.gau", "back", None),
]


def case_refusals(screen, panelhost, work, given):
    cfg, folders = example_panel(given)
    panel = os.path.join(work, "panel")
    os.makedirs(panel)
    running = {"panel.cfg": open(cfg, "rb").read()}
    for name in ("panel.bmp", "../wheellamps.gau", "../pitchnudge.gau"):
        running[os.path.basename(name)] = open(os.path.join(os.path.dirname(cfg), name), "rb").read()
    broken = {name: b"no file of this kind\n" for name in running}
    broken["panel.cfg"] = running["panel.cfg"] + b"gauge04=altiscope, 200, 120\n"
    for name, data in running.items():
        open(os.path.join(panel, name), "wb").write(data)
    cfg = os.path.join(panel, "panel.cfg")
    first = reference(panelhost, work, "first", cfg, ["update"], "panel", folders, 1)
    with window(screen, panelhost, folders + [cfg]) as w:
        w.shows("the panel", first)
        start = w.mark()
        for name, state, standing in REFUSALS:
            since, what = w.mark(), "%s %s" % (name, state)
            open(os.path.join(panel, name), "wb").write((broken if state == "broken" else running)[name])
            if state == "back":
                w.wait_line(what + ": the window's word", r"^back as it runs: .*%s$" % re.escape(name), since)
            if standing:
                said = w.wait_line(what + ": the refusal that stands", r"^(reload|still) refused: .*(%s)" % standing,
                                   since)
                if said.group(1) == "still" and w.count(r"^reload refused: ", since):
                    raise failure("%s: a refusal after the one said to stand: %s" % (what, said.group(0)))
            w.refusal_shown(bool(standing), what)
        if w.count(r"^reloaded ", start):
            raise failure("a file was reloaded, where each was broken or put back as it runs")
        w.shows("the panel as it first ran", first)


ALTISCOPE_AT = "gauge01=altiscope, 80, 25, 110"  # on the example panel
WHEELLAMPS_AT = "gauge02=wheellamps, 215, 30, 64\n"


def knob(placed):
    """The increase half of altiscope's knob (50, 232 of its 302 pixels wide picture) in window
    pixels, the gauge placed by `gaugeNN=altiscope, X, Y, WIDTH` (two window pixels a unit)."""
    x, y, width = map(int, placed.split("=")[1].split(",")[1:])
    scale = width * 2 / 302
    return int(x * 2 + 50 * scale), int(y * 2 + 232 * scale)


def case_kept_gauges(screen, panelhost, work, given):
    """A panel.cfg reload keeps the gauges whose modules did not change, with their state: the
    decision height set by clicks on altiscope's knob stays as altiscope moves and shrinks, and as
    wheellamps is taken out and placed again, its lamps lit by the variables the window kept; a
    module rebuilt with panel.cfg is loaded again, its decision height back to 0."""
    cfg, folders = example_panel(given)
    text = open(cfg).read()
    moved_to = "gauge01=altiscope, 90, 30, 100"
    if ALTISCOPE_AT not in text or WHEELLAMPS_AT not in text:
        raise failure("the example panel.cfg no longer places altiscope and wheellamps as this test has it")
    moved = text.replace(ALTISCOPE_AT, moved_to)
    layouts = [  # name, panel.cfg, where altiscope is, whether its module is rebuilt with it
        ("moved", moved.replace(WHEELLAMPS_AT, ""), moved_to, False),
        ("placed again", moved, moved_to, False),
        ("rebuilt", text, ALTISCOPE_AT, True),
    ]
    panel = os.path.join(work, "panel")
    os.makedirs(panel)
    module = os.path.join(panel, "altiscope.gau")  # found beside panel.cfg before --gauges
    shutil.copyfile(os.path.join(given.dist, "altiscope.gau"), module)
    shutil.copyfile(os.path.join(os.path.dirname(cfg), "panel.bmp"), os.path.join(panel, "panel.bmp"))
    open(os.path.join(panel, "panel.cfg"), "w").write(text)
    setup = os.path.join(work, "setup.scn")
    with open(setup, "w") as f:
        f.write("\n".join(PANEL_SETUP) + "\n")
    cfg = os.path.join(panel, "panel.cfg")

    def state(name, layout, placed, clicks):  # the reference: the same clicks on the knob where it is now
        laid = os.path.join(work, name.replace(" ", "-"))
        os.makedirs(laid, exist_ok=True)
        shutil.copyfile(os.path.join(panel, "panel.bmp"), os.path.join(laid, "panel.bmp"))
        open(os.path.join(laid, "panel.cfg"), "w").write(layout)
        steps = PANEL_SETUP + ["click %d %d" % knob(placed)] * clicks + ["update"] * 60
        return reference(panelhost, work, name.replace(" ", "-"), os.path.join(laid, "panel.cfg"), steps, "panel",
                         folders, 1)
    with window(screen, panelhost, folders + [cfg, setup]) as w:
        start = w.mark()
        w.point(*knob(ALTISCOPE_AT))
        for _ in range(12):  # 100 ft, then 140 ft
            since = w.mark()
            screen.x("xdotool", "click", "1")
            w.wait_line("the click's release", r"^release after", since)
        # A click the window saw held long enough repeats: each press and repeat is one step.
        clicks = w.count(r"^press at", start) + w.count(r"^repeat after", start)
        w.shows("the decision height set by %d steps" % clicks, state("clicked", text, ALTISCOPE_AT, clicks))
        for name, layout, placed, rebuilt in layouts:
            since = w.mark()
            if rebuilt:  # bytes after the sections: a new file that loads as the old one did
                open(module, "ab").write(b"rebuilt\n")
            open(cfg, "w").write(layout)
            w.wait_line("the reload of the %s panel" % name, r"^reloaded .*panel\.cfg$", since)
            w.shows("the decision height %s on the %s panel" % ("back to 0" if rebuilt else "kept", name),
                    state(name, layout, placed, 0 if rebuilt else clicks))


def case_reload(screen, panelhost, work, given):
    module = os.path.join(work, "reload.gau")

    def build(name):  # what a build does: the file written over in place
        shutil.copyfile(os.path.join(given.fixtures, name), module)
    build("reload-1.gau")
    first = reference(panelhost, work, "first", module, ["update"])
    first_blue = reference(panelhost, work, "first-blue", module, ["set 0x102 1", "update"])
    second_blue = reference(panelhost, os.path.join(work), "second-blue",
                            os.path.join(given.fixtures, "reload-2.gau"), ["set 0x102 1", "update"])
    w = window(screen, panelhost, ["--scale", str(SCALE), module])
    try:
        w.shows("the first build, its lamp green at the top left", first)
        # Variable 0x102 by id (V, hex digits, Enter), one step up: the lamp's second image.
        w.keys("v", "1", "0", "2", "Return", "Up")
        w.wait_line("the variable's new value in the log", r"^variable 0x102 = 1$")
        w.shows("the lamp blue", first_blue)
        build("reload-2.gau")
        w.wait_line("the rebuild to be reloaded", r"^reloaded .*reload\.gau$")
        w.shows("the second build, the variable kept: the lamp blue at the bottom right", second_blue)
        # faults.gau wrecks its stack pointer in its icon's callback at 0x500 = 6, which kills the
        # check's process outright (by a signal, where Wine runs it): the check says so, and where.
        w.keys("v", "5", "0", "0", "Return", *["Up"] * 6)
        w.wait_line("the variable that makes faults.gau crash", r"^variable 0x500 = 6$")
        # Broken rebuilds: refused, the one shown, the last good one runs on.
        for broken, why in [("missing-bitmap.gau", r"bitmap resource 0x2006 is missing"),
                            ("not-a-module.gau", r"it is no Windows module"),
                            ("faults.gau", r"(killed by a signal|exception 0x[0-9A-F]{8} \([a-z -]+\) at \S+) in the "
                                           r"callback of element 1 \(icon at \+0x[0-9A-F]+\)"),
                            # Ends its process with an access violation's code, as Windows ends a crashed one.
                            ("crash-exit.gau", r"crashed with exception 0xC0000005 \(access violation\) in the DLL entry "
                                               r"of module .*reload\.gau, while the system loads it, saying nothing$")]:
            since = w.mark()
            build(broken)
            refusal = w.wait_line("the refusal of " + broken, r"^reload refused: (.*)$", since)
            if not re.search(why, refusal.group(1)) or "panelhost-show-" in refusal.group(1):
                raise failure("the refusal of %s says %r: not why, or not of the file the build wrote"
                              % (broken, refusal.group(1)))
            w.refusal_shown(True, broken)
            w.shows("the last good build still running", second_blue)
        # The build that runs put back: nothing to reload, and the refusal goes.
        since = w.mark()
        build("reload-2.gau")
        w.wait_line("the running build put back", r"^back as it runs: .*reload\.gau$", since)
        w.refusal_shown(False, "the running build put back")
        if w.count(r"^reloaded ", since):
            raise failure("the build put back as it runs was reloaded")
        build("reload-1.gau")
        w.wait_line("a good rebuild after the refusals", r"^reloaded .*reload\.gau$", since)
        w.shows("the first build again, the variable kept", first_blue)
        wait_for("the title to drop the refusal", lambda: "reload refused" not in w.title())
    finally:
        w.close()


# Design mode on the example panel: two window pixels a unit at scale 1.
PITCHNUDGE_AT, ALTISCOPE_LINE = "gauge00=pitchnudge, 20, 35", "gauge01=altiscope, 80, 25, 110"
WHEELLAMPS_LINE, MODEPLATE_LINE = "gauge02=wheellamps, 215, 30, 64", "gauge03=modeplate, 207, 95"


def design_panel(work, given, text=None):
    """A copy of the example panel in a folder of the case's own (design mode writes its panel.cfg),
    the set-up scenario beside it: panel.cfg's path and the window's arguments."""
    cfg, folders = example_panel(given)
    panel = os.path.join(work, "panel")
    os.makedirs(panel)
    shutil.copyfile(os.path.join(os.path.dirname(cfg), "panel.bmp"), os.path.join(panel, "panel.bmp"))
    with open(os.path.join(panel, "panel.cfg"), "wb") as f:
        f.write(text if text is not None else open(cfg, "rb").read())
    setup = os.path.join(work, "setup.scn")
    with open(setup, "w") as f:
        f.write("\n".join(PANEL_SETUP) + "\n")
    return os.path.join(panel, "panel.cfg"), folders + ["--design", os.path.join(panel, "panel.cfg"), setup]


def drag(w, start, by, steps=5):
    """The left button pressed at picture pixel `start` (scale 1), the mouse moved by `by` in steps,
    and released there."""
    x, y = w.x + start[0], w.y + start[1]
    w.screen.x("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.2)
    w.screen.x("xdotool", "mousedown", "1")
    for i in range(1, steps + 1):
        w.screen.x("xdotool", "mousemove", str(x + by[0] * i // steps), str(y + by[1] * i // steps))
        time.sleep(0.1)
    w.screen.x("xdotool", "mouseup", "1")


def written_as(cfg, expected, what):
    got = open(cfg, "rb").read()
    if got != expected:
        at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
                  min(len(got), len(expected)))
        raise failure("%s: panel.cfg differs from what is expected at byte %d: %r, not %r" % (
            what, at, got[max(0, at - 20):at + 40], expected[max(0, at - 20):at + 40]))


def case_design_place(screen, panelhost, work, given):
    """Gauges dragged, sized by the corner, nudged and taken back in design mode; leaving asks,
    then writes panel.cfg; the window then shows what `panel` draws of the written file."""
    cfg, args = design_panel(work, given)
    text = open(cfg).read()
    if any(line not in text for line in (PITCHNUDGE_AT, ALTISCOPE_LINE, WHEELLAMPS_LINE)):
        raise failure("the example panel.cfg no longer places its gauges as this test has it")
    with window(screen, panelhost, args) as w:
        w.wait_line("design mode on", r"^design mode on$")
        # pitchnudge (40..120 x 70..250) by 23 pixels right and 9 up: 11.5 and 4.5 units, each
        # to the whole unit away from zero.
        since = w.mark()
        drag(w, (60, 160), (23, -9))
        w.wait_line("pitchnudge moved", r"^placed gauge00 \(pitchnudge\) at \(32, 30\), 40 wide \(its default\)$",
                    since)
        # altiscope (160..380 x 50..270) chosen, then its corner dragged 20 right and 3 down: the
        # width follows the way the corner went further, and only the width changes.
        since = w.mark()
        drag(w, (250, 120), (0, 0), 1)
        w.wait_line("altiscope selected", r"^selected gauge01 \(altiscope\)", since)
        drag(w, (379, 269), (20, 3))
        w.wait_line("altiscope sized", r"^sized gauge01 \(altiscope\) at \(80, 25\), 120 wide$", since)
        # wheellamps: Tab, nudged right twice and ten down, then the last two steps taken back.
        since = w.mark()
        w.keys("Tab", "Right", "Right", "shift+Down")
        w.wait_line("wheellamps nudged", r"^placed gauge02 \(wheellamps\) at \(217, 40\), 64 wide$", since)
        w.keys("ctrl+z", "ctrl+z")
        w.wait_line("two nudges undone", r"^undone: gauge02 \(wheellamps\) at \(216, 30\), 64 wide$", since)
        if open(cfg).read() != text:
            raise failure("panel.cfg was written before it was asked to be")
        since = w.mark()
        w.keys("d")
        w.wait_line("leaving asks first", r"^3 gauges moved and not written: Enter writes panel\.cfg", since)
        w.keys("Return")
        w.wait_line("panel.cfg written", r"^written: .*panel\.cfg, 3 gauges placed anew$", since)
        w.wait_line("design mode off", r"^design mode off$", since)
        expected = (text.replace(PITCHNUDGE_AT, "gauge00=pitchnudge, 32, 30")
                    .replace(ALTISCOPE_LINE, "gauge01=altiscope, 80, 25, 120")
                    .replace(WHEELLAMPS_LINE, "gauge02=wheellamps, 216, 30, 64"))
        written_as(cfg, expected.encode(), "after the drags, the corner and the nudges")
        placed = reference(panelhost, work, "placed", cfg, PANEL_SETUP + ["update"] * 60, "panel",
                           args[:args.index("--design")], 1)
        w.shows("the panel as written, without the outlines", placed)
        if w.count(r"^reloaded ", since):
            raise failure("the window reloaded the panel.cfg it wrote itself")


def case_design_lint(screen, panelhost, work, given):
    """What the lint would say of the gauges as placed, as they move: wheellamps over altiscope,
    then outside the window, outlined in red and listed; clean again once taken back."""
    cfg, args = design_panel(work, given)
    red = (0xFF, 0x40, 0x40)  # a gauge the lint reports
    with window(screen, panelhost, args) as w:
        w.wait_line("design mode on", r"^design mode on$")
        since = w.mark()
        w.keys("Tab", "Tab", "shift+Left", "shift+Left", "shift+Left")  # wheellamps from 215 to 185: altiscope ends at 190
        w.wait_line("the overlap", r"^lint, 1 finding: panel\.cfg:\d+: \w+: gauge02.*overlaps.*gauge01", since)
        wait_for("wheellamps outlined in red", lambda: any(red in row for row in w.picture()))
        w.keys("ctrl+z", "ctrl+z", "ctrl+z")
        w.wait_line("clean again", r"^lint: clean$", since)
        wait_for("no red outline", lambda: not any(red in row for row in w.picture()))
        since = w.mark()
        w.keys(*["shift+Up"] * 4)  # wheellamps from y 30 to -10
        w.wait_line("outside the window", r"^lint, 1 finding: panel\.cfg:\d+: .*gauge02.* reaches outside its window",
                    since)
    if b"-10" in open(cfg, "rb").read():
        raise failure("panel.cfg was written without Ctrl+S")


def case_design_close(screen, panelhost, work, given):
    """Closing the window with moves not written asks first: Esc keeps it open, Enter writes
    panel.cfg and closes it."""
    cfg, args = design_panel(work, given)
    text = open(cfg).read()
    with window(screen, panelhost, args) as w:
        w.wait_line("design mode on", r"^design mode on$")
        since = w.mark()
        w.keys("Down")
        w.wait_line("pitchnudge nudged", r"^placed gauge00 \(pitchnudge\) at \(20, 36\)", since)
        for answer in ("Escape", "Return"):
            since = w.mark()
            ids = screen.x("xdotool", "search", "--name", "^panelhost show").split()
            screen.x("xdotool", "key", "--window", ids[0], "alt+F4")
            w.wait_line("closing asks first", r"^1 gauge moved and not written: Enter writes panel\.cfg", since)
            w.keys(answer)
            if answer == "Escape":
                w.wait_line("the window kept open", r"^stays in design mode$", since)
        w.wait_line("panel.cfg written", r"^written: .*panel\.cfg, 1 gauge placed anew$", since)
        w.wait_line("the window closed", r"^closed: ", since, ending=True)
        if w.process.wait(30) != 0:
            raise failure("the window exits %d, not 0" % w.process.returncode)
    written_as(cfg, text.replace(PITCHNUDGE_AT, "gauge00=pitchnudge, 20, 36").encode(), "written on closing")


# A designer's panel.cfg: comments, CRLF, odd spacing and case, an empty width field.
DESIGNERS_CFG = (b"// my panel, by hand\r\n[window titles]\r\nWindow00=Main Panel\r\n\r\n[WINDOW00]\r\n"
                 b"; the bitmap\r\nFILE=panel.bmp\r\nsize_mm=320,160\r\n"
                 b"gauge00 =  pitchnudge ,20,   35  \r\n"
                 b"GAUGE01=altiscope,  80 ,25 ,  110 // wider than its default\r\n"
                 b"gauge02=wheellamps, 215, 30, 64\r\n"
                 b"gauge03=modeplate,207,95, \r\n")


def case_design_bytes(screen, panelhost, work, given):
    """A designer's panel.cfg written back with the numbers of the moved gauges changed and every
    other byte as it was; the lint takes it as it took the file read."""
    cfg, args = design_panel(work, given, DESIGNERS_CFG)
    with window(screen, panelhost, args) as w:
        w.wait_line("design mode on", r"^design mode on$")
        since = w.mark()
        w.keys("Right", "Right", "Right", "Tab", "Tab", "Tab", "shift+Up", "ctrl+s")
        w.wait_line("panel.cfg written", r"^written: .*panel\.cfg, 2 gauges placed anew$", since)
    expected = (DESIGNERS_CFG.replace(b"gauge00 =  pitchnudge ,20,   35  ", b"gauge00 =  pitchnudge ,23,   35  ")
                .replace(b"gauge03=modeplate,207,95, ", b"gauge03=modeplate,207,85, "))
    written_as(cfg, expected, "two gauges nudged")
    # The lint finds in the file written what it found in the file read: here the empty width.
    _, folders = example_panel(given)
    read = os.path.join(work, "read", "panel.cfg")
    os.makedirs(os.path.dirname(read))
    open(read, "wb").write(DESIGNERS_CFG)
    shutil.copyfile(os.path.join(os.path.dirname(cfg), "panel.bmp"), os.path.join(work, "read", "panel.bmp"))
    found = {}
    for name, path in (("read", read), ("written", cfg)):
        r = subprocess.run(panelhost + ["lint"] + folders + [path], capture_output=True, text=True, timeout=300)
        found[name] = (r.returncode, r.stdout.replace(path, "panel.cfg"), r.stderr)
    if found["read"] != found["written"] or "the width is empty" not in found["read"][1]:
        raise failure("the lint of the file read and of the file written differ, or miss the empty width: %r" % found)


def case_design_changed_on_disk(screen, panelhost, work, given):
    """panel.cfg changed in another program while gauges are moved and not written: not reloaded
    over them, not overwritten by Ctrl+S, which says so, and then reloaded as it is on disk."""
    cfg, args = design_panel(work, given)
    text = open(cfg).read()
    elsewhere = text.replace(MODEPLATE_LINE, "gauge03=modeplate, 207, 100") + "// edited elsewhere\n"
    with window(screen, panelhost, args) as w:
        w.wait_line("design mode on", r"^design mode on$")
        since = w.mark()
        w.keys("Down")
        w.wait_line("pitchnudge nudged", r"^placed gauge00 \(pitchnudge\) at \(20, 36\)", since)
        open(cfg, "w").write(elsewhere)
        w.wait_line("the change held back", r"^held: the panel changed on disk is not reloaded", since)
        w.keys("ctrl+s")
        w.wait_line("the write refused", r"^not written: .*panel\.cfg: it was changed on disk since it was read, so "
                    r"it is not overwritten: read it again; the moves are dropped and the window reloads it$", since)
        w.wait_line("the reload of the file as it is on disk", r"^reloaded .*panel\.cfg$", since)
        written_as(cfg, elsewhere.encode(), "the file changed elsewhere")
        w.keys("d")
        w.wait_line("design mode off", r"^design mode off$", since)
        moved = reference(panelhost, work, "elsewhere", cfg, PANEL_SETUP + ["update"] * 60, "panel",
                          args[:args.index("--design")], 1)
        w.shows("the panel as changed elsewhere", moved)


def report(case, error):
    """The case's first error, in its own words, and the log of each window it opened."""
    said = getattr(error, "stderr", None) or b""  # a command's, which its exit status alone does not tell
    said = said.decode(errors="replace") if isinstance(said, bytes) else said
    print("show %s: %s%s" % (case, error, "\n" + said.rstrip() if said.strip() else ""))
    for w in opened:
        while not w.lines.empty():
            w.log.append(w.lines.get() or "(its output ends)")
        args = w.process.args[w.process.args.index("show"):]
        print("--- the log of panelhost %s:\n%s" % (" ".join(args), "\n".join(w.log[-30:])))


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split(":", 1)[0])
    parser.add_argument("case")
    parser.add_argument("work")
    parser.add_argument("--dist", required=True)
    parser.add_argument("--companions", required=True)
    parser.add_argument("--fixtures")
    parser.add_argument("--user-prefix")
    parser.add_argument("--launcher")
    parser.add_argument("panelhost", nargs="+")
    given = parser.parse_args()
    case, work = given.case, given.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    start = time.time()
    try:
        with display() as screen:
            globals()["case_" + case](screen, given.panelhost, work, given)
    except (failure, subprocess.SubprocessError, OSError) as error:
        report(case, error)
        return 1
    print("show %s: everything held (%.1f s)" % (case, time.time() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
