#!/usr/bin/python3
"""Reads a program's windows as a screen reader does, over the accessibility bus.

Usage: atspi_tree.py tree PID        every node of the program's windows, as JSON lines
       atspi_tree.py focused PID     the node that has the keyboard focus, as one JSON line

Each node: {"window", "depth", "role", "name", "description", "states", "height"} (its
height on the screen in pixels, 0 when it has none). The program is
found by its process id; an application not found yet prints nothing and exits 2, so the
caller can ask again while the program registers.
"""
import json
import sys

import pyatspi

# Nodes below these are the page's own text runs, which say nothing of controls.
LEAF_ROLES = {"text", "static", "label", "paragraph", "heading"}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def height(accessible):
    try:
        return accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height
    except Exception:
        return 0


def node(window, depth, accessible):
    states = accessible.getState().getStates()
    return {
        "height": height(accessible),
        "window": window,
        "depth": depth,
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": sorted(pyatspi.stateToString(state) for state in states),
    }


def walk(accessible, window, depth, out):
    try:
        out.append(node(window, depth, accessible))
        if out[-1]["role"] in LEAF_ROLES and depth > 3:
            return
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                walk(child, window, depth + 1, out)
    except Exception as error:  # a node that went away while it was read
        out.append({"window": window, "depth": depth, "role": "gone", "name": str(error), "description": "", "states": []})


# The deepest focused node: the containers around the focused control (the web view's
# scroll pane, the document) say they hold the focus too.
def focused(accessible, window):
    try:
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            found = child is not None and focused(child, window)
            if found:
                return found
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            return node(window, 0, accessible)
    except Exception:
        return None
    return None


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        sys.exit(2)
    windows = [app.getChildAtIndex(index) for index in range(app.childCount)]
    if mode == "tree":
        out = []
        for window in windows:
            if window is not None:
                walk(window, window.name or "", 0, out)
        for line in out:
            print(json.dumps(line, ensure_ascii=False))
    elif mode == "focused":
        for window in windows:
            if window is None:
                continue
            found = focused(window, window.name or "")
            if found:
                print(json.dumps(found, ensure_ascii=False))
                return
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
