#!/usr/bin/python3
"""input.py TABLE WORK [--module NAME=PATH]... [--case NAME | --report] -- PANELHOST-COMMAND...

Runs the cases of TABLE (see input.table) against panelhost, each in a fresh folder under WORK
that holds the files the case makes, and checks what the case promises. With --case, runs one
case; with --report, runs every case and prints its exit code and first line of standard error
without checking anything (to compare two builds).

Every case, whatever it promises, must also: exit within two minutes; write one line on standard
error when it exits with 1 or 2 and none when it exits 0; keep that line readable (at most 400
bytes); and end every line of its output with LF, never CR LF.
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


def parse_table(path):
    """[(name, line, [(directive, rest, line)])] in the table's order."""
    cases = []
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.startswith("case "):
            cases.append((line[5:].strip(), number, []))
        elif line[0] in " \t" and cases:
            directive, _, rest = line.strip().partition(" ")
            cases[-1][2].append((directive, rest.strip(), number))
        else:
            sys.exit("%s:%d: expected 'case NAME' or an indented directive" % (path, number))
    return cases


def content(expr):
    """The bytes a table expression stands for: Python string and bytes literals joined by + and
    repeated by * N (a str is written as UTF-8), nothing else."""
    value = eval(compile(expr, "<table>", "eval"), {"__builtins__": {}}, {})
    if isinstance(value, str):
        value = value.encode("utf-8")
    if not isinstance(value, bytes):
        raise ValueError("not text or bytes: %r" % expr)
    return value


def split_name(rest):
    """NAME REST, the name in double quotes when it holds blanks."""
    if rest.startswith('"'):
        end = rest.index('"', 1)
        return rest[1:end], rest[end + 1:].strip()
    name, _, remainder = rest.partition(" ")
    return name, remainder.strip()


class Case:
    def __init__(self, name, directives, places, command, work):
        self.name, self.directives, self.places, self.command = name, directives, dict(places), command
        self.dir = os.path.join(work, name)
        self.places["dir"] = self.dir
        self.places["scn"] = os.path.join(self.dir, "case.scn")
        self.problems = []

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

    def prepare(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.args, self.limit = None, None
        for directive, rest, line in self.directives:
            if directive == "scenario":
                with open(self.places["scn"], "wb") as f:
                    f.write(content(self.fill(rest)))
            elif directive == "file":
                name, expr = split_name(rest)
                os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                with open(self.path(name), "wb") as f:
                    f.write(content(self.fill(expr)))
            elif directive == "folder":
                os.makedirs(self.path(shlex.split(rest)[0]), exist_ok=True)
            elif directive == "copy":
                source, target = shlex.split(rest)
                os.makedirs(os.path.dirname(self.path(target)), exist_ok=True)
                shutil.copyfile(self.fill(source), self.path(target))
            elif directive == "run":
                self.args = [self.fill(a) for a in shlex.split(rest)]
            elif directive == "limit":
                self.limit = int(rest) * 1024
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
        r = subprocess.run(self.command + self.args, cwd=self.dir, capture_output=True, timeout=120,
                           preexec_fn=limited, env=env)
        self.code = r.returncode
        self.out = r.stdout
        # qemu-retry notes its retries on standard error: they are not panelhost's.
        self.err = b"".join(l for l in r.stderr.splitlines(True) if not l.startswith(b"qemu-retry: "))
        self.out_lines = self.out.decode("utf-8", "replace").split("\n")
        self.err_lines = [l for l in self.err.decode("utf-8", "replace").split("\n") if l]

    def check(self):
        expect_code = None
        for directive, rest, line in self.directives:
            where = "line %d: %s %s" % (line, directive, rest)
            if directive == "exit":
                expect_code = int(rest)
            elif directive == "stderr":
                if not self.err_lines or not re.search(self.fill(rest, True), self.err_lines[0]):
                    self.problems.append("%s: standard error does not match" % where)
            elif directive == "stdout":
                if not any(re.search(self.fill(rest, True), l) for l in self.out_lines):
                    self.problems.append("%s: no line of standard output matches" % where)
            elif directive == "absent":
                if any(re.search(self.fill(rest, True), l) for l in self.out_lines):
                    self.problems.append("%s: a line of standard output matches" % where)
            elif directive == "count":
                pattern, n = rest.rsplit(None, 1)
                got = sum(1 for l in self.out_lines if re.search(self.fill(pattern, True), l))
                if got != int(n):
                    self.problems.append("%s: %d lines of standard output match" % (where, got))
            elif directive == "same":
                name, expr = split_name(rest)
                try:
                    data = open(self.path(name), "rb").read()
                except OSError as e:
                    data = None
                    self.problems.append("%s: %s" % (where, e))
                if data is not None and data != content(self.fill(expr)):
                    self.problems.append("%s: the file holds %r" % (where, data[:80]))
            elif directive == "listing":
                folder, *names = shlex.split(rest)
                got = sorted(os.listdir(self.path(folder)))
                if got != sorted(self.fill(n) for n in names):
                    self.problems.append("%s: the folder holds %s" % (where, got))
            elif directive == "png":
                name, size = shlex.split(rest)
                try:
                    head = open(self.path(name), "rb").read(24)
                except OSError as e:
                    head = b""
                    self.problems.append("%s: %s" % (where, e))
                if head[:8] == b"\x89PNG\r\n\x1a\n":
                    w, h = struct.unpack(">II", head[16:24])
                    if "%dx%d" % (w, h) != size:
                        self.problems.append("%s: the picture is %dx%d" % (where, w, h))
                elif head:
                    self.problems.append("%s: the file is no PNG" % where)
        if expect_code is None:
            raise ValueError("case %s has no 'exit'" % self.name)
        if self.code != expect_code:
            self.problems.append("exit %d, expected %d" % (self.code, expect_code))
        want_lines = 0 if expect_code == 0 else 1
        if len(self.err_lines) != want_lines:
            self.problems.append("%d lines on standard error, expected %d" % (len(self.err_lines), want_lines))
        if any(len(l.encode("utf-8")) > 400 for l in self.err_lines):
            self.problems.append("a line on standard error is longer than 400 bytes")
        if b"\r" in self.out or b"\r" in self.err:
            self.problems.append("the output holds a carriage return: lines must end in LF")


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    table, work = options[0], options[1]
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
    cases = [c for c in parse_table(table) if only is None or c[0] == only]
    if not cases:
        sys.exit("input.py: no case %s in %s" % (only, table))
    failed = 0
    for name, line, directives in cases:
        case = Case(name, directives, places, command, work)
        case.prepare()
        case.run()
        if report:
            first = case.err_lines[0] if case.err_lines else ""
            print("%s\t%d\t%s" % (name, case.code, first[:300]))
            continue
        case.check()
        print("case %s (%s:%d): exit %d" % (name, os.path.basename(table), line, case.code))
        for l in case.err_lines:
            print("  stderr: %s" % l)
        if case.problems:
            failed += 1
            print("--- standard output, last lines")
            print("\n".join(case.out_lines[-15:]))
            for p in case.problems:
                print("FAILED: %s" % p)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
