#!/usr/bin/python3
"""launcher.py ROOT WORK MODULE: bin/panelhost as a user runs it, from a folder of their own.

ROOT is the project, whose build is made; WORK a folder of the test's own; MODULE a gauge module
(pitchnudge). Each case lays out its files under WORK and runs the launcher there:
- linked onto PATH (a link to a link), from another folder, with file names relative to that folder:
  it finds the build through the links, and the names are the caller's;
- in a copy of the repository without a build: one line that says to run make there, exit 2;
- where Windows runs it (uname MINGW*, MSYS*, CYGWIN*, faked on PATH): the build's panelhost.exe
  itself, each argument as given.
"""
import os
import shutil
import subprocess
import sys


def run(command, cwd, path_first=None):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if path_first:
        env["PATH"] = path_first + os.pathsep + env["PATH"]
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def fresh(*parts):
    path = os.path.join(*parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def case_linked(root, work, module):
    links, here = fresh(work, "links"), fresh(work, "here")
    shutil.copyfile(module, os.path.join(fresh(work, "gauges"), "pitchnudge.gau"))
    os.symlink(os.path.join(root, "bin", "panelhost"), os.path.join(links, "to-bin"))
    os.symlink(os.path.join(links, "to-bin"), os.path.join(links, "panelhost"))
    write(os.path.join(here, "s.scn"), "update\npng a.png\n")
    r = run(["panelhost", "run", "--quiet", "../gauges/pitchnudge.gau", "s.scn"], here, links)
    problems = [] if r.returncode == 0 else ["exit %d: %s" % (r.returncode, r.stderr.strip())]
    if not os.path.exists(os.path.join(here, "a.png")):
        problems.append("no a.png in the current folder: %s" % sorted(os.listdir(here)))
    return problems


def case_unbuilt(root, work, module):
    repo = fresh(work, "unbuilt")
    os.makedirs(os.path.join(repo, "bin"))
    shutil.copy(os.path.join(root, "bin", "panelhost"), os.path.join(repo, "bin", "panelhost"))
    links = fresh(work, "unbuilt-links")
    os.symlink(os.path.join(repo, "bin", "panelhost"), os.path.join(links, "panelhost"))
    r = run(["panelhost", "variables"], work, links)
    want = "panelhost: %s/build/panelhost/panelhost.exe is not built: run make in %s\n" % (repo, repo)
    if (r.returncode, r.stdout, r.stderr) != (2, "", want):
        return ["exit %d, stdout %r, stderr %r; expected exit 2 and the one line %r"
                % (r.returncode, r.stdout, r.stderr, want)]
    return []


def case_windows(root, work, module):
    repo, fake = fresh(work, "windows"), fresh(work, "windows-uname")
    os.makedirs(os.path.join(repo, "bin"))
    shutil.copy(os.path.join(root, "bin", "panelhost"), os.path.join(repo, "bin", "panelhost"))
    # Stands for the built program: says where it ran and what it was given, one argument a line.
    write(os.path.join(repo, "build", "panelhost", "panelhost.exe"), '#!/bin/sh\npwd\nprintf "%s\\n" "$@"\n', 0o755)
    here = fresh(work, "windows-here")
    args = ["run", "a b.gau", "--out", "", "-- x"]
    problems = []
    for system in ("MINGW64_NT-10.0-19045", "MSYS_NT-10.0-19045", "CYGWIN_NT-10.0-19045"):
        write(os.path.join(fake, "uname"), "#!/bin/sh\necho %s\n" % system, 0o755)
        r = run([os.path.join(repo, "bin", "panelhost")] + args, here, fake)
        said = r.stdout.split("\n")[:-1]
        if r.returncode != 0 or said != [here] + args:
            problems.append("%s: exit %d, the program said %r, not %r: %s"
                            % (system, r.returncode, said, [here] + args, r.stderr.strip()))
    return problems


def main():
    root, work, module = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    failed = 0
    for name in ("linked", "unbuilt", "windows"):
        problems = globals()["case_" + name](root, work, module)
        print("launcher %s: %s" % (name, "; ".join(problems) if problems else "ok"))
        failed += bool(problems)
    print("%d passed, %d failed" % (3 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
