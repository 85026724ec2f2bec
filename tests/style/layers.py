"""panelhost's folders are layers, listed bottom up in panelhost/CMakeLists.txt: a file may
include from its own folder and the folders below it, and no files include each other in a loop.
Usage: layers.py PANELHOST_DIR"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
listed = re.search(r"set\(PANELHOST_LAYERS ([^)]*)\)", (root / "CMakeLists.txt").read_text())
layers = listed.group(1).split()
rank = {layer: n for n, layer in enumerate(layers)}
include = re.compile(r'^#include "([^"]+)"', re.M)

edges = {}
faults = []
for path in sorted(root.rglob("*")):
    if path.suffix not in (".cpp", ".h"):
        continue
    name = path.relative_to(root).as_posix()
    layer = name.split("/")[0]
    if layer not in rank:
        if "/" in name and name.split("/")[0] != "previews":
            faults.append(f"{name}: in no layer folder ({', '.join(layers)})")
        continue
    edges[name] = set()
    for target in include.findall(path.read_text()):
        if not (root / target).exists():
            continue  # a header of the system or beside the file
        edges[name].add(target)
        if rank.get(target.split("/")[0], -1) > rank[layer]:
            faults.append(f"{name}: includes {target}, from the higher layer {target.split('/')[0]}/")


def unit(name):  # a source and its header are one unit
    return name.rsplit(".", 1)[0]


graph = {}
for name, targets in edges.items():
    graph.setdefault(unit(name), set()).update(unit(t) for t in targets if unit(t) != unit(name))
# A loop between units, found by a depth-first walk.
state = {}


def walk(node, trail):
    state[node] = "open"
    for nxt in sorted(graph.get(node, ())):
        if state.get(nxt) == "open":
            faults.append("include loop: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
        elif nxt not in state:
            walk(nxt, trail + [nxt])
    state[node] = "done"


for node in sorted(graph):
    if node not in state:
        walk(node, [node])
for fault in faults:
    print(fault)
print(f"{len(edges)} files in {len(layers)} layers: {len(faults)} faults")
sys.exit(1 if faults else 0)
