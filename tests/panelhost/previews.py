#!/usr/bin/python3
"""previews.py PREVIEWS-DIR TABLE GAUGE...: checks pixels of the preview pictures against the
table (see previews.table), for the gauges named; a picture of another gauge is skipped.
The pictures are decoded by netpbm (libpng), so the check also shows that the files are valid
PNGs. A row's `at` is a pixel X,Y (expected RRGGBB, `within` a tolerance a channel), or `size`
(expected WxH), or, of an animated PNG, whose pixels are its first frame's, `frames` (expected
N frames) or `delays` (expected TICK,HOLD: each frame lasts a whole number of TICKs, equal
pictures in a row making one frame, and the last HOLD seconds more)."""
from fractions import Fraction
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import table  # noqa: E402
from png_file import frame_count, frame_delays, read_png  # noqa: E402


def delays_wrong(path, tick, hold):
    """Why the frames' delays are not whole ticks with the hold added to the last, or ""."""
    delays = frame_delays(path)
    if not delays:
        return "no frame delays (no fcTL chunk)"
    wanted = [d / tick for d in delays[:-1]] + [(delays[-1] - hold) / tick]
    for number, ticks in enumerate(wanted, 1):
        if ticks.denominator != 1 or ticks < (1 if number < len(wanted) else 0):
            return "frame %d of %d lasts %s s; expected %s%s s a picture" % (
                number, len(delays), delays[number - 1], "%s s and " % hold if number == len(wanted) else "", tick)
    return ""


def pixel_wrong(picture, at, expected, within):
    x, y = (int(v) for v in at.split(","))
    want, tolerance = bytes.fromhex(expected), int(within)
    _width, _height, rows = picture
    got = bytes(rows[y][3 * x:3 * x + 3])
    if all(abs(g - w) <= tolerance for g, w in zip(got, want)):
        return ""
    return "pixel (%d, %d) is %s, expected %s%s" % (x, y, got.hex(), want.hex(),
                                                   " within %d" % tolerance if tolerance else "")


def size_wrong(picture, expected):
    width, height, _rows = picture
    return "" if "%dx%d" % (width, height) == expected else "%dx%d, expected %s" % (width, height, expected)


def frames_wrong(path, expected):
    frames = frame_count(path)
    return "" if frames == int(expected) else "%d frames, expected %s" % (frames, expected)


def wrong(folder, picture, row):
    """Why the picture of the row does not hold what the row says, or ""."""
    path = "%s/%s" % (folder, row["picture"])
    if row["at"] == "size":
        return size_wrong(picture, row["expected"])
    if row["at"] == "frames":
        return frames_wrong(path, row["expected"])
    if row["at"] == "delays":
        tick, hold = row["expected"].split(",")
        return delays_wrong(path, Fraction(tick), Fraction(hold))
    why = pixel_wrong(picture, row["at"], row["expected"], row["within"])
    return why and "%s: %s" % (why, row.note)


def main():
    folder, table_path, gauges = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    pictures, failed, checked = {}, 0, 0
    _columns, rows = table.read(table_path)
    for row in rows:
        name = row["picture"]
        if name.split(".")[0].split("-")[0] not in gauges:
            continue
        where = "%s: %s" % (row.where(), name)
        checked += 1
        try:
            if name not in pictures:
                pictures[name] = read_png("%s/%s" % (folder, name))
        except (OSError, ValueError) as e:
            print("%s: cannot be read: %s" % (where, e))
            failed += 1
            continue
        why = wrong(folder, pictures[name], row)
        if why:
            print("%s: %s" % (where, why))
            failed += 1
    print("%d passed, %d failed" % (checked - failed, failed))
    return 1 if failed or not checked else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except table.TableError as e:
        sys.exit("previews.py: %s" % e)
