#!/usr/bin/env python3
"""Holds the layers of src/ apart.

Layers, lowest first: base < platform, runtime < shell < context < core < features
< commands < app < the programs (main.cpp, driver/). Every folder of src/ that is not
named here is a feature. The checker reads every #include the way the compiler does
(any spacing, quoted or angled, relative to the including file or to src/, in comments
and string literals not at all) and rejects:

- an include that reaches a higher layer, or a sibling of the same layer below the
  features (platform and runtime stand side by side);
- an include from one feature folder (a room) to another that the room's row of
  ROOMS does not list, a feature folder without a row, and a cycle between rooms;
- a file below a private/ folder included from outside the folder that holds that
  private/ folder (src/pet_window/private/ is for src/pet_window/ alone);
- a desktop backend (shell/gtk, shell/headless) reached from outside itself and the
  program that runs on it;
- an OS or library header outside the folders that may talk to it, and a header the
  checker does not know, so a new library is placed on purpose.

Usage: check_layers.py [src folder]. Prints one line per problem and a summary; the
exit status is 1 when there is a problem."""
import dataclasses
import os
import pathlib
import re
import sys

RANK = {"base": 0, "platform": 1, "runtime": 1, "shell": 2, "context": 3, "core": 4,
        "commands": 6, "app": 7, "driver": 8}
FEATURE_RANK = 5
PROGRAM_RANK = 8  # a file right in src/ is a program's entry

# Known upward includes, by layer and header, each with the reason it is still
# tolerated. They are counted, so the summary shows how many remain.
TOLERATED: dict = {}

# The rooms each feature room may include (their public headers; see PRIVATE). Every
# feature folder has its row, so a new room is placed on purpose, and the rows hold no
# cycle. Reaching pet_window is the plain case: its placement and visibility are there
# for every feature that places or follows the pet. Every other edge says why.
ROOMS = {
    "account": [],
    "assistant": [
        "pet_window",
        "pets",  # the tutorial starts from the active pet
    ],
    "devices": [],
    "heartbeat": [],
    "main_window": [
        "assistant",  # the main page shows the assistant tutorial's step and may interrupt it
        "pet_window",  # no window position is saved while the pet's display recovers
    ],
    "media": [
        "pet_window",  # the account sync holds the pet's move-in and shows or hides the pet
        "pets",  # media caches and imports the pets' assets
        "updates",  # only for updates::http_status_text in its download failures
    ],
    "pet_window": [],  # the pet window uses no other feature
    "pets": ["pet_window"],
    "presentations": [
        "assistant",  # the screensaver interrupts the assistant tutorial
        "main_window",  # the skill tutorial hides the main window, gives it back, and knows its presentation
        "media",  # only for media::validate_identifier of a pet id
        "pet_window",
        "pets",  # the skill tutorial reads the account's pets
    ],
    "reminders": [
        "assistant",  # the reminder tutorial runs on the assistant tutorial
        "main_window",  # the reminder tutorial hides and shows the main window
        "pet_window",
        "pets",  # the reminder tutorial shows the pet
    ],
    "system": [
        "assistant",  # a shortcut or a system event interrupts the assistant tutorial
        "heartbeat",  # sleep and resume mark the heartbeat's power boundaries
        "pet_window",  # system events repair and recover the pet window by direct call
    ],
    "updates": [],
}

# A file below a folder of this name is the holding folder's own: only files inside
# that folder include it (a room's state behind its public functions).
PRIVATE = "private"

# A backend is reached only from itself and from the program that runs on it.
BACKENDS = {"shell/gtk": {"main.cpp"}, "shell/headless": {"driver"}}

SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".ipp", ".inl", ".tpp"}

ISO_C_HEADERS = {
    "assert.h", "complex.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h", "iso646.h",
    "limits.h", "locale.h", "math.h", "setjmp.h", "stdalign.h", "stdarg.h", "stdatomic.h",
    "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "stdnoreturn.h", "string.h",
    "tgmath.h", "time.h", "uchar.h", "wchar.h", "wctype.h"}

