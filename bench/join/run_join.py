#!/usr/bin/env python3
"""Join benchmark: the whole join as the customer waits for it, from the
moment the join page sends its join message to the agent's first start, with
a 50 MB agent package from the local service over HTTPS in the test CA
namespace.

The launcher side: the installed bin/Pellora shows the service's join page,
whose script fills the form and clicks Join; the launcher checks for an agent
update, downloads the package, unpacks it into a fresh ~/.drevik, asks for
the session configuration and starts the agent (the e2e tests' test agent).
The join starts when the page reports the press, just before it sends the
join messages (the launcher's log line for that report), and ends when the
agent writes its run record.

The peer: one shell script doing the same network and disk work: wget of the
same package from the same service into a file, bsdtar -xf into an empty
directory, one HTTPS POST with the same (empty) body to the service's
session-configuration address, then the same agent program with the same
arguments. It starts at the script's first line and ends at the same record.
A second peer also asks the service's agent update check first, as the
launcher must before it downloads; its row has no goal and shows what that
request costs.

Runs alternate (which side goes first changes every round); medians are
compared. A side whose rounds spread more than 20 % around its median gets
as many rounds again, twice at most (as the unpacking benchmark does).

    python3 bench/join/run_join.py --build BUILD [--runs N] [--size MB]
"""
import argparse
import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
import harness  # noqa: E402
import xdisplay  # noqa: E402

KEY = "K-bench-join"
TOKEN = "tok-bench-join"
EMAIL = "Ann Example <ann@example.test>"
PACKAGE = "/packages/agent.tar.gz"
SESSION_CONFIG = "/api/v2/session_config"
CHECK = "/api/v2/agent/check_update"
# The launcher unpacks while it downloads, so its join is to cost no more
# than the script that downloads and then unpacks.
GOAL = 1.0
# The page reports the press through the launcher's console relay just before
# it sends the join messages; the launcher logs the report as it comes.
PRESSED = "join pressed"
JOIN_MARK = "Console Log from WebView [info]:: " + PRESSED
# Stages of the launcher's join, from its own log, shown with their times.
STAGES = (
    ("details saved", "Storing Session Key"),
    ("update check answered", "Update check response received"),
    ("package unpacked", "Setting exec permissions in: "),
    ("session token received", "SessionConfig: Session token received"),
    ("settings written", "Settings file created"),
)
# The peer script's stages, each printed with its time when done.
PEER_STAGES = ("checked", "downloaded", "unpacked", "configured")
# The words of the benchmarks' compressible files (bench/unpack's generator).
WORDS = ("agent ", "session ", "display ", "connect ", "frame ", "buffer ", "pixel ", "encode ", '{"key": ',
         "value, ", "0x7f3a, ", "\n")

PEER_SCRIPT = r"""#!/usr/bin/env bash
# The join done by hand: download, unpack, session configuration, agent start.
set -euo pipefail
echo "start $EPOCHREALTIME"
check_url=$1 package_url=$2 session_url=$3 base=$4
shift 4
if [ -n "$check_url" ]; then
  wget -q -O /dev/null "$check_url"
  echo "checked $EPOCHREALTIME"
fi
mkdir -p "$base"
wget -q -O "$base/update.tar.gz" "$package_url"
echo "downloaded $EPOCHREALTIME"
mkdir "$base/tree"
bsdtar -xf "$base/update.tar.gz" -C "$base/tree"
echo "unpacked $EPOCHREALTIME"
wget -q -O /dev/null --post-data= "$session_url"
echo "configured $EPOCHREALTIME"
mkdir -p "$base/temp"
cd "$base/temp"
exec "$base/tree/Drevik/bin/Drevik" "$@"
"""


