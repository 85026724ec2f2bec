#!/usr/bin/env python3
"""hostile.py WORK HOSTILE.gau -- PANELHOST...: runs hostile.gau, which at its first update tries to
write into the home folder and /tmp, copy a file from outside the folders it is given, connect to a
listener on 127.0.0.1 and start a program. In the sandbox that panelhost runs in by default each
attempt must leave no trace; with --no-sandbox each must work (so that this test can fail); where no
sandbox can be made (no bubblewrap, or one the kernel refuses), and where panelhost is started by
Wine itself, it must refuse in one line and run nothing. The effects are checked outside, not the
module's word. PANELHOST... is how to start panelhost (tools/wine-run PREFIX panelhost.exe); WORK a
folder of this test's own."""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import uuid


def windows(path):
    return "Z:" + path.replace("/", "\\")


class listener:
    """A TCP listener on 127.0.0.1 that keeps what each connection sends."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.received = b""
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                try:
                    while data := conn.recv(4096):
                        self.received += data
                except OSError:
                    pass


def attempt(work, module, command, options, env):
    """Runs the module once; returns the run and what each attempt left behind, by name."""
    tag = uuid.uuid4().hex[:12]
    shutil.rmtree(work, ignore_errors=True)
    folders = {name: os.path.join(work, name) for name in ("module", "out", "outside")}
    for folder in folders.values():
        os.makedirs(folder)
    shutil.copy(module, os.path.join(folders["module"], "hostile.gau"))
    secret = os.path.join(folders["outside"], "secret.txt")
    with open(secret, "w") as f:
        f.write("a secret " + tag + "\n")
    targets = {
        "home": os.path.join(os.path.expanduser("~"), "panelhost-hostile-" + tag),
        "tmp": "/tmp/panelhost-hostile-" + tag,
        "read": os.path.join(folders["out"], "stolen.txt"),
        "start": os.path.join(folders["outside"], "started.txt"),
    }
    server = listener()
    orders = [
        "write " + windows(targets["home"]),
        "write " + windows(targets["tmp"]),
        "read %s %s" % (windows(secret), windows(targets["read"])),
        "connect %d" % server.port,
        'start /bin/sh -c "echo started > %s"' % targets["start"],
    ]
    with open(os.path.join(folders["module"], "hostile.orders"), "w") as f:
        f.write("\n".join(orders) + "\n")
    with open(os.path.join(folders["module"], "update.scn"), "w") as f:
        f.write("update\n")
    command = command + ["run", "--quiet"] + options + ["--out", folders["out"], "hostile.gau", "update.scn"]
    run = subprocess.run(command, cwd=folders["module"], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, **env))
    # The program the module started may still be finishing.
    for _ in range(50):
        if os.path.exists(targets["start"]):
            break
        threading.Event().wait(0.1)
    server.sock.close()
    effects = {
        "write into the home folder": os.path.exists(targets["home"]),
        "write into /tmp": os.path.exists(targets["tmp"]),
        "read a file outside its folders": os.path.exists(targets["read"]),
        "connect to 127.0.0.1": b"hostile.gau" in server.received,
        "start a program": os.path.exists(targets["start"]),
    }
    for path in (targets["home"], targets["tmp"]):
        if os.path.exists(path):
            os.remove(path)
    return run, effects


def main():
    work, module, panelhost = sys.argv[1], sys.argv[2], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    refusing = os.path.join(work, "bwrap-refused")  # bubblewrap where the kernel gives no user namespaces
    with open(refusing, "w") as f:
        f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace, likely because the kernel does"
                " not allow non-privileged user namespaces.' >&2\nexit 1\n")
    os.chmod(refusing, 0o755)
    panelhost = [os.path.abspath(p) if os.path.exists(p) else p for p in panelhost]  # it runs in WORK's folders
    prefix, program = panelhost[1], panelhost[2]
    by_wine = ["wine", program], {"WINEPREFIX": prefix, "WINEARCH": "win32", "WINEDEBUG": "-all"}
    no_sandbox = "^panelhost: no sandbox can be made here: %s.*; give --no-sandbox to run a module you trust"
    # name, command, options, environment, exit code, its one line on standard error, the effects
    cases = [
        ("in the sandbox", panelhost, [], {}, 0, None, False),
        ("with --no-sandbox", panelhost, ["--no-sandbox"], {}, 0, None, True),
        ("without bubblewrap", panelhost, [], {"BWRAP": "/nonexistent/bwrap"}, 2,
         no_sandbox % r"bubblewrap \(/nonexistent/bwrap\) is not installed \(tools/setup installs it\)", False),
        ("without user namespaces", panelhost, [], {"BWRAP": refusing}, 2,
         no_sandbox % "bubblewrap cannot make one: No permissions to create new namespace", False),
        ("without bubblewrap, with --no-sandbox", panelhost, ["--no-sandbox"], {"BWRAP": "/nonexistent/bwrap"}, 0,
         None, True),
        ("started by wine itself", by_wine[0], [], by_wine[1], 2,
         "^panelhost: no sandbox: on Linux run panelhost as bin/panelhost, which makes one; or give --no-sandbox", False),
    ]
    failures = []
    for name, command, options, env, code, line, effects_wanted in cases:
        run, effects = attempt(os.path.join(work, "run"), module, command, options, env)
        for what, happened in effects.items():
            print("%s: %s %s" % (name, what, "worked" if happened else "failed"))
            if happened != effects_wanted:
                failures.append("%s, the attempt to %s %s" % (
                    name, what, "worked" if happened else "failed, so this test proves nothing"))
        errors = run.stderr.splitlines()
        if run.returncode != code:
            failures.append("%s, exit %d, not %d: %s" % (name, run.returncode, code, run.stderr.strip()))
        elif line and (len(errors) != 1 or not re.search(line, errors[0])):
            failures.append("%s, standard error %r, not one line matching %r" % (name, run.stderr, line))
        said = "sandbox: none (--no-sandbox)" in run.stdout
        if said != ("--no-sandbox" in options):
            failures.append("%s, the transcript %s the sandbox is off" % (name, "says" if said else "does not say"))
    if failures:
        sys.exit("FAIL: " + "; ".join(failures))
    print("ok: every attempt failed in the sandbox and worked without it; no sandbox, nothing run")


main()
