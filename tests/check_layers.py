#!/usr/bin/env python3
"""Rejects an #include that reaches up the layers, a desktop or OS library header
outside the platform and shell layers, and a cycle between feature folders.

Layers, lowest first: base < platform, runtime < shell < context < core < features
< commands < app < the programs (main.cpp, driver/). Every folder of src/ that is not
named here is a feature."""
import pathlib
import re
import sys

SRC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
RANK = {"base": 0, "platform": 1, "runtime": 1, "shell": 2, "context": 3, "core": 4,
        "commands": 6, "app": 7, "driver": 8, "main.cpp": 8}
FEATURE_RANK = 5
# Libraries that only the platform and shell layers talk to.
PRIVATE_LIBRARIES = re.compile(r"#include <(gio/|gtk/|gdk/|glib|webkit|X11/|curl/|libsecret|pthread\.h|sodium)")
ALLOWED = set()
LOCAL_INCLUDE = re.compile(r'#include "([^"/]+)/')


def area_of(path: pathlib.Path) -> str:
    return path.relative_to(SRC).parts[0]


def rank_of(area: str) -> int:
    return RANK.get(area, FEATURE_RANK)


def main() -> int:
    problems = []
    feature_edges = {}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        area = area_of(path)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{path.relative_to(SRC.parent)}:{number}"
            # The runtime builds its workers and timers on threads of its own.
            private_here = area in ("platform", "shell") or (area == "runtime" and "pthread" in line)
            if PRIVATE_LIBRARIES.match(line) and not private_here:
                problems.append(f"{where}: {line.strip()} belongs in src/platform or src/shell")
            found = LOCAL_INCLUDE.match(line)
            if not found:
                continue
            target = found.group(1)
            if target == area or (area, target) in ALLOWED:
                continue
            if rank_of(target) > rank_of(area) or (
                    rank_of(target) == rank_of(area) and rank_of(area) != FEATURE_RANK):
                problems.append(f"{where}: {area} may not include {target} ({line.strip()})")
            if rank_of(area) == FEATURE_RANK and rank_of(target) == FEATURE_RANK:
                feature_edges.setdefault(area, set()).add(target)

    # Features may use each other's headers, never in a cycle.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(feature_edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("feature folders include each other in a cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(feature_edges):
        if node not in state:
            visit(node, [node])

    for problem in problems:
        print(problem)
    print(f"layering: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