# The system's own interfaces beyond ISO C: POSIX, Linux and the C library's extras.
# signal.h and threads.h are ISO C by name, but what a program takes from them here
# (kill, sigaction, threads of its own) is the system's.
OS_HEADERS = {
    "aio.h", "cpio.h", "dirent.h", "dlfcn.h", "elf.h", "endian.h", "err.h", "error.h",
    "execinfo.h", "fcntl.h", "fmtmsg.h", "fnmatch.h", "ftw.h", "getopt.h", "glob.h", "grp.h",
    "iconv.h", "ifaddrs.h", "langinfo.h", "libgen.h", "link.h", "malloc.h", "mntent.h",
    "monetary.h", "mqueue.h", "ndbm.h", "netdb.h", "nl_types.h", "paths.h", "poll.h",
    "pthread.h", "pty.h", "pwd.h", "regex.h", "sched.h", "search.h", "semaphore.h",
    "shadow.h", "signal.h", "spawn.h", "strings.h", "syslog.h", "tar.h", "termios.h",
    "threads.h", "ucontext.h", "ulimit.h", "unistd.h", "utime.h", "utmp.h", "utmpx.h",
    "wordexp.h"}
OS_FOLDERS = ("sys/", "linux/", "asm/", "asm-generic/", "arpa/", "net/", "netinet/",
              "netpacket/", "bits/", "gnu/", "scsi/", "mtd/")

GLIB_HEADERS = ("glib.h", "glib-object.h", "glib-unix.h", "gmodule.h", "glib/", "gio/",
                "gobject/", "libsecret/")
DESKTOP_HEADERS = ("gtk/", "gdk/", "gdk-pixbuf/", "cairo.h", "cairo/", "cairo-", "pango/",
                   "pangocairo/", "webkit2/", "webkit/", "webkitgtk", "jsc/",
                   "JavaScriptCore/", "X11/", "xcb/", "libdbusmenu-glib/", "libdbusmenu-gtk",
                   "atk/", "harfbuzz/", "hb.h", "epoxy/", "EGL/", "GL/", "GLES", "wayland-")

# The folders that reach the OS itself: the file primitives of base, platform, and the
# real desktop (the simulated one and the rest of the shell go through platform).
EVERY_PLATFORM_ZONE = {"base", "platform", "shell/gtk"}


@dataclasses.dataclass(frozen=True)
class HeaderFamily:
    name: str
    matches: tuple  # exact names, or prefixes ending in "/" or "-"
    zones: frozenset  # the folders that may include it
    home: str  # where such an include belongs, for the message


def family(name, matches, zones, home):
    return HeaderFamily(name, tuple(matches), frozenset(zones), home)


FAMILIES = [
    # The runtime names its own worker and timer threads.
    family("the threads header", ["pthread.h"], EVERY_PLATFORM_ZONE | {"runtime"}, "src/platform"),
    # base holds the file primitives every layer stands on (read_file, the atomic writer,
    # UniqueFd, uuid's random bytes).
    family("an OS header", sorted(OS_HEADERS) + list(OS_FOLDERS), EVERY_PLATFORM_ZONE, "src/platform"),
    family("a GLib header", GLIB_HEADERS, {"platform", "shell/gtk"}, "src/platform"),
    family("a desktop library header", DESKTOP_HEADERS, {"shell/gtk"}, "src/shell/gtk"),
    # The HTTP client's library; the web views' scheme handlers answer with its headers too.
    family("the HTTP library header", ["libsoup/"], {"platform", "shell/gtk"}, "src/platform"),
    # The HTTP client reads a certificate's purpose with GIO's own TLS library.
    family("the TLS library header", ["gnutls/"], {"platform"}, "src/platform"),
    family("the crypto library header", ["sodium.h", "sodium/"], {"platform"}, "src/platform"),
    family("the PNG library header", ["png.h", "pngconf.h"], {"platform"}, "src/platform"),
    # The packed pages are decoded where they are compiled in.
    family("the brotli header", ["brotli/"], {"context"}, "src/context"),
    family("the JSON library header", ["nlohmann/"], {"base"}, "src/base (base/json.hpp)"),
]


@dataclasses.dataclass(frozen=True)
class Problem:
    where: str  # "src/<path>:<line>"
    kind: str  # upward, sibling, room, unknown-room, cycle, private, backend, header,
    #            unknown-header, unresolved
    text: str

    def __str__(self):
        return f"{self.where}: {self.text}" if self.where else self.text