def scenario():
    return {
        "routes": {
            "GET " + CHECK: {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": "https://{{host}}" + PACKAGE}}}},
            SESSION_CONFIG: {"body": {"representation": {"session_details": {"session_token": TOKEN}}}},
        },
        "page_title": "Join benchmark",
        "page_script": [
            {"fill": {"name": "Ann", "email": EMAIL, "sessionKey": KEY}},
            {"call": "consoleHandler", "json": {"level": "info", "message": PRESSED}},
            {"click": "join"},
        ],
    }


def payload(target_bytes):
    """Package entries under Drevik/ of files of 4 KiB to 516 KiB, every
    other one incompressible, until their estimated gzip size reaches
    `target_bytes` (text compresses to about a ninth)."""
    gen = random.Random(42)
    pool = "".join(gen.choice(WORDS) for _ in range(400000)).encode()
    dirs = ["Drevik/Service/"] + [f"Drevik/bin/res{d}/" for d in range(12)]
    entries = {d: None for d in dirs}
    estimate, n = 0, 0
    while estimate < target_bytes:
        size = 4096 + gen.randrange(512 * 1024)
        if n % 2:
            data, estimate = gen.randbytes(size), estimate + size
        else:
            at = gen.randrange(len(pool) - size)
            data, estimate = pool[at:at + size], estimate + size // 9
        entries[f"{dirs[n % len(dirs)]}file{n}{'.bin' if n % 2 else '.txt'}"] = data
        n += 1
    return entries


def log_time(line):
    """Epoch seconds of a log line "PID YYYY-MM-DD HH:MM:SS.mmm +HH:MM\\t..."."""
    stamp = line.split("\t", 1)[0].split(" ", 1)[1]
    return datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f %z").timestamp()


def first_line(log, mark):
    for line in log.splitlines():
        if mark in line:
            return line
    return None


def agent_started(env):
    """The wall-clock time the agent wrote its first run record."""
    records = harness.wait_for(env.agent_records, 120, what="the agent's start")
    if len(records) != 1:
        raise RuntimeError(f"expected one agent run, found {len(records)}")
    return env.agent_record.stat().st_mtime_ns / 1e9


def fresh_start(env):
    """Each round installs the agent into an empty ~/.drevik."""
    shutil.rmtree(env.agent_dir, ignore_errors=True)
    for p in (env.agent_record, env.log_dir / "support.log"):
        if p.exists():
            p.unlink()
    # The last round's files must not be written back while this one runs.
    os.sync()


def settle(env, timeout=30):
    """Waits until no program of the installation runs (the Upgrader that the
    launcher starts at its end pauses before it exits), then ends what else
    the round left with its HOME (the session bus the toolkit started)."""
    installed = str(env.root) + "/"

    def running():
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.readlink(f"/proc/{entry}/exe").startswith(installed):
                    return True
            except OSError:
                continue
        return False
    end = time.monotonic() + timeout
    while running() and time.monotonic() < end:
        time.sleep(0.1)
    harness._kill_strays(env.home)


def run_launcher(env, svc):
    fresh_start(env)
    env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora", "DC": "eu"})
    proc = env.spawn_launcher()
    started = agent_started(env)
    log = env.wait_for_log("Program closed", timeout=60)
    press = first_line(log, JOIN_MARK)
    if press is None:
        raise RuntimeError(f"no {JOIN_MARK!r} line in the launcher's log:\n{log}")
    t0 = log_time(press)
    stages = {}
    for name, mark in STAGES:
        line = first_line(log, mark)
        if line:
            stages[name] = log_time(line) - t0
    xdisplay.close_window(proc.pid)
    proc.wait(60)
    settle(env)
    return started - t0, stages


def run_peer(env, svc, script, check=False):
    fresh_start(env)
    args = ["-s", "Ann Example", "-r", "0", "-v", "64", "-d", "false", "-t", "false", "-u", "normal",
            "-p", str(env.home)]
    query = "?session_key=" + KEY + "&src=pellora"
    check_url = svc.url(CHECK + "?agent_version=0&agent=linux%2064") if check else ""
    r = env.run(["bash", script, check_url, svc.url(PACKAGE), svc.url(SESSION_CONFIG + query), env.agent_dir,
                 *args], timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"the peer script failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    t0 = float(first_line(r.stdout, "start ").split()[1])
    stages = {name: float(first_line(r.stdout, name + " ").split()[1]) - t0 for name in PEER_STAGES
              if first_line(r.stdout, name + " ")}
    return agent_started(env) - t0, stages


def spread(values):
    """The largest distance of a round from the median, as a share of it."""
    m = statistics.median(values)
    return max(abs(v - m) / m for v in values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(SOURCE / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=50, help="package size in MB")
    ap.add_argument("--service-cpus", default=None,
                    help="the CPUs the local service runs on, as taskset takes them (6-14); default: "
                    "this benchmark's. It stands for the support service, which has a machine of its own")
    args = ap.parse_args()
    harness._args["build"] = args.build
    harness._args["source"] = str(SOURCE)
    for program in ("wget", "bsdtar"):
        if not shutil.which(program):
            sys.exit(f"{program} is missing: install it (scripts/setup-deps)")
    if not os.environ.get("DISPLAY"):
        sys.exit("the join benchmark needs an X display (DISPLAY)")

    env = harness.TestEnv("bench-join")
    try:
        env.install()
        svc = env.start_service(scenario(), cpus=args.service_cpus)
        made = time.monotonic()
        package = env.make_agent_package(svc.root / "agent.tar.gz", scenario="ok", version="2.0",
                                         with_service=True, extra=payload(args.size * 1000 * 1000))
        print(f"package: {package.stat().st_size / 1e6:.1f} MB, made in {time.monotonic() - made:.1f} s")
        script = env.root / "peer-join.sh"
        script.write_text(PEER_SCRIPT)
        ours, theirs, checking = [], [], []
        sides = [lambda: ours.append(run_launcher(env, svc)),
                 lambda: theirs.append(run_peer(env, svc, script)),
                 lambda: checking.append(run_peer(env, svc, script, check=True))]

        def rounds(count):
            for _ in range(count):
                i = len(ours)
                for k in range(len(sides)):  # which side goes first changes every round
                    sides[(i + k) % len(sides)]()
                print(f"round {i + 1}: Pellora {ours[-1][0] * 1000:.0f} ms, peer {theirs[-1][0] * 1000:.0f} ms, "
                      f"peer with the check {checking[-1][0] * 1000:.0f} ms", flush=True)
        rounds(args.runs)
        for _ in range(2):
            worst = max(spread([r[0] for r in side]) for side in (ours, theirs, checking))
            if worst <= 0.20:
                break
            print(f"rounds spread {worst * 100:.0f} % around a median: {args.runs} rounds more", flush=True)
            rounds(args.runs)
    except (AssertionError, RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"join benchmark: {e}")
    finally:
        env.cleanup()

    t_ours = statistics.median(o[0] for o in ours)
    t_peer = statistics.median(t[0] for t in theirs)
    t_checking = statistics.median(t[0] for t in checking)
    print(f"runs: {len(ours)} each, medians; spread around them: Pellora "
          f"{spread([o[0] for o in ours]) * 100:.0f} %, peer {spread([t[0] for t in theirs]) * 100:.0f} %, "
          f"peer with the check {spread([t[0] for t in checking]) * 100:.0f} %")
    print(f"join pressed to agent started: Pellora {t_ours * 1000:.0f} ms, peer {t_peer * 1000:.0f} ms, "
          f"ratio {t_ours / t_peer:.3f} (goal <= {GOAL:.2f})")
    def stage_line(runs, names):
        return ", ".join(f"{name} at {statistics.median(r[1][name] for r in runs if name in r[1]) * 1000:.0f} ms"
                         for name in names if any(name in r[1] for r in runs))
    print(f"  launcher stages after the press: {stage_line(ours, [n for n, _ in STAGES])}")
    print(f"  peer stages after its start: {stage_line(theirs, PEER_STAGES)}")
    print(f"against the peer that also asks the update check: {t_checking * 1000:.0f} ms, ratio "
          f"{t_ours / t_checking:.3f}; its stages: {stage_line(checking, PEER_STAGES)}")
    # The machine-readable line that bench/run reads (its header says the format).
    print(f"RESULT\tjoin, pressed to agent started, {args.size} MB package\t{t_ours * 1000:.0f} ms\t"
          f"{t_peer * 1000:.0f} ms\t{t_ours / t_peer:.3f}\tratio <= {GOAL:.2f}")
    print(f"RESULT\tthe same, the peer also asking the update check\t{t_ours * 1000:.0f} ms\t"
          f"{t_checking * 1000:.0f} ms\t{t_ours / t_checking:.3f}\t-")


if __name__ == "__main__":
    main()
