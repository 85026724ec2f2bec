#!/usr/bin/python3
"""commands.py ROOT FILE...: runs every command block of the given Markdown files, as written,
from the project's root, so that a README and the programs it describes cannot drift apart.

Every fenced block must say what it holds: ```sh blocks are commands, run with bash (-e, -o
pipefail) one block at a time, each of which must exit 0; any other language (ini, text, ...)
is not run.  A block that prints a Markdown table (tools/size-report --markdown, panelhost steps)
prints what the README shows in the first table after the block: the same rows, as they are, no
row missing and none left over.  The build's own commands, `make` and `make check`, are what runs this test, so
they are not run again from inside it (that would build and test recursively): `make -n` checks
that the Makefile has them, and CI itself runs `make check`.  A libFuzzer run (a command with
-max_total_time) searches at random for as long as it is given, from a corpus that every run adds
to: what it happened to find would decide the test, so it runs through tests/panel/fuzz-fixed, over
a fixed number of inputs from a fixed seed, mutated from the seed folders it names alone.  The long
fixed runs are ctest's panel.fuzz*; here a few hundred inputs show that the command runs as written,
and libFuzzer's closing line must say that every one of them ran.
"""
import os
import re
import subprocess
import sys
import time

FENCE = re.compile(r"^```(\S*)\s*$")
BUILD_COMMAND = re.compile(r"^make( check)?\s*(#.*)?$")
FUZZ_RUN = re.compile(r"(^|\s)-max_total_time=\d+(\s|$)")
FUZZ_RUNS = 200
FIXED_FUZZ = "tests/panel/fuzz-fixed %d " % FUZZ_RUNS
FUZZ_DONE = re.compile(r"^Done %d runs in \d+ second" % FUZZ_RUNS, re.M)


def blocks(path):
    """(line, language, text) of each fenced block."""
    out, current = [], None
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        m = FENCE.match(line.rstrip("\n"))
        if current is None and m:
            current = (number, m.group(1), [])
        elif current is not None and line.rstrip("\n") == "```":
            out.append((current[0], current[1], "".join(current[2])))
            current = None
        elif current is not None:
            current[2].append(line)
    if current is not None:
        out.append((current[0], None, ""))
    return out


def as_tested(text):
    """The block as this test runs it: each libFuzzer run a fixed one."""
    return "".join(FIXED_FUZZ + line if FUZZ_RUN.search(line) else line for line in text.splitlines(True))


def table_after(path, line):
    """The `| \`...` rows of the first Markdown table after the block that starts on `line`."""
    lines = open(path, encoding="utf-8").read().splitlines()[line:]
    end = next(i for i, l in enumerate(lines) if l == "```")
    rows, started = [], False
    for l in lines[end + 1:]:
        if l.startswith("|"):
            started = True
            if l.startswith("| `"):
                rows.append(l)
        elif started:
            break
    return rows


def main():
    root, files = sys.argv[1], sys.argv[2:]
    ran = failed = 0
    for path in files:
        rel = os.path.relpath(path, root)
        for line, language, text in blocks(path):
            where = "%s:%d" % (rel, line)
            if language is None:
                print("%s: the block is never closed" % where)
                failed += 1
                continue
            if not language:
                print("%s: the block does not say what it holds (```sh for commands, ```text, ```ini ...)" % where)
                failed += 1
                continue
            if language != "sh":
                continue
            commands = [c for c in text.splitlines() if c.strip()]
            if all(BUILD_COMMAND.match(c.strip()) for c in commands):
                for c in commands:
                    target = c.split("#")[0].split()[1:]
                    r = subprocess.run(["make", "-n"] + target, cwd=root, capture_output=True, text=True)
                    ran += 1
                    if r.returncode != 0:
                        failed += 1
                        print("%s: `make -n %s` fails:\n%s" % (where, " ".join(target), r.stderr))
                continue
            text = as_tested(text)
            start = time.time()
            r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=root, capture_output=True,
                               text=True, timeout=600)
            ran += 1
            took = time.time() - start
            if r.returncode != 0:
                failed += 1
                print("%s: exit %d after %.1f s:\n%s--- its last output:\n%s%s" % (
                    where, r.returncode, took, text, "".join(r.stdout.splitlines(True)[-10:]), r.stderr[-2000:]))
                continue
            fuzz_runs = len(FUZZ_RUN.findall(text))
            if len(FUZZ_DONE.findall(r.stderr)) != fuzz_runs:
                failed += 1
                print("%s: of %d libFuzzer runs, %d said they ran all %d inputs (`Done %d runs`):\n%s" % (
                    where, fuzz_runs, len(FUZZ_DONE.findall(r.stderr)), FUZZ_RUNS, FUZZ_RUNS, r.stderr[-2000:]))
                continue
            printed = [row for row in r.stdout.splitlines() if row.startswith("| `")]
            shown = table_after(path, line)
            if printed and printed != shown:
                failed += 1
                print("%s: prints table rows the README does not show as they are:\n%s\n--- the README shows:\n%s"
                      % (where, "\n".join(row for row in printed if row not in shown),
                         "\n".join(row for row in shown if row not in printed)))
            else:
                print("%s: ok (%.1f s)" % (where, took))
    print("%d command blocks run, %d failed" % (ran, failed))
    return 1 if failed or not ran else 0


if __name__ == "__main__":
    sys.exit(main())
