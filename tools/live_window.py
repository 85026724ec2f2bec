#!/usr/bin/python3
"""live_window.py OUT [--design] --dist DIR --companions DIR PANELHOST...: the README's picture of
the live window (`panelhost show` over the example panel; with --design, in design mode), taken on
an X server of its own (Xvfb) and written to OUT as a PNG. PANELHOST... is the command that runs panelhost (tools/wine-run PREFIX
panelhost.exe); --dist the built files; --companions the folder of the stand-in companion modules.

As a module it is how a script drives the live window the way a user sees it: a screenshot of the
X screen (xwd, read through netpbm), its title (xdotool), the mouse and keys sent through the X
server (xdotool), and panelhost's log on standard output. Every wait polls for its condition with
a generous limit, since Wine under the emulator is slow and its timing noisy."""
import argparse
import ctypes
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from png_file import read_png

# Seconds any one condition may take to come true. It ends only a wait that would never end: under
# the emulator on a machine loaded by other builds, a window took more than 90 s to open.
LIMIT = 300
opened = []  # the windows of the case, whose logs a failure shows


class failure(Exception):
    pass


def wait_for(what, condition, limit=LIMIT):
    """Polls condition() until it returns something true; fails saying `what` after `limit` s."""
    end = time.time() + limit
    while True:
        got = condition()
        if got:
            return got
        if time.time() > end:
            raise failure("waited %d s for %s" % (limit, what))
        time.sleep(0.2)


class display:
    """An Xvfb server on a free display number, which it picks itself (-displayfd). With `cookies`,
    an xauth file, it lets in only a client that shows one of them, as a user's X server does;
    `client` is then the file the tests' own clients read theirs from."""

    def __init__(self, cookies=None, client=None):
        self.auth = ["-auth", cookies] if cookies else []
        self.env = {"XAUTHORITY": client} if client else {}

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                        "-nolisten", "tcp"] + self.auth, pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise failure("Xvfb did not start")
        self.name = ":" + number
        return self

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait(30)

    def x(self, *args):
        return subprocess.run(list(args), env=dict(os.environ, DISPLAY=self.name, **self.env), capture_output=True,
                              check=True, timeout=60).stdout

    def screen(self, left, top, width, height):
        """A part of the screen as rows of (r, g, b): xwd's dump of the root window, by netpbm in 8 bits."""
        part = netpbm(["pamcut", "-left", str(left), "-top", str(top), "-width", str(width), "-height", str(height)],
                      netpbm(["pamdepth", "255"], netpbm(["xwdtopnm"], self.x("xwd", "-root", "-silent"))))
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", part)
        if not header or (int(header.group(1)), int(header.group(2))) != (width, height):
            raise failure("netpbm wrote %r, not an 8-bit picture of %dx%d" % (part[:20], width, height))
        pixels = part[header.end():]
        return [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                for y in range(height)]


class _cursor_image(ctypes.Structure):
    """XFixesCursorImage, as libXfixes returns it."""
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


def cursor(display_name):
    """The pointer's image on the display now, through the XFixes extension: width, height, hot
    spot and ARGB pixels."""
    x11, xfixes = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype, x11.XOpenDisplay.argtypes = ctypes.c_void_p, [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_cursor_image)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display_name.encode())
    if not connection:
        raise failure("cannot open the display %s to read the cursor" % display_name)
    try:
        image = xfixes.XFixesGetCursorImage(connection)
        if not image:
            raise failure("the X server gives no cursor image")
        c = image.contents
        got = (c.width, c.height, c.xhot, c.yhot, tuple(c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)))
        x11.XFree(image)
        return got
    finally:
        x11.XCloseDisplay(connection)


def netpbm(command, data):
    """A netpbm tool run over a picture in memory: its output."""
    return subprocess.run(command, input=data, capture_output=True, check=True, timeout=60).stdout


