#!/usr/bin/python3
"""print_calls.py WORK PANEL_CFG -- PANELHOST...: on a panel, the `expect calls` step that `print
calls` writes holds when pasted into the scenario. Its +OFFSETs (the records wheellamps hands
lookup_var, which no other symbol names) are offsets into the module of the gauge each call names,
not of whichever gauge a step ran last (modeplate, updated after wheellamps). PANELHOST... is the
command line up to `panel`'s arguments (the --gauges folders included)."""
import os
import subprocess
import sys

work, cfg, panelhost = sys.argv[1], sys.argv[2], sys.argv[4:]
os.makedirs(work, exist_ok=True)


def run(name, steps):
    scenario = os.path.join(work, name)
    with open(scenario, "w") as f:
        f.write("".join(step + "\n" for step in steps))
    done = subprocess.run(panelhost + ["--quiet", cfg, scenario], capture_output=True, text=True, timeout=300)
    print(done.stdout + done.stderr)
    return done


printed = run("print.scn", ["update", "print calls"])
expects = [line.strip() for line in printed.stdout.splitlines() if line.strip().startswith("expect calls ")]
if printed.returncode != 0 or len(expects) != 1:
    sys.exit("print_calls.py: the panel's `print calls` printed no one expect calls line")
if "wheellamps:lookup_var(+0x" not in expects[0]:
    sys.exit("print_calls.py: no call of the panel is named by an offset: " + expects[0])
held = run("pasted.scn", ["update", expects[0]])
sys.exit(0 if held.returncode == 0 else "print_calls.py: the printed step failed when pasted: " + expects[0])
