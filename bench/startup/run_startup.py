#!/usr/bin/env python3
"""Launcher start-up benchmark: the installed bin/Pellora against a minimal
WebKitGTK program linked the ordinary way (bench_startup_peer), both showing
the local service's join page over HTTPS in the test CA namespace.

Measured for each: wall time from the process start to the first
load-finished event of the join page (the launcher's "Load finished:" log
line, the peer's LOAD_FINISHED line), and the peak resident set (VmHWM) of
the program's own process, read just before its window is closed. Runs
alternate; the medians are compared.

    python3 bench/startup/run_startup.py --build BUILD [--runs N]
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
import harness  # noqa: E402
import xdisplay  # noqa: E402


def descendants_named(root_pid, name):
    """PIDs below root_pid (inclusive) whose executable's name is `name`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    todo, found = [root_pid], []
    while todo:
        p = todo.pop()
        try:
            if os.path.basename(os.readlink(f"/proc/{p}/exe")) == name:
                found.append(p)
        except OSError:
            pass
        todo.extend(children.get(p, []))
    return found


def peak_rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError(f"no VmHWM for {pid}")


def resident_by_mapping(pid):
    """KiB resident per mapped file ("[heap]", "[anon]", ... for the rest)."""
    sizes, name = {}, "[anon]"
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split(None, 5)
        if "-" in head[0] and not head[0].endswith(":"):
            name = head[5] if len(head) > 5 else "[anon]"
        elif head[0] == "Rss:":
            sizes[name] = sizes.get(name, 0) + int(head[1])
    return sizes


def where_it_differs(ours, theirs, shown=8):
    """The largest differences of two resident_by_mapping results, as lines."""
    def short(name):
        return "the launcher's own binary" if name.endswith("/bin/Pellora") else os.path.basename(name) or name
    diffs = {}
    for name in set(ours) | set(theirs):
        key = short(name)
        diffs[key] = diffs.get(key, 0) + ours.get(name, 0) - theirs.get(name, 0)
    top = sorted(diffs.items(), key=lambda kv: -abs(kv[1]))[:shown]
    return [f"{kib / 1024:+6.1f} MiB  {name}" for name, kib in top if kib]


def log_time(line):
    """Epoch seconds of a log line "PID YYYY-MM-DD HH:MM:SS.mmm +HH:MM\\t..."."""
    stamp = line.split("\t", 1)[0].split(" ", 1)[1]
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f %z").timestamp()


class OtherInstance(Exception):
    pass


def run_launcher(env, svc):
    """One measured start; retried while another launcher of this user runs
    (its single-instance check would end this one at once)."""
    for _ in range(60):
        try:
            return _run_launcher_once(env, svc)
        except OtherInstance:
            time.sleep(2)
    raise RuntimeError("another launcher kept running")


def _run_launcher_once(env, svc):
    env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora", "PelloraToken": "bench-token"})
    log_path = env.log_dir / "support.log"
    if log_path.exists():
        log_path.unlink()
    t0 = time.time()
    proc = env.spawn([env.app_dir / "bin" / "Pellora"])
    wanted = f"Load finished: https://{svc.host}/pellora"

    def finished():
        for line in env.read_log().splitlines():
            if wanted in line:
                return line
        if not proc.running():
            if "Another instance is already running" in env.read_log():
                raise OtherInstance()
            raise RuntimeError(f"the launcher ended early:\n{env.read_log()}")
        return None
    line = harness.wait_for(finished, 60, interval=0.02, what="the launcher's load-finished line")
    startup = log_time(line) - t0
    # Where the time went, from the log's own stamps.
    stamps = {}
    for l in env.read_log().splitlines():
        for mark in ("APP START", "WebView initialized successfully"):
            if l.endswith(mark) and mark not in stamps:
                stamps[mark] = log_time(l) - t0
    phases = (stamps.get("APP START", 0), stamps.get("WebView initialized successfully", 0))
    pid = harness.wait_for(lambda: descendants_named(proc.pid, "Pellora"), 10, what="the launcher's PID")[0]
    xdisplay.find_window(proc.pid)
    time.sleep(1)  # the page's own start-up calls settle
    rss = peak_rss_kib(pid)
    mappings = resident_by_mapping(pid)
    xdisplay.close_window(proc.pid)
    proc.wait(60)
    return startup, rss, phases, mappings


