#!/usr/bin/python3
"""input.py TABLE WORK [--module NAME=PATH]... [--case NAME | --report] -- PANELHOST-COMMAND...

Runs the cases of TABLE (see input.table) against panelhost, each in a fresh folder under WORK
that holds the files the case makes, and checks what the case promises. With --case, runs one
case; with --report, runs every case and prints its exit code and first line of standard error
without checking anything (to compare two builds).

The command after -- ends with the panelhost program, which a case's `host` row replaces.

Every case, whatever it promises, must also: exit within its time (two minutes unless it says);
write one line on standard error when it exits with 1 or 2 and none when it exits 0 or reports
findings (lint's, on standard output); keep that line readable (at most 400 bytes, counting each
place it names, as a Linux or a Windows path, by its short name {NAME}); and end
every line of its output with LF, never CR LF.
"""
import os
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
import table  # noqa: E402
from checks import Checks  # noqa: E402

# What each word of the `do` column does: make something before the run, or check after it.
PREPARE = {"scenario", "file", "folder", "copy", "limit", "run", "trapping", "host", "seconds"}
CHECK = {"exit", "stderr", "stdout", "absent", "count", "same", "listing", "png", "findings"}
SECONDS = 120  # a case's time unless it says


def read_cases(path):
    """[(name, [row])] in the table's order; a case's rows stand together."""
    columns, rows = table.read(path)
    if columns != ["case", "do", "what"]:
        raise table.TableError("%s: the columns are %s, not case do what" % (path, " ".join(columns)))
    cases = []
    for row in rows:
        verb = row["do"].partition(":")[0]
        if verb not in PREPARE | CHECK:
            raise table.TableError("%s: '%s' is nothing a case does (%s)" % (
                row.where(), row["do"], ", ".join(sorted(PREPARE | CHECK))))
        if not cases or cases[-1][0] != row["case"]:
            if any(name == row["case"] for name, _ in cases):
                raise table.TableError("%s: case %s again, apart from its other rows" % (row.where(), row["case"]))
            cases.append((row["case"], []))
        cases[-1][1].append(row)
    return cases


