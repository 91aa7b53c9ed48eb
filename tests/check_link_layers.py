#!/usr/bin/env python3
"""Holds the layer libraries to their order where the linker alone would not.

A static archive that calls up a layer fails to link only when nothing else has
pulled the called object in already; this check reads every archive's symbols
instead. Each line of the layer list is "<name> <archive> [<layer below>...]"; an
archive may use what it defines itself and what the layers below it (and theirs)
define, never what another of our archives defines.

Usage: check_link_layers.py <layer list>. Prints one line per reference that
reaches outside the layers below and a summary; the exit status is 1 when there
is one."""
import subprocess
import sys

DEFINED_TYPES = set("ABCDGRSTVWiu")


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            fields = line.split()
            if fields:
                layers[fields[0]] = (fields[1], fields[2:])
    return layers


def symbols_of(archive):
    """(defined, undefined) mangled names of an archive's objects."""
    listing = subprocess.run(["nm", "-P", "-A", archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in listing.splitlines():
        # "<archive>[<member>]: <name> <type> [<value> <size>]"
        _, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in DEFINED_TYPES:
            defined.add(name)
    return defined, undefined - defined


def below(name, layers, seen=None):
    seen = set() if seen is None else seen
    for lower in layers[name][1]:
        if lower in layers and lower not in seen:
            seen.add(lower)
            below(lower, layers, seen)
    return seen


def demangled(names):
    if not names:
        return []
    run = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=False)
    return run.stdout.splitlines() if run.returncode == 0 else list(names)


def check(layers):
    symbols = {name: symbols_of(archive) for name, (archive, _) in layers.items()}
    problems = []
    for name in layers:
        allowed = below(name, layers) | {name}
        available = set().union(*(symbols[layer][0] for layer in allowed))
        for other in layers:
            if other in allowed:
                continue
            reached = sorted((symbols[name][1] & symbols[other][0]) - available)
            for symbol in demangled(reached):
                problems.append(f"{name} uses {symbol}, which only {other} defines")
    return problems


def main():
    problems = check(read_layers(sys.argv[1]))
    for problem in problems:
        print(problem)
    print(f"link layers: {len(problems)} reference(s) outside the layers below")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
