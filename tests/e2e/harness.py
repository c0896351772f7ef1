"""Shared helpers for the end-to-end tests (Python 3 standard library only).

A test file looks like this:

    import harness

    class JoinTest(harness.TestCase):
        def test_join(self):
            env = self.env                      # fresh TestEnv, cleaned up after the test
            env.install()                       # cmake --install into HOME/.DrevikPellora
            svc = env.start_service({"routes": {...}})
            env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora"})
            proc = env.spawn([env.app_dir / "bin" / "Pellora"])   # runs in the CA namespace
            ...

    if __name__ == "__main__":
        harness.main()

ctest passes "--build DIR --source DIR" (or the environment variables
PELLORA_BUILD_DIR and PELLORA_SOURCE_DIR); main() takes them out of the
arguments and runs unittest with the rest. PELLORA_KEEP_TEST_DIRS=1 keeps
each test's temporary directory and prints its path.

main() runs the script in a private PID namespace (scripts/with-private-pids,
as ctest already does): the launcher's single-instance check, ps and every
look at /proc then see only this test's processes, and whatever the test
leaves running ends with it. PIDs (a window's _NET_WM_PID, a logged PID)
mean this namespace's processes; they repeat in other tests' namespaces.

Programs that talk to the local service run inside the test CA's mount
namespace (scripts/with-test-ca), where the test CA is trusted by libcurl,
OpenSSL, GnuTLS, wget, curl and the web engine, and where the names
alt.localhost, service.localhost, custom.localhost and other.localhost
resolve to 127.0.0.1. The service itself runs outside; loopback is shared.
Services are addressed as "127.0.0.1:PORT" (Service.host), which the
programs take as a web server host with a port.
"""

import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

_args = {"build": None, "source": None}


# --- locations -------------------------------------------------------------

def source_dir():
    """The source tree: --source, PELLORA_SOURCE_DIR, or the tree holding this file."""
    p = _args["source"] or os.environ.get("PELLORA_SOURCE_DIR")
    return Path(p).resolve() if p else Path(__file__).resolve().parents[2]


def build_dir():
    """The build tree: --build, PELLORA_BUILD_DIR, or <source>/build."""
    p = _args["build"] or os.environ.get("PELLORA_BUILD_DIR")
    return Path(p).resolve() if p else source_dir() / "build"


def tool(name):
    """A test tool built with the project: build/tools/<name>/<name>."""
    p = build_dir() / "tools" / name / name
    if not p.exists():
        raise FileNotFoundError(f"{p} is missing: build the project first (cmake --build {build_dir()})")
    return p


def with_test_ca_script():
    return source_dir() / "scripts" / "with-test-ca"


