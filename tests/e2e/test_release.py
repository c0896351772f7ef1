#!/usr/bin/env python3
"""The release artefacts end to end: scripts/package makes the update
packages and the installer bundle from the build; the bundle's install script
installs into a fresh HOME against the local support service, the installed
launcher shows the join page and closes cleanly, the Upgrader takes a newer
bin.zip and upgrader.zip from the service, a second install upgrades in place,
and uninstall leaves HOME as it was."""
import contextlib
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import zipfile
from pathlib import Path

import harness
import xdisplay

TOKEN = 'tok-5e1f "q" \\ ü\tend'
# The fixed name of the installer log that every user of a machine shares
# (the test's own /tmp is private: scripts/with-private-pids).
SHARED_INSTALLER_LOG = Path("/tmp/installer.log")
# An unprivileged account that every system has: the customer of these tests.
NORMAL_USER = (65534, 65534)


# --- shared with test_release_errors.py -------------------------------------------

# The test build seals with its development key and carries the example hosts.
TRIAL = ("--development-key", "--example-deployment")


def run_package(*args, env=None):
    return subprocess.run([str(harness.source_dir() / "scripts" / "package"), *map(str, args)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, env=env)


def build_packages(out, env=None):
    """scripts/package on the test build (as it is, without building)."""
    r = run_package("--build", harness.build_dir(), "--out", out, "--no-build", *TRIAL, env=env)
    if r.returncode != 0:
        raise AssertionError(f"scripts/package failed:\n{r.stdout}\n{r.stderr}")
    bundles = sorted(Path(out).glob("pellora-*-linux-x86_64.tar.gz"))
    if len(bundles) != 1:
        raise AssertionError(f"expected one bundle in {out}: {bundles}")
    return bundles[0]


def unpack_bundle(bundle, dest):
    """The bundle's top directory after unpacking it into `dest`."""
    with tarfile.open(bundle) as tar:
        tar.extractall(dest, filter="tar")
    return Path(dest) / bundle.name[:-len(".tar.gz")]


def build_version():
    r = subprocess.run([str(harness.build_dir() / "launcher" / "Pellora"), "--version"], capture_output=True,
                       text=True, stdin=subprocess.DEVNULL, timeout=60)
    m = re.fullmatch(r"Version: (\S+)\n", r.stdout)
    if not m:
        raise AssertionError(f"unexpected --version output {r.stdout!r}")
    return m.group(1)


def tree(root):
    """Every path under `root` with its kind and permission bits."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            st = p.lstat()
            out[str(p.relative_to(root))] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode))
    return out


def as_normal_user(env):
    """Hands the test's HOME (and its runtime directory) to an unprivileged
    user and returns the command prefix that runs a program as that user.
    Without root the tests run as a normal user already: no prefix."""
    if os.geteuid() != 0:
        return ()
    uid, gid = NORMAL_USER
    os.chmod(env.root, 0o755)
    env.env_vars()  # makes the runtime directory
    for top in (env.home, env.root / "xdg-runtime"):
        os.chown(top, uid, gid)
        for dirpath, dirnames, filenames in os.walk(top):
            for name in dirnames + filenames:
                os.lchown(os.path.join(dirpath, name), uid, gid)
    return ("setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups")


@contextlib.contextmanager
def shared_installer_log(owner=None, link_to=None):
    """/tmp/installer.log for the time of a test: made by
    `owner` (uid, gid) as another user's private file, or a symbolic link to
    `link_to`; what was there before is put back afterwards."""
    saved = None
    if os.path.lexists(SHARED_INSTALLER_LOG):
        saved = Path(tempfile.mkdtemp(prefix="pellora-saved-log-")) / "installer.log"
        shutil.move(SHARED_INSTALLER_LOG, saved)
    try:
        if link_to is not None:
            os.symlink(link_to, SHARED_INSTALLER_LOG)
        elif owner is not None:
            fd = os.open(SHARED_INSTALLER_LOG, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, b"an earlier installation's entries\n")
            os.close(fd)
            os.chown(SHARED_INSTALLER_LOG, *owner)
        yield SHARED_INSTALLER_LOG
    finally:
        if os.path.lexists(SHARED_INSTALLER_LOG):
            os.unlink(SHARED_INSTALLER_LOG)
        if saved:
            shutil.move(saved, SHARED_INSTALLER_LOG)
            shutil.rmtree(saved.parent, ignore_errors=True)


def per_user_installer_log(home):
    return Path(home) / ".DrevikPellora" / "Logs" / "installer.log"


def cmdlines_holding(secret):
    """The processes whose command line holds `secret` right now."""
    found = []
    needle = secret.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if needle in cmdline:
            found.append(cmdline.replace(b"\0", b" ").decode("utf-8", "replace"))
    return found


# --- this file's tests ---------------------------------------------------------------

def service_scenario(agent=False, updates=None):
    agent_answer = {"update_needed": "true" if agent else "false",
                    "download_url": "https://{{host}}/packages/agent.tar.gz"}
    return {"routes": {
        "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
        "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": agent_answer}}},
        "GET /api/v1/customer_plugin/check_update": updates or {"body": {"representation": {"update": False}}},
    }}


def with_version(src, dest, version):
    """A copy of bin.zip whose properties file carries `version`."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename == "version":
                data = re.sub(rb"PELLORA_VERSION=[^\r\n]*", b"PELLORA_VERSION=" + version.encode(), data)
            zout.writestr(info, data)
    return dest


def with_key_id(src, dest, program, key_id):
    """A copy of a package whose `program` carries `key_id` in place of the
    build's: what a build with another configuration key gives."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename == program:
                own = harness.key_id(data)
                data = data.replace(harness.KEY_ID_TAG + own.encode(), harness.KEY_ID_TAG + key_id.encode())
            zout.writestr(info, data)
    return dest


def exec_path(entry_text):
    """The program of a desktop entry's Exec key, read by the Desktop Entry
    rules: string escapes first, then double quotes in which a backslash
    escapes ", `, $ and itself, and %% for a percent sign."""
    value = next(l[len("Exec="):] for l in entry_text.splitlines() if l.startswith("Exec="))
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                   value)
    if not value.startswith('"'):
        return value.split(" ")[0].replace("%%", "%")
    out, i = "", 1
    while value[i] != '"':
        if value[i] == "\\" and value[i + 1] in '"`$\\':
            i += 1
        out += value[i]
        i += 1
    return out.replace("%%", "%")


