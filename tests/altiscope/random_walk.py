#!/usr/bin/python3
"""Random walk over the altiscope gauge, checked against a model of its rules.

usage: random_walk.py SCENARIO [--seed N] [--steps N] -- COMMAND...

Writes SCENARIO: many random steps (clicks anywhere on the gauge, holds, updates with random
altitudes and ground elevations, kills and installs), each followed by what the model expects of
the gauge afterwards, then runs COMMAND (panelhost on SCENARIO) and exits with its status.  The
model is written from the gauge's description, not from its code.

After every step: the code entered and the key events sent.  Where gauge code can have changed
the lamps (the arm and off functions, an update), both lamps' image flags; after an update, the
needles' values, the height needle's variable and the host calls made since the last update
(which takes in any call a mouse function made).  The model asserts its own invariants: the
setting is one of the bug's 51 positions, armed means the green lamp shows, one event per arming.
Every check costs panelhost a walk of the element tree, so the rarer ones keep the run short.
"""
import argparse
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
import table  # noqa: E402

FEET_PER_METER = 3.28083989501312
KEY_DH = "0x1002C"
HIDDEN = 0x40000000
LAMP_FLAGS = 0x6
INT_MAX, INT_MIN = 2**31 - 1, -2**31

# The knob's 51 settings.
SETTINGS = table.column(os.path.join(os.path.dirname(os.path.abspath(__file__)), "knob.table"), "feet", int)
# Mouse rectangles in list order: index, box (x, y, width, height), what it does.
RECTS = [(1, (0, 210, 33, 45), "decrease"), (2, (30, 210, 33, 45), "increase"),
         (3, (30, 10, 26, 15), "arm"), (4, (43, 258, 26, 15), "off")]
SPECIAL = [math.nan, math.inf, -math.inf, 1e12, -1e12, 1e300, -1e300, 2147483647.5, 2147483648.0,
           -2147483648.5, -2147483649.0, 5e-324, -0.0]


def truncate(v):
    """Whole units towards zero; beyond 32 bits saturated, NaN 0."""
    if math.isnan(v):
        return 0
    if v >= INT_MAX:
        return INT_MAX
    if v <= INT_MIN:
        return INT_MIN
    return math.trunc(v)


def number(v):
    return repr(float(v))


class Gauge:
    def __init__(self):
        self.setting = 0
        self.armed = False
        self.green_hidden = self.red_hidden = False
        self.ground = 0          # stored ground elevation, whole meters
        self.height = 0          # stored height above ground, whole meters
        self.registered = True   # the mouse rectangles reach the gauge
        self.altitude_var = 0.0
        self.ground_var = 0.0
        self.fired_this_arming = 0

    def mouse(self, what):
        if what == "increase":
            step = 10 if self.setting < 100 else 20 if self.setting < 500 else 100
            self.setting = min(self.setting + step, 2500)
        elif what == "decrease":
            step = 10 if self.setting < 120 else 20 if self.setting < 600 else 100
            self.setting = max(self.setting - step, 0)
        elif what == "arm":
            self.green_hidden = False
            self.armed = True
            self.fired_this_arming = 0
        elif what == "off":
            self.green_hidden = self.red_hidden = True
            self.armed = False
        assert self.setting in SETTINGS

    def update(self):
        """The update routine: the alert on the stored height, then the three needles in order."""
        fired = False
        if self.armed and self.height * FEET_PER_METER <= self.setting:
            fired = True
            self.green_hidden, self.red_hidden, self.armed = True, False, False
            self.fired_this_arming += 1
            assert self.fired_this_arming == 1
        height = float(truncate(self.altitude_var) - self.ground)
        height = min(height, 762.0)
        self.height = truncate(height)
        self.ground = truncate(self.ground_var / 256.0)
        return fired, height, float(self.ground), float(self.setting)

    def lamps_consistent(self):
        # The alert's states: at load both shown; armed, green shown; off, both hidden; fired,
        # only red shown.  Armed always shows the green lamp.
        return not (self.armed and self.green_hidden)


def hit(x, y):
    for index, (bx, by, w, h), what in RECTS:
        if bx <= x < bx + w and by <= y < by + h:
            return index, what
    return None, None


def point(rng):
    """Anywhere on the gauge, or near a rectangle (its edges included) more often than chance."""
    if rng.random() < 0.35:
        return rng.randint(-3, 304), rng.randint(-3, 304)
    _, (bx, by, w, h), _ = rng.choice(RECTS)
    return rng.randint(bx - 2, bx + w + 1), rng.randint(by - 2, by + h + 1)