def free_port():
    """A TCP port on 127.0.0.1 that is free right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls predicate() until it returns a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


# --- child processes ---------------------------------------------------------

class _Lines:
    """Collects a pipe's lines in a background thread."""

    def __init__(self, pipe):
        self.lines = []
        self._cond = threading.Condition()
        self._done = False
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        pipe.close()
        with self._cond:
            self._done = True
            self._cond.notify_all()

    def text(self):
        with self._cond:
            return "\n".join(self.lines)

    def wait_line(self, wanted, timeout, start=0):
        """Index of the first line from `start` on that contains `wanted`, or None."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if wanted in self.lines[i]:
                        return i
                left = end - time.monotonic()
                if self._done or left <= 0:
                    return None
                self._cond.wait(left)

    def join(self, timeout=5):
        self._thread.join(timeout)


class Process:
    """A started program; its standard output and error are collected.

    output() is everything read so far from both streams (merged unless the
    process was started with separate_stderr=True, then stderr() has the
    rest)."""

    def __init__(self, argv, popen, separate_stderr):
        self.argv = argv
        self.popen = popen
        self.pid = popen.pid
        self._out = _Lines(popen.stdout)
        self._err = _Lines(popen.stderr) if separate_stderr else None

    def output(self):
        return self._out.text()

    def stderr(self):
        return self._err.text() if self._err else ""

    def wait_output(self, text, timeout=30):
        """Waits for a line holding `text`; returns that line."""
        i = self._out.wait_line(text, timeout)
        if i is None:
            raise AssertionError(f"{self.argv[0]}: no output line with {text!r} within {timeout} s; "
                                 f"output so far:\n{self.output()}")
        return self._out.lines[i]

    def wait(self, timeout=60):
        """Waits for the exit and returns the exit status (negative: signal)."""
        try:
            rc = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv[0]} did not exit within {timeout} s; output:\n{self.output()}")
        self._out.join()
        if self._err:
            self._err.join()
        return rc

    def running(self):
        return self.popen.poll() is None

    def stop(self, grace=3.0):
        """SIGTERM to its process group, then SIGKILL after `grace`."""
        if self.popen.poll() is None:
            _signal_group(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                _signal_group(self.pid, signal.SIGKILL)
                self.popen.wait(5)
        else:
            _signal_group(self.pid, signal.SIGKILL)  # what it left in its group
        self._out.join(2)
        if self._err:
            self._err.join(2)


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


# --- the local service ----------------------------------------------------------

class Service:
    """A running tools/localservice. See tools/localservice/scenario.h for the
    scenario format; requests() reads the request log."""

    def __init__(self, env, directory, scenario, root, tls, ca, port, cpus=None):
        self.dir = directory
        self.scenario_path = directory / "scenario.json"
        self.log_path = directory / "requests.jsonl"
        self.root = root
        self.tls = tls
        self.scenario = scenario
        _write_json_atomic(self.scenario_path, scenario)
        self.log_path.touch()
        port_file = directory / "port"
        argv = [str(tool("localservice")), "--port", str(port), "--port-file", str(port_file),
                "--scenario", str(self.scenario_path), "--log", str(self.log_path), "--root", str(root)]
        if tls:
            argv += ["--cert", str(ca.server_pem), "--key", str(ca.server_key)]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
        self.process = Process(argv, popen, separate_stderr=True)
        if self.process._out.wait_line("ready", 15) is None:
            self.process.stop()
            raise RuntimeError(f"localservice did not start: {self.process.stderr()}")
        self.port = int(port_file.read_text().strip())
        self.host = f"127.0.0.1:{self.port}"
        self._reloads = 0

    def host_as(self, name):
        """The service's host under another loopback name, e.g. "alt.localhost:PORT"."""
        return f"{name}:{self.port}"

    def url(self, path="/", host=None):
        scheme = "https" if self.tls else "http"
        return f"{scheme}://{host or self.host}{path}"

    def requests(self, path=None, method=None):
        """The logged requests so far, oldest first, optionally only one path/method.
        Each: {"method","path","query","body","host","headers"}."""
        out = []
        for line in self.log_path.read_text(encoding="utf-8", errors="replace").splitlines():
            if not line.strip():
                continue
            r = json.loads(line)
            if (path is None or r["path"] == path) and (method is None or r["method"] == method):
                out.append(r)
        return out

    def wait_for_request(self, path, timeout=10, method=None, count=1):
        """Waits until `count` requests for `path` have come in; returns the last of them."""
        reqs = wait_for(lambda: (lambda r: r if len(r) >= count else None)(self.requests(path, method)),
                        timeout, what=f"{count} request(s) for {path}")
        return reqs[count - 1]

    def set_scenario(self, scenario, timeout=10):
        """Replaces the scenario (answer lists start over) and waits until it is in use."""
        self.scenario = scenario
        _write_json_atomic(self.scenario_path, scenario)
        self._reloads += 1
        wanted = self._reloads
        os.kill(self.process.pid, signal.SIGHUP)
        wait_for(lambda: self.process.stderr().count("reloaded") >= wanted
                 or "reload failed" in self.process.stderr(), timeout, what="the scenario reload")
        if "reload failed" in self.process.stderr():
            raise RuntimeError(f"localservice rejected the scenario: {self.process.stderr()}")

    def stop(self):
        self.process.stop()


def _write_json_atomic(path, value):
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(json.dumps(value), encoding="utf-8")
    os.replace(tmp, path)


# --- certificate authorities ------------------------------------------------------

class CA:
    """A test CA made by scripts/with-test-ca: ca.pem, server.pem, server.key."""

    def __init__(self, directory, sans=()):
        self.dir = Path(directory)
        argv = [str(with_test_ca_script())]
        for s in sans:
            argv += ["--san", s]
        subprocess.run(argv + [str(self.dir)], check=True, stdin=subprocess.DEVNULL)
        self.ca_pem = self.dir / "ca.pem"
        self.server_pem = self.dir / "server.pem"
        self.server_key = self.dir / "server.key"

    def wrap(self, argv, map_hosts=(), net=False):
        """argv run through with-test-ca inside this CA's namespace."""
        w = [str(with_test_ca_script())]
        for h in map_hosts:
            w += ["--map-host", h]
        if net:
            w.append("--net")
        return w + [str(self.dir), "--"] + [str(a) for a in argv]


