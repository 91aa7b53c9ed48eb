#!/usr/bin/env python3
"""The layer checker against small source trees (tests/data/layers/<case>/src) whose
problems are known: each line it must flag, and nothing else."""
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_layers  # noqa: E402

FIXTURES = HERE / "data" / "layers"

# case: the problems expected, as (file:line, kind); a cycle has no line, so its
# entry names the ring instead.
CASES = {
    # Every form the layers allow, with upward includes hidden in comments and literals.
    "clean": [],
    "upward": [
        ("src/base/spellings.h:2", "upward"),
        ("src/base/spellings.h:3", "upward"),  # indented
        ("src/base/spellings.h:4", "upward"),  # "# include"
        ("src/base/spellings.h:5", "upward"),  # <...> of a project header
        ("src/base/spellings.h:6", "upward"),  # relative
        ("src/base/spellings.h:7", "upward"),  # continued on the next line
        ("src/base/spellings.h:9", "upward"),  # tabs
        ("src/base/spellings.h:10", "upward"),  # include_next
        ("src/base/spellings.h:11", "upward"),  # after a comment
        ("src/base/deeper/nested.cpp:1", "upward"),
        ("src/shell/window.ipp:1", "upward"),
        ("src/core/settings.cpp:1", "upward"),  # only a listed edge is tolerated
    ],
    "headers": [
        ("src/alpha/feature.cpp:1", "header"),  # unistd.h
        ("src/alpha/feature.cpp:2", "header"),  # sys/socket.h
        ("src/alpha/feature.cpp:3", "header"),  # gdk-pixbuf
        ("src/alpha/feature.cpp:4", "header"),  # cairo
        ("src/alpha/feature.cpp:5", "header"),  # libsoup
        ("src/alpha/feature.cpp:6", "header"),  # jsc
        ("src/alpha/feature.cpp:7", "header"),  # xcb
        ("src/alpha/feature.cpp:8", "header"),  # linux/
        ("src/alpha/feature.cpp:9", "header"),  # signal.h
        ("src/alpha/feature.cpp:10", "header"),  # glib
        ("src/alpha/feature.cpp:11", "header"),  # sodium
        ("src/alpha/feature.cpp:12", "unknown-header"),
        ("src/runtime/clock.cpp:2", "header"),  # the runtime may name threads, nothing more
        ("src/platform/screen.cpp:2", "header"),  # GTK belongs to the desktop backend
        ("src/shell/headless/desktop.cpp:1", "header"),  # the simulated desktop has no X11
        ("src/shell/headless/desktop.cpp:2", "header"),  # nor the OS
        ("src/shell/app.cpp:1", "header"),  # the shell reaches the OS through platform
        ("src/base/log.cpp:1", "header"),  # base may touch files, not the HTTP library
        ("src/main.cpp:1", "header"),
    ],
    "neighbours": [
        ("src/platform/thread.cpp:1", "sibling"),
        ("src/shell/headless/pages.hpp:2", "backend"),
        ("src/shell/app.cpp:1", "backend"),
        ("src/core/overlay.cpp:1", "backend"),
        ("src/driver/harness.cpp:1", "backend"),
        ("src/main.cpp:2", "backend"),
    ],
    "cycle": [("alpha -> beta -> gamma -> alpha", "cycle")],
    "unreadable": [
        ("src/alpha/a.cpp:2", "unresolved"),  # through a macro
        ("src/alpha/a.cpp:3", "unresolved"),  # no such file
        ("src/alpha/a.cpp:4", "unresolved"),  # a system header in quotes
    ],
}


def found(problem):
    if problem.kind == "cycle":
        return (problem.text.split(": ", 1)[1], problem.kind)
    return (problem.where, problem.kind)


class CheckerTest(unittest.TestCase):
    def test_each_fixture_yields_exactly_its_problems(self):
        self.assertEqual(sorted(CASES), sorted(path.name for path in FIXTURES.iterdir() if path.is_dir()))
        for case, expected in CASES.items():
            with self.subTest(case=case):
                problems, _ = check_layers.check(FIXTURES / case / "src")
                self.assertEqual(sorted(expected), sorted(found(problem) for problem in problems))

    def test_a_listed_upward_edge_is_counted_not_failed(self):
        # No edge is listed in the program itself; the mechanism stays for the next one.
        listed = {("core", "pets/pet_profile.hpp"): "a reason"}
        original = check_layers.TOLERATED
        check_layers.TOLERATED = listed
        try:
            problems, tolerated = check_layers.check(FIXTURES / "upward" / "src")
        finally:
            check_layers.TOLERATED = original
        self.assertEqual([("src/core/settings.cpp:1", "upward")], [found(known) for known in tolerated])
        self.assertNotIn(("src/core/settings.cpp:1", "upward"), [found(problem) for problem in problems])

    def test_exit_status_and_summary(self):
        for case, status, summary in [
            ("clean", 0, "layering: 0 problem(s), 0 tolerated upward include(s)"),
            ("neighbours", 1, "layering: 6 problem(s) (5 backend, 1 sibling), 0 tolerated upward include(s)"),
        ]:
            with self.subTest(case=case):
                run = subprocess.run([sys.executable, str(HERE / "check_layers.py"), str(FIXTURES / case / "src")],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(status, run.returncode, run.stdout + run.stderr)
                self.assertEqual(summary, run.stdout.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
