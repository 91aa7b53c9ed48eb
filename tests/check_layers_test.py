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
        ("src/devices/feature.cpp:1", "header"),  # unistd.h
        ("src/devices/feature.cpp:2", "header"),  # sys/socket.h
        ("src/devices/feature.cpp:3", "header"),  # gdk-pixbuf
        ("src/devices/feature.cpp:4", "header"),  # cairo
        ("src/devices/feature.cpp:5", "header"),  # libsoup
        ("src/devices/feature.cpp:6", "header"),  # jsc
        ("src/devices/feature.cpp:7", "header"),  # xcb
        ("src/devices/feature.cpp:8", "header"),  # linux/
        ("src/devices/feature.cpp:9", "header"),  # signal.h
        ("src/devices/feature.cpp:10", "header"),  # glib
        ("src/devices/feature.cpp:11", "header"),  # sodium
        ("src/devices/feature.cpp:12", "unknown-header"),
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
    # The ring needs an edge no row lists; the cycle is reported beside it.
    "cycle": [
        ("src/pet_window/a.hpp:2", "room"),
        ("pet_window -> presentations -> pets -> pet_window", "cycle"),
    ],
    # Another room's private header, however it is spelt; the room's own files may.
    "private": [
        ("src/presentations/facing.cpp:2", "private"),
        ("src/presentations/facing.cpp:3", "private"),  # relative, deeper below private/
        ("src/presentations/facing.cpp:4", "private"),  # through a room its row lists
        ("src/commands/pet_rows.hpp:3", "private"),  # a higher layer is no insider either
    ],
    "rooms": [
        ("src/pet_window/window.cpp:2", "room"),  # the pet window's row is empty
        ("src/pet_window/window.cpp:3", "room"),
        ("src/updates/install.cpp:1", "room"),
        ("src/arcade", "unknown-room"),
        ("src/arcade/game.cpp:1", "room"),  # a room without a row may include none
    ],
    "unreadable": [
        ("src/account/a.cpp:2", "unresolved"),  # through a macro
        ("src/account/a.cpp:3", "unresolved"),  # no such file
        ("src/account/a.cpp:4", "unresolved"),  # a system header in quotes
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

    def test_the_room_table_is_a_map_of_the_rooms_without_a_cycle(self):
        rooms = check_layers.ROOMS
        program = HERE.parent / "src"
        features = sorted(path.name for path in program.iterdir()
                          if path.is_dir() and check_layers.rank_of(path.name) == check_layers.FEATURE_RANK)
        self.assertEqual(features, sorted(rooms))
        for room, allowed in rooms.items():
            with self.subTest(room=room):
                self.assertNotIn(room, allowed)
                self.assertEqual(len(allowed), len(set(allowed)))
                self.assertLessEqual(set(allowed), set(rooms))
        self.assertEqual([], check_layers.feature_cycles({room: set(allowed) for room, allowed in rooms.items()}))
        self.assertEqual([], rooms["pet_window"])

    def test_exit_status_summary_and_message(self):
        for case, status, summary, line in [
            ("clean", 0, "layering: 0 problem(s), 0 tolerated upward include(s)", None),
            ("neighbours", 1, "layering: 6 problem(s) (5 backend, 1 sibling), 0 tolerated upward include(s)", None),
            ("rooms", 1, "layering: 5 problem(s) (4 room, 1 unknown-room), 0 tolerated upward include(s)",
             'src/pet_window/window.cpp:2: room pet_window may not include room pets ("pets/pet.hpp"): '
             "pets is not in the row of pet_window in ROOMS of tests/check_layers.py"),
            ("private", 1, "layering: 4 problem(s) (4 private), 0 tolerated upward include(s)",
             'src/presentations/facing.cpp:2: presentations may not include "pet_window/private/state.hpp": '
             "it is private to src/pet_window/ and only its own files include it"),
        ]:
            with self.subTest(case=case):
                run = subprocess.run([sys.executable, str(HERE / "check_layers.py"), str(FIXTURES / case / "src")],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(status, run.returncode, run.stdout + run.stderr)
                self.assertEqual(summary, run.stdout.splitlines()[-1])
                if line:
                    self.assertIn(line, run.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