# --- temporary directories -------------------------------------------------------

def temp_dir(prefix, add_cleanup):
    """A fresh private directory under TMPDIR (or /tmp) that `add_cleanup` (a
    test's addCleanup, a class's addClassCleanup or unittest.addModuleCleanup)
    removes with everything in it; PELLORA_KEEP_TEST_DIRS=1 keeps it."""
    path = Path(tempfile.mkdtemp(prefix=prefix))
    add_cleanup(remove_test_dir, path)
    return path


def remove_test_dir(path):
    if os.environ.get("PELLORA_KEEP_TEST_DIRS") == "1":
        print(f"kept {path}", file=sys.stderr)
    else:
        shutil.rmtree(path, ignore_errors=True)


# --- the per-test environment ----------------------------------------------------

class TestEnv:
    """A temporary HOME and everything a test starts; cleanup() removes it all."""

    def __init__(self, name="test"):
        self.build = build_dir()
        self.source = source_dir()
        self.root = Path(tempfile.mkdtemp(prefix=f"pellora-{name}-"))
        self.home = self.root / "home"
        self.home.mkdir()
        self.app_dir = self.home / ".DrevikPellora"
        self.agent_dir = self.home / ".drevik"
        self.log_dir = self.app_dir / "Logs"
        self.conf_path = self.app_dir / "conf"
        self.agent_record = self.root / "agent-record.jsonl"
        self._ca = None
        self._services = []
        self._processes = []
        self._count = 0

    # -- set-up

    @property
    def ca(self):
        """This test's trusted CA (made on first use)."""
        if self._ca is None:
            shared = os.environ.get("PELLORA_IN_TEST_CA")
            self._ca = CA(shared) if shared else CA(self.root / "ca")
        return self._ca

    def other_ca(self, name="untrusted", sans=()):
        """A second CA that no namespace trusts (for certificate failure tests)."""
        return CA(self.root / name, sans)

    def install(self, prefix=None):
        """cmake --install of the build into `prefix` (default HOME/.DrevikPellora)."""
        prefix = Path(prefix) if prefix else self.app_dir
        subprocess.run(["cmake", "--install", str(self.build), "--prefix", str(prefix)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return prefix

    def new_dir(self, name):
        self._count += 1
        d = self.root / f"{name}-{self._count}"
        d.mkdir(parents=True)
        return d

    def start_service(self, scenario, root=None, tls=True, ca=None, port=0, cpus=None):
        """Starts localservice with `scenario` (a dict). root: directory of
        /packages/<name> files (default: a fresh empty one, Service.root).
        tls=False gives a plain http listener; ca: another CA's certificate;
        cpus: the CPUs it runs on, a list as taskset takes it ("6-14"; default:
        those of this process)."""
        d = self.new_dir("service")
        root = Path(root) if root else d / "root"
        root.mkdir(parents=True, exist_ok=True)
        svc = Service(self, d, scenario, root, tls, ca or (self.ca if tls else None), port, cpus)
        self._services.append(svc)
        return svc

    # -- environment and commands

    def env_vars(self, extra=None, path=None):
        """The environment for programs under test: HOME, PATH (given list or
        string, else the caller's), locale, the X display, a private runtime
        directory and TESTAGENT_RECORD."""
        runtime = self.root / "xdg-runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = {
            "HOME": str(self.home),
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": str(runtime),
            "TESTAGENT_RECORD": str(self.agent_record),
            "USER": os.environ.get("USER", "root"),
            "LOGNAME": os.environ.get("LOGNAME", os.environ.get("USER", "root")),
        }
        for k in ("DISPLAY", "XAUTHORITY", "TMPDIR"):
            if k in os.environ:
                env[k] = os.environ[k]
        if path is not None:
            env["PATH"] = path if isinstance(path, str) else os.pathsep.join(str(p) for p in path)
        if extra:
            env.update({k: str(v) for k, v in extra.items()})
        return env

    def command(self, argv, env=None, path=None, in_ca=True, map_hosts=(), net=False):
        """(argv, environment) ready for subprocess: the program resolved on
        the given PATH, and, in_ca, run inside the CA namespace through
        `env -i` so the script itself keeps the caller's PATH."""
        e = self.env_vars(env, path)
        argv = [str(a) for a in argv]
        if "/" not in argv[0]:
            found = shutil.which(argv[0], path=e["PATH"])
            if not found:
                raise FileNotFoundError(f"{argv[0]} not found on {e['PATH']}")
            argv[0] = found
        if not in_ca or os.environ.get("PELLORA_IN_TEST_CA"):
            return argv, e
        inner = ["/usr/bin/env", "-i"] + [f"{k}={v}" for k, v in e.items()] + argv
        return self.ca.wrap(inner, map_hosts, net), dict(os.environ)

    def run(self, argv, env=None, path=None, timeout=60, input=None, in_ca=True, cwd=None,
            map_hosts=(), check=False):
        """Runs to the end; returns subprocess.CompletedProcess with text output."""
        full, e = self.command(argv, env, path, in_ca, map_hosts)
        p = subprocess.Popen(full, env=e, cwd=cwd or self.home, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = p.communicate(input.encode() if isinstance(input, str) else input, timeout=timeout)
        except subprocess.TimeoutExpired:
            _signal_group(p.pid, signal.SIGKILL)
            p.communicate()
            raise AssertionError(f"{argv[0]} did not finish within {timeout} s")
        finally:
            _signal_group(p.pid, signal.SIGKILL)  # anything it left behind in its group
        r = subprocess.CompletedProcess(argv, p.returncode, out.decode("utf-8", "replace"),
                                        err.decode("utf-8", "replace"))
        if check and r.returncode != 0:
            raise AssertionError(f"{argv} exited {r.returncode}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}")
        return r

    def spawn(self, argv, env=None, path=None, in_ca=True, cwd=None, map_hosts=(), separate_stderr=False):
        """Starts a program in its own process group and returns a Process;
        it is stopped at cleanup if still running."""
        full, e = self.command(argv, env, path, in_ca, map_hosts)
        popen = subprocess.Popen(full, env=e, cwd=cwd or self.home, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE if separate_stderr else subprocess.STDOUT,
                                 start_new_session=True)
        proc = Process([str(a) for a in argv], popen, separate_stderr)
        self._processes.append(proc)
        return proc

    def spawn_launcher(self, args=(), **kw):
        """Starts the installed launcher and waits until it is past its
        single-instance check. The tests run in a private PID namespace
        (main()), so a refusal can only come from a launcher this test
        itself left running: it fails the test, naming what the check saw."""
        launcher = self.app_dir / "bin" / "Pellora"
        refusal = "Another instance is already running"
        refused = self.read_log().count(refusal)
        started = self.read_log().count("APP START")
        proc = self.spawn([launcher, *args], **kw)
        wait_for(lambda: self.read_log().count("APP START") > started
                 or self.read_log().count(refusal) > refused or not proc.running(),
                 60, what="the launcher's start")
        if self.read_log().count(refusal) > refused:
            seen = subprocess.run(["ps", "-eo", "user:32,pid,args"], capture_output=True, text=True).stdout
            raise AssertionError("the launcher saw another instance of this user; processes of this "
                                 f"test's namespace:\n{seen}")
        return proc

    # -- packages

    def make_agent_package(self, dest=None, scenario="ok", version=None, mode=0o755,
                           with_service=False, extra=None):
        """A real agent tar.gz: Drevik/, Drevik/bin/, Drevik/bin/Drevik (the
        test agent), Drevik/bin/agent-scenario (`scenario`, a string or a
        list of lines, one per run), optionally a top-level "version" file
        (AGENT_VERSION=<version>), Drevik/Service/ with a helper script, and
        `extra` {name: bytes|str|Path} entries. Directories come before
        their entries."""
        dest = Path(dest) if dest else self.new_dir("agent") / "agent.tar.gz"
        if not isinstance(scenario, str):
            scenario = "\n".join(scenario)
        entries = [("Drevik/", None, 0o755), ("Drevik/bin/", None, 0o755),
                   ("Drevik/bin/Drevik", tool("testagent"), mode),
                   ("Drevik/bin/agent-scenario", scenario + "\n", 0o644)]
        if version is not None:
            entries.append(("version", f"AGENT_VERSION={version}\n", 0o644))
        if with_service:
            entries += [("Drevik/Service/", None, 0o755),
                        ("Drevik/Service/service.sh", "#!/bin/sh\nexit 0\n", 0o644)]
        for name, data in (extra or {}).items():
            entries.append((name, data, 0o755 if name.endswith("/") else 0o644))
        return make_tar_gz(dest, entries)

    def make_zip(self, dest, files, modes=None):
        """See the module function make_zip."""
        return make_zip(dest, files, modes)

    # -- configuration file

    def seal_conf(self, record, conf=None):
        """Seals `record` (a dict, or a JSON text) as the configuration file
        (default HOME/.DrevikPellora/conf) with tools/sealconf."""
        conf = Path(conf) if conf else self.conf_path
        conf.parent.mkdir(parents=True, exist_ok=True)
        src = self.new_dir("conf") / "record.json"
        src.write_text(record if isinstance(record, str) else json.dumps(record), encoding="utf-8")
        subprocess.run([str(tool("sealconf")), "seal", str(src), str(conf)], check=True,
                       stdin=subprocess.DEVNULL)
        return conf

    def open_conf(self, conf=None):
        """The configuration file's JSON as a dict."""
        conf = Path(conf) if conf else self.conf_path
        r = subprocess.run([str(tool("sealconf")), "open", str(conf)], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True)
        return json.loads(r.stdout.decode("utf-8"))

    # -- results

    def read_log(self, name="support.log"):
        """A log file of HOME/.DrevikPellora/Logs ("" while it does not exist)."""
        p = self.log_dir / name
        return p.read_text(encoding="utf-8", errors="replace") if p.exists() else ""

    def wait_for_log(self, text, name="support.log", timeout=30):
        """Waits until the log holds `text`; returns the whole log."""
        return wait_for(lambda: (lambda t: t if text in t else None)(self.read_log(name)), timeout,
                        what=f"{text!r} in {name}")

    def agent_records(self):
        """The test agent's records, one dict per run."""
        if not self.agent_record.exists():
            return []
        return [json.loads(l) for l in self.agent_record.read_text().splitlines() if l.strip()]

    # -- tear-down

    def cleanup(self):
        for p in self._processes:
            p.stop()
        _kill_strays(self.home)
        for s in self._services:
            s.stop()
        remove_test_dir(self.root)


def _kill_strays(home):
    """Kills the processes that run with this test's HOME (detached programs
    such as the Upgrader or the agent escape the process groups)."""
    marker = f"HOME={home}".encode()
    me = os.getpid()
    for _ in range(3):
        found = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == me:
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if marker in environ:
                found = True
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if not found:
            return
        time.sleep(0.1)


# --- archives -------------------------------------------------------------------

def _data(value):
    if value is None:
        return None
    if isinstance(value, Path):
        return value.read_bytes()
    if isinstance(value, str):
        return value.encode("utf-8")
    return bytes(value)


def make_tar_gz(dest, entries):
    """A gzip-compressed tar file from (name, data, mode) in the given order;
    data None and a name ending in "/" make a directory, data may be bytes,
    str or a Path; a 4th item "symlink:<target>" makes a symbolic link."""
    dest = Path(dest)
    dest.parent.mkdir(parents=True, exist_ok=True)
    with tarfile.open(dest, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            name, data, mode = e[0], e[1], e[2]
            info = tarfile.TarInfo(name.rstrip("/") if data is None else name)
            info.mode = mode
            info.mtime = int(time.time())
            if len(e) > 3 and str(e[3]).startswith("symlink:"):
                info.type = tarfile.SYMTYPE
                info.linkname = str(e[3])[len("symlink:"):]
                tar.addfile(info)
            elif data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                blob = _data(data)
                info.size = len(blob)
                tar.addfile(info, io.BytesIO(blob))
    return dest


KEY_ID_TAG = b"PELLORA_KEY_ID="


def key_id(program):
    """The configuration key id that the build compiled into `program` (a
    path or its bytes): 64 hex digits after the tag."""
    data = program if isinstance(program, bytes) else Path(program).read_bytes()
    found = set(re.findall(re.escape(KEY_ID_TAG) + rb"([0-9a-f]{64})(?![0-9a-f])", data))
    if len(found) != 1:
        raise AssertionError(f"expected one key id in the program, found {sorted(found)}")
    return found.pop().decode()


def build_key_id():
    """The key id of the build's launcher."""
    return key_id(build_dir() / "launcher" / "Pellora")


def make_zip(dest, files, modes=None):
    """A zip file from {name: bytes|str|Path} in the given order; a name
    ending in "/" is a directory; modes {name: 0o755} set permission bits."""
    dest = Path(dest)
    dest.parent.mkdir(parents=True, exist_ok=True)
    modes = modes or {}
    with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=time.localtime()[:6])
            is_dir = name.endswith("/")
            mode = modes.get(name, 0o755 if is_dir else 0o644)
            info.external_attr = ((0o040000 if is_dir else 0o100000) | mode) << 16
            if is_dir:
                info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            z.writestr(info, b"" if is_dir else _data(data))
    return dest


# --- page reports in the launcher's log ----------------------------------------

def fingerprint(value):
    """A value as the join page reports the answers that carry secrets or
    the customer's details: each non-empty text as "#" and the FNV-1a hash of
    its UTF-16 code units (joinpage.html)."""
    if isinstance(value, str):
        if not value:
            return value
        h = 0x811C9DC5
        units = value.encode("utf-16-le")
        for i in range(0, len(units), 2):
            h = ((h ^ int.from_bytes(units[i:i + 2], "little")) * 0x01000193) & 0xFFFFFFFF
        return f"#{h:08x}"
    if isinstance(value, list):
        return [fingerprint(v) for v in value]
    if isinstance(value, dict):
        return {k: fingerprint(v) for k, v in value.items()}
    return value


def page_reports(log_text):
    """The join page's reports relayed to the log, as (name, value) pairs in
    order, from lines "Console Log from WebView [info]:: <name>:<json>"."""
    out = []
    tag = "Console Log from WebView [info]:: "
    for line in log_text.splitlines():
        at = line.find(tag)
        if at < 0:
            continue
        rest = line[at + len(tag):]
        name, sep, value = rest.partition(":")
        if not sep:
            continue
        try:
            out.append((name, json.loads(value)))
        except ValueError:
            out.append((name, value))
    return out


# --- unittest glue --------------------------------------------------------------

class TestCase(unittest.TestCase):
    """Gives each test method a fresh TestEnv in self.env, cleaned up after it
    whether it passed or not."""

    def setUp(self):
        self.env = TestEnv(self._testMethodName)
        self.addCleanup(self.env.cleanup)


def parse_args(argv=None):
    """Takes --build DIR and --source DIR out of argv; returns the rest."""
    argv = list(sys.argv if argv is None else argv)
    rest = [argv[0]]
    i = 1
    while i < len(argv):
        if argv[i] in ("--build", "--source") and i + 1 < len(argv):
            _args[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    return rest


def reexec_in_private_network(map_hosts=(), sans=None):
    """Runs the rest of this test script inside one CA namespace with a
    private network (with-test-ca --net): services may then listen on fixed
    ports such as 443 and `map_hosts` resolve to 127.0.0.1 for every program.
    The server certificate also names `sans` (default: map_hosts). Call it
    first in the script's __main__ block; returns inside the namespace, and
    never returns outside it (exits with the inner run's status)."""
    if os.environ.get("PELLORA_IN_TEST_CA"):
        return
    rest = parse_args()
    ca_dir = tempfile.mkdtemp(prefix="pellora-netca-")
    argv = [str(with_test_ca_script()), "--net"]
    for h in map_hosts:
        argv += ["--map-host", h]
    for s in (map_hosts if sans is None else sans):
        argv += ["--san", s]
    argv += [ca_dir, "--", sys.executable] + rest + ["--build", str(build_dir()), "--source", str(source_dir())]
    try:
        rc = subprocess.call(argv, env=dict(os.environ, PELLORA_IN_TEST_CA=ca_dir))
    finally:
        shutil.rmtree(ca_dir, ignore_errors=True)
    sys.exit(rc)


def in_private_pids():
    """True inside a PID namespace made by scripts/with-private-pids."""
    try:
        return os.readlink("/proc/self/ns/pid") == os.environ.get("PELLORA_PRIVATE_PIDS")
    except OSError:
        return False


def reexec_in_private_pids():
    """Runs the rest of this script in a private PID namespace
    (scripts/with-private-pids) unless it runs in one already, so the
    launcher's single-instance check and every look at /proc see only this
    test's processes. Never returns outside the namespace (exits with the
    inner run's status)."""
    if in_private_pids():
        return
    rest = parse_args()
    argv = [str(source_dir() / "scripts" / "with-private-pids"), sys.executable] + rest + [
        "--build", str(build_dir()), "--source", str(source_dir())]
    sys.exit(subprocess.call(argv))


def main():
    reexec_in_private_pids()
    rest = parse_args()
    os.environ.setdefault("PELLORA_BUILD_DIR", str(build_dir()))
    os.environ.setdefault("PELLORA_SOURCE_DIR", str(source_dir()))
    unittest.main(argv=rest, verbosity=2)
