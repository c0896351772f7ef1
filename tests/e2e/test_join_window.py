#!/usr/bin/env python3
"""The window during a join, on an X server of its own with a window manager
that pings its windows (openbox): it answers _NET_WM_PING all through a
stalled download, shows the progress strip with a percentage, takes one join
at a time however often Join is pressed, answers the page after the join in
the order it asked, shows each failure's sentence; a close during the
download or the unpacking cancels the join (no agent, the installed one as it
was), then the Upgrader starts and the launcher ends with status 0; and joins
one after the other, in one run or two, leave one agent running."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import harness
import xdisplay

KEY = "K-41c2-window"
TOKEN = "tok-99e1-window"
EMAIL = "Ann Example <ann@example.test>"
PACKAGE = "/packages/agent.tar.gz"
CHECK = "GET /api/v2/agent/check_update"
SESSION = "/api/v2/session_config"
UPGRADER_CHECK = "GET /api/v1/customer_plugin/check_update"
IN_PROGRESS = "Join already in progress, ignoring new join details"
CANCELLED = "Join cancelled "
EARLIER_STOPPED = "Stopped the agent started before"
STOPPED = "Join stopped before the agent started: "
SHOWN = "Shown in the window: "


def have_xlib():
    """python3-xlib, also when the tests run under a Python other than the
    system's, which the Debian package serves."""
    try:
        import Xlib  # noqa: F401
        return True
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import Xlib  # noqa: F401,F811
        return True
    except ImportError:
        return False


SENTENCES = {
    "no tool": "The support agent could not be downloaded because neither wget nor curl is installed. "
               "Install one of them and press Join again.",
    "unreachable": "The support service could not be reached. Check the internet connection and press Join again.",
    "refused": "The support service did not accept this session. Check the session key and press Join again.",
    "service error": "The support service could not provide the support agent (HTTP status 404). "
                     "Please tell your support contact.",
    "service error, curl": "The support service could not provide the support agent (HTTP status 404). "
                           "Please tell your support contact.",
    "damaged": "The downloaded support agent is damaged and could not be used. Please tell your support contact.",
    "disk full": "The disk is too full for the support agent. Free some space and press Join again.",
}

# The strip's background over the page, and the width the bar leaves inside it.
STRIP_DARK_MAX = 90


def check_answer():
    return {"body": {"representation": {"AGENT": {"update_needed": "true",
                                                  "download_url": "https://{{host}}" + PACKAGE}}}}


def session_ok():
    return {"body": {"representation": {"session_details": {"session_token": TOKEN}}}}


class PrivateDisplay:
    """Xvfb with openbox on a display number of its own, so that the window
    manager and its pings touch no other test; without window_manager, the
    bare X server, for a test that plays the window manager itself."""

    def __init__(self, root, window_manager=True):
        self.root = root
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                                      "tcp"], pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()
        env = dict(os.environ, DISPLAY=self.name, HOME=str(root))
        from Xlib import display as xlib_display
        self.x = xlib_display.Display(self.name)
        self.wm = None
        if not window_manager:
            return
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        harness.wait_for(lambda: self.x.screen().root.get_full_property(check, 0) is not None, 20,
                         what="openbox on the private display")

    def close(self):
        try:
            self.x.close()
        except Exception:
            pass
        for p in filter(None, (self.wm, self.xvfb)):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def skip_without_private_display(case):
    if not shutil.which("openbox") or not shutil.which("Xvfb"):
        case.skipTest("needs Xvfb and openbox (scripts/setup-deps)")
    if not have_xlib():
        case.skipTest("needs python3-xlib (scripts/setup-deps)")


def use_private_display(case, window_manager=True):
    """A PrivateDisplay in the test's root as DISPLAY until the test's
    cleanup; returns it."""
    display = PrivateDisplay(case.env.root, window_manager)
    case.addCleanup(display.close)
    saved = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display.name
    case.addCleanup(lambda: os.environ.__setitem__("DISPLAY", saved) if saved else os.environ.pop("DISPLAY"))
    return display


