"""Shared parts of the desktop tests (test_desktop_*.py): a Wayland
compositor (weston), an X server of a chosen size, an HTTP CONNECT proxy
(tinyproxy), a private mount namespace that hides library files, and a
launcher start with a command prefix. Everything a test starts here is
stopped by the test's cleanup."""

import os
import re
import select
import socket
import subprocess
import time
from pathlib import Path

import harness

LAUNCHER_LIB_DIRS = ("/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib", "/lib64", "/lib/x86_64-linux-gnu",
                     "/usr/lib/x86_64-linux-gnu")
TITLE = "Desktop \u2013 Pellora Test"


def _stop(popen, grace=5):
    if popen is not None and popen.poll() is None:
        popen.terminate()
        try:
            popen.wait(grace)
        except subprocess.TimeoutExpired:
            popen.kill()
            popen.wait(5)


# --- Wayland --------------------------------------------------------------------

class Weston:
    """weston on a socket in a private runtime directory (0700). The
    headless backend has no input devices; with `x_display` weston instead
    shows its output in a window of that X server and takes its input from
    there (the clients still see Wayland only). env_vars() is what a client
    needs to use it, and nothing of an X display."""

    def __init__(self, test, name="pellora-wl", width=1024, height=768, x_display=None):
        # Short: a socket's path has at most 107 bytes.
        self.runtime = harness.temp_dir("pellora-wl-", test.addCleanup)
        os.chmod(self.runtime, 0o700)
        self.socket_name = name
        self.log = self.runtime / f"{name}.log"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        argv = ["weston", f"--socket={name}", f"--width={width}", f"--height={height}", "--idle-time=0",
                f"--log={self.log}"]
        if x_display:
            env["DISPLAY"] = x_display
            ini = self.runtime / f"{name}.ini"
            ini.write_text("[shell]\npanel-position=none\n")  # the whole output for the window
            argv += ["--backend=x11-backend.so", "--use-pixman", f"--config={ini}"]
        else:
            argv += ["--backend=headless-backend.so"]
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
        test.addCleanup(self.stop)
        harness.wait_for(lambda: (self.runtime / name).exists() or self.popen.poll() is not None, 20,
                         what="the weston socket")
        if self.popen.poll() is not None:
            raise AssertionError(f"weston ended at start:\n{self.log_text()}")
        harness.wait_for(lambda: "weston-desktop-shell" in self.log_text(), 20, what="weston's shell")

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def env_vars(self):
        return {"XDG_RUNTIME_DIR": str(self.runtime), "WAYLAND_DISPLAY": self.socket_name,
                "GDK_BACKEND": "wayland"}

    def stop(self):
        _stop(self.popen)


# Runs the rest of its arguments without the X display variables.
NO_X = ["env", "-u", "DISPLAY", "-u", "XAUTHORITY"]


# --- X --------------------------------------------------------------------------

class Xvfb:
    """An X server of its own, for a screen of another size or for input
    that no other test sends to. The server picks a free display number
    itself (-displayfd)."""

    def __init__(self, test, screen="1920x1440x24"):
        self.screen = screen
        r, w = os.pipe()
        try:
            self.popen = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, pass_fds=(w,), start_new_session=True)
        finally:
            os.close(w)
        test.addCleanup(self.stop)
        with os.fdopen(r) as f:
            # The number comes once the server is ready; nothing when it ended.
            ready, _, _ = select.select([f], [], [], 20)
            number = f.readline().strip() if ready else ""
        if not number.isdigit():
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"

    def run(self, *argv):
        """An X client (xdotool, import) on this server."""
        return subprocess.run(list(argv), env=dict(os.environ, DISPLAY=self.display), check=True,
                              capture_output=True, text=True, timeout=30)

    def stop(self):
        _stop(self.popen)


# --- proxy ----------------------------------------------------------------------

class Tinyproxy:
    """tinyproxy on a free loopback port, allowing 127.0.0.1 and CONNECT to
    the given ports only, logging every request. With `map_hosts` it runs in
    a mount namespace whose /etc/hosts maps those names to 127.0.0.1, so
    they resolve for the proxy and for nothing else."""

    def __init__(self, test, directory, connect_ports, map_hosts=()):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.log = self.dir / "tinyproxy.log"
        self.conf = self.dir / "tinyproxy.conf"
        self.popen = None
        test.addCleanup(self.stop)
        for attempt in range(3):  # the free port may be taken before tinyproxy binds it
            self.port = harness.free_port()
            lines = [f"Port {self.port}", "Listen 127.0.0.1", "Timeout 60", f"LogFile \"{self.log}\"",
                     "LogLevel Info", "MaxClients 50", "Allow 127.0.0.1", "DisableViaHeader Yes"]
            lines += [f"ConnectPort {p}" for p in connect_ports]
            self.conf.write_text("\n".join(lines) + "\n")
            argv = ["tinyproxy", "-d", "-c", str(self.conf)]
            if map_hosts:
                hosts = self.dir / "hosts"
                hosts.write_text(Path("/etc/hosts").read_text() + "".join(f"\n127.0.0.1 {h}" for h in map_hosts)
                                 + "\n")
                argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                        'mount --bind "$0" /etc/hosts && exec "$@"', str(hosts)] + argv
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.STDOUT, start_new_session=True)
            try:
                harness.wait_for(self._listening, 15, what="tinyproxy listening")
                break
            except AssertionError:
                self.stop()
                if attempt == 2:
                    raise
        self.url = f"http://127.0.0.1:{self.port}"

    def _listening(self):
        if self.popen.poll() is not None:
            raise AssertionError(f"tinyproxy ended at start:\n{self.log_text()}")
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def connects(self, target=None):
        """The targets (host:port) of the CONNECT requests so far, in order,
        optionally only those for `target`."""
        found = re.findall(r"Request \(file descriptor \d+\): CONNECT (\S+) HTTP/", self.log_text())
        return [t for t in found if target is None or t == target]

    def stop(self):
        _stop(self.popen)


