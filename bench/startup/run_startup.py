#!/usr/bin/env python3
"""Launcher start-up benchmark: the installed bin/Pellora against two
programs linked the ordinary way, all showing the local service's join page
over HTTPS in the test CA namespace:
  bench_startup_peer      a minimal WebKitGTK program (the bare peer);
  bench_startup_samework  the same, doing the launcher's work at start as
                          well: it opens the sealed configuration file,
                          makes the service-domain GET with libcurl on a
                          thread while the window is built, and registers
                          the 18 script message handlers (the same-work peer).

Measured for each: wall time from the process start to the first
load-finished event of the join page (the launcher's "Load finished:" log
line, the peers' LOAD_FINISHED line); the peak resident set (VmHWM) of the
program's own process; and the sum of the peak resident sets of the program
and every process below it (the web engine's WebKitWebProcess and
WebKitNetworkProcess), read just before its window is closed. Runs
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


def descendants(root_pid):
    """root_pid and every process below it."""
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
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def descendants_named(root_pid, name):
    """PIDs below root_pid (inclusive) whose executable's name is `name`."""
    found = []
    for p in descendants(root_pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{p}/exe")) == name:
                found.append(p)
        except OSError:
            pass
    return found


def family_peak_kib(pid):
    """{executable name: summed VmHWM in KiB} over pid and its descendants."""
    sizes = {}
    for p in descendants(pid):
        try:
            name = os.path.basename(os.readlink(f"/proc/{p}/exe"))
            kib = peak_rss_kib(p)
        except (OSError, RuntimeError):
            continue  # ended meanwhile, or a kernel thread
        sizes[name] = sizes.get(name, 0) + kib
    return sizes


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


class Measured:
    """One start: seconds to load-finished, the program's own peak RSS (KiB),
    its resident memory by mapping, {executable: peak RSS (KiB)} over it and
    its processes, and for the launcher the seconds to its log's marks."""

    def __init__(self, startup, rss, mappings, family, phases=(0, 0)):
        self.startup, self.rss, self.mappings, self.family, self.phases = startup, rss, mappings, family, phases

    @property
    def family_total(self):
        return sum(self.family.values())


def conf_record(svc):
    return {"WebServer": svc.host, "PathForPellora": "pellora", "PelloraToken": "bench-token"}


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
    env.seal_conf(conf_record(svc))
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
    family = family_peak_kib(pid)
    xdisplay.close_window(proc.pid)
    proc.wait(60)
    return Measured(startup, rss, mappings, family, phases)


def run_peer(env, svc, peer, extra_args=()):
    url = svc.url("/pellora?pellora_token=bench-token")
    t0 = time.time()
    proc = env.spawn([peer, url, *extra_args])
    line = proc.wait_output("LOAD_FINISHED", timeout=60)
    startup = int(line.split()[1]) / 1000.0 - t0
    pid = harness.wait_for(lambda: descendants_named(proc.pid, peer.name), 10, what="the peer's PID")[0]
    xdisplay.find_window(proc.pid)
    time.sleep(1)
    rss = peak_rss_kib(pid)
    mappings = resident_by_mapping(pid)
    family = family_peak_kib(pid)
    xdisplay.close_window(proc.pid)
    proc.wait(60)
    return Measured(startup, rss, mappings, family)


def run_samework(env, svc, peer):
    """The same-work peer, opening the configuration file the launcher opens
    and asking the service what the launcher's lookup asks."""
    env.seal_conf(conf_record(svc))
    lookup = svc.url("/api/v2/service_domain?src=rs&pellora_token=bench-token")
    return run_peer(env, svc, peer, (lookup, env.conf_path))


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


def spread(values):
    """The largest distance of a value from the median, relative to it."""
    m = statistics.median(values)
    return max(abs(v - m) / m for v in values)


def family_lines(ours, theirs):
    """Per executable, the median peak RSS of each side, as lines."""
    names = sorted({n for m in ours + theirs for n in m.family})
    out = []
    for n in names:
        a = statistics.median(m.family.get(n, 0) for m in ours) / 1024
        b = statistics.median(m.family.get(n, 0) for m in theirs) / 1024
        out.append(f"{n:24s} {a:7.1f} MiB  {b:7.1f} MiB  {a - b:+6.1f} MiB")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(SOURCE / "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--service-cpus", default=None,
                    help="the CPUs the local service runs on, as taskset takes them (6-14); default: "
                    "this benchmark's. It stands for the support service, which has a machine of its own")
    args = ap.parse_args()
    harness._args["build"] = args.build
    harness._args["source"] = str(SOURCE)
    programs = Path(args.build).resolve() / "bench" / "startup"
    peer = programs / "bench_startup_peer"
    samework = programs / "bench_startup_samework"
    for p in (peer, samework):
        if not p.exists():
            sys.exit(f"{p} is missing: install libwebkit2gtk-4.1-dev and libcurl4-openssl-dev and rebuild")

    xvfb = with_display()
    env = harness.TestEnv("bench-startup")
    try:
        env.install()
        # The lookup gets a real answer, as a customer's start does: the
        # service's own host, so the page's address stays as it is.
        svc = env.start_service({
            "page_title": "Start-up benchmark",
            "routes": {"GET /api/v2/service_domain": {"body": {"representation": {"service_domain": "{{host}}"}}}},
        }, cpus=args.service_cpus)
        ours, bare, same = [], [], []
        order = [lambda: ours.append(run_launcher(env, svc)),
                 lambda: bare.append(run_peer(env, svc, peer)),
                 lambda: same.append(run_samework(env, svc, samework))]
        done = 0

        def rounds(n):
            nonlocal done
            for _ in range(n):
                # Which program goes first alternates over the runs.
                k = done % len(order)
                for run in order[k:] + order[:k]:
                    run()
                done += 1
        rounds(args.runs)
        # A busy machine moves start-up times most: rounds that spread more
        # than 20 % around their median get as many rounds again, twice at most.
        for _ in range(2):
            worst = max(spread([m.startup for m in ms]) for ms in (ours, bare, same))
            if worst <= 0.20:
                break
            print(f"start-up times spread {worst * 100:.0f} % around a median: {args.runs} rounds more")
            rounds(args.runs)
    finally:
        env.cleanup()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()

    def med(ms, what):
        return statistics.median(what(m) for m in ms)
    t_ours, t_bare, t_same = (med(ms, lambda m: m.startup) for ms in (ours, bare, same))
    m_ours, m_bare, m_same = (med(ms, lambda m: m.rss) for ms in (ours, bare, same))
    f_ours, f_bare, f_same = (med(ms, lambda m: m.family_total) for ms in (ours, bare, same))
    start_mark = med(ours, lambda m: m.phases[0])
    init_mark = med(ours, lambda m: m.phases[1])
    print(f"runs: {len(ours)} of each, medians; start-up times spread "
          f"{max(spread([m.startup for m in ms]) for ms in (ours, bare, same)) * 100:.0f} % at most")
    print(f"start to load-finished: Pellora {t_ours * 1000:.0f} ms, bare peer {t_bare * 1000:.0f} ms, "
          f"ratio {t_ours / t_bare:.3f} (goal <= 1.05); same-work peer {t_same * 1000:.0f} ms")
    print(f"  launcher phases: \"APP START\" at {start_mark * 1000:.0f} ms, window and web view set up at "
          f"{init_mark * 1000:.0f} ms, page loaded {(t_ours - init_mark) * 1000:.0f} ms later")
    print(f"peak RSS of the program's process: Pellora {m_ours / 1024:.1f} MiB, same-work peer "
          f"{m_same / 1024:.1f} MiB, ratio {m_ours / m_same:.3f} (goal <= 1.0); bare peer {m_bare / 1024:.1f} MiB, "
          f"ratio {m_ours / m_bare:.3f} (no goal: it does none of the launcher's work)")
    # Peak and last resident set coincide here (nothing is given back once the
    # page is up), so the last run's mappings show where the difference lies.
    print("  resident memory, Pellora against the same-work peer, by mapping (last run):")
    for line in where_it_differs(ours[-1].mappings, same[-1].mappings):
        print(f"    {line}")
    print("  resident memory, Pellora against the bare peer, by mapping (last run):")
    for line in where_it_differs(ours[-1].mappings, bare[-1].mappings):
        print(f"    {line}")
    print(f"sum of the peak RSS of the program and its web engine's processes: Pellora {f_ours / 1024:.1f} MiB, "
          f"bare peer {f_bare / 1024:.1f} MiB, ratio {f_ours / f_bare:.3f} (goal <= 1.03); same-work peer "
          f"{f_same / 1024:.1f} MiB")
    print("  by executable, Pellora against the bare peer:")
    for line in family_lines(ours, bare):
        print(f"    {line}")
    # The machine-readable lines that bench/run reads (its header says the format).
    print(f"RESULT\tstart-up to the join page's load-finished\t{t_ours * 1000:.0f} ms\t{t_bare * 1000:.0f} ms\t"
          f"{t_ours / t_bare:.3f}\tratio <= 1.05")
    print(f"RESULT\tstart-up peak memory, launcher's process (same-work peer)\t"
          f"{m_ours / 1024:.1f} MiB\t{m_same / 1024:.1f} MiB\t{m_ours / m_same:.3f}\tratio <= 1.0")
    print(f"RESULT\tstart-up peak memory, all its processes (bare WebKit program)\t"
          f"{f_ours / 1024:.1f} MiB\t{f_bare / 1024:.1f} MiB\t{f_ours / f_bare:.3f}\tratio <= 1.03")
    # Against the bare peer the launcher's process also holds what its own
    # work at start loads (OpenSSL and libcurl, the script engine that the
    # page's messages need): the goal is the same-work peer's, this row shows
    # what that work costs.
    print(f"RESULT\tstart-up peak memory, launcher's process (bare peer)\t{m_ours / 1024:.1f} MiB\t"
          f"{m_bare / 1024:.1f} MiB\t{m_ours / m_bare:.3f}\t-")
    print(f"RESULT\tstart-up to load-finished against the same-work peer\t{t_ours * 1000:.0f} ms\t"
          f"{t_same * 1000:.0f} ms\t{t_ours / t_same:.3f}\t-")


if __name__ == "__main__":
    main()
