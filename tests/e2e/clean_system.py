"""Minimal Debian systems for end-to-end tests of the release.

The root file systems come from scripts/test-roots (kept outside the
checkout). A test never changes one: it uses an overlay of it with its own
writable layer, in the private mount namespace its script runs in
(reexec_in_private_namespaces), so no mount leaks onto the host. Inside the
overlay: a fresh /proc of the test's PID namespace, a few device nodes, a
private /tmp with the host's X socket directory, and the test's own
directory at the same path as outside, so every path a test checks means the
same file on both sides. The network (loopback, where the local service
listens) is the host's.

CleanSystemEnv is a harness.TestEnv whose programs run in such a system as
a normal user, with the test CA installed in the system's trust store, and
whose install() installs the release bundle with its own install script."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import harness
import test_release

USER = "ann"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")
LOADER_ERROR = "error while loading shared libraries"

_roots = {}


def reexec_in_private_namespaces():
    """Runs the rest of this test script in a private mount namespace and a
    private PID namespace (so the launcher's single-instance check sees only
    this test's processes). Call it first in the script's __main__ block;
    without root rights it returns and the tests skip themselves."""
    if os.environ.get("PELLORA_CLEAN_SYSTEM_NS") or os.geteuid() != 0:
        return
    rest = harness.parse_args()
    argv = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--mount-proc",
            sys.executable] + rest + ["--build", str(harness.build_dir()), "--source", str(harness.source_dir())]
    sys.exit(subprocess.call(argv, env=dict(os.environ, PELLORA_CLEAN_SYSTEM_NS="1")))


def skip_reason():
    """Why these tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (mounts and a user switch, as in CI)"
    if not os.environ.get("PELLORA_CLEAN_SYSTEM_NS"):
        return "run the script itself (it enters its private namespaces)"
    return None


def root_for(suite):
    """The root file system of a Debian suite, made or refreshed by
    scripts/test-roots, and held (shared lock) until this process ends so no
    refresh replaces it under the test."""
    if suite in _roots:
        return _roots[suite][0]
    r = subprocess.run([str(harness.source_dir() / "scripts" / "test-roots"), suite], capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, timeout=1800)
    if r.returncode != 0:
        raise AssertionError(f"scripts/test-roots {suite} failed:\n{r.stderr}")
    if r.stderr.strip():
        print(r.stderr.strip(), file=sys.stderr)
    root = Path(r.stdout.strip().splitlines()[-1])
    lock = open(f"{root}.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_SH)
    _roots[suite] = (root, lock)
    return root


def _run(argv, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(str(a) for a in argv)} exited {r.returncode}:\n{r.stdout}{r.stderr}")
    return r


class System:
    """An overlay of a cached root with the mounts a desktop program needs."""

    def __init__(self, lower):
        self.dir = Path(tempfile.mkdtemp(prefix="pellora-system-"))
        self.root = self.dir / "merged"
        for d in ("upper", "work", "merged"):
            (self.dir / d).mkdir()
        _run(["mount", "-t", "overlay", "overlay", "-o",
              f"lowerdir={lower},upperdir={self.dir / 'upper'},workdir={self.dir / 'work'}", self.root])
        try:
            self._mount_basics()
        except BaseException:
            self.unmount()
            raise

    def _mount_basics(self):
        r = self.root
        _run(["mount", "-t", "proc", "proc", r / "proc"])
        _run(["mount", "-t", "tmpfs", "-o", "mode=0755,nosuid", "dev", r / "dev"])
        for name in DEVICES:
            (r / "dev" / name).touch()
            _run(["mount", "--bind", f"/dev/{name}", r / "dev" / name])
        (r / "dev" / "shm").mkdir()
        _run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "shm", r / "dev" / "shm"])
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            (r / "dev" / name).symlink_to(target)
        _run(["mount", "--rbind", "/sys", r / "sys"])
        _run(["mount", "-o", "remount,bind,ro", r / "sys"])
        _run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmp", r / "tmp"])
        self.bind("/tmp/.X11-unix")

    def os_release(self):
        """The system's /etc/os-release as a dict."""
        text = self.path("/etc/os-release").read_text()
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def path(self, inside):
        """The host path of a path inside the system."""
        return self.root / str(inside).lstrip("/")

    def bind(self, host_dir):
        """Makes a host directory visible at the same path inside."""
        target = self.path(host_dir)
        target.mkdir(parents=True, exist_ok=True)
        _run(["mount", "--bind", host_dir, target])

    def command(self, argv, uid=0, gid=0):
        """argv that runs `argv` inside the system as uid:gid."""
        return [sys.executable, str(Path(__file__).with_name("enter_root.py")), str(self.root), str(uid),
                str(gid), "--"] + [str(a) for a in argv]

    def run_as_root(self, argv, timeout=120):
        return _run(self.command(argv), env={"PATH": SYSTEM_PATH, "LANG": "C.UTF-8"}, timeout=timeout)

    def unmount(self):
        subprocess.run(["umount", "--recursive", "--lazy", str(self.root)], capture_output=True)
        subprocess.run(["umount", "--lazy", str(self.root)], capture_output=True)
        # --one-file-system: never into a mount that is somehow still there.
        subprocess.run(["rm", "-rf", "--one-file-system", str(self.dir)], capture_output=True)


