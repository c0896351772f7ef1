#!/usr/bin/env python3
"""The installed Upgrader against the local service: it checks, replaces bin
and upgrader from real zip packages and leaves runnable programs; a failed
replacement leaves the old launcher running; a kill during unpacking and a
second run end with a complete bin; two runs at once do not both work; on a
FUSE mount that refuses rename flags updates apply, and a kill part way
leaves nothing that the next run does not complete."""

import hashlib
import os
import random
import shutil
import signal
import stat
import subprocess
import time

import harness

CHECK = "/api/v1/customer_plugin/check_update"
TOKEN = "customer token&1"


def new_launcher():
    """A stand-in launcher of a newer release built with the same key."""
    return f"#!/bin/sh\n# PELLORA_KEY_ID={harness.build_key_id()}\necho 'Version: 9.9.9'\n"


def tree(root):
    """{relative path: (mode, sha256)} of every file under root."""
    out = {}
    for dirpath, _dirs, files in os.walk(root):
        for f in files:
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                digest = hashlib.sha256(fh.read()).hexdigest()
            out[os.path.relpath(p, root)] = (stat.S_IMODE(os.lstat(p).st_mode), digest)
    return out


class UpgraderCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.env.install()
        self.app = self.env.app_dir
        self.upgrader = self.app / "upgrader" / "Upgrader"

    def service(self, update=True, bin_url="https://{{host}}/packages/bin.zip", extra_routes=None):
        routes = {
            f"GET {CHECK}": {"body": {"representation": {
                "update": update, "download_bin_url": bin_url,
                "download_upgrader_url": "https://{{host}}/packages/upgrader.zip",
                "fallback_url": "https://{{host}}/fallback"}, "resource_type": "launcher"}},
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
        }
        routes.update(extra_routes or {})
        svc = self.env.start_service({"routes": routes})
        self.env.seal_conf({"WebServer": svc.host, "PelloraToken": TOKEN, "DC": "com",
                            "PathForPellora": "pellora"})
        return svc

    def packages(self, svc, bin_files=None, bin_modes=None):
        files = bin_files if bin_files is not None else {
            "bin/Pellora": new_launcher(), "bin/lib1.so": "new library",
            "version": "[version]\nPELLORA_VERSION=9.9.9\n"}
        self.env.make_zip(svc.root / "bin.zip", files, bin_modes or {})
        # The new Upgrader is the real program, so the next run can use it.
        self.env.make_zip(svc.root / "upgrader.zip", {"upgrader/Upgrader": self.upgrader},
                          {"upgrader/Upgrader": 0o644})

    def run_upgrader(self, timeout=120):
        return self.env.run([self.upgrader, "--cmd", "update"], timeout=timeout)

    def log(self):
        return self.env.read_log("upgrader.log")