class window:
    """`panelhost show ARGS` on the display: its log read as it comes."""

    def __init__(self, screen, panelhost, args, env=None):
        self.screen, self.lines, self.log = screen, queue.Queue(), []
        env = env or dict(os.environ, WINE_RUN_DISPLAY=screen.name)
        self.process = subprocess.Popen(panelhost + ["show"] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, env=env)
        opened.append(self)
        threading.Thread(target=self.read, daemon=True).start()
        try:
            line = self.wait_line("the window to open", r"^window open: .*, picture (\d+)x(\d+) at scale (\d+), "
                                  r"client area at \((-?\d+), (-?\d+)\), (\d+)x(\d+)")
        except BaseException:
            self.close()
            raise
        self.width, self.height, self.scale, self.x, self.y, self.client_width, self.client_height = map(
            int, line.groups())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def take(self, ending=False):
        """The lines printed since; a run that has ended is a failure unless `ending`."""
        while not self.lines.empty():
            line = self.lines.get()
            if line is None:
                self.ended = True
                break
            self.log.append(line)
        if getattr(self, "ended", False) and not ending:
            raise failure("panelhost ended (exit %s), its log below" % self.process.wait())

    def wait_line(self, what, pattern, since=0, ending=False):
        def found():
            self.take(True)
            m = next((m for m in map(re.compile(pattern).search, self.log[since:]) if m), None)
            return m or self.take(ending)
        return wait_for(what, found)

    def mark(self):
        """Where in the log what comes next begins: its length with every line printed so far."""
        self.take()
        return len(self.log)

    def count(self, pattern, since=0):
        self.take()
        return sum(1 for line in self.log[since:] if re.search(pattern, line))

    def picture(self):
        """The gauges' part of the client area, as rows of (r, g, b)."""
        return self.screen.screen(self.x, self.y, self.width * self.scale, self.height * self.scale)

    def shows(self, what, reference):
        """Waits until the window shows the reference PNG exactly; on a time-out says how it differs."""
        width, height, rows = read_png(reference)
        want = [[tuple(r[x * 3:x * 3 + 3]) for x in range(width)] for r in rows]
        last = []

        def same():
            self.take()
            last[:] = self.picture()
            return last == want
        try:
            wait_for(what, same)
        except failure as f:
            if not last:
                raise
            differ = [(x, y) for y in range(min(height, len(last))) for x in range(min(width, len(last[y])))
                      if last[y][x] != want[y][x]]
            raise failure("%s: %d of %d pixels differ from %s, first at %s: %s, not %s" % (
                f, len(differ), width * height, reference, differ[:1], differ and last[differ[0][1]][differ[0][0]],
                differ and want[differ[0][1]][differ[0][0]]))

    def title(self):
        ids = self.screen.x("xdotool", "search", "--name", "^panelhost show").split()
        return self.screen.x("xdotool", "getwindowname", ids[0]).decode().strip() if ids else ""

    def refusal_shown(self, shown, what):
        """Waits until the title says a reload was refused and the status lines show red text, or
        neither does: the status is grey on near black but for a refusal's line."""
        top = self.height * self.scale

        def agree():
            status = self.screen.screen(self.x, self.y + top, self.client_width, self.client_height - top)
            red = any(r - g >= 0x40 for row in status for r, g, _ in row)
            titled = "reload refused" in self.title()
            return (red, titled) == (shown, shown)
        wait_for("%s: the refusal %s in red and in the title" % (what, "shown" if shown else "gone"), agree)

    def point(self, x, y):
        """Moves the mouse to the picture pixel (x, y) of the gauge at scale 1."""
        s = self.scale
        self.screen.x("xdotool", "mousemove", str(self.x + x * s + s // 2), str(self.y + y * s + s // 2))

    def keys(self, *keys):
        # Without a window manager the keyboard follows the pointer: keep it over the window.
        self.point(0, 0)
        for k in keys:
            self.screen.x("xdotool", "key", k)
            time.sleep(0.2)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def write_png(path, rows):
    """Rows of (r, g, b) as a PNG, by netpbm."""
    ppm = b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)) + bytes(c for row in rows for pixel in row for c in pixel)
    with open(path, "wb") as f:
        f.write(netpbm(["pnmtopng", "-compression", "9"], ppm))