# --- hiding library files --------------------------------------------------------------

# Runs a command in a private mount namespace in which each listed file is
# gone from its directory: an overlay over the directory whose upper layer
# holds a whiteout for each. Arguments: a scratch directory, the files, "--",
# the command.
_HIDE_FILES = r"""
set -e
work=$1; shift
mount -t tmpfs tmpfs "$work"
i=0
while [ "$1" != "--" ]; do
  f=$1; shift
  d=${f%/*}
  up=$(grep -lx "$d" "$work"/*/dir 2>/dev/null | head -n 1 || true)
  if [ -z "$up" ]; then
    i=$((i + 1)); up=$work/$i/dir
    mkdir -p "$work/$i/upper" "$work/$i/work"
    echo "$d" > "$up"
  fi
  mknod "${up%/dir}/upper/${f##*/}" c 0 0
done
shift
for up in "$work"/*/dir; do
  [ -e "$up" ] || continue
  d=$(cat "$up"); l=${up%/dir}
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$l/upper,workdir=$l/work" "$d"
done
exec "$@"
"""


def library_files(*prefixes):
    """Real paths of the files (and links) in the launcher's library
    directories whose names start with one of `prefixes`."""
    found = []
    seen_dirs = set()
    for d in LAUNCHER_LIB_DIRS:
        real = os.path.realpath(d)
        if real in seen_dirs or not os.path.isdir(real):
            continue
        seen_dirs.add(real)
        for name in sorted(os.listdir(real)):
            if name.startswith(prefixes):
                found.append(os.path.join(real, name))
    return found


def hiding_prefix(env, files):
    """A command prefix that runs what follows with `files` hidden."""
    script = env.root / "hide-files.sh"
    if not script.exists():
        script.write_text(_HIDE_FILES)
    return ["unshare", "-m", "--propagation", "private", "sh", str(script), str(env.new_dir("overlay")),
            *files, "--"]


# --- the launcher ---------------------------------------------------------------

def spawn_launcher(env, prefix=(), extra=None, path=None, patience=300):
    """Like TestEnv.spawn_launcher (started again while a launcher of
    another test run holds the single-instance check, for at most
    `patience` seconds), with `prefix` run in front of the installed
    launcher inside the test CA namespace and `extra` environment variables."""
    launcher = env.app_dir / "bin" / "Pellora"
    refusal = "Another instance is already running"
    deadline = time.monotonic() + patience
    while True:
        refused = env.read_log().count(refusal)
        started = env.read_log().count("APP START")
        proc = env.spawn([*prefix, launcher], env=extra, path=path)
        harness.wait_for(lambda: env.read_log().count("APP START") > started
                         or env.read_log().count(refusal) > refused or not proc.running(),
                         60, what="the launcher's start")
        if env.read_log().count(refusal) == refused:
            return proc
        proc.wait()
        if time.monotonic() > deadline:
            raise AssertionError(f"another launcher of this user kept running for {patience} s")
        time.sleep(1)


def wait_log(env, proc, text, timeout=60):
    """Waits for `text` in support.log; a timeout or an early end of the
    launcher shows the log and its output."""
    def seen():
        log = env.read_log()
        if text in log:
            return log
        if not proc.running():
            raise AssertionError(f"the launcher ended (status {proc.popen.returncode}) before {text!r}")
        return None
    try:
        return harness.wait_for(seen, timeout, what=f"{text!r} in support.log")
    except AssertionError as e:
        raise AssertionError(f"{e}\nsupport.log:\n{env.read_log()}\nlauncher output:\n{proc.output()}") from None


def main_loaded_line(host, token=True):
    return f"Successfully loaded: https://{host}/pellora" + ("?pellora_token=[REDACTED]" if token else "")


def assert_page_contract(test, env, proc, host):
    """The join page loaded and its console relayed a line into the log
    (the title is checked where the window can be seen)."""
    wait_log(env, proc, main_loaded_line(host), timeout=90)
    harness.wait_for(lambda: ("receiveSystemOs", "linux") in harness.page_reports(env.read_log()), 30,
                     what="the page's receiveSystemOs report")
    test.assertIn('Console Log from WebView [info]:: receiveSystemOs:"linux"', env.read_log())