def whole_range(rng, halvings=0):
    """Any double whose whole part of v / 2^halvings is near or within 32 bits, its fraction bits
    random: the cut must land on the same integer as the model's at every bit position."""
    exponent = rng.randint(-2, 33) + halvings
    bits = rng.getrandbits(1) << 63 | (exponent + 1023) << 52 | rng.getrandbits(52)
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def altitude(rng, g):
    r = rng.random()
    if r < 0.35:
        return round(rng.uniform(-50, 900), rng.choice([0, 1, 3]))
    if r < 0.6:  # around the decision height
        return g.ground + round(g.setting / FEET_PER_METER) + rng.randint(-2, 2) + rng.choice([0.0, 0.3, 0.9, -0.4])
    if r < 0.75:
        return rng.choice(SPECIAL)
    if r < 0.85:
        return whole_range(rng)
    return rng.uniform(-1e4, 1e4)


def ground(rng):
    r = rng.random()
    if r < 0.5:
        return rng.randint(-300, 2500) * 256 + rng.choice([0, 0, 1, 128, 255])
    if r < 0.7:
        return rng.uniform(-1e6, 1e6)
    if r < 0.85:
        return rng.choice(SPECIAL)
    if r < 0.93:
        return whole_range(rng, 8)
    return 0.0


def generate(seed, steps):
    rng = random.Random(seed)
    g = Gauge()
    out = [f"# Random walk, seed {seed}, {steps} steps: written by random_walk.py, checked against its model."]
    emit = out.append

    def after(entered, events, calls=None, lamps=False):
        emit("expect entered " + " ".join(entered))
        emit("expect events " + " ".join(events))
        if calls is not None:
            emit("expect calls " + " ".join(calls))
        if lamps:
            emit(f"expect flags 4 {LAMP_FLAGS | (HIDDEN if g.green_hidden else 0):#x}")
            emit(f"expect flags 5 {LAMP_FLAGS | (HIDDEN if g.red_hidden else 0):#x}")
        assert g.lamps_consistent()

    def press(x, y, times):
        """The model's side of a click or hold: the code entered, and whether it was arm or off."""
        index, what = hit(x, y) if g.registered else (None, None)
        if index is None:
            return [], False
        for _ in range(times):
            g.mouse(what)
        return [f"mouse:{index}"] * times, what in ("arm", "off")

    updates = 0
    count = {"clicks": 0, "holds": 0, "hits": 0, "alerts": 0, "kills": 0}
    for _ in range(steps):
        r = rng.random()
        if r < 0.55:
            x, y = point(rng)
            emit(f"click {x} {y}")
            entered, lamps = press(x, y, 1)
            count["clicks"] += 1
            count["hits"] += bool(entered)
            if entered:
                emit("expect return 0")
            after(entered, [], lamps=lamps)
        elif r < 0.69:
            x, y = point(rng)
            n = rng.randint(2, 30)
            emit(f"hold {x} {y} {n}")
            entered, lamps = press(x, y, n)
            count["holds"] += 1
            count["hits"] += bool(entered)
            after(entered, [], lamps=lamps)
        elif r < 0.97:
            if rng.random() < 0.6:
                g.altitude_var = altitude(rng, g)
                emit(f"set 0x49 {number(g.altitude_var)}")
            if rng.random() < 0.15:
                g.ground_var = ground(rng)
                emit(f"set 2 {number(g.ground_var)}")
            emit("update")
            fired, height, ground_value, bug_value = g.update()
            emit(f"expect var 1 {number(height)}")
            emit(f"expect value 1 {number(height)}")
            emit(f"expect value 2 {number(ground_value)}")
            emit(f"expect value 3 {number(bug_value)}")
            updates += 1
            if updates % 10 == 0:
                emit(f"expect var 2 {number(g.ground_var)}")
                emit(f"expect var 3 {number(bug_value)}")
            calls = ([f"trigger_key_event({KEY_DH},0)"] if fired else []) + ["element_list_update(root)"]
            after(["update", "callback:1", "callback:2", "callback:3"], [KEY_DH] if fired else [], calls,
                  lamps=fired or updates % 4 == 0)
            count["alerts"] += fired
        else:
            emit("kill")
            count["kills"] += 1
            g.registered = False
            after(["kill"], [], ["element_list_kill(root)", "mouse_list_unregister(mouse,header)"])
            for _ in range(rng.randint(0, 2)):
                x, y = point(rng)
                emit(f"click {x} {y}")
                after(press(x, y, 1)[0], [])
            emit("install")
            g.registered = True
            after(["query", "install", "initialize"], [],
                  ["element_list_query(root)", "element_list_install(root,module)",
                   "mouse_list_install(mouse,header,size)", "mouse_list_register(mouse,header)",
                   "element_list_initialize(root)"])
    emit(f"# {count['clicks']} clicks and {count['holds']} holds ({count['hits']} on a rectangle), "
         f"{updates} updates, {count['alerts']} alerts, {count['kills']} kills and installs")
    return "\n".join(out) + "\n"


def main():
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int, default=3000)
    a = ap.parse_args(sys.argv[1:split])
    command = sys.argv[split + 1:]
    with open(a.scenario, "w") as f:
        f.write(generate(a.seed, a.steps))
    if command:
        os.execv(command[0], command)


if __name__ == "__main__":
    main()
