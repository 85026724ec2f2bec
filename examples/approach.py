#!/usr/bin/python3
"""approach.py [FILE]: writes the example approach's timeline (examples/approach.csv) to FILE, or
to standard output.

From 2,000 ft above a field 30 m above sea level down to touchdown and a stop, over the example
panel (examples/panel/panel.cfg, window pixels): the decision height set to 200 ft and armed
while level, a steady descent, a flare, then on the ground the brakes on and the autobrake,
set to 2 from the start, in use until the aircraft stops.
"""
import sys

FIELD_M = 30.0
FT = 0.3048
LEVEL_S = 6.0  # level at 2,000 ft while the crew sets the altimeter
DESCENT_FPM = 900.0
FLARE_FT, FLARE_S = 50.0, 6.0
ROLLOUT_S = 28.0
AFTER_STOP_S = 3.0

# The radar altimeter's controls on the example panel, in window pixels.
OFF, KNOB_UP, ARM = (200, 243), (196, 217), (189, 61)
KNOB_STEPS = 15  # 0 to 200 ft: ten steps of 10 ft, five of 20 ft
SETTING_2 = 4  # decelunit's autobrakes: 3-6 are the settings 1-4

COLUMNS = ["time", "altitude", "ground_elevation", "brake_centre", "brake_left", "brake_right",
           "decelunit.GAU:autobrakes", "decelunit.GAU:ab_in_use", "click"]


def row(t, **cells):
    values = {"time": "%g" % round(t, 3)}
    for name, v in cells.items():
        column = {"autobrakes": "decelunit.GAU:autobrakes", "ab_in_use": "decelunit.GAU:ab_in_use"}.get(name, name)
        values[column] = v if isinstance(v, str) else "%g" % round(v, 3)
    return ",".join(values.get(c, "") for c in COLUMNS)


def altitude(height_ft):
    return FIELD_M + height_ft * FT


def rows():
    out = [row(0, altitude=altitude(2000), ground_elevation=FIELD_M * 256, brake_centre=0, brake_left=0,
               brake_right=0, autobrakes=SETTING_2, ab_in_use=0)]
    # OFF first, so that arming shows the green lamp alone; the knob turned a step every 0.2 s.
    out.append(row(1, click="%d %d" % OFF))
    for i in range(KNOB_STEPS):
        out.append(row(1.5 + 0.2 * i, click="%d %d" % KNOB_UP))
    out.append(row(5, click="%d %d" % ARM))
    out.append(row(LEVEL_S, altitude=altitude(2000)))
    # A steady descent to the flare, a row every 10 s (linear between rows, as the timeline is).
    descent_s = (2000 - FLARE_FT) / DESCENT_FPM * 60
    t = LEVEL_S
    while t + 10 < LEVEL_S + descent_s:
        t += 10
        out.append(row(t, altitude=altitude(2000 - (t - LEVEL_S) * DESCENT_FPM / 60)))
    flare = LEVEL_S + descent_s
    out.append(row(flare, altitude=altitude(FLARE_FT)))
    # The flare: the sink rate eases off, a row a second.
    for s in range(1, int(FLARE_S)):
        out.append(row(flare + s, altitude=altitude(FLARE_FT * (1 - s / FLARE_S) ** 2)))
    touchdown = flare + FLARE_S
    out.append(row(touchdown, altitude=FIELD_M, brake_centre=0, brake_left=0, brake_right=0, ab_in_use=0))
    # Rows that share a time are a step: on the ground the brakes come on and the autobrake
    # engages at once; the pedals follow within two seconds.
    out.append(row(touchdown, brake_centre=1, ab_in_use=1))
    out.append(row(touchdown + 2, brake_left=0.6, brake_right=0.6))
    stop = touchdown + ROLLOUT_S
    out.append(row(stop, ab_in_use=0))
    out.append(row(stop + AFTER_STOP_S, altitude=FIELD_M))
    return out


def main():
    text = "# The example approach: made by examples/approach.py; edit the script, not this file.\n"
    text += ",".join(COLUMNS) + "\n" + "\n".join(rows()) + "\n"
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
