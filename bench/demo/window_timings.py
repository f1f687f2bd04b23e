#!/usr/bin/env python3
"""Times of the demo window as the tutor meets them, read from outside the program: from the
start of `halvik --demo` to the first card in the window's feed, one check of the demo board,
and the window's own CPU while monitoring is paused.

    bench/demo/window_timings.py [HALVIK] [HALVIK_CLI]

The window runs on a private Xvfb display with a temporary HALVIK_DATA_DIR and
XDG_CONFIG_HOME. Its data directory is prepared first as a tutor would leave it: the legal
documents accepted (the file the window's dialog writes) and a marketplace login saved (a
`halvik-cli monitor --demo --once` run logs in on the stand-in by itself). Monitoring is
started and paused with the owner's commands on the demo chat page. The feed is read from
the file the window writes it to (runtime/activity_history.jsonl).
"""
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
window = sys.argv[1] if len(sys.argv) > 1 else "build/release/src/halvik/app/halvik"
cli = sys.argv[2] if len(sys.argv) > 2 else "build/release/src/halvik/cli/halvik-cli"
LIMIT = 300  # seconds any one step may take before the run gives up
IDLE_SECONDS = 10

# The legal documents as the program bundles them.
LEGAL_VERSION = "2026-09-25.1"
LEGAL_PUBLISHED_AT = "2026-09-25T00:00:00Z"
LEGAL_CHANGE_SUMMARY = "Добавлено описание обезличенной аналитики сайта, инструкции и видео."


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(halvik VERSION ([0-9.]+)", f.read()).group(1)


def acceptance_document():
    """The acceptance file exactly as the window's legal dialog writes it."""
    folder = os.path.join(ROOT, "installer", "legal_defaults")
    texts = {}
    for key, name in (("terms_text", "terms.md"), ("privacy_text", "privacy.md"),
                      ("data_map_text", "data-map.md")):
        with open(os.path.join(folder, name), encoding="utf-8", newline="") as f:
            texts[key] = f.read()
    hashed = dict(texts, version=LEGAL_VERSION)
    content_hash = hashlib.sha256(json.dumps(hashed, sort_keys=True, separators=(",", ":"),
                                             ensure_ascii=False).encode("utf-8")).hexdigest()
    document = {"version": LEGAL_VERSION, **texts, "change_summary": LEGAL_CHANGE_SUMMARY,
                "requires_reacceptance": False, "published_at": LEGAL_PUBLISHED_AT,
                "content_hash": content_hash}
    accepted_at = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    data = {"accepted_versions": {LEGAL_VERSION: {"accepted": True, "accepted_at": accepted_at,
                                                  "content_hash": content_hash,
                                                  "app_version": project_version()}},
            "version": 2, "current_document": document}
    return json.dumps(data, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def cpu_seconds(pid):
    """User and system time of one process, in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def tree_cpu_seconds(pid):
    total = 0.0
    for p in [pid] + descendants(pid):
        try:
            total += cpu_seconds(p)
        except OSError:
            pass
    return total


class Feed:
    """The window's feed as its file grows: (monotonic time first seen, stamp, message)."""

    def __init__(self, path):
        self.path, self.offset, self.lines = path, 0, []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return
        end = chunk.rfind(b"\n")
        if end < 0:
            return
        self.offset += end + 1
        seen = time.monotonic()
        for raw in chunk[:end].split(b"\n"):
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            stamp = datetime.datetime.fromisoformat(line["timestamp"].replace("Z", "+00:00"))
            self.lines.append((seen, stamp.timestamp(), line["message"]))

    def wait_for(self, test, after=0):
        """The index of the first line from `after` on whose message passes `test`."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            self.poll()
            for i in range(after, len(self.lines)):
                if test(self.lines[i][2]):
                    return i
            time.sleep(0.05)
        raise SystemExit("window_timings: gave up waiting; the feed so far:\n" +
                         "\n".join(m for _, _, m in self.lines))


def send_as_owner(chat_page, text):
    body = urllib.parse.urlencode({"text": text}).encode("utf-8")
    urllib.request.urlopen(chat_page + "chat/send", data=body, timeout=10).read()


with tempfile.TemporaryDirectory() as folder:
    data = os.path.join(folder, "data")
    env = dict(os.environ, HALVIK_DATA_DIR=data, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_RUNTIME_DIR=os.path.join(folder, "run"), QT_QPA_PLATFORM="xcb")
    env.pop("HALVIK_GUI_AUTOCLOSE_MS", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    runtime = os.path.join(data, "demo", "runtime")

    # A login saved by an earlier demo run.
    subprocess.run([cli, "monitor", "--demo", "--once"], env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=LIMIT)
    with open(os.path.join(runtime, "consent.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(acceptance_document())
    history = os.path.join(runtime, "activity_history.jsonl")
    if os.path.exists(history):
        os.remove(history)

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE, text=True)
    try:
        env["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
        started = time.monotonic()
        child = subprocess.Popen([window, "--demo"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            feed = Feed(history)
            welcome = feed.wait_for(lambda m: "Чат бота: " in m)
            chat_page = re.search(r"Чат бота: (\S+)", feed.lines[welcome][2]).group(1)
            ready = feed.lines[welcome][0] - started
            send_as_owner(chat_page, "старт")
            first_card = feed.wait_for(lambda m: m.startswith("Карточка «"), welcome)
            to_first_card = feed.lines[first_card][0] - started

            # One check: from the end of the first pause to the second check's summary.
            pause = feed.wait_for(lambda m: m.startswith("Следующая проверка через"), first_card)
            delay = int(re.search(r"через (\d+) сек", feed.lines[pause][2]).group(1))
            second = feed.wait_for(lambda m: m.startswith("Цикл: карточек"), pause)
            check = feed.lines[second][1] - feed.lines[pause][1] - delay

            send_as_owner(chat_page, "стоп")
            feed.wait_for(lambda m: m.startswith("Telegram изменил управление") and
                          m.endswith("пауза."), second)
            time.sleep(3)  # the worker's paused pass and the last answers settle
            own_before, tree_before = cpu_seconds(child.pid), tree_cpu_seconds(child.pid)
            time.sleep(IDLE_SECONDS)
            own = (cpu_seconds(child.pid) - own_before) / IDLE_SECONDS * 100
            tree = (tree_cpu_seconds(child.pid) - tree_before) / IDLE_SECONDS * 100
        finally:
            left = descendants(child.pid)
            child.terminate()
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            for pid in left:  # a browser the window had no time to close
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"start to the window's welcome line: {ready:.2f} s")
    print(f"start to the first card in the feed (start command sent at the welcome line): "
          f"{to_first_card:.2f} s")
    print(f"one check of the demo board (pause of {delay} s taken out, ±0.5 s): {check:.2f} s")
    print(f"paused window over {IDLE_SECONDS} s: {own:.2f} % of one core "
          f"(with its browser: {tree:.2f} %)")