class Case:
    def __init__(self, name, rows, places, command, work):
        self.name, self.rows, self.places, self.command = name, rows, dict(places), command
        self.dir = os.path.join(work, name)
        self.places["dir"] = self.dir
        self.places["scn"] = os.path.join(self.dir, "case.scn")
        self.checks = Checks()

    def fill(self, text, escape=False):
        """{NAME} replaced by the place it names, escaped for a regular expression if asked."""
        def one(m):
            if m.group(1) not in self.places:
                raise KeyError("no place {%s}" % m.group(1))
            value = self.places[m.group(1)]
            return re.escape(value) if escape else value
        return re.sub(r"\{([a-z]+)\}", one, text)

    def path(self, name):
        return os.path.join(self.dir, self.fill(name))

    def content(self, row):
        return table.content(self.fill(row["what"]), row.where())

    def write(self, path, row):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(self.content(row))

    def prepare(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.args, self.limit, self.seconds = None, None, SECONDS
        for row in self.rows:
            verb, _, name = row["do"].partition(":")
            what = row["what"]
            if verb == "scenario":
                self.write(self.places["scn"], row)
            elif verb == "file":
                self.write(self.path(name), row)
            elif verb == "folder":
                os.makedirs(self.path(what), exist_ok=True)
            elif verb == "copy":
                os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                shutil.copyfile(self.fill(what), self.path(name))
            elif verb == "run":
                self.args = [self.fill(a) for a in shlex.split(what)]
            elif verb == "limit":
                self.limit = int(what) * 1024
            elif verb == "host":
                self.command = self.command[:-1] + [self.fill(what)]
            elif verb == "seconds":
                self.seconds = int(what)
        if self.args is None:
            raise ValueError("case %s has no 'run'" % self.name)

    def run(self):
        def limited():
            # A disk that fills up in the middle of a write: the write fails (EFBIG), it does not
            # kill the writer.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            if self.limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, self.limit))
        # No case needs a display, and none may open a window on the tester's.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WINE_RUN_DISPLAY")}
        r = subprocess.run(self.command + self.args, cwd=self.dir, capture_output=True, timeout=self.seconds,
                           preexec_fn=limited, env=env)
        self.code = r.returncode
        self.out = r.stdout
        # qemu-retry notes its retries on standard error: they are not panelhost's.
        self.err = b"".join(l for l in r.stderr.splitlines(True) if not l.startswith(b"qemu-retry: "))
        self.out_lines = self.out.decode("utf-8", "replace").split("\n")
        self.err_lines = [l for l in self.err.decode("utf-8", "replace").split("\n") if l]

    def unplaced(self, line):
        """The line with each place it names, in Linux or Windows form, as {NAME}: how long a message
        is should not depend on how deep the build folder lies."""
        for name, value in sorted(self.places.items(), key=lambda p: -len(p[1])):
            if value.startswith("/"):
                line = line.replace(value, "{%s}" % name).replace("Z:" + value.replace("/", "\\"), "{%s}" % name)
        return line

    def matching(self, pattern):
        return [l for l in self.out_lines if re.search(self.fill(pattern, True), l)]

    def read_back(self, name, size, where):
        try:
            with open(self.path(name), "rb") as f:
                return f.read(size)
        except OSError as e:
            self.checks.check(False, "%s: %s" % (where, e))
            return None

    def check_png(self, name, size, where):
        head = self.read_back(name, 24, where)
        if not head:
            self.checks.check(head is None, "%s: the file is empty" % where)
        elif self.checks.check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s: the file is no PNG" % where):
            w, h = struct.unpack(">II", head[16:24])
            self.checks.check("%dx%d" % (w, h) == size, "%s: the picture is %dx%d" % (where, w, h))

    def check_row(self, row):
        verb, _, name = row["do"].partition(":")
        what, check = row["what"], self.checks.check
        where = "%s: %s %s" % (row.where(), row["do"], what)
        if verb == "stderr":
            check(self.err_lines and re.search(self.fill(what, True), self.err_lines[0]),
                  "%s: standard error does not match" % where)
        elif verb == "stdout":
            check(self.matching(what), "%s: no line of standard output matches" % where)
        elif verb == "absent":
            check(not self.matching(what), "%s: a line of standard output matches" % where)
        elif verb == "count":
            got = len(self.matching(what))
            check(got == int(name), "%s: %d lines of standard output match" % (where, got))
        elif verb == "same":
            data = self.read_back(name, -1, where)
            check(data is None or data == self.content(row), "%s: the file holds %r" % (where, (data or b"")[:80]))
        elif verb == "listing":
            got = sorted(os.listdir(self.path(name)))
            check(got == sorted(self.fill(n) for n in what.split()), "%s: the folder holds %s" % (where, got))
        elif verb == "png":
            self.check_png(name, what, where)
        elif verb == "findings":
            summary = r"^.*: %s findings?$" % re.escape(what)
            check(self.out_lines[-2:-1] and re.match(summary, self.out_lines[-2]),
                  "%s: the last line of standard output is no summary of %s findings" % (where, what))

    def check(self):
        codes = [int(row["what"]) for row in self.rows if row["do"] == "exit"]
        if len(codes) != 1:
            raise ValueError("case %s has %d 'exit' rows, not one" % (self.name, len(codes)))
        for row in self.rows:
            self.check_row(row)
        check = self.checks.check
        check(self.code == codes[0], "exit %d, expected %d" % (self.code, codes[0]))
        # Findings are the answer, on standard output, even when one is an error and the exit 2.
        findings = any(row["do"] == "findings" for row in self.rows)
        want_lines = 0 if codes[0] == 0 or findings else 1
        check(len(self.err_lines) == want_lines,
              "%d lines on standard error, expected %d" % (len(self.err_lines), want_lines))
        check(all(len(self.unplaced(l).encode("utf-8")) <= 400 for l in self.err_lines),
              "a line on standard error is longer than 400 bytes")
        check(b"\r" not in self.out and b"\r" not in self.err, "the output holds a carriage return: lines must end in LF")


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    table_path, work = options[0], options[1]
    places, only, report = {}, None, False
    i = 2
    while i < len(options):
        if options[i] == "--module":
            name, path = options[i + 1].split("=", 1)
            places[name] = path
            i += 2
        elif options[i] == "--case":
            only = options[i + 1]
            i += 2
        elif options[i] == "--report":
            report = True
            i += 1
        else:
            sys.exit("input.py: unknown option %s" % options[i])
    cases = [c for c in read_cases(table_path) if only is None or c[0] == only]
    if not cases:
        sys.exit("input.py: no case %s in %s" % (only, table_path))
    failed = 0
    for name, rows in cases:
        case = Case(name, rows, places, command, work)
        case.prepare()
        case.run()
        if report:
            first = case.err_lines[0] if case.err_lines else ""
            print("%s\t%d\t%s" % (name, case.code, first[:300]))
            continue
        case.check()
        print("case %s (%s): exit %d" % (name, rows[0].where(), case.code))
        for l in case.err_lines:
            print("  stderr: %s" % l)
        if case.checks.failures:
            failed += 1
            print("--- standard output, last lines")
            print("\n".join(case.out_lines[-15:]))
            case.checks.prefix = "FAILED: "
            case.checks.report()
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except table.TableError as e:
        sys.exit("input.py: %s" % e)
