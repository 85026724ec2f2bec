#!/usr/bin/python3
"""assemble_apng.py APNGASM OUT FIRST NUM DEN: apngasm assembles the pictures numbered on from
FIRST into the animated PNG OUT, NUM/DEN seconds a frame. apngasm reports each picture it loads and
each frame it saves; the build says in one line what was assembled, and shows apngasm's report
only when it fails."""
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "panelhost"))
from previews import frame_count  # noqa: E402


def main():
    apngasm, out, first, num, den = sys.argv[1:]
    r = subprocess.run([apngasm, out, first, num, den], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode:
        sys.stderr.buffer.write(r.stdout)
        print("assemble_apng.py: apngasm failed with exit code %d" % r.returncode, file=sys.stderr)
        return 1
    # apngasm reads FIRST and the pictures numbered after it; those it merges with the one before
    # them are no frames of their own.
    pictures = glob.glob(glob.escape(re.sub(r"\d+\.png$", "", first)) + "[0-9]*.png")
    print("%s: %d frames of %d pictures, %d bytes, %s/%s s a frame"
          % (out, frame_count(out), len(pictures), os.path.getsize(out), num, den))
    return 0


if __name__ == "__main__":
    sys.exit(main())