TRIM_UP = r"^event 0x1004F"  # pitchnudge's trim up event, in the window's log


def example_panel(given):
    """The example panel's panel.cfg, and the folders of the modules it places."""
    return os.path.join(given.dist, "panel", "panel.cfg"), ["--gauges", given.dist, "--gauges", given.companions]


# A scenario that sets the simulator up, then the window goes live from there: the altiscope at
# 400 ft over ground at 20 m, brakes on.
ALTITUDE = 141.92  # m: 400 ft over ground at 20 m, to the centimetre
PANEL_SETUP = ["set 0x49 %r" % ALTITUDE, "set 0x02 %d" % (20 * 256), "set 0x140 5", "set 0x141 5",
               "update"]
# pitchnudge's up button (16, 30) on the panel: the gauge is at (40, 70), 2.5 window pixels a pixel of its.
PANEL_UP_BUTTON = (80, 145)


def screenshot(screen, panelhost, out, given):
    """The README's picture of the window: the example panel after PANEL_SETUP, the mouse on
    pitchnudge's up button after one click, once the window has stopped changing."""
    cfg, folders = example_panel(given)
    setup = out + ".scn"
    with open(setup, "w") as f:
        f.write("\n".join(PANEL_SETUP) + "\n")
    try:
        with window(screen, panelhost, folders + [cfg, setup]) as w:
            w.point(*PANEL_UP_BUTTON)
            screen.x("xdotool", "click", "1")
            w.wait_line("the trim up event", TRIM_UP)
            write_png(out, settled_picture(screen, w))
    finally:
        os.remove(setup)


def settled_picture(screen, w):
    """The whole client area once it has stopped changing."""
    last = []

    def settled():
        now = screen.screen(w.x, w.y, w.client_width, w.client_height)
        same, last[:] = now == last, now
        time.sleep(0.5)
        return same
    wait_for("the window to settle", settled)
    return last


# In design mode: altiscope chosen by a click on it (two window pixels a unit: 160..380 x 50..270),
# then the mouse on its knob's increase half, a click rectangle.
ALTISCOPE_BODY, ALTISCOPE_KNOB = (250, 120), (200, 248)


def design_screenshot(screen, panelhost, out, given):
    """The README's picture of design mode: a copy of the example panel (design mode may write its
    panel.cfg) after PANEL_SETUP, altiscope selected, the mouse on its knob."""
    cfg, folders = example_panel(given)
    folder = tempfile.mkdtemp(prefix="panelhost-design-")
    try:
        for name in ("panel.cfg", "panel.bmp"):
            shutil.copyfile(os.path.join(os.path.dirname(cfg), name), os.path.join(folder, name))
        setup = os.path.join(folder, "setup.scn")
        with open(setup, "w") as f:
            f.write("\n".join(PANEL_SETUP) + "\n")
        with window(screen, panelhost, folders + ["--design", os.path.join(folder, "panel.cfg"), setup]) as w:
            w.wait_line("design mode", r"^design mode on$")
            w.point(*ALTISCOPE_BODY)
            screen.x("xdotool", "click", "1")
            w.wait_line("altiscope selected", r"^selected gauge01 \(altiscope\)")
            w.point(*ALTISCOPE_KNOB)
            write_png(out, settled_picture(screen, w))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(usage=__doc__.split(":", 1)[0])
    parser.add_argument("out")
    parser.add_argument("--design", action="store_true")
    parser.add_argument("--dist", required=True)
    parser.add_argument("--companions", required=True)
    parser.add_argument("panelhost", nargs="+")
    given = parser.parse_args()
    start = time.time()
    try:
        with display() as screen:
            (design_screenshot if given.design else screenshot)(screen, given.panelhost, given.out, given)
    except (failure, subprocess.SubprocessError, OSError) as error:
        print("live window picture: %s" % error)
        for w in opened:
            print("--- its log:\n%s" % "\n".join(w.log[-30:]))
        return 1
    print("show %sscreenshot: written (%.1f s)" % ("--design " if given.design else "", time.time() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