def path_without(env, tool):
    """A PATH holding every program of the system's except `tool`."""
    d = env.new_dir(f"path-without-{tool}")
    for top in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"):
        if os.path.islink(top):
            continue
        for name in os.listdir(top):
            if name != tool and not (d / name).exists():
                os.symlink(os.path.join(top, name), d / name)
    return str(d)


def stand_in_launcher(env):
    """A process running the installed launcher's program (a sleep put at
    its path), as a running launcher shows itself to other programs."""
    launcher = env.app_dir / "bin" / "Pellora"
    launcher.unlink()
    shutil.copy("/bin/sleep", launcher)
    proc = env.spawn([launcher, "60"], in_ca=False)
    harness.wait_for(lambda: os.path.exists(f"/proc/{proc.pid}/exe") and
                     os.readlink(f"/proc/{proc.pid}/exe") == str(launcher), what="the stand-in")
    return proc


def run_on_terminal(env, argv, answer):
    """Runs argv with a terminal as its standard input, typing `answer`."""
    full, e = env.command(argv, in_ca=False)
    master, slave = os.openpty()
    try:
        p = subprocess.Popen(full, env=e, cwd=env.home, stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        os.write(master, answer.encode() + b"\n")
        out, err = p.communicate(timeout=60)
    finally:
        os.close(master)
        os.close(slave)
    return subprocess.CompletedProcess(argv, p.returncode, out, err)


class Release(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = harness.temp_dir("pellora-packages-", cls.addClassCleanup)
        cls.bundle = build_packages(cls.out / "packages")
        cls.version = build_version()

    def unpack(self):
        return unpack_bundle(self.bundle, self.env.new_dir("bundle"))

    def service(self, **kw):
        """The local support service, offering the agent package."""
        svc = self.env.start_service(service_scenario(agent=True, **kw))
        self.env.make_agent_package(svc.root / "agent.tar.gz", version="3.0")
        return svc

    def install(self, svc, token=TOKEN, dc="eu", expect=0, user=(), server=None, token_args=None, stdin=None):
        """Runs the bundle's install (as `user`, a command prefix); the token
        goes in on standard input unless `token_args` say otherwise."""
        env = self.env
        if token_args is None:
            token_args, stdin = ["--token", "-"], token + "\n"
        r = env.run([*user, self.unpack() / "install", "--server", server or svc.host, *token_args, "--dc", dc],
                    input=stdin, timeout=180)
        self.assertEqual(r.returncode, expect, r.stdout + r.stderr)
        self.assertNotIn(token, r.stdout + r.stderr)
        self.assertNotIn(token.split()[0], r.stdout + r.stderr)
        return r

    def entry_path(self):
        return self.env.home / ".local/share/applications/pellora.desktop"

    def test_packages_carry_the_build_version_and_the_layout(self):
        v = self.version
        self.assertEqual(self.bundle.name, f"pellora-{v}-development-key-linux-x86_64.tar.gz")
        with zipfile.ZipFile(self.out / "packages" / "bin.zip") as z:
            self.assertEqual(sorted(z.namelist()), ["bin/Pellora", "version"])
            self.assertEqual(z.getinfo("bin/Pellora").external_attr >> 16 & 0o777, 0o755)
            props = z.read("version").decode()
            self.assertRegex(props, rf"\[version\]\nPELLORA_VERSION={re.escape(v)}\n")
        with zipfile.ZipFile(self.out / "packages" / "upgrader.zip") as z:
            self.assertEqual(z.namelist(), ["upgrader/Upgrader"])
        top = f"pellora-{v}-development-key-linux-x86_64"
        with tarfile.open(self.bundle) as tar:
            files = {m.name[len(top) + 1:]: m.mode for m in tar.getmembers() if m.isfile()}
            self.assertTrue(all(m.name == top or m.name.startswith(top + "/") for m in tar.getmembers()))
            self.assertEqual(tar.extractfile(f"{top}/version").read().decode(), props)
        catalogues = {f"Resource/locale/{po.stem}/LC_MESSAGES/pellora.mo": 0o644
                      for po in (harness.source_dir() / "launcher" / "texts" / "po").glob("*.po")}
        self.assertGreaterEqual(len(catalogues), 10)
        self.assertEqual(files, {
            "install": 0o755, "uninstall": 0o755, "bin/Pellora": 0o755, "upgrader/Upgrader": 0o755,
            "Resource/NoInternetPage.html": 0o644, "Resource/pellora.png": 0o644, "version": 0o644,
            "share/pellora.svg": 0o644,
            "share/pellora.desktop.in": 0o644, "share/datacentres": 0o644, **catalogues})
        sums = (self.out / "packages" / "SHA256SUMS").read_text().split()
        self.assertEqual(sums[1::2], ["bin.zip", "upgrader.zip", self.bundle.name])

    def test_packaging_twice_gives_the_same_bytes(self):
        # The staged files get new times on every run; none of them may leak.
        again = build_packages(self.env.new_dir("again"))
        first = (self.out / "packages" / "SHA256SUMS").read_text()
        self.assertEqual((again.parent / "SHA256SUMS").read_text(), first)
        with tarfile.open(again) as tar:
            self.assertEqual({(m.uid, m.gid, m.uname, m.gname) for m in tar.getmembers()}, {(0, 0, "root", "root")})
        # The stamp follows SOURCE_DATE_EPOCH when it is given.
        stamped = build_packages(self.env.new_dir("stamped"), env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        self.assertNotEqual((stamped.parent / "SHA256SUMS").read_text(), first)
        with zipfile.ZipFile(stamped.parent / "bin.zip") as z:
            self.assertEqual({i.date_time for i in z.infolist()}, {(2023, 11, 14, 22, 13, 20)})
        with tarfile.open(stamped) as tar:
            self.assertEqual({m.mtime for m in tar.getmembers()}, {1700000000})

    def test_packaging_refuses_a_build_without_the_deployment_key_or_hosts(self):
        # The test build has neither: each switch lifts one refusal only.
        cases = [((), "development key"), (("--development-key",), "example data-centre hosts"),
                 (("--example-deployment",), "development key")]
        for switches, said in cases:
            with self.subTest(switches=switches):
                out = self.env.new_dir("refused")
                r = run_package("--build", harness.build_dir(), "--out", out, "--no-build", *switches)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(said, r.stderr)
                self.assertEqual(list(out.iterdir()), [])
        # Configuring build-release needs the key and the hosts named, and a
        # key that only its owner can read; the key is never shown.
        shared_key = self.env.new_dir("key") / "key.hex"
        shared_key.write_text("ab" * 32 + "\n")
        shared_key.chmod(0o644)
        deployment = harness.source_dir() / "tests" / "e2e" / "deployment-loopback.json"
        for switches, said in [((), "--key-file"), (("--key-file", "/nonexistent/key.hex"), "--deployment"),
                               (("--key-file", shared_key, "--deployment", deployment), f"chmod 600 {shared_key}")]:
            with self.subTest(switches=switches):
                r = run_package("--out", self.env.new_dir("unconfigured"), *switches)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(said, r.stderr)
                self.assertNotIn("ab" * 32, r.stdout + r.stderr)

    def test_install_then_the_installed_launcher_shows_the_join_page(self):
        env = self.env
        if not xdisplay.have_display():
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        svc = self.service()
        r = self.install(svc)
        self.assertIn(f"Pellora {self.version} is installed.", r.stdout)

        app = env.app_dir
        for rel, mode in {"bin/Pellora": 0o755, "upgrader/Upgrader": 0o755, "Resource/NoInternetPage.html": 0o644,
                          "Resource/locale/de/LC_MESSAGES/pellora.mo": 0o644, "version": 0o644}.items():
            self.assertEqual(stat.S_IMODE((app / rel).stat().st_mode), mode, rel)
        self.assertIn(f"PELLORA_VERSION={self.version}", (app / "version").read_text())
        self.assertFalse((app / "args").exists(), "the launcher consumes the arguments file")
        self.assertEqual({k: v for k, v in env.open_conf().items() if v}, {
            "WebServer": svc.host, "PelloraToken": TOKEN, "pathForPellora": "pellora", "DC": "eu",
            "language": "en"})
        self.assertEqual(len(svc.requests("/api/v2/agent/check_update")), 1)

        entry = self.entry_path()
        v = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertEqual(exec_path(entry.read_text()), str(app / "bin" / "Pellora"))
        # Desktops match the running window to the entry by its class.
        self.assertIn("\nStartupWMClass=Pellora\n", entry.read_text())
        icon = env.home / ".local/share/icons/hicolor/scalable/apps/pellora.svg"
        self.assertEqual(icon.read_text().strip(), (self.unpack() / "share" / "pellora.svg").read_text().strip())

        proc = env.spawn([app / "bin" / "Pellora"])
        loaded = f"Successfully loaded: https://{svc.host}/"
        harness.wait_for(lambda: loaded in env.read_log() or not proc.running(), 90, what=loaded)
        self.assertIn(loaded, env.read_log(), f"launcher output:\n{proc.output()}")
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        self.assertIn("APP CLOSE", env.read_log())

    def test_upgrader_takes_newer_packages_from_the_service(self):
        env = self.env
        svc = self.service()
        self.install(svc)
        newer = self.version + ".1"
        with_version(self.out / "packages" / "bin.zip", svc.root / "bin.zip", newer)
        shutil.copy(self.out / "packages" / "upgrader.zip", svc.root / "upgrader.zip")
        svc.set_scenario(service_scenario(agent=True, updates=[
            {"body": {"representation": {"update": True,
                                         "download_bin_url": "https://{{host}}/packages/bin.zip",
                                         "download_upgrader_url": "https://{{host}}/packages/upgrader.zip"}}},
            {"body": {"representation": {"update": False}}}]))
        app = env.app_dir
        # Left-overs of the old installation: a replaced directory keeps none of them.
        (app / "bin" / "old-helper").write_text("old\n")
        (app / "upgrader" / "old-notes").write_text("old\n")

        r = env.run([app / "upgrader" / "Upgrader", "--cmd", "update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + env.read_log("upgrader.log"))
        self.assertIn(f"PELLORA_VERSION={newer}", (app / "version").read_text())
        self.assertEqual(sorted(os.listdir(app / "bin")), ["Pellora"])
        self.assertEqual(sorted(os.listdir(app / "upgrader")), ["Upgrader"])
        self.assertEqual((app / "bin" / "Pellora").read_bytes(),
                         (self.unpack() / "bin" / "Pellora").read_bytes())
        self.assertTrue(os.access(app / "upgrader" / "Upgrader", os.X_OK))
        self.assertFalse((app / "bin.zip").exists())
        self.assertFalse((app / "upgrader.zip").exists())

        r = env.run([app / "upgrader" / "Upgrader", "--cmd", "update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("No updates available", r.stdout)
        queries = [q["query"] for q in svc.requests("/api/v1/customer_plugin/check_update")]
        self.assertEqual(len(queries), 2)
        self.assertIn(f"version={self.version}", queries[0].split("&"))
        self.assertIn(f"version={newer}", queries[1].split("&"))

    def test_upgrader_refuses_packages_built_with_another_key_and_the_window_still_opens(self):
        env = self.env
        if not xdisplay.have_display():
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        svc = self.service()
        self.install(svc)
        app = env.app_dir
        other = "0" * 63 + ("1" if harness.build_key_id()[-1] != "1" else "2")
        packages = self.out / "packages"
        cases = [("bin.zip", "bin/Pellora", "bin.zip was built with another configuration key"),
                 ("upgrader.zip", "upgrader/Upgrader", "upgrader.zip was built with another configuration key")]
        for name, program, why in cases:
            with self.subTest(name):
                for package in ("bin.zip", "upgrader.zip"):
                    shutil.copy(packages / package, svc.root / package)
                with_key_id(packages / name, svc.root / name, program, other)
                svc.set_scenario(service_scenario(updates={"body": {"representation": {
                    "update": True, "download_bin_url": "https://{{host}}/packages/bin.zip",
                    "download_upgrader_url": "https://{{host}}/packages/upgrader.zip"}}}))
                before = {d: tree(app / d) for d in ("bin", "upgrader")}
                programs = {p: (app / p).read_bytes() for p in ("bin/Pellora", "upgrader/Upgrader", "version")}
                record = env.open_conf()
                marks = (len(env.read_log("upgrader.log")), len(env.read_log()))

                r = env.run([app / "upgrader" / "Upgrader", "--cmd", "update"], timeout=120)
                log = env.read_log("upgrader.log")[marks[0]:]
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr + log)
                self.assertIn(f"Update refused: {why}; bin and upgrader are kept\n", log)
                self.assertIn(f"Error checking for updates: failed to upgrade: {why}", log)
                self.assertIn(why, r.stdout)
                self.assertEqual({d: tree(app / d) for d in ("bin", "upgrader")}, before)
                self.assertEqual({p: (app / p).read_bytes() for p in programs}, programs)
                self.assertEqual(env.open_conf(), record)

                proc = env.spawn([app / "bin" / "Pellora"])
                loaded = f"Successfully loaded: https://{svc.host}/"
                harness.wait_for(lambda: loaded in env.read_log()[marks[1]:] or not proc.running(), 90, what=loaded)
                self.assertIn(loaded, env.read_log()[marks[1]:], f"launcher output:\n{proc.output()}")
                page = svc.requests("/pellora")[-1]
                self.assertIn("pellora_token=", page["query"], "the page is asked for with the customer's token")
                xdisplay.close_window(proc.pid)
                self.assertEqual(proc.wait(60), 0, proc.output())
                self.assertNotIn("Error decrypting data", env.read_log())
                # The closed window started the Upgrader again: it refuses the same packages.
                harness.wait_for(lambda: env.read_log("upgrader.log")[marks[0]:].count(
                    "Error checking for updates: failed to upgrade: " + why) == 2, 60, what="the second refusal")
                self.assertEqual({p: (app / p).read_bytes() for p in programs}, programs)

    def test_second_install_upgrades_in_place_and_keeps_logs(self):
        env = self.env
        user = as_normal_user(env)
        first = self.service()
        self.install(first, user=user)
        app = env.app_dir
        log = app / "Logs" / "support.log"
        log.parent.mkdir(exist_ok=True)
        log.write_text("earlier run\n")
        (app / "bin" / "Pellora").write_bytes(b"damaged")
        (app / "bin" / "stray").write_text("x")
        # What the customer entered in the page since, and the session it keeps.
        entered = {"name": "Ann Example", "company": "Example & Co", "email": "ann@example.com",
                   "activeSessionKey": "key-7781", "sessionDigest": "digest-42", "title": "Support",
                   "language": "de"}
        env.seal_conf({**env.open_conf(), **entered})
        if user:
            for path in (log.parent, log, env.conf_path):
                os.chown(path, *NORMAL_USER)

        second = self.service()
        self.install(second, token="tok-second", dc="uk", user=user)
        self.assertEqual(log.read_text(), "earlier run\n")
        self.assertEqual(sorted(os.listdir(app / "bin")), ["Pellora"])
        self.assertEqual(subprocess.run([str(app / "bin" / "Pellora"), "--version"], capture_output=True,
                                        text=True).stdout, f"Version: {self.version}\n")
        self.assertEqual(env.open_conf(), {**entered, "WebServer": second.host, "PelloraToken": "tok-second",
                                           "DC": "uk", "pathForPellora": "pellora"},
                         "a reinstall replaces the service's values and keeps the customer's")
        self.assertEqual([n for n in os.listdir(app) if n.startswith(".")], [], "no working files are left")
        manifest = (app / "install-manifest").read_text().splitlines()
        self.assertEqual(len(manifest), len(set(manifest)), "a re-run records nothing twice")

    def test_reinstall_while_the_launcher_runs_is_refused_and_keeps_its_record(self):
        # The running launcher would save its record over the new one.
        env = self.env
        svc = self.service()
        self.install(svc)
        record = env.conf_path.read_bytes()
        sleeper = stand_in_launcher(env)
        r = self.install(svc, token="tok-new", expect=1)
        self.assertEqual(r.stderr.splitlines(), [
            f"install: Pellora is running (process {sleeper.pid}); close its window (and end any support session), "
            "then run install again."])
        self.assertEqual(env.conf_path.read_bytes(), record)
        self.assertFalse((env.app_dir / "args").exists())
        sleeper.stop()
        self.install(svc, token="tok-new")
        self.assertEqual(env.open_conf()["PelloraToken"], "tok-new")

    def test_menu_entry_and_arguments_file_follow_no_planted_link(self):
        env = self.env
        svc = self.service()
        victim = env.root / "victim"
        victim.mkdir()
        data = env.home / ".local/share"
        data.mkdir(parents=True)
        # (what, its set-up, environment, the folder named in the refusal)
        cases = [("a linked applications folder", lambda: (data / "applications").symlink_to(victim), {},
                  data / "applications"),
                 ("a linked data directory", lambda: (env.home / "data").symlink_to(victim),
                  {"XDG_DATA_HOME": env.home / "data"}, env.home / "data"),
                 ("a data directory outside the home directory", lambda: None, {"XDG_DATA_HOME": victim}, victim)]
        for what, plant, extra, named in cases:
            with self.subTest(what):
                plant()
                r = env.run([self.unpack() / "install", "--server", svc.host, "--token", "-", "--dc", "eu"],
                            env=extra, input="tok-menu\n", timeout=180)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(str(named), r.stderr)
                self.assertEqual(os.listdir(victim), [])
                self.assertFalse(env.app_dir.exists(), "refused before anything is installed")
                for p in (data / "applications", env.home / "data"):
                    if p.is_symlink():
                        p.unlink()
        # A link planted at every name a process of this user could pick for
        # the arguments file is not followed.
        env.app_dir.mkdir()
        for pid in range(2, 20000):
            (env.app_dir / f".args.{pid}").symlink_to(victim / f"args-{pid}")
        self.install(svc)
        self.assertEqual(os.listdir(victim), [])

    def test_failed_completion_is_reported_with_the_log_hint(self):
        env = self.env
        svc = self.service()
        env.conf_path.mkdir(parents=True)  # the launcher cannot save its record over a directory
        with shared_installer_log() as shared:
            r = self.install(svc, expect=1)
        self.assertIn("could not complete the installation (the launcher reported a failure)", r.stderr)
        self.assertIn(f"Details are in {shared}.", r.stderr)
        self.assertNotIn("is installed", r.stdout)
        self.assertFalse((env.app_dir / "args").exists(), "the token does not stay behind in plain text")
        self.assertFalse(self.entry_path().exists())

    def test_installer_log_that_is_not_the_users_own_is_left_alone(self):
        # On a shared machine /tmp/installer.log belongs to whoever installed first.
        env = self.env
        env.conf_path.mkdir(parents=True)  # a failed completion, so that install names the log
        user = as_normal_user(env)
        if not user:
            self.skipTest("needs root to stand for the user who installed first")
        svc = self.service()
        victim = env.root / "victim"
        victim.write_text("precious\n")
        for what, kw in (("another user's file", {"owner": (0, 0)}), ("a link", {"link_to": victim})):
            with self.subTest(what), shared_installer_log(**kw) as shared:
                own = per_user_installer_log(env.home)
                own.unlink(missing_ok=True)
                r = self.install(svc, user=user, expect=1)
                self.assertIn(f"Details are in {own}.", r.stderr)
                self.assertNotIn(str(shared), r.stdout + r.stderr)
                self.assertIn("Error saving config", own.read_text())
                self.assertEqual(os.stat(own).st_uid, NORMAL_USER[0])
                if what == "a link":
                    self.assertTrue(shared.is_symlink())
                else:
                    self.assertEqual(shared.read_text(), "an earlier installation's entries\n")
        self.assertEqual(victim.read_text(), "precious\n")

    def test_install_without_the_agent_fails_and_says_what_is_missing(self):
        env = self.env
        user = as_normal_user(env)
        no_agent = env.start_service(service_scenario(agent=False))
        cases = [("a mistyped --server", f"127.0.0.1:{harness.free_port()}"),
                 ("a service that offers no agent", no_agent.host)]
        for what, server in cases:
            with self.subTest(what), shared_installer_log() as shared:
                r = self.install(no_agent, server=server, user=user, expect=1)
                self.assertIn("the support agent was not installed", r.stderr)
                self.assertIn(str(env.agent_dir / "Drevik" / "bin" / "Drevik"), r.stderr)
                self.assertIn(f"Details are in {shared}.", r.stderr)
                self.assertIn("--server", r.stderr)
                self.assertNotIn("is installed", r.stdout)
                self.assertFalse(self.entry_path().exists())
                self.assertFalse((env.app_dir / "args").exists(), "the token does not stay behind in plain text")

    def test_token_from_standard_input_a_file_or_the_command_line(self):
        env = self.env
        token_file = env.root / "token.txt"
        user = as_normal_user(env)
        svc = self.service()
        # (how, its options, the token file's text, standard input, warned about
        # the command line); "{t}" stands for the token.
        cases = [("standard input", ["--token", "-"], None, "{t}\n", False),
                 ("a file", ["--token-file", token_file], "{t}\n", None, False),
                 ("a file with Windows line ends and more lines", ["--token-file", token_file],
                  "{t}\r\nsecond line\r\n", None, False),
                 ("a file without a line end", ["--token-file", token_file], "{t}", None, False),
                 ("the command line", ["--token", "{t}"], None, None, True)]
        for i, (how, args, text, stdin, warned) in enumerate(cases, 1):
            with self.subTest(how):
                token = f"{TOKEN} {i}"
                token_file.unlink(missing_ok=True)
                if text is not None:
                    fd = os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                    os.write(fd, text.replace("{t}", token).encode())
                    os.close(fd)
                    if user:
                        os.chown(token_file, *NORMAL_USER)
                args = [str(a).replace("{t}", token) for a in args]
                r = self.install(svc, token=token, token_args=args, stdin=stdin and stdin.replace("{t}", token),
                                 user=user)
                self.assertEqual(env.open_conf()["PelloraToken"], token)
                self.assertEqual("visible to other users" in r.stderr, warned, r.stderr)
        with self.subTest("an empty line"):
            r = self.install(svc, token_args=["--token", "-"], stdin="\n", user=user, expect=2)
            self.assertIn("no token", r.stderr)

    def test_token_is_in_no_process_command_line_during_the_install(self):
        env = self.env
        secret = "tok-NotInArgv-5521"
        user = as_normal_user(env)
        # A slow agent check keeps installer mode running while the processes are sampled.
        svc = self.service()
        scenario = service_scenario(agent=True)
        scenario["routes"]["GET /api/v2/agent/check_update"]["delay_ms"] = 3000
        svc.set_scenario(scenario)
        argv = [*user, self.unpack() / "install", "--server", svc.host, "--token", "-", "--dc", "eu"]
        trace = env.root / "execve.trace"
        if shutil.which("strace"):
            # Every program started, however briefly, with its whole argument vector.
            argv = ["strace", "-f", "-qq", "-e", "trace=execve", "-s", "65536", "-o", trace, *argv]
        full, e = env.command(argv)
        p = subprocess.Popen(full, env=e, cwd=env.home, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
        out = {}
        readers = [threading.Thread(target=lambda n, f: out.__setitem__(n, f.read()), args=(n, f), daemon=True)
                   for n, f in (("stdout", p.stdout), ("stderr", p.stderr))]
        for t in readers:
            t.start()
        p.stdin.write((secret + "\n").encode())
        p.stdin.close()
        seen, samples, modes = [], 0, set()
        args_file = env.app_dir / "args"
        while p.poll() is None:
            seen += cmdlines_holding(secret)
            with contextlib.suppress(OSError):
                modes.add(stat.S_IMODE(args_file.stat().st_mode))
            samples += 1
            time.sleep(0.002)
        for t in readers:
            t.join(10)
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(p.returncode, 0, out)
        self.assertEqual(env.open_conf()["PelloraToken"], secret)
        self.assertGreater(samples, 50, "install ran long enough to be watched")
        self.assertEqual(seen, [], "the token was in a command line")
        self.assertLessEqual(modes, {0o600}, "the arguments file is private from its creation")
        if trace.exists():
            self.assertIn("execve(", trace.read_text())
            self.assertNotIn(secret, trace.read_text())

    def test_uninstall_leaves_home_as_it_was(self):
        env = self.env
        # A home whose path needs quoting in the menu entry's Exec line.
        env.home = env.root / "Ann's home & $HOME %u"
        env.home.mkdir()
        env.app_dir, env.agent_dir = env.home / ".DrevikPellora", env.home / ".drevik"
        env.log_dir, env.conf_path = env.app_dir / "Logs", env.app_dir / "conf"
        # The user's own things beside ours: only what install made goes again.
        own_icons = env.home / ".local/share/icons/other"
        own_icons.mkdir(parents=True)
        (env.home / ".profile").write_text("# mine\n")
        before = tree(env.home)
        svc = self.service()
        self.install(svc)
        self.assertTrue((env.agent_dir / "Drevik" / "bin" / "Drevik").exists())
        v = subprocess.run(["desktop-file-validate", str(self.entry_path())], capture_output=True, text=True)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertEqual(exec_path(self.entry_path().read_text()), str(env.app_dir / "bin" / "Pellora"))
        uninstall = env.app_dir / "uninstall"

        r = env.run([uninstall], in_ca=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("uninstall --yes", r.stderr)
        r = run_on_terminal(env, [uninstall], "n")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("Nothing was removed.", r.stdout)
        self.assertIn(f"  {env.agent_dir}\n", r.stdout, "the question lists what goes")
        self.assertTrue(env.app_dir.exists(), "nothing goes without a confirmation")

        # A running launcher stops it (here a stand-in at the launcher's
        # path), also on a system without ps.
        sleeper = stand_in_launcher(env)
        for what, path in (("with ps", None), ("without ps", path_without(env, "ps"))):
            with self.subTest(what):
                r = env.run([uninstall, "--yes"], in_ca=False, path=path)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("Pellora is still running", r.stderr)
                self.assertIn(str(sleeper.pid), r.stderr)
                self.assertTrue(env.app_dir.exists())
        sleeper.stop()

        # What the toolkit keeps in the cache directory install made for it.
        for cache in ("fontconfig", "mesa_shader_cache_db"):
            (env.home / ".cache" / cache).mkdir()
            (env.home / ".cache" / cache / "index").write_bytes(b"x")
        r = env.run([uninstall, "--yes"], in_ca=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for removed in (env.app_dir, env.agent_dir, self.entry_path()):
            self.assertIn(f"Removed {removed}", r.stdout)
        self.assertEqual(tree(env.home), before)

        r = env.run([self.unpack() / "uninstall", "--yes"], in_ca=False)
        self.assertEqual(r.returncode, 0)
        self.assertIn("nothing to remove", r.stdout)

    def test_uninstall_removes_what_the_launcher_made(self):
        # The web engine keeps its storage and HSTS database in the home directory.
        env = self.env
        if not xdisplay.have_display():
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        (env.home / ".profile").write_text("# mine\n")
        user = as_normal_user(env)
        before = tree(env.home)
        svc = self.service()
        self.install(svc, user=user)
        # In a desktop session with its own bus, as a menu start would be (the
        # path stays out of the bus runner's arguments, where the launcher's
        # instance check would take it for a running launcher).
        proc = env.spawn([*user, "dbus-run-session", "--", "sh", "-c", 'exec "$PELLORA"'],
                         env={"PELLORA": env.app_dir / "bin" / "Pellora"})
        loaded = f"Successfully loaded: https://{svc.host}/"
        harness.wait_for(lambda: loaded in env.read_log() or not proc.running(), 90, what=loaded)
        self.assertIn(loaded, env.read_log(), f"launcher output:\n{proc.output()}")
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        harness.wait_for(lambda: not [l for l in subprocess.run(["ps", "-e", "-o", "stat=,args="], capture_output=True,
                                                                text=True).stdout.splitlines()
                                      if str(env.app_dir / "upgrader") in l and not l.startswith("Z")],
                         60, what="the Upgrader's end")
        made = set(tree(env.home)) - set(before)
        self.assertIn(".cache/Pellora", made, "the engine's data is there to be removed")
        self.assertIn(".local/share/Pellora", made)

        r = env.run([*user, env.app_dir / "uninstall", "--yes"], in_ca=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sorted(set(tree(env.home)) - set(before)), [], "left behind")
        self.assertEqual(tree(env.home), before)

    def test_uninstall_removes_nothing_the_manifest_names_beyond_what_install_made(self):
        env = self.env
        home = env.home
        # The user's own things, some shaped like ours.
        (home / "Documents/applications").mkdir(parents=True)
        (home / "Documents/report.txt").write_text("mine\n")
        (home / "Documents/applications/pellora.desktop").write_text("mine too\n")
        (home / "Empty").mkdir()
        (home / ".profile").write_text("# mine\n")
        (home / ".local/share/applications").mkdir(parents=True)
        (home / ".local/share/applications/other.desktop").write_text("[Desktop Entry]\n")
        (home / "linked").symlink_to(home / "Documents")
        before = tree(home)
        self.install(self.service())
        # What an update package could add to the manifest.
        forged = [f"file {home}/Documents", f"dir {home}/Documents", f"file {home}/.profile", f"dir {home}/Empty",
                  f"file {home}/.local/share/applications/other.desktop",
                  f"file {home}/linked/applications/pellora.desktop", f"dir {home}", "file /etc/hostname",
                  f"file {home}/.local/share/applications/../../../Documents", "rm -rf ~"]
        manifest = env.app_dir / "install-manifest"
        manifest.write_text(manifest.read_text() + "".join(line + "\n" for line in forged))

        prefix = ()
        if os.geteuid() == 0:  # as a normal user, as uninstall runs: nobody, owning this home
            os.chmod(env.root, 0o755)
            for p in [home, *home.rglob("*")]:
                os.lchown(p, 65534, 65534)
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        # Beside the toolkit's cache another program's: the cache directory stays whole.
        kept = [home / ".cache/fontconfig/index", home / ".cache/other-program/data"]
        for p in kept:
            p.parent.mkdir(parents=True)
            p.write_text("x")
        r = env.run([*prefix, env.app_dir / "uninstall", "--yes"], in_ca=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for p in kept:
            self.assertTrue(p.exists(), p)
        shutil.rmtree(home / ".cache")
        for line in forged:
            self.assertIn(f'ignoring the manifest line "{line}"', r.stderr)
        self.assertIn(f"Removed {self.entry_path()}", r.stdout)
        self.assertEqual(tree(home), before)
        self.assertTrue(Path("/etc/hostname").exists())


if __name__ == "__main__":
    harness.main()