# --- reading the includes ---------------------------------------------------------------

RAW_STRING_START = re.compile(r'R"([^()\\\s]{0,16})\(')


def code_lines(text):
    """The text with comments and string and character literals blanked out, line
    breaks kept, so a directive is only ever found where the compiler sees one."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            # A backslash at the end of a line comment continues it.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and text.startswith("\n", i + 1):
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + "\n" * text.count("\n", i, end))
            i = end
            continue
        raw = RAW_STRING_START.match(text, i) if c == "R" and literal_prefix(text, i) in RAW_PREFIXES else None
        if raw:
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        # A quote right after a digit or letter separates digits (1'000).
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            start = i
            i += 1
            while i < n and text[i] != c and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            if i < n and text[i] == c:
                i += 1
            # An include's "name" reads like a string: keep quoted text as it stands (a
            # plain literal holds no line break but an escaped one, which stays).
            out.append(text[start:i] if c == '"' else "''" + "\n" * text.count("\n", start, i))
            continue
        out.append(c)
        i += 1
    return "".join(out)


RAW_PREFIXES = {"", "u8", "u", "U", "L"}


def literal_prefix(text, i):
    """The word that runs up to position i (the encoding prefix of a literal)."""
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:i]


INCLUDE = re.compile(r'\s*#\s*include(?:_next)?\b\s*(.*)$')
INCLUDE_NAME = re.compile(r'(?:"([^"]+)"|<([^>]+)>)\s*$')


def directives(text):
    """(line number, text) of every preprocessor line, continued lines joined."""
    lines = code_lines(text).split("\n")
    found = []
    number = 0
    while number < len(lines):
        first = number
        line = lines[number]
        while line.endswith("\\") and number + 1 < len(lines):
            number += 1
            line = line[:-1] + lines[number]
        number += 1
        if line.lstrip().startswith("#"):
            found.append((first + 1, line))
    return found


@dataclasses.dataclass(frozen=True)
class Include:
    line: int
    quoted: bool
    name: str  # None when the include names a macro


def includes_of(text):
    result = []
    for number, line in directives(text):
        found = INCLUDE.match(line)
        if not found:
            continue
        name = INCLUDE_NAME.match(found.group(1).strip())
        if not name:
            result.append(Include(number, False, None))
        else:
            result.append(Include(number, name.group(1) is not None, name.group(1) or name.group(2)))
    return result


# --- where things are -------------------------------------------------------------------

def zone_of(src, path):
    """The folder a file of src/ belongs to: a backend folder, a top folder, or the
    file's own name for the programs right in src/."""
    parts = path.relative_to(src).parts
    if len(parts) == 1:
        return parts[0]
    if len(parts) > 2 and "/".join(parts[:2]) in BACKENDS:
        return "/".join(parts[:2])
    return parts[0]


def layer_of(zone):
    return zone.split("/")[0]


def rank_of(layer):
    if "." in layer:
        return PROGRAM_RANK
    return RANK.get(layer, FEATURE_RANK)


def resolve(src, including, include):
    """The file of src/ an include names, as the compiler searches: a quoted name
    beside the including file first, then from src/ (the one include folder)."""
    candidates = [including.parent / include.name] if include.quoted else []
    candidates.append(src / include.name)
    for candidate in candidates:
        normal = pathlib.Path(os.path.normpath(candidate))
        if normal.is_file() and normal.is_relative_to(src):
            return normal
    return None


def header_family(name):
    if "/" not in name and "." not in name:
        return "standard"
    if name in ISO_C_HEADERS:
        return "standard"
    for candidate in FAMILIES:
        for match in candidate.matches:
            if name == match or (match.endswith(("/", "-")) and name.startswith(match)):
                return candidate
    return None


# --- the rules --------------------------------------------------------------------------