class UpgraderUpdateTest(UpgraderCase):
    def test_update_replaces_both_directories_and_the_new_programs_run(self):
        env = self.env
        svc = self.service()
        self.packages(svc)
        old_bin = tree(self.app / "bin")

        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        log = self.log()
        self.assertIn("UPGRADE START", log)
        self.assertIn(f"Loaded info: {svc.host}", log)
        self.assertIn("Update available: {Representation:{Update:true DownloadURL:https://"
                      f"{svc.host}/packages/bin.zip DownloadUpdater:https://{svc.host}/packages/upgrader.zip "
                      f"FallbackURL:https://{svc.host}/fallback}} ResourceType:launcher}}", log)
        self.assertIn("Upgrade result: error=<nil>, status=ERROR_SUCCESS", log)
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", log)
        self.assertIn("Update check completed successfully", log)
        self.assertNotIn(TOKEN, log)
        self.assertNotIn(TOKEN, r.stdout)

        checks = svc.requests(CHECK)
        self.assertEqual([c["query"] for c in checks],
                         ["arch=64bit&format=zip&os=linux&source=pellora&version=0.0.0.3"])
        self.assertEqual(len(svc.requests("/packages/bin.zip")), 1)
        self.assertEqual(len(svc.requests("/packages/upgrader.zip")), 1)

        self.assertEqual(sorted(os.listdir(self.app / "bin")), ["Pellora", "lib1.so"])
        for d in ("bin", "upgrader"):
            for name in os.listdir(self.app / d):
                mode = stat.S_IMODE(os.stat(self.app / d / name).st_mode)
                self.assertEqual(mode & 0o111, 0o111, f"{d}/{name} is not executable: {mode:o}")
        self.assertFalse((self.app / "bin.zip").exists())
        self.assertFalse((self.app / "upgrader.zip").exists())
        self.assertEqual(tree(self.app / "temp" / "bin")["Pellora"][1], old_bin["Pellora"][1])

        launcher = env.run([self.app / "bin" / "Pellora", "--version"], in_ca=False)
        self.assertEqual(launcher.stdout.strip(), "Version: 9.9.9")
        upgrader = env.run([self.upgrader, "--version"], in_ca=False)
        self.assertEqual(upgrader.stdout, "Upgrader version: 0.0.0.3\n")

        # The next run is the new Upgrader; it sends the version of the new
        # properties file and the service has nothing newer.
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": {"representation": {"update": False}}}}})
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("No updates available", r.stdout)
        self.assertEqual(svc.requests(CHECK)[-1]["query"],
                         "arch=64bit&format=zip&os=linux&source=pellora&version=9.9.9")

    def test_failed_replacement_keeps_the_old_launcher_running(self):
        env = self.env
        html = "<html><body><h1>Not Found</h1></body></html>"
        good = env.new_dir("good") / "bin.zip"
        env.make_zip(good, {"bin/Pellora": new_launcher(), "bin/other": os.urandom(50000)})
        cases = [
            ("error page with status 404", {"status": 404, "body": html}, "ERROR_UNKNOWN"),
            ("error page with status 200", {"body": html}, "ERROR_OPENING_ZIP"),
            ("truncated package", {"file": "truncated.zip"}, "ERROR_OPENING_ZIP"),
            ("broken-off download", {"file": "bin.zip", "drop_after_bytes": 1000}, "ERROR_UNKNOWN"),
            ("endless download", {"endless": True}, "ERROR_UNKNOWN"),
        ]
        before = tree(self.app / "bin")
        for what, answer, status in cases:
            with self.subTest(what):
                svc = self.service(extra_routes={"GET /packages/bin.zip": answer})
                shutil.copy(good, svc.root / "bin.zip")
                (svc.root / "truncated.zip").write_bytes(good.read_bytes()[: good.stat().st_size // 2])
                r = self.run_upgrader()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(f"status={status}", self.log())
                self.assertIn("Error checking for updates: failed to upgrade: ", self.log())
                self.assertEqual(svc.requests("/packages/upgrader.zip"), [])
                self.assertEqual(tree(self.app / "bin"), before)
                if status == "ERROR_UNKNOWN":
                    # A failed download leaves nothing of itself.
                    self.assertEqual([n for n in os.listdir(self.app) if "bin.zip" in n], [])
                old = env.run([self.app / "bin" / "Pellora", "--version"], in_ca=False)
                self.assertEqual(old.returncode, 0)
                self.assertEqual(old.stdout.strip(), "Version: 0.0.0.3")

    def test_a_folder_inside_bin_does_not_block_the_next_update(self):
        svc = self.service()
        self.packages(svc, {"bin/Pellora": new_launcher(), "bin/plugins/p.so": "plugin",
                            "version": "[version]\nPELLORA_VERSION=9.9.9\n"})
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertEqual((self.app / "bin" / "plugins" / "p.so").read_text(), "plugin")

        self.packages(svc)
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertEqual(self.log().count("Upgrade result: error=<nil>, status=ERROR_SUCCESS"), 2)
        self.assertEqual(sorted(os.listdir(self.app / "bin")), ["Pellora", "lib1.so"])
        self.assertEqual((self.app / "temp" / "bin" / "plugins" / "p.so").read_text(), "plugin")

    def test_links_planted_at_the_package_names_are_not_written_through(self):
        env = self.env
        svc = self.service()
        self.packages(svc)
        outside = env.new_dir("outside")
        (outside / "victim").write_text("victim")
        (outside / "hard-victim").write_text("hard victim")
        os.symlink(outside / "victim", self.app / "bin.zip")
        os.link(outside / "hard-victim", self.app / "upgrader.zip")
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())
        self.assertEqual((outside / "victim").read_text(), "victim")
        self.assertEqual((outside / "hard-victim").read_text(), "hard victim")
        self.assertEqual(os.stat(outside / "hard-victim").st_nlink, 1)

    def test_package_address_without_https_is_not_fetched(self):
        svc = self.service(bin_url="http://{{host}}/packages/bin.zip")
        self.packages(svc)
        before = tree(self.app / "bin")
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 1)
        self.assertIn("status=ERROR_UNKNOWN", self.log())
        self.assertEqual(svc.requests("/packages/bin.zip"), [])
        self.assertEqual(tree(self.app / "bin"), before)