def run_peer(env, svc, peer):
    url = svc.url("/pellora?pellora_token=bench-token")
    t0 = time.time()
    proc = env.spawn([peer, url])
    line = proc.wait_output("LOAD_FINISHED", timeout=60)
    startup = int(line.split()[1]) / 1000.0 - t0
    pid = harness.wait_for(lambda: descendants_named(proc.pid, peer.name), 10, what="the peer's PID")[0]
    xdisplay.find_window(proc.pid)
    time.sleep(1)
    rss = peak_rss_kib(pid)
    mappings = resident_by_mapping(pid)
    xdisplay.close_window(proc.pid)
    proc.wait(60)
    return startup, rss, mappings


def with_display():
    """Starts Xvfb when no display is set; returns its process or None."""
    if os.environ.get("DISPLAY"):
        return None
    for n in range(90, 121):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            harness.wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, what="Xvfb")
            os.environ["DISPLAY"] = f":{n}"
            return xvfb
    raise RuntimeError("no free X display number")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(SOURCE / "build"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    harness._args["build"] = args.build
    harness._args["source"] = str(SOURCE)
    peer = Path(args.build).resolve() / "bench" / "startup" / "bench_startup_peer"
    if not peer.exists():
        sys.exit(f"{peer} is missing: install libwebkit2gtk-4.1-dev and rebuild")

    xvfb = with_display()
    env = harness.TestEnv("bench-startup")
    try:
        env.install()
        svc = env.start_service({"page_title": "Start-up benchmark"})
        ours, theirs = [], []
        for _ in range(args.runs):
            ours.append(run_launcher(env, svc))
            theirs.append(run_peer(env, svc, peer))
    finally:
        env.cleanup()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()

    t_ours = statistics.median(o[0] for o in ours)
    t_peer = statistics.median(t[0] for t in theirs)
    m_ours = statistics.median(o[1] for o in ours)
    start_mark = statistics.median(o[2][0] for o in ours)
    init_mark = statistics.median(o[2][1] for o in ours)
    m_peer = statistics.median(t[1] for t in theirs)
    print(f"runs: {args.runs} each, medians")
    print(f"start to load-finished: Pellora {t_ours * 1000:.0f} ms, peer {t_peer * 1000:.0f} ms, "
          f"ratio {t_ours / t_peer:.3f} (goal <= 1.05)")
    print(f"  launcher phases: \"APP START\" at {start_mark * 1000:.0f} ms, window and web view set up at "
          f"{init_mark * 1000:.0f} ms, page loaded {(t_ours - init_mark) * 1000:.0f} ms later")
    print(f"peak RSS of the program's process: Pellora {m_ours / 1024:.1f} MiB, peer {m_peer / 1024:.1f} MiB, "
          f"ratio {m_ours / m_peer:.3f} (goal <= 1.05)")
    # Peak and last resident set coincide here (nothing is given back once the
    # page is up), so the last run's mappings show where the difference lies.
    print("  resident memory, Pellora against the peer, by mapping (last run):")
    for line in where_it_differs(ours[-1][3], theirs[-1][2]):
        print(f"    {line}")
    # The machine-readable lines that bench/run reads (its header says the format).
    print(f"RESULT\tstart-up to the join page's load-finished\t{t_ours * 1000:.0f} ms\t{t_peer * 1000:.0f} ms\t"
          f"{t_ours / t_peer:.3f}\tratio <= 1.05")
    print(f"RESULT\tstart-up peak resident memory\t{m_ours / 1024:.1f} MiB\t{m_peer / 1024:.1f} MiB\t"
          f"{m_ours / m_peer:.3f}\tratio <= 1.05")


if __name__ == "__main__":
    main()
