#!/usr/bin/python3
"""damaged.py WORK SEED COUNT MODULE [--with FILE] -- PANELHOST-COMMAND...: makes COUNT damaged
copies of a module (seeded: cut short at many points, bytes changed in its headers, its records
and its code) and runs `run`, `fuzz` and `bench` on each.  Every run must end as panelhost
promises for any input: exit 0, or exit 2 with one line on standard error, within the watchdog's
time; never another exit code, never more lines, never a hang.

PANELHOST-COMMAND is how to start panelhost (tools/wine-run PREFIX panelhost.exe).  Prints a line
for each broken promise and a summary of the outcomes, and exits 1 if any promise broke.
"""
import concurrent.futures
import os
import random
import subprocess
import sys

import pefile

# Clicks over the mouse rectangles of every gauge (buttons, knob halves, arm and off, lamp areas).
SCENARIO = """update 3
click 16 30
click 16 42
click 16 55
click 20 230
click 50 230
click 40 15
click 50 265
click 20 20
click 100 20
update 2
draw
kill
install
update
draw
"""
LIMIT = 120  # seconds: far beyond panelhost's own 5 s watchdog and the wrapper's retries


def sections(data):
    """Where the headers end (after the section table), and each section's (file offset, size)."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    last = pe.sections[-1]
    out = {s.Name.rstrip(b"\0").decode(): (s.PointerToRawData, s.SizeOfRawData) for s in pe.sections}
    return last.get_file_offset() + last.sizeof(), out


def damaged_copies(module, work, seed, count):
    """Yields (name, path) of each damaged copy: a quarter cut short, the rest with one to three
    bytes changed in the headers, the records (.data) or the code (.text)."""
    data = open(module, "rb").read()
    headers_end, where = sections(data)
    rng = random.Random(seed)
    stem, ext = os.path.splitext(os.path.basename(module))
    regions = [("header", 0, headers_end), ("records", *where[".data"]), ("code", *where[".text"])]
    for i in range(count):
        copy = bytearray(data)
        if i % 4 == 0:
            cut = rng.randrange(1, len(data))
            copy, name = copy[:cut], "cut%d" % cut
        else:
            kind, start, size = regions[i % 4 - 1]
            spots = sorted(start + rng.randrange(size) for _ in range(rng.randint(1, 3)))
            for at in spots:
                # Code gets whole new bytes, an invalid instruction among them; elsewhere bits flip.
                copy[at] = rng.choice([0x0F, 0xFF, 0xCC, rng.randrange(256)]) if kind == "code" else copy[at] ^ (1 << rng.randrange(8))
            name = "%s%s" % (kind, "-".join(map(str, spots)))
        path = os.path.join(work, "%s-%s%s" % (stem, name, ext))
        open(path, "wb").write(copy)
        yield name, path


def run(panelhost, args):
    try:
        r = subprocess.run(panelhost + args, capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None, []
    return r.returncode, [l for l in r.stderr.decode(errors="replace").replace("\r", "").split("\n") if l]


def main():
    argv = sys.argv[1:]
    split = argv.index("--")
    options, panelhost = argv[:split], argv[split + 1:]
    work, seed, count, module, with_ = options[0], int(options[1]), int(options[2]), options[3], options[4:]
    os.makedirs(work, exist_ok=True)
    scenario = os.path.join(work, "damaged.scn")
    open(scenario, "w").write(SCENARIO)

    jobs = []
    for name, path in damaged_copies(module, work, seed, count):
        for command in (["run", *with_, path, scenario], ["fuzz", *with_, path, str(seed), "300"],
                        ["bench", *with_, path, "2000"]):
            jobs.append((name, command))
    broken, outcomes = 0, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for (name, command), (code, lines) in zip(jobs, pool.map(lambda j: run(panelhost, j[1]), jobs)):
            what = "%s %s" % (command[0], name)
            if code is None:
                problem = "still running after %d s" % LIMIT
            elif code not in (0, 2):
                problem = "exit %d" % code
            elif code == 2 and len(lines) != 1 or code == 0 and lines:
                problem = "exit %d with %d lines on standard error" % (code, len(lines))
            else:
                key = "exit 0" if code == 0 else "exit 2: " + lines[0].split(": ", 2)[-1][:40]
                outcomes[key] = outcomes.get(key, 0) + 1
                continue
            broken += 1
            print("%s: %s%s" % (what, problem, "".join("\n    " + l for l in lines[:4])))
    for key, n in sorted(outcomes.items(), key=lambda kv: -kv[1]):
        print("%4d  %s" % (n, key))
    print("%s: %d runs on %d damaged copies, %d broke a promise" % (os.path.basename(module), len(jobs), count, broken))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