class UpgraderInterruptionTest(UpgraderCase):
    def upgrader_pid(self):
        """The Upgrader itself (the CA namespace wrapper is its parent)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(self.upgrader):
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if f"HOME={self.env.home}".encode() in f.read().split(b"\0"):
                            return int(entry)
            except OSError:
                continue
        return None

    def test_kill_during_unpacking_then_a_second_run_ends_with_a_complete_bin(self):
        svc = self.service()
        count = 1500
        files = {f"bin/data{i:04d}.bin": os.urandom(40000) for i in range(count)}
        files["bin/Pellora"] = new_launcher()
        self.packages(svc, files)
        before = tree(self.app / "bin")

        proc = self.env.spawn([self.upgrader, "--cmd", "update"])
        staged = self.app / "temp" / "bin.staging" / "bin"
        harness.wait_for(lambda: staged.is_dir() and len(os.listdir(staged)) >= 20, timeout=60,
                         interval=0.002, what="unpacking to begin")
        pid = self.upgrader_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGKILL)
        proc.wait(30)
        new = {name[len("bin/"):]: hashlib.sha256(data if isinstance(data, bytes) else data.encode()).hexdigest()
               for name, data in files.items()}
        # Either the old bin or, had the kill come after the swap, the new one; never a mix.
        now = tree(self.app / "bin")
        if now != before:
            self.assertEqual({k: v[1] for k, v in now.items()}, new, "bin is neither the old nor the new one")

        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual({k: v[1] for k, v in tree(self.app / "bin").items()}, new)
        self.assertFalse((self.app / "temp" / "bin.staging").exists())

    def test_a_second_run_leaves_the_directory_to_the_first(self):
        svc = self.service(extra_routes={f"GET {CHECK}": {"delay_ms": 7000, "body": {"representation": {
            "update": True, "download_bin_url": "https://{{host}}/packages/bin.zip",
            "download_upgrader_url": "https://{{host}}/packages/upgrader.zip"}}}})
        self.packages(svc)
        first = self.env.spawn([self.upgrader, "--cmd", "update"])
        self.env.wait_for_log("Checking for updates...", "upgrader.log", timeout=30)
        started = time.monotonic()
        second = self.run_upgrader()
        self.assertEqual(second.returncode, 0)
        self.assertLess(time.monotonic() - started, 10)
        self.assertIn("Another update is running", self.log())
        self.assertEqual(first.wait(60), 0, first.output())
        self.assertEqual(len(svc.requests(CHECK)), 1)
        self.assertEqual(len(svc.requests("/packages/bin.zip")), 1)


class UpgraderFuseTest(UpgraderCase):
    """The application directory through bindfs, a FUSE file system that
    refuses renameat2's flags, as NFS home directories do."""

    def setUp(self):
        super().setUp()
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            self.skipTest("/dev/fuse cannot be opened here")
        self.assertIsNotNone(shutil.which("bindfs"), "bindfs is missing: scripts/setup-deps installs it")
        self.real = self.env.root / "real-app"
        # Folders outside bin, one of them after the properties file in name
        # order: no package may change them.
        (self.app / "Resource" / "old.html").write_text("old page")
        (self.app / "zz-extras").mkdir()
        (self.app / "zz-extras" / "kept.txt").write_text("kept")
        os.rename(self.app, self.real)
        self.app.mkdir()
        self.mount()
        self.addCleanup(self.unmount)

    def mount(self):
        subprocess.run(["bindfs", str(self.real), str(self.app)], check=True, stdin=subprocess.DEVNULL)
        self.mounted = True

    def unmount(self):
        if not self.mounted:
            return
        for argv in (["fusermount", "-u", str(self.app)], ["fusermount", "-u", "-z", str(self.app)]):
            if subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True).returncode == 0:
                break
            time.sleep(0.5)
        self.mounted = False

    def fuse_packages(self, svc, count):
        files = {"bin/Pellora": new_launcher(), "bin/lib1.so": "new library",
                 "version": "[version]\nPELLORA_VERSION=9.9.9\n"}
        for i in range(count):
            files[f"bin/extras/extra{i:04d}.html"] = f"<p>extra {i}</p>" * 50
            files[f"bin/zz-extras/more{i:04d}.txt"] = f"more {i}\n" * 50
        self.packages(svc, files)
        return files

    def outside_bin(self, root):
        return {k: v[1] for k, v in tree(root).items()
                if k.split("/")[0] in ("bin", "Resource", "zz-extras", "version")}

    def test_an_update_beyond_its_own_folders_is_refused_with_both_folders_unchanged(self):
        # Each package writes its own folder and the properties file, each
        # name once: a second launcher or one in the other package would be
        # put in place past the key check.
        other = "#!/bin/sh\n# PELLORA_KEY_ID=" + "e" * 64 + "\necho 'Version: 6.6.6'\n"
        good_bin = {"bin/Pellora": new_launcher(), "version": "[version]\nPELLORA_VERSION=9.9.9\n"}
        good_self = {"upgrader/Upgrader": self.upgrader}
        cases = [
            ("the launcher named again", dict(good_bin, **{"./bin/Pellora": other}), good_self,
             "bin.zip: package entries name bin/Pellora more than once"),
            ("a folder beside bin", dict(good_bin, **{"Resource/extra.html": "<p>extra</p>"}), good_self,
             "bin.zip: package entry Resource/extra.html lies outside bin and version"),
            ("a launcher in the Upgrader's package", good_bin, dict(good_self, **{"bin/Pellora": other}),
             "upgrader.zip: package entry bin/Pellora lies outside upgrader and version"),
        ]
        svc = self.service()
        for what, bin_files, self_files, why in cases:
            with self.subTest(what):
                self.env.make_zip(svc.root / "bin.zip", bin_files)
                self.env.make_zip(svc.root / "upgrader.zip", self_files, {"upgrader/Upgrader": 0o644})
                before = {name: tree(self.app / name) for name in ("bin", "upgrader", "Resource")}
                version = (self.app / "version").read_bytes()
                r = self.run_upgrader()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr + self.log())
                self.assertIn(f"Update refused: {why}; bin and upgrader are kept", self.log())
                self.assertEqual({name: tree(self.app / name) for name in before}, before)
                self.assertEqual((self.app / "version").read_bytes(), version)
                self.assertNotIn("Files have been replaced", self.log())

    def test_kill_during_the_fallback_then_the_next_run_completes_the_tree(self):
        svc = self.service()
        count = 200
        self.fuse_packages(svc, count)
        pristine = self.env.root / "pristine-app"
        shutil.copytree(self.real, pristine, symlinks=True)
        old = self.outside_bin(pristine)
        old_upgrader = tree(pristine / "upgrader")
        # The tree a complete replacement leaves.
        self.assertEqual(self.run_upgrader().returncode, 0, self.log())
        new = self.outside_bin(self.real)
        new_upgrader = tree(self.real / "upgrader")
        self.assertNotEqual(new, old)

        real = self.real
        extras = real / "temp" / "bin.staging" / "bin" / "extras"
        rng = random.Random(int(os.environ.get("PELLORA_KILL_SEED", time.time_ns())))
        triggers = [
            ("the old bin set aside", lambda k: (real / "temp" / "bin.previous").exists()),
            ("the properties file written", lambda k: "9.9.9" in (real / "version").read_text()),
        ] + [(f"{k} new files staged", lambda k: extras.is_dir() and len(os.listdir(extras)) >= k)
             for k in sorted(rng.sample(range(1, count), 5))]
        for what, trigger in triggers:
            with self.subTest(what):
                self.unmount()
                shutil.rmtree(real)
                shutil.copytree(pristine, real, symlinks=True)
                self.mount()
                svc.set_scenario({"routes": {f"GET {CHECK}": {"body": {"representation": {
                    "update": True, "download_bin_url": "https://{{host}}/packages/bin.zip",
                    "download_upgrader_url": "https://{{host}}/packages/upgrader.zip"}}}}})
                proc = self.env.spawn([self.upgrader, "--cmd", "update"])
                pid = harness.wait_for(self.upgrader_pid, timeout=30, interval=0.01, what="the Upgrader")
                k = int(what.split()[0]) if what[0].isdigit() else 0
                harness.wait_for(lambda: trigger(k) or not proc.running(), timeout=120, interval=0.0005,
                                 what=what)
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it finished first: the checks below still hold
                proc.wait(30)

                # Every file is whole: the old one or the new one.
                now = self.outside_bin(real)
                for name, digest in now.items():
                    self.assertIn(digest, (old.get(name), new.get(name)), name)
                self.assertTrue((real / "bin").is_dir() or (real / "temp" / "bin.previous").is_dir(),
                                "bin is missing with nothing to put it back from")
                if now.get("version") == new["version"]:
                    # The properties file goes last: once it names the new
                    # version, a real service offers nothing more.
                    self.assertEqual(now, new)
                    svc.set_scenario({"routes": {f"GET {CHECK}": {"body": {"representation": {
                        "update": False}}}}})

                r = self.run_upgrader()
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
                self.assertEqual(self.outside_bin(real), new)
                self.assertIn(tree(real / "upgrader"), (old_upgrader, new_upgrader))
                self.assertFalse((real / "temp" / "bin.staging").exists())
                self.assertFalse((real / "temp" / "bin.previous").exists())

    def upgrader_pid(self):
        return UpgraderInterruptionTest.upgrader_pid(self)


if __name__ == "__main__":
    harness.main()
