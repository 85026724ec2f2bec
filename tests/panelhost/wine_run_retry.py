#!/usr/bin/python3
"""wine_run_retry.py WORK WINE-RUN PREFIX: tools/wine-run's retry, with a stand-in for wine first on
PATH that ends its first run as panelhost does after a fault in the system's own code (its outcome
"system fault", exit 2) and holds on the next. Where Wine runs under the emulator, the run is made
again and holds; where it runs natively, the fault is no chance and is passed on as it came. A run
whose outcome is "stopped" is never made again, whatever its line says."""
import os
import subprocess
import sys

work, wine_run, prefix = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
fake = os.path.join(work, "wine")
with open(fake, "w") as f:
    f.write(r'''#!/bin/bash
n=$(cat "$FAKE_COUNT" 2>/dev/null || echo 0); echo $((n + 1)) >"$FAKE_COUNT"
if [ "$n" = 0 ]; then
  f=${PANELHOST_OUTCOME#Z:}; f=${f//\\//}
  printf '%s' "$FAKE_OUTCOME" >"$f"
  echo "panelhost: exception 0xC000001D (invalid instruction) at ntdll.dll+0x10 (the system's own code)" >&2
  exit 2
fi
echo "held on run $((n + 1))"
''')
os.chmod(fake, 0o755)
emulated = os.path.exists("/proc/sys/fs/binfmt_misc/qemu-i386") or subprocess.run(
    ["/usr/lib/wine/wine", "--version"], capture_output=True).returncode != 0
failed = []
for outcome, retried in (("system fault", emulated), ("stopped", False)):
    count = os.path.join(work, "count")
    if os.path.exists(count):
        os.remove(count)
    env = dict(os.environ, PATH=work + ":" + os.environ["PATH"], FAKE_COUNT=count, FAKE_OUTCOME=outcome)
    r = subprocess.run([wine_run, prefix, "panelhost.exe", "--no-sandbox", "variables"], env=env,
                       capture_output=True, text=True, timeout=60)
    want = (0, "held on run 2\n") if retried else (2, "")
    print("outcome %r: exit %d, output %r, %d run(s)" % (outcome, r.returncode, r.stdout, int(open(count).read())))
    if (r.returncode, r.stdout) != want:
        failed.append("outcome %r on %s Wine: exit %d and output %r, expected exit %d and %r" % (
            outcome, "emulated" if emulated else "native", r.returncode, r.stdout, *want))
for f in failed:
    print("FAILED: " + f)
sys.exit(1 if failed else 0)
