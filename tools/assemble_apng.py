#!/usr/bin/python3
"""assemble_apng.py APNGASM OUT FIRST NUM DEN [--hold HNUM/HDEN]: apngasm assembles the pictures
numbered on from FIRST into the animated PNG OUT, NUM/DEN seconds a frame, and the last picture
HNUM/HDEN seconds, so that the animation rests on its end before it loops. apngasm reports each
picture it loads and each frame it saves; the build says in one line what was assembled, and shows
apngasm's report only when it fails."""
import glob
import os
import re
import subprocess
import sys

from png_file import frame_count


def hold_last(pictures, hold):
    """apngasm takes a picture's own delay from a text file beside it, delay=NUM/DEN."""
    if not re.fullmatch(r"[1-9]\d{0,4}/[1-9]\d{0,4}", hold):
        sys.exit("assemble_apng.py: --hold takes seconds as NUM/DEN (20/10), got %r" % hold)
    last = max(pictures, key=lambda p: int(re.search(r"(\d+)\.png$", p).group(1)))
    with open(last[:-len(".png")] + ".txt", "w") as f:
        f.write("delay=%s\n" % hold)


def main():
    args = sys.argv[1:]
    hold = None
    if len(args) == 7 and args[5] == "--hold":
        hold, args = args[6], args[:5]
    if len(args) != 5:
        sys.exit(__doc__.split(":")[0] + " takes APNGASM OUT FIRST NUM DEN [--hold HNUM/HDEN]")
    apngasm, out, first, num, den = args
    # apngasm reads FIRST and the pictures numbered after it; those it merges with the one before
    # them are no frames of their own.
    pictures = glob.glob(glob.escape(re.sub(r"\d+\.png$", "", first)) + "[0-9]*.png")
    if hold and pictures:
        hold_last(pictures, hold)
    r = subprocess.run([apngasm, out, first, num, den], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode:
        sys.stderr.buffer.write(r.stdout)
        print("assemble_apng.py: apngasm failed with exit code %d" % r.returncode, file=sys.stderr)
        return 1
    print("%s: %d frames of %d pictures, %d bytes, %s/%s s a frame%s"
          % (out, frame_count(out), len(pictures), os.path.getsize(out), num, den,
             ", the last %s s" % hold if hold else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
