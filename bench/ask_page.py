#!/usr/bin/env python3
"""The Ask page of the real program, signed in against the local stand-in of the
assistant service (tests/support/assistant_stub.py as the pages' proxy), driven through
the end-to-end harness's script folder. It needs a program built with PEMBLY_E2E_HOOKS=ON
(scripts/build.sh with it set, as the end-to-end tests are).

  ask_page.py answers [--build DIR] [--kinds word,lines,deltas] [--limit 120]
      Three long answers, one after the other: one unbroken word of 10 MB, 10 MB of words
      and line ends, 5 MB in 5,000 pieces of 1 KB. While each arrives the Ask, main and pet
      pages are probed in turn (a script that returns at once, every 0.5 s); prints the
      slowest probe of each answer and the web process's resident memory before and at
      its highest.
      RESULT ask_long_answers probe_ms=<slowest of all> word_ms=… lines_ms=… deltas_ms=…
             idle_mb=… peak_mb=… growth_mb=…
  ask_page.py soak [--build DIR] [--minutes 4] [--every 10] [--new-chat-every 20]
      A turn every EVERY seconds (an answer in pieces with a link, a file and a report),
      "New chat" every NEW_CHAT_EVERY messages, for MINUTES (20 for the long soak); the
      resident memory of the program and of its web process every 5 s. Prints the slope of
      each over the second half, in MB per minute.
      RESULT ask_soak web_mb_per_min=… program_mb_per_min=… turns=… web_start_mb=… web_end_mb=…
             collections=… collect_ms_median=… collect_ms_max=…
      (the collections the program asked for, and how long each held the pages' main thread).
      To weigh the ways the pages' memory is given back, on the same build:
      --collector full|public|none picks the extension's collector (none: no extension),
      --memory-limit-mb N and --memory-check-s S set the engine's memory-pressure limit
      and how often it checks it.
      To split what a turn leaves behind: --setup SCRIPT runs once in the Ask page before
      the first turn (to stand in for a part of the page, say its fetch), and
      --turn-script SCRIPT runs in the Ask page as each turn instead of a sent message
      (no "New chat" then); both are bodies of async functions. The web process is the
      one all the pages share.

Starts a private Xvfb when DISPLAY is unset. Every process it starts is ended by its id.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "bench-token"
PROBE_EVERY_S = 0.5


def fail(text):
    print(f"ask_page.py: {text}", file=sys.stderr)
    sys.exit(1)


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                text = stat.read()
        except OSError:
            continue
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class Program:
    """The program, its stub and its display, in a scratch folder of their own."""

    def __init__(self, build, extra_env=None):
        self.build = build
        binary = os.environ.get("NOOK_TEST_BIN") or os.path.join(build, "pembly-nook")
        if not os.access(binary, os.X_OK):
            fail(f"no program at {binary} (build it with scripts/build.sh, or set NOOK_TEST_BIN)")
        if cache_value(build, "PEMBLY_E2E_HOOKS") not in ("ON", "1", "TRUE"):
            fail(f"the program in {build} is built without PEMBLY_E2E_HOOKS=ON")
        service = cache_value(build, "PEMBLY_SERVICE_BASE_URL") or "https://api.pemblynook.com"
        host = re.sub(r"^[a-z]+://([^/:]+).*$", r"\1", service)
        self.work = tempfile.mkdtemp(prefix="pembly-ask-bench-")
        self.home = os.path.join(self.work, "home")
        self.scripts = os.path.join(self.work, "scripts")
        self.stub_dir = os.path.join(self.work, "stub")
        for folder in (self.home, self.scripts, self.stub_dir, os.path.join(self.work, "runtime")):
            os.makedirs(folder)
        os.chmod(os.path.join(self.work, "runtime"), 0o700)
        self.children = []
        self.count = 0
        display = os.environ.get("DISPLAY") or self.start_xvfb()
        subprocess.run(["bash", os.path.join(REPO, "tests/support/make_certificates.sh"), self.stub_dir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.stub_dir, "port")
        self.spawn([sys.executable, os.path.join(REPO, "tests/support/assistant_stub.py"),
                    os.path.join(self.stub_dir, "server.pem"), os.path.join(self.stub_dir, "server.key"), port_file,
                    os.path.join(self.stub_dir, "requests.log"), TOKEN])
        port = self.wait_for_file(port_file, 20)
        env = {
            "HOME": self.home, "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"), "DISPLAY": display,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
            "PEMBLY_TRACE_BRIDGE": "1", "PEMBLY_E2E_SCRIPTS": self.scripts,
            "PEMBLY_E2E_WEB_PROXY": f"http://127.0.0.1:{port}",
            "PEMBLY_E2E_WEB_CERTIFICATE": os.path.join(self.stub_dir, "server.pem"),
            "PEMBLY_E2E_WEB_CERTIFICATE_HOST": host,
        }
        env.update(extra_env or {})
        self.log = os.path.join(self.work, "program.log")
        with open(self.log, "w") as log:
            self.program = self.spawn([binary], env=env, stdout=log, stderr=log, start_new_session=True)
        self.wait_for_log("window `main` emitted `page://system-state-shown`", 60)
        self.request("ask", "return true;", 60)
        self.wait_for_log("window `ask` invoked `get_ask_window_presentation_id`", 60)

    def spawn(self, argv, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **options)
        self.children.append(child)
        return child

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            fail("Xvfb did not start")
        return ":" + number

    def wait_for_file(self, path, limit_s):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                with open(path, encoding="utf-8") as text:
                    return text.read().strip()
            time.sleep(0.1)
        fail(f"{path} did not come")

    def wait_for_log(self, line, limit_s):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                if line in log.read():
                    return
            if self.program.poll() is not None:
                fail(f"the program ended: see {self.log}")
            time.sleep(0.2)
        fail(f"the program never wrote {line!r}")

    def request(self, window, script, limit_s):
        """Runs `script` in `window`'s page: (its result as JSON or None, seconds it took)."""
        self.count += 1
        name = f"r{self.count}"
        part = os.path.join(self.scripts, name + ".part")
        result = os.path.join(self.scripts, name + ".result.json")
        with open(part, "w", encoding="utf-8") as out:
            json.dump({"window": window, "script": script}, out)
        started = time.monotonic()
        os.rename(part, os.path.join(self.scripts, name + ".request.json"))
        while time.monotonic() - started < limit_s:
            if os.path.exists(result):
                took = time.monotonic() - started
                with open(result, encoding="utf-8") as text:
                    return json.load(text), took
            time.sleep(0.005)
        return None, time.monotonic() - started

    def must(self, window, script):
        answer, _ = self.request(window, script, 30)
        if answer is None or "ok" not in answer:
            fail(f"{window}: {script} answered {answer}")
        return answer["ok"]

    def web_process(self):
        found = [pid for pid in descendants(self.program.pid) if process_name(pid) == "WebKitWebProces"]
        return found[0] if found else None

    def sign_in_and_present(self):
        session = {"known": True, "accountUid": "bench-user", "displayName": "Ada", "email": None, "idToken": TOKEN}
        self.must("main", f"await window.__native.emitTo('ask', 'session://state', {json.dumps(session)});"
                          "return await window.__native.invoke('set_ask_shortcut_available', {available: true});")
        deadline = time.monotonic() + 30
        while not self.must("ask", "return !document.querySelector('.ask-form').hidden;"):
            if time.monotonic() > deadline:
                fail("the Ask page never became ready to send")
            time.sleep(0.2)
        self.must("main", "return await window.__native.invoke('present_ask_window');")

    def send(self, message):
        self.must("ask", "const composer = document.querySelector('.ask-composer');"
                         f"composer.value = {json.dumps(message)}; document.querySelector('.ask-send').click();"
                         "return true;")

    def close(self):
        for child in reversed(self.children):
            if child is self.program:
                for pid in descendants(child.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            if child.poll() is None:
                child.kill()
            child.wait()
        shutil.rmtree(self.work, ignore_errors=True)


ANSWER_DONE = ("return document.querySelector('.ask-stop').hidden"
               " && [...document.querySelectorAll('.ask-assistant')].pop().querySelectorAll('.ask-too-long').length;")


ANSWERS = {"word": 10485760, "lines": 10485760, "deltas": 5242880}


def answers(program, limit_s, kinds):
    program.sign_in_and_present()
    time.sleep(5)
    web = program.web_process()
    idle = resident_mb(web)
    peak = idle
    slowest = {}
    for kind in kinds:
        size = ANSWERS[kind]
        program.send(f"long answer {kind} {size}")
        started = time.monotonic()
        longest, done = 0.0, False
        while not done and time.monotonic() - started < limit_s:
            for window in ("main", "pet", "ask"):
                answer, took = program.request(window, ANSWER_DONE if window == "ask" else "return true;", limit_s)
                longest = max(longest, took)
                peak = max(peak, resident_mb(web))
                if window == "ask" and answer is not None and answer.get("ok"):
                    done = True
            time.sleep(PROBE_EVERY_S)
        if not done:
            print(f"  {kind}: the answer was not whole after {limit_s} s", file=sys.stderr)
            longest = max(longest, limit_s)
        slowest[kind] = longest * 1000
        print(f"  {kind} ({size} characters): slowest probe {longest * 1000:.0f} ms, web process at most {peak:.0f} MB"
              f" (idle {idle:.0f} MB)", file=sys.stderr)
    each = " ".join(f"{kind}_ms={ms:.0f}" for kind, ms in slowest.items())
    print(f"RESULT ask_long_answers probe_ms={max(slowest.values()):.0f} {each} idle_mb={idle:.1f}"
          f" peak_mb={peak:.1f} growth_mb={peak - idle:.1f}")


def slope_mb_per_min(samples):
    """Least-squares slope of (seconds, MB) samples, in MB per minute."""
    n = len(samples)
    if n < 2:
        return float("nan")
    mean_t = sum(t for t, _ in samples) / n
    mean_v = sum(v for _, v in samples) / n
    spread = sum((t - mean_t) ** 2 for t, _ in samples)
    return 60 * sum((t - mean_t) * (v - mean_v) for t, v in samples) / spread if spread else float("nan")


def soak(program, minutes, every_s, new_chat_every, setup=None, turn_script=None):
    program.sign_in_and_present()
    web = program.web_process()
    if setup is not None:
        program.must("ask", setup)
    duration = minutes * 60
    started = time.monotonic()
    samples = []
    turns = messages = 0
    next_turn = next_sample = started
    while time.monotonic() - started < duration:
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - started, resident_mb(program.program.pid), resident_mb(web)))
            next_sample += 5
        if now >= next_turn and turn_script is not None:
            program.must("ask", turn_script)
            turns += 1
            next_turn += every_s
        elif now >= next_turn:
            if messages >= new_chat_every:
                program.must("ask", "document.querySelector('.ask-new-chat').click(); return true;")
                messages = 0
                time.sleep(1)
            program.send("quick answer")
            turns += 1
            messages += 2
            next_turn += every_s
        time.sleep(0.2)
    second_half = [s for s in samples if s[0] >= duration / 2]
    program_slope = slope_mb_per_min([(t, p) for t, p, _ in second_half])
    web_slope = slope_mb_per_min([(t, w) for t, _, w in second_half])
    print(f"  {turns} turns in {minutes} min; program {samples[0][1]:.1f} -> {samples[-1][1]:.1f} MB,"
          f" web process {samples[0][2]:.1f} -> {samples[-1][2]:.1f} MB; over the second half"
          f" {program_slope:.3f} and {web_slope:.3f} MB/min", file=sys.stderr)
    held = collection_times_ms(program.log)
    median = sorted(held)[len(held) // 2] if held else float("nan")
    print(f"  {len(held)} collections asked for; each held the pages {median:.1f} ms (median),"
          f" {max(held, default=float('nan')):.1f} ms at most", file=sys.stderr)
    print(f"RESULT ask_soak web_mb_per_min={web_slope:.3f} program_mb_per_min={program_slope:.3f} turns={turns}"
          f" web_start_mb={samples[0][2]:.1f} web_end_mb={samples[-1][2]:.1f} collections={len(held)}"
          f" collect_ms_median={median:.1f} collect_ms_max={max(held, default=float('nan')):.1f}")


def collection_times_ms(log_path):
    """How long each collection the program asked for held the pages, from its log."""
    found = []
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = re.search(r"the pages' collection \(\w+\) held them ([0-9.]+) ms", line)
            if match:
                found.append(float(match.group(1)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("answers", "soak"))
    parser.add_argument("--build", default=os.environ.get("BUILD_DIR") or os.path.join(REPO, "build"))
    parser.add_argument("--limit", type=float, default=120, help="seconds an answer may take (answers)")
    parser.add_argument("--kinds", default="word,lines,deltas", help="the answers to send, of word, lines, deltas")
    parser.add_argument("--minutes", type=float, default=4)
    parser.add_argument("--every", type=float, default=10)
    parser.add_argument("--new-chat-every", type=int, default=20)
    parser.add_argument("--setup", help="a script run once in the Ask page before the soak")
    parser.add_argument("--turn-script", help="a script run in the Ask page as each turn, instead of a message")
    parser.add_argument("--collector", choices=("full", "public", "none"), help="the extension's collector")
    parser.add_argument("--memory-limit-mb", type=int, help="the engine's memory-pressure limit")
    parser.add_argument("--memory-check-s", type=float, help="how often the engine checks it")
    args = parser.parse_args()
    extra = {}
    if args.collector:
        extra["PEMBLY_E2E_COLLECTOR"] = args.collector
    if args.memory_limit_mb:
        extra["PEMBLY_E2E_WEB_MEMORY_LIMIT_MB"] = str(args.memory_limit_mb)
        # The engine weighs its processes against the limit only while its poll runs,
        # which the program otherwise turns off.
        extra["WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"] = "0"
    if args.memory_check_s:
        extra["PEMBLY_E2E_WEB_MEMORY_CHECK_S"] = str(args.memory_check_s)
    program = Program(os.path.abspath(args.build), extra)
    try:
        if args.mode == "answers":
            kinds = args.kinds.split(",")
            if any(kind not in ANSWERS for kind in kinds):
                fail(f"--kinds takes {', '.join(ANSWERS)}")
            answers(program, args.limit, kinds)
        else:
            soak(program, args.minutes, args.every, args.new_chat_every, args.setup, args.turn_script)
    finally:
        program.close()


if __name__ == "__main__":
    main()
