#!/usr/bin/env python3
"""Resident memory of a set of processes, each physical page once: the pages their
mappings hold, found by page frame through /proc/PID/pagemap (needs root).

Unlike PSS, the figure does not move with what else runs on the machine: a library
page mapped by another program as well still counts in full, once, however many of
the given processes map it. Prints the total in kB; with --by-kind, one line per
kind of mapping (engine libraries, other files, anonymous) too."""
import sys
from array import array

PAGE = 4096
PRESENT = 1 << 63
FRAME = (1 << 55) - 1


def mappings(pid):
    """(start, end, kind) of each mapping holding resident pages."""
    found = []
    current = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split(None, 5)
            if "-" in head[0] and len(head) >= 5 and ":" in head[3]:
                start, end = (int(part, 16) for part in head[0].split("-"))
                name = head[5].strip() if len(head) > 5 else ""
                if "libwebkit" in name or "libjavascriptcore" in name:
                    kind = "engine libraries"
                elif name.startswith("/") and not name.startswith("/memfd:") and not name.endswith("(deleted)"):
                    kind = "executables and other files"
                else:
                    kind = "anonymous and shared memory"
                current = [start, end, kind]
            elif line.startswith("Rss:") and current is not None:
                if int(line.split()[1]) > 0:
                    found.append(tuple(current))
                current = None
    return found


def frames(pid):
    """{frame: kind} of the resident pages of one process."""
    held = {}
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end, kind in mappings(pid):
            pagemap.seek(start // PAGE * 8)
            entries = array("Q")
            entries.frombytes(pagemap.read((end - start) // PAGE * 8))
            for entry in entries:
                if entry & PRESENT:
                    held[entry & FRAME] = kind
    return held


def main(argv):
    by_kind = "--by-kind" in argv
    pids = [arg for arg in argv if arg != "--by-kind"]
    held = {}
    for pid in pids:
        try:
            held.update(frames(pid))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    if held and not any(held):
        sys.exit("tree_memory: page frames are hidden (run as root)")
    print(len(held) * PAGE // 1024)
    if by_kind:
        totals = {}
        for kind in held.values():
            totals[kind] = totals.get(kind, 0) + PAGE // 1024
        for kind, kb in sorted(totals.items()):
            print(f"{kb} {kind}")


if __name__ == "__main__":
    main(sys.argv[1:])