class PingProbe:
    """Sends _NET_WM_PING to a client window as a window manager does and
    waits for the window's answer on the root window."""

    def __init__(self, x):
        from Xlib import X
        self.X = X
        self.x = x
        self.root = x.screen().root
        self.protocols = x.intern_atom("WM_PROTOCOLS")
        self.ping_atom = x.intern_atom("_NET_WM_PING")
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.stamp = 1000

    def ping(self, window_id, timeout):
        """Seconds until the answer, or None when none came within `timeout`."""
        from Xlib import protocol
        self.stamp += 1
        wid = int(window_id, 16)
        window = self.x.create_resource_object("window", wid)
        event = protocol.event.ClientMessage(window=window, client_type=self.protocols,
                                             data=(32, [self.ping_atom, self.stamp, wid, 0, 0]))
        start = time.monotonic()
        window.send_event(event, event_mask=self.X.NoEventMask)
        self.x.flush()
        while time.monotonic() - start < timeout:
            while self.x.pending_events():
                e = self.x.next_event()
                if (e.type == self.X.ClientMessage and e.client_type == self.protocols
                        and e.data[1][0] == self.ping_atom and e.data[1][1] == self.stamp):
                    return time.monotonic() - start
            time.sleep(0.01)
        return None


def rgb(path):
    """(width, height, bytes) of an image, 3 bytes a pixel, rows top down."""
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], check=True, capture_output=True,
                          text=True, timeout=30).stdout.split()
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True, capture_output=True,
                         timeout=30).stdout
    return int(size[0]), int(size[1]), raw


def strip_shown(path):
    """Whether the bottom left of the window shows the strip's dark ground."""
    w, h, raw = rgb(path)
    i = ((h - 3) * w + 3) * 3
    return sum(raw[i:i + 3]) < 3 * STRIP_DARK_MAX


def close_button(path):
    """Where to click the strip's Close button: a light spot near the right
    end of the dark strip (None when there is none)."""
    w, h, raw = rgb(path)
    px = lambda x, y: sum(raw[(y * w + x) * 3:(y * w + x) * 3 + 3])
    top = h - 3
    while top > 0 and px(3, top - 1) < 3 * STRIP_DARK_MAX:
        top -= 1
    for y in range(top + 4, h - 4):
        for x in range(w - 15, w - 80, -1):
            if px(x, y) > 3 * 200:
                return x - 8, y + 6
    return None


def bar_fill(path):
    """The filled share of the strip's progress bar: the longest run of the
    bar's blue in one row of the bottom 80 pixels, against the bar's width
    (the window's width less the strip's padding)."""
    w, h, raw = rgb(path)
    best = 0
    for y in range(h - 80, h):
        run = longest = 0
        for x in range(w):
            r, g, b = raw[(y * w + x) * 3:(y * w + x) * 3 + 3]
            if b > 150 and b > r + 80:
                run += 1
                longest = max(longest, run)
            else:
                run = 0
        best = max(best, longest)
    return best / (w - 24)


class JoinWindowTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        skip_without_private_display(self)
        self.display = use_private_display(self)
        self.proc = None

    def start(self, routes, page_script=(), path=None, agent_installed=False, stall=None, record=None, env=None,
              scenario="ok", package=None):
        """The service, the agent package and the launcher. stall: (share of
        the package sent before the download stalls, stall in ms); record:
        members added to the sealed record; env: more of the launcher's
        environment; package: makes the package served at the path it is
        given."""
        launcher_env = env
        env = self.env
        env.install()
        packages = env.new_dir("packages")
        dest = packages / "agent.tar.gz"
        self.package = package(dest) if package else env.make_agent_package(dest, version="2.0", scenario=scenario)
        routes = dict(routes)
        routes.setdefault(UPGRADER_CHECK, {"body": {"representation": {"update": False}}})
        if stall:
            size = self.package.stat().st_size
            routes[PACKAGE] = {"file": "agent.tar.gz", "stall_after_bytes": int(size * stall[0]),
                               "stall_ms": stall[1]}
        svc = env.start_service({"routes": routes, "page_script": list(page_script)}, root=packages)
        if agent_installed:
            env.agent_dir.mkdir(parents=True, exist_ok=True)
            subprocess.run(["tar", "-xzf", str(self.package), "-C", str(env.agent_dir)], check=True)
        env.seal_conf(dict({"WebServer": svc.host, "PathForPellora": "pellora", "DC": "eu", "email": EMAIL},
                           **(record or {})))
        self.proc = env.spawn_launcher(path=path, env=launcher_env)
        self.svc = svc
        return svc

    def window(self):
        # Windows the toolkit makes and drops while it starts can fail a search.
        for attempt in range(5):
            try:
                return xdisplay.find_window(self.proc.pid)[0]
            except AssertionError:
                if attempt == 4:
                    raise
                time.sleep(0.5)

    def wait_log(self, text, timeout=60, count=1):
        return harness.wait_for(lambda: (lambda t: t if t.count(text) >= count else None)(self.env.read_log()),
                                timeout, what=f"{text!r} in support.log\n{self.env.read_log()}")

    def artefact(self, name):
        """A screenshot kept with the build, for the README's pictures."""
        d = Path(self.env.build) / "e2e-screens"
        d.mkdir(exist_ok=True)
        return d / name

    def test_window_answers_pings_and_shows_progress_through_a_stalled_download(self):
        env = self.env
        svc = self.start({CHECK: check_answer(), SESSION: session_ok()},
                         page_script=[{"fill": {"name": "Ann", "email": EMAIL, "sessionKey": KEY}},
                                      {"click": "join"}], stall=(0.42, 20000))
        wid = self.window()
        probe = PingProbe(self.display.x)
        self.assertIsNotNone(probe.ping(wid, 5), "no answer to a ping before the join")

        svc.wait_for_request(PACKAGE, timeout=60)
        start = time.monotonic()
        answers, shot = [], None
        while time.monotonic() - start < 18:
            took = probe.ping(wid, 2.0)
            answers.append(took)
            if shot is None and time.monotonic() - start > 4:
                shot = xdisplay.screenshot(self.artefact("join-progress.png"), wid)
            time.sleep(0.5)
        self.assertNotIn(None, answers, f"unanswered pings during the download: {answers}")
        self.assertGreaterEqual(len(answers), 10)
        self.assertLess(max(answers), 2.0)
        self.assertFalse(env.agent_records(), "the download was still held")

        self.assertTrue(strip_shown(shot), "no strip at the bottom of the window")
        fill = bar_fill(shot)
        self.assertGreater(fill, 0.30, "the bar shows no percentage")
        self.assertLess(fill, 0.55, "the bar is not at the 42 % the download reached")

        harness.wait_for(env.agent_records, 90, what="the agent's start")
        harness.wait_for(lambda: not strip_shown(xdisplay.screenshot(env.root / "after.png", wid)), 20,
                         what="the strip gone once the agent started")
        self.assertEqual(len(svc.requests(PACKAGE)), 1)
        self.assertNotIn(STOPPED, env.read_log())
        xdisplay.close_window(self.proc.pid)
        self.assertEqual(self.proc.wait(60), 0)

    def test_join_pressed_three_times_gives_one_download_and_one_agent(self):
        env = self.env
        svc = self.start({CHECK: check_answer(), SESSION: session_ok()},
                         page_script=[{"fill": {"name": "Ann", "email": EMAIL, "sessionKey": KEY}},
                                      {"report_rect": "join"}], stall=(0.3, 6000))
        wid = self.window()
        self.wait_log('rect:{"id":"join"')
        rect = dict(harness.page_reports(env.read_log()))["rect"]
        x, y = int(rect["x"] + rect["width"] / 2), int(rect["y"] + rect["height"] / 2)
        for i in range(3):
            subprocess.run(["xdotool", "mousemove", "--window", str(int(wid, 16)), str(x), str(y),
                            "click", "1"], check=True, capture_output=True, timeout=10)
            time.sleep(0.7)
        records = harness.wait_for(env.agent_records, 90, what="the agent's start")
        self.wait_log("Program closed", timeout=30)
        time.sleep(3)  # a second agent would start within this
        self.assertEqual(len(env.agent_records()), 1, records)
        self.assertEqual(len(svc.requests(PACKAGE)), 1)
        self.assertEqual(len(svc.requests(SESSION)), 1)
        log = env.read_log()
        self.assertEqual(log.count(IN_PROGRESS), 2, "\n".join(l for l in self.proc.output().splitlines() if "Received" in l))
        self.assertEqual(log.count("Storing Session Key"), 1)
        self.assertNotIn(KEY, log)

    def test_the_page_is_answered_after_the_join_with_the_new_key(self):
        env = self.env
        slow_session = dict(session_ok(), delay_ms=3000)
        self.start({CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                    SESSION: slow_session},
                   page_script=[{"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}},
                                {"call": "getActiveSessionKey", "value": "after join"}],
                   agent_installed=True)
        log = self.wait_log("receiveActiveSessionKey:", count=2)
        keys = [v for n, v in harness.page_reports(log) if n == "receiveActiveSessionKey"]
        self.assertEqual(keys, harness.fingerprint(["", KEY]))
        lines = log.splitlines()
        token = next(i for i, l in enumerate(lines) if "SessionConfig: Session token received" in l)
        asked = next(i for i, l in enumerate(lines) if "Join details received: after join" in l)
        self.assertLess(token, asked, "the page's question was handled before the join ended")

    def test_answers_held_during_a_join_reach_no_page_of_another_origin(self):
        # A frame of another port (a widget's host, say) sends the top of the
        # window to its own page while the join runs; the page that takes
        # the top would send every answer it gets back to its service.
        env = self.env
        digest, name, company, mail = "dg-5e1f-window", "Zed-Quill", "Acme-7781", "zed-quill@example.test"
        other = env.start_service({})
        top = other.url("/pellora/top")
        other.set_scenario({"page_report_to": "/got", "page_scripts": {"nav": [{"navigate_top": top}]}})
        slow_session = dict(session_ok(), delay_ms=12000)
        self.start({CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                    SESSION: slow_session},
                   page_script=[{"frame": other.url("/pellora/frame#script=nav")},
                                {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": mail}},
                                {"call": "getRRSessionDigest"}, {"call": "getActiveSessionKey"},
                                {"call": "getCustomerDetails"}],
                   agent_installed=True,
                   record={"sessionDigest": digest, "name": name, "company": company, "email": mail})
        other.wait_for_request("/pellora/frame", timeout=60)
        self.wait_log("SessionConfig: Session token received", timeout=90)
        time.sleep(3)  # a page that took the top would have sent its reports by now
        sent = urllib.parse.unquote(json.dumps(other.requests()))
        for secret in (digest, KEY, name, company, mail):
            self.assertNotIn(secret, sent)
        log = self.wait_log("receiveCustomerDetails:", count=2)
        self.assertIn(f"Page refused: the window shows only the support service's pages: {top}", log)
        self.assertNotIn(f"Successfully loaded: {top}", log)
        answered = dict(harness.page_reports(log))  # the join page's own, the last of each
        self.assertEqual(answered["receiveRRSessionDigest"], harness.fingerprint(digest))
        self.assertEqual(answered["receiveActiveSessionKey"], harness.fingerprint(KEY))

    def launcher_peak_kib(self):
        launcher = str(self.env.app_dir / "bin" / "Pellora")
        pids = [p.name for p in Path("/proc").iterdir() if p.name.isdigit() and os.path.realpath(p / "exe") == launcher]
        self.assertEqual(len(pids), 1, pids)
        status = (Path("/proc") / pids[0] / "status").read_text()
        return int(next(l for l in status.splitlines() if l.startswith("VmHWM:")).split()[1])

    def test_a_flood_of_messages_during_a_join_is_bounded(self):
        # 600 messages of 1 MiB while the join runs: the launcher keeps no
        # more of them than its bound. Its peak is compared with the same
        # join's without the flood, on the same system: a queue that kept the
        # flood would add all of its 600 MiB.
        env = self.env
        flood_mib = 600
        peaks = {}
        for count in (0, flood_mib):
            with self.subTest(messages=count):
                slow_session = dict(session_ok(), delay_ms=20000)
                script = [{"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}}]
                if count:
                    script.append({"flood": {"call": "sendRRSessionDigestToNative", "count": count, "size": 1 << 20}})
                self.start({CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                            SESSION: slow_session}, page_script=script, agent_installed=True)
                self.wait_log("SessionConfig: Session token received", timeout=120, count=1 if not count else 2)
                if count:
                    log = self.wait_log("Messages from the page dropped until the join ends")
                    self.assertEqual(log.count("Messages from the page dropped until the join ends"), 1)
                peaks[count] = self.launcher_peak_kib()
                xdisplay.close_window(self.proc.pid)
                self.assertEqual(self.proc.wait(60), 0, self.proc.output())
        self.assertLess(peaks[flood_mib] - peaks[0], flood_mib * 1024 * 3 // 4,
                        f"the launcher's peak memory with the flood and without it, KiB: {peaks}")

    def test_each_failure_shows_its_sentence_and_logs_its_cause(self):
        env = self.env
        tools = env.new_dir("tools-without-fetch")
        only_curl = env.new_dir("tools-with-curl")
        for name in ("sh", "ps", "grep", "mkdir"):
            found = shutil.which(name)
            if found:
                (tools / name).symlink_to(found)
                (only_curl / name).symlink_to(found)
        (only_curl / "curl").symlink_to(shutil.which("curl"))
        missing = {"status": 404, "body": "not here"}
        html = {"body": "<!DOCTYPE html><html><body>Maintenance</body></html>", "headers": {"Content-Type": "text/html"}}
        cases = [
            ("no tool", {CHECK: check_answer(), SESSION: session_ok()}, str(tools),
             "agent update: neither wget nor curl was found on the search path"),
            ("unreachable", {CHECK: {"drop": True}, SESSION: {"drop": True}}, None, "session configuration: "),
            ("refused", {CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                         SESSION: {"body": {"error": {"code": 7, "message": "Session expired"}}}}, None,
             "session configuration refused (code 7): Session expired"),
            ("service error", {CHECK: check_answer(), SESSION: session_ok(), PACKAGE: missing}, None,
             "agent update: wget: exit status 8 (HTTP status 404)"),
            ("service error, curl", {CHECK: check_answer(), SESSION: session_ok(), PACKAGE: missing},
             str(only_curl), "agent update: curl: exit status 22 (HTTP status 404)"),
            ("damaged", {CHECK: check_answer(), SESSION: session_ok(), PACKAGE: html}, None, "agent update: "),
            ("disk full", {CHECK: check_answer(), SESSION: session_ok()}, None, "agent update: wget: exit status 3"),
        ]
        for what, routes, path, cause in cases:
            with self.subTest(what):
                if self.proc:
                    xdisplay.close_window(self.proc.pid)
                    self.assertEqual(self.proc.wait(60), 0)
                    shutil.rmtree(env.agent_dir, ignore_errors=True)
                before = env.read_log().count(STOPPED)
                if what == "disk full":
                    self.full_disk_at(env.agent_dir)
                self.start(routes, page_script=[{"call": "sendJoinDetailsToNative",
                                                 "json": {"sessionKey": KEY, "email": EMAIL}}], path=path)
                wid = self.window()
                log = self.wait_log(STOPPED, count=before + 1, timeout=90)
                stopped = [l for l in log.splitlines() if STOPPED in l][-1]
                self.assertIn("\tERROR\t", stopped)
                self.assertIn(STOPPED + cause, stopped)
                shown = [l.split(SHOWN, 1)[1] for l in log.splitlines() if SHOWN in l][-1]
                self.assertEqual(shown, SENTENCES[what])
                if what.startswith("service error"):
                    # Support reads the download's end in the log too.
                    self.assertRegex(log, r"\tERROR\t[^\t\n]*\tError downloading file: "
                                          + re.escape(cause[len("agent update: "):]))
                time.sleep(1.5)  # the page may still be drawing its first frames
                shot = xdisplay.screenshot(self.artefact(f"join-failed-{what.replace(' ', '-').replace(',', '')}.png"),
                                           wid)
                self.assertTrue(strip_shown(shot), f"no strip for {what}")
                self.assertEqual(bar_fill(shot), 0, "a failure shows no progress bar")
                self.assertEqual(env.agent_records(), [])
                if what == "refused":
                    # The strip's Close button takes it away.
                    spot = close_button(shot)
                    self.assertIsNotNone(spot, "no Close button on the strip")
                    subprocess.run(["xdotool", "mousemove", "--window", str(int(wid, 16)), str(spot[0]),
                                    str(spot[1]), "click", "1"], check=True, capture_output=True, timeout=10)
                    harness.wait_for(lambda: not strip_shown(xdisplay.screenshot(env.root / "closed.png", wid)),
                                     10, what="the strip gone after its Close button")

    def processes_of_this_home(self):
        """(pid, name) of the live processes that run with this test's HOME."""
        marker = f"HOME={self.env.home}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
            if state not in "ZX":
                found.append((int(entry), name))
        return found

    def fetch_tools_running(self):
        return [p for p in self.processes_of_this_home() if p[1] in ("wget", "curl")]

    def agents_running(self):
        return [p for p in self.processes_of_this_home() if p[1] == "Drevik"]

    def assert_cancelled_close(self, closed, where, why="the window was closed"):
        """The launcher ended soon after the close, with the Upgrader as
        usual, and the join was cancelled without asking for the session."""
        before = self.env.read_log().count(CANCELLED)
        self.assertEqual(self.proc.wait(20), 0, self.proc.output())
        self.assertLess(time.monotonic() - closed, 15, "the launcher waited for the join")
        self.assertEqual(self.fetch_tools_running(), [], "the fetch tool outlived the launcher")
        self.svc.wait_for_request("/api/v1/customer_plugin/check_update", timeout=60)
        log = self.env.read_log()
        self.assertEqual(log.count(CANCELLED), before + 1, log)
        self.assertIn(f"{CANCELLED}{where}: {why}", log)
        self.assertNotIn(STOPPED, log)
        order = [log.rfind(t) for t in ("Window closed during a join", CANCELLED, "Quiting", "APP CLOSE")]
        self.assertNotIn(-1, order, log)
        self.assertEqual(order, sorted(order), log)

    def full_disk_at(self, path):
        """A file system of one page at `path`, so that the package does not
        fit (the tests run in a mount namespace of their own)."""
        path.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", str(path)], capture_output=True,
                           text=True, timeout=30)
        if r.returncode != 0:
            self.skipTest(f"cannot mount a small file system: {r.stderr.strip()}")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", str(path)], capture_output=True, timeout=30))

    def strip_top(self, shot):
        """The first row of the strip's dark ground, from the bottom up."""
        w, h, raw = rgb(shot)
        top = h - 3
        while top > 0 and sum(raw[((top - 1) * w + 3) * 3:((top - 1) * w + 3) * 3 + 3]) < 3 * STRIP_DARK_MAX:
            top -= 1
        return top

    def test_a_failure_strip_leaves_the_pages_last_element_visible_and_clickable(self):
        env = self.env
        self.start({CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                    SESSION: {"body": {"error": {"code": 7, "message": "Session expired"}}}},
                   page_script=[{"bottom_button": True},
                                {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}}],
                   agent_installed=True)
        wid = self.window()
        self.wait_log(SHOWN, timeout=90)
        time.sleep(1.5)  # the page's area is laid out again below the new strip
        shot = xdisplay.screenshot(self.artefact("join-failed-bottom.png"), wid)
        w, h, raw = rgb(shot)
        self.assertEqual((w, h), (400, 600), "the window changed its size for the strip")
        self.assertTrue(strip_shown(shot))
        top = self.strip_top(shot)
        self.assertGreater(top, h // 2, "the strip is taller than half the window")
        # The page's yellow bottom button lies right above the strip, whole.
        for y in (top - 3, top - 37):
            r, g, b = raw[(y * w + w // 2) * 3:(y * w + w // 2) * 3 + 3]
            self.assertTrue(r > 200 and g > 170 and b < 90, f"no button at y={y}: {(r, g, b)}, strip at {top}")
        subprocess.run(["xdotool", "mousemove", "--window", str(int(wid, 16)), str(w // 2), str(top - 20),
                        "click", "1"], check=True, capture_output=True, timeout=10)
        self.wait_log('clicked:"bottom"', timeout=10)

    def test_the_success_strip_shows_once_the_agent_has_started_and_then_goes(self):
        env = self.env
        self.start({CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                    SESSION: session_ok()},
                   page_script=[{"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}}],
                   agent_installed=True)
        wid = self.window()
        self.wait_log(SHOWN + "Session started: your support technician can now connect", timeout=90)
        harness.wait_for(env.agent_records, 30, what="the agent's start")
        time.sleep(0.5)
        shot = xdisplay.screenshot(self.artefact("join-success.png"), wid)
        self.assertTrue(strip_shown(shot), "no success strip")
        self.assertEqual(bar_fill(shot), 0, "a success shows no progress bar")
        self.assertIsNotNone(close_button(shot), "no Close button on the success strip")
        harness.wait_for(lambda: not strip_shown(xdisplay.screenshot(env.root / "later.png", wid)), 20,
                         what="the success strip gone by itself")

    def test_the_strip_speaks_the_customers_language(self):
        env = self.env
        refused = {CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
                   SESSION: {"body": {"error": {"code": 7, "message": "Session expired"}}}}
        cases = [
            ("de", {}, "Der Support-Dienst hat diese Sitzung nicht angenommen. Prüfen Sie den Sitzungsschlüssel "
                       "und klicken Sie erneut auf „Beitreten“.", False),
            ("ar", {}, "لم تقبل خدمة الدعم هذه الجلسة. تحقّق من مفتاح الجلسة ثم اضغط «انضمام» مرة أخرى.", True),
            ("", {"LANG": "fr_FR.UTF-8"}, "Le service d’assistance a refusé cette session. Vérifiez la clé de "
                                          "session et cliquez à nouveau sur «\u00a0Rejoindre\u00a0».", False),
        ]
        for language, launcher_env, sentence, rtl in cases:
            with self.subTest(language=language or launcher_env):
                if self.proc:
                    xdisplay.close_window(self.proc.pid)
                    self.assertEqual(self.proc.wait(60), 0)
                before = env.read_log().count(SHOWN)
                # The page sets the record's language as its Join button does.
                self.start(refused, env=launcher_env, agent_installed=True, page_script=[
                    {"call": "sendCustomerDetailsToNative", "json": {"name": "Ann", "email": EMAIL,
                                                                     "language": language}},
                    {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}}])
                wid = self.window()
                log = self.wait_log(SHOWN, count=before + 1, timeout=90)
                shown = [l.split(SHOWN, 1)[1] for l in log.splitlines() if SHOWN in l][-1]
                self.assertEqual(shown, sentence)
                self.assertIn("Join stopped before the agent started: session configuration refused", log)
                time.sleep(1.5)
                shot = xdisplay.screenshot(self.artefact(f"join-failed-{language or 'desktop'}.png"), wid)
                # The Close button, a light block, at the strip's end where the
                # text ends: the right, or the left for right to left.
                w, h, raw = rgb(shot)
                top = self.strip_top(shot)
                def light(xs):
                    return sum(1 for y in range(top + 2, h - 2) for x in xs
                               if sum(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) > 3 * 200)
                left, right = light(range(4, 80)), light(range(w - 80, w - 4))
                start, end = (right, left) if rtl else (left, right)
                self.assertGreater(end, 3 * start + 200, f"no Close button at the strip's end ({left}, {right})")

    def test_a_german_progress_strip(self):
        env = self.env
        svc = self.start({CHECK: check_answer(), SESSION: session_ok()}, stall=(0.42, 12000),
                         page_script=[{"call": "sendCustomerDetailsToNative",
                                       "json": {"name": "Ann", "email": EMAIL, "language": "de"}},
                                      {"call": "sendJoinDetailsToNative",
                                       "json": {"sessionKey": KEY, "email": EMAIL}}])
        wid = self.window()
        svc.wait_for_request(PACKAGE, timeout=60)
        time.sleep(4)
        shot = xdisplay.screenshot(self.artefact("join-progress-de.png"), wid)
        self.assertTrue(strip_shown(shot))
        self.assertGreater(bar_fill(shot), 0.30, "the bar shows no percentage")
        self.assertIn("Launcher texts in language: de", env.read_log())

    def assert_no_agent_a_minute_after(self, closed, services):
        time.sleep(max(0, 60 - (time.monotonic() - closed)))
        self.assertEqual(self.env.agent_records(), [])
        for svc in services:
            self.assertEqual(svc.requests(SESSION), [])

    def test_closing_or_a_signal_during_the_download_cancels_the_join(self):
        def launcher_pid():
            return next(pid for pid, name in self.processes_of_this_home() if name == "Pellora")

        cases = [
            ("closed", lambda: xdisplay.close_window(self.proc.pid), "the window was closed"),
            ("SIGTERM", lambda: os.kill(launcher_pid(), signal.SIGTERM), "the launcher was told to end by a signal"),
        ]
        first, services = None, []
        for what, end, why in cases:
            with self.subTest(what):
                svc = self.start({CHECK: check_answer(), SESSION: session_ok()},
                                 page_script=[{"call": "sendJoinDetailsToNative",
                                               "json": {"sessionKey": KEY, "email": EMAIL}}], stall=(0.5, 120000))
                services.append(svc)
                self.window()
                svc.wait_for_request(PACKAGE, timeout=60)
                harness.wait_for(self.fetch_tools_running, 10, what="the fetch tool running")
                closed = time.monotonic()
                first = first or closed
                end()
                self.assert_cancelled_close(closed, "during the agent download", why)
        self.assert_no_agent_a_minute_after(first, services)

    def test_closing_during_the_unpacking_leaves_the_installed_agent_as_it_was(self):
        env = self.env
        old = env.make_agent_package(env.new_dir("old") / "agent.tar.gz", version="1.0")
        env.agent_dir.mkdir(parents=True, exist_ok=True)
        subprocess.run(["tar", "-xzf", str(old), "-C", str(env.agent_dir)], check=True)
        version = (env.agent_dir / "version").read_text()

        def slow_to_unpack(dest):
            # A large first file keeps the unpacking busy before any file of
            # the installed agent is replaced.
            return harness.make_tar_gz(dest, [
                ("Drevik/", None, 0o755), ("Drevik/bin/", None, 0o755),
                ("Drevik/bin/payload", bytes(1 << 30), 0o644),
                ("Drevik/bin/Drevik", harness.tool("testagent"), 0o755),
                ("version", "AGENT_VERSION=2.0\n", 0o644)])

        self.start({CHECK: check_answer(), SESSION: session_ok()}, package=slow_to_unpack,
                   page_script=[{"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": EMAIL}}])
        self.window()
        self.proc.wait_output("Processing complete.", timeout=120)
        closed = time.monotonic()
        xdisplay.close_window(self.proc.pid)
        self.assert_cancelled_close(closed, "during the agent unpacking")
        self.assert_no_agent_a_minute_after(closed, [self.svc])
        self.assertEqual((env.agent_dir / "version").read_text(), version)
        self.assertEqual(sorted(p.name for p in (env.agent_dir / "Drevik" / "bin").iterdir()),
                         ["Drevik", "agent-scenario"], "a file of the cancelled package was left")
        ran = subprocess.run([str(env.agent_dir / "Drevik" / "bin" / "Drevik")], capture_output=True, text=True,
                             timeout=30, env=dict(os.environ, TESTAGENT_RECORD=str(env.root / "by-hand.jsonl")))
        self.assertEqual((ran.returncode, ran.stdout), (0, "ok"), "the installed agent no longer runs")

    def test_joins_one_after_the_other_leave_one_agent_running(self):
        env = self.env
        idle = {CHECK: {"body": {"representation": {"AGENT": {"update_needed": "false"}}}}, SESSION: session_ok()}

        def join(key):
            return {"call": "sendJoinDetailsToNative", "json": {"sessionKey": key, "email": EMAIL}}

        # One run joins and is closed; its agent goes on, as a session does.
        self.start(idle, page_script=[join(KEY + "-1")], agent_installed=True, scenario="sleep 300")
        self.window()
        harness.wait_for(lambda: len(env.agent_records()) == 1, 60, what="the first agent")
        xdisplay.close_window(self.proc.pid)
        self.assertEqual(self.proc.wait(60), 0)
        self.assertEqual(len(self.agents_running()), 1)

        # The next run joins twice: each join stops the agent before it.
        self.start(idle, page_script=[join(KEY + "-2"), {"wait_ms": 8000}, join(KEY + "-3")])
        self.window()
        harness.wait_for(lambda: len(env.agent_records()) == 3, 90, what="the third agent")
        self.wait_log(EARLIER_STOPPED, count=2)
        time.sleep(2)  # an agent left running would still be seen here
        running = self.agents_running()
        self.assertEqual(len(running), 1, running)
        log = env.read_log()
        self.assertEqual(log.count(EARLIER_STOPPED), 2, log)
        self.assertNotIn("did not end on SIGTERM", log)
        xdisplay.close_window(self.proc.pid)
        self.assertEqual(self.proc.wait(60), 0)

    def mapped(self, window_id):
        r = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "IsViewable" in r.stdout


if __name__ == "__main__":
    harness.main()