def check(src):
    src = pathlib.Path(src).resolve()
    problems = []
    tolerated = []
    feature_edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        zone = zone_of(src, path)
        layer = layer_of(zone)
        text = path.read_text(encoding="utf-8")
        for include in includes_of(text):
            where = f"{path.relative_to(src.parent)}:{include.line}"
            if include.name is None:
                problems.append(Problem(where, "unresolved", "an include through a macro cannot be checked"))
                continue
            spelt = f'"{include.name}"' if include.quoted else f"<{include.name}>"
            target = resolve(src, path, include)
            if target is None:
                problems.extend(header_problems(where, zone, spelt, include))
                continue
            owner = private_owner(target.relative_to(src))
            if owner is not None and path.relative_to(src).parts[:len(owner)] != owner:
                problems.append(Problem(where, "private", f"{zone} may not include {spelt}: it is private to "
                                        f"src/{'/'.join(owner)}/ and only its own files include it"))
            target_zone = zone_of(src, target)
            if target_zone in BACKENDS and zone != target_zone and zone not in BACKENDS[target_zone]:
                problems.append(Problem(where, "backend", f"{zone} may not include the {target_zone} backend ({spelt})"))
            target_layer = layer_of(target_zone)
            if target_layer == layer:
                continue
            known = TOLERATED.get((layer, target.relative_to(src).as_posix()))
            if known:
                tolerated.append(Problem(where, "upward", f"{layer} includes {target_layer} ({spelt}): {known}"))
                continue
            if rank_of(target_layer) > rank_of(layer):
                problems.append(Problem(where, "upward", f"{layer} may not include {target_layer} ({spelt})"))
            elif rank_of(target_layer) == rank_of(layer) and rank_of(layer) != FEATURE_RANK:
                problems.append(Problem(where, "sibling", f"{layer} may not include {target_layer} ({spelt})"))
            elif rank_of(layer) == FEATURE_RANK and rank_of(target_layer) == FEATURE_RANK:
                feature_edges.setdefault(layer, set()).add(target_layer)
                if target_layer not in ROOMS.get(layer, ()):
                    problems.append(Problem(where, "room", room_refusal(layer, target_layer, spelt)))
    problems.extend(rooms_without_row(src))
    problems.extend(feature_cycles(feature_edges))
    return problems, tolerated


def private_owner(relative):
    """The folder parts whose files alone may include this file of src/, or None when
    the file lies below no private/ folder."""
    parts = relative.parts[:-1]
    return parts[:parts.index(PRIVATE)] if PRIVATE in parts else None


def room_refusal(room, target, spelt):
    why = f"{room} has no row" if room not in ROOMS else f"{target} is not in the row of {room}"
    return f"room {room} may not include room {target} ({spelt}): {why} in ROOMS of tests/check_layers.py"


def rooms_without_row(src):
    """Every feature folder holding source files has its row in ROOMS."""
    problems = []
    for folder in sorted(path for path in src.iterdir() if path.is_dir()):
        if rank_of(folder.name) != FEATURE_RANK or folder.name in ROOMS:
            continue
        if any(path.suffix in SOURCE_SUFFIXES for path in folder.rglob("*")):
            problems.append(Problem(str(folder.relative_to(src.parent)), "unknown-room",
                                    f"{folder.name} is a feature folder without a row in ROOMS of "
                                    "tests/check_layers.py: give it one with the rooms it may include"))
    return problems


def header_problems(where, zone, spelt, include):
    if include.quoted:
        return [Problem(where, "unresolved", f"{spelt} names no file of src/ (outside headers are included with <...>)")]
    found = header_family(include.name)
    if found == "standard":
        return []
    if found is None:
        return [Problem(where, "unknown-header", f"{spelt} is a header this checker does not know: "
                        "name its library in tests/check_layers.py with the folders that may use it")]
    if zone in found.zones:
        return []
    return [Problem(where, "header", f"{spelt} is {found.name}: it belongs in {found.home}")]


def feature_cycles(edges):
    """Features may use each other's headers, never in a cycle."""
    problems = []
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = trail[trail.index(nxt):] + [nxt]
                problems.append(Problem("", "cycle", "feature folders include each other in a cycle: " + " -> ".join(cycle)))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return problems


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    problems, tolerated = check(src)
    for problem in problems:
        print(problem)
    for known in tolerated:
        print(f"tolerated: {known}")
    kinds = {}
    for problem in problems:
        kinds[problem.kind] = kinds.get(problem.kind, 0) + 1
    detail = ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items()))
    print(f"layering: {len(problems)} problem(s){' (' + detail + ')' if detail else ''}, "
          f"{len(tolerated)} tolerated upward include(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