class CleanSystemEnv(harness.TestEnv):
    """A TestEnv whose programs run in a clean Debian system as USER.

    suite: a root of scripts/test-roots ("bookworm", "trixie", ...); bundle: the release bundle (tar.gz);
    remove: packages purged from this test's copy of the system."""

    def __init__(self, name, suite, bundle, remove=()):
        super().__init__(name)
        self.suite = suite
        self.bundle = Path(bundle)
        self.system = None
        try:
            self._set_up(remove)
        except BaseException:
            self.cleanup()
            raise

    def _set_up(self, remove):
        self.system = System(root_for(self.suite))
        s = self.system
        if remove:
            s.run_as_root(["dpkg", "--purge", "--force-depends", *remove])
        s.run_as_root(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/bin/sh",
                       "--user-group", USER])
        self.uid = int(s.run_as_root(["id", "-u", USER]).stdout)
        self.gid = int(s.run_as_root(["id", "-g", USER]).stdout)
        # The test's directory belongs to the user, as a home directory does;
        # what the test makes in it as root stays readable.
        os.chmod(self.root, 0o755)
        os.chown(self.root, self.uid, self.gid)
        os.chown(self.home, self.uid, self.gid)
        s.bind(self.root)
        # The test CA as a system administrator adds a company CA.
        shutil.copy(self.ca.ca_pem, s.path("/usr/local/share/ca-certificates/pellora-test-ca.crt"))
        s.run_as_root(["update-ca-certificates"])

    def env_vars(self, extra=None, path=None):
        e = super().env_vars(extra, path if path is not None else SYSTEM_PATH)
        os.chown(e["XDG_RUNTIME_DIR"], self.uid, self.gid)
        e["USER"] = e["LOGNAME"] = USER
        e.pop("TMPDIR", None)
        return e

    def command(self, argv, env=None, path=None, in_ca=True, map_hosts=(), net=False):
        # Every program runs in the system, which trusts the test CA itself.
        e = self.env_vars(env, path)
        return self.system.command(argv, self.uid, self.gid), e

    def unpack_bundle(self):
        """The release bundle unpacked in a directory of its own; its top directory."""
        return test_release.unpack_bundle(self.bundle, self.new_dir("bundle"))

    def install(self, prefix=None):
        """The release bundle installed with its install script, against a
        service of its own (the journey then sets the customer's details)."""
        svc = self.start_service(test_release.service_scenario(agent=True))
        # An agent without a version file: the journey's first join still updates it.
        self.make_agent_package(svc.root / "agent.tar.gz")
        r = self.run([self.unpack_bundle() / "install", "--server", svc.host, "--token", "-", "--dc", "eu", "--yes"],
                     input="tok-install\n", timeout=180)
        self.install_result = r
        if r.returncode != 0 or "is installed." not in r.stdout:
            raise AssertionError(f"install exited {r.returncode}:\n{r.stdout}{r.stderr}")
        return self.app_dir

    def cleanup(self):
        super().cleanup()
        if self.system:
            self.system.unmount()
