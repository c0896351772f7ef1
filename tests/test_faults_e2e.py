#!/usr/bin/env python3
"""Faults of the machine around the installed programs, end to end: a home
that is read-only, a log directory that cannot be made, a disk that fills up
while the Upgrader replaces bin, and a service whose answer breaks off in the
middle. Neither program loses the configuration, leaves a torn file or
reports success for what failed."""

import hashlib
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "e2e"))
import harness  # noqa: E402

CHECK = "/api/v1/customer_plugin/check_update"
DOMAIN = "/api/v2/service_domain"
TOKEN = "tok-faults-5e1d"

# Runs "$@" with HOME bind-mounted read-only over itself, in a mount
# namespace of its own (nothing outside sees the change).
READ_ONLY_HOME = 'mount -o bind,ro "$HOME" "$HOME" && exec "$@"'

# Runs "$@" with the application directory on a tmpfs of $1 bytes holding a
# copy of it, then copies what the program left back to $2 for the test.
SMALL_DISK = r'''
size=$1 out=$2; shift 2
app="$HOME/.DrevikPellora"
disk=$(mktemp -d)
mount -t tmpfs -o "size=$size" pellora-faults "$disk"
cp -a "$app/." "$disk/"
mount --bind "$disk" "$app"
"$@"; rc=$?
cp -a "$app/." "$out/"
exit $rc
'''


def kept(root):
    """What the Upgrader must never leave torn: bin, upgrader, conf, version."""
    return {k: v for k, v in tree(root).items()
            if k.startswith(("bin/", "upgrader/")) or k in ("conf", "version")}


def tree(root):
    """{relative path: (mode, sha256)} of every file under root."""
    out = {}
    for dirpath, _dirs, files in os.walk(root):
        for f in files:
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = (stat.S_IMODE(os.lstat(p).st_mode),
                                                 hashlib.sha256(fh.read()).hexdigest())
    return out


class FaultCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root for its mount namespaces, as in CI")
        self.env.install()
        self.app = self.env.app_dir
        self.upgrader = self.app / "upgrader" / "Upgrader"
        self.launcher = self.app / "bin" / "Pellora"

    def service(self, check_answer=None, domain_answer=None):
        routes = {
            f"GET {CHECK}": check_answer or {"body": {"representation": {
                "update": True, "download_bin_url": "https://{{host}}/packages/bin.zip",
                "download_upgrader_url": "https://{{host}}/packages/upgrader.zip"}}},
            f"GET {DOMAIN}": domain_answer or {"body": {"representation": {"service_domain": ""}}},
        }
        svc = self.env.start_service({"routes": routes})
        self.env.seal_conf({"WebServer": svc.host, "PelloraToken": TOKEN, "DC": "com",
                            "PathForPellora": "pellora", "Name": "Ann"})
        return svc

    def packages(self, svc, launcher_bytes=None):
        # A stand-in launcher of a newer release built with the same key.
        if launcher_bytes is None:
            launcher_bytes = f"#!/bin/sh\n# PELLORA_KEY_ID={harness.build_key_id()}\necho 'Version: 9.9.9'\n".encode()
        self.env.make_zip(svc.root / "bin.zip", {"bin/Pellora": launcher_bytes}, {"bin/Pellora": 0o755})
        self.env.make_zip(svc.root / "upgrader.zip", {"upgrader/Upgrader": self.upgrader},
                          {"upgrader/Upgrader": 0o755})

    def in_namespace(self, script, argv, *script_args):
        """argv run by `sh -c script` inside a private mount namespace."""
        return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                *[str(a) for a in script_args], *[str(a) for a in argv]]

    def assert_no_success(self, r, log):
        self.assertNotIn("Update check completed successfully", log)
        self.assertNotIn("status=ERROR_SUCCESS", log)
        self.assertNotIn("Program crashed", r.stdout + r.stderr)


class ReadOnlyHomeTest(FaultCase):
    def test_launcher_keeps_the_record_and_says_why_it_stops(self):
        self.env.seal_conf({"name": "Ann", "PelloraToken": TOKEN, "pathForPellora": "elsewhere"})
        conf = self.env.conf_path.read_bytes()
        # Without a display: the path gate's message would wait in a dialog.
        r = self.env.run(self.in_namespace(READ_ONLY_HOME, [self.launcher]), in_ca=False, timeout=60,
                         env={"DISPLAY": ""})
        out = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, out)
        self.assertNotIn("Program crashed", out)
        # No log file can be made: the log lines go to standard error.
        self.assertIn("Non-default path for Pellora detected: elsewhere", r.stderr)
        self.assertNotIn(TOKEN, out)
        self.assertEqual(self.env.conf_path.read_bytes(), conf)
        self.assertEqual(self.env.open_conf()["name"], "Ann")

    def test_upgrader_reports_the_failure_and_keeps_bin(self):
        svc = self.service()
        self.packages(svc)
        before = kept(self.app)
        r = self.env.run(self.in_namespace(READ_ONLY_HOME, [self.upgrader, "--cmd", "update"]), timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("Read-only file system", r.stdout + r.stderr)
        self.assert_no_success(r, r.stderr)
        self.assertEqual(kept(self.app), before)


class LogDirectoryTest(FaultCase):
    def block_log_dir(self):
        # A file where the log directory belongs: it cannot be created.
        self.app.mkdir(parents=True, exist_ok=True)
        (self.app / "Logs").write_text("not a directory\n")

    def test_launcher_without_a_log_directory_keeps_and_saves_the_record(self):
        self.block_log_dir()
        self.env.seal_conf({"name": "Ann", "email": "ann@example.test", "pathForPellora": "elsewhere"})
        # Without a display, as in the read-only home.
        r = self.env.run([self.launcher], in_ca=False, timeout=60, env={"DISPLAY": ""})
        out = r.stdout + r.stderr
        self.assertEqual(r.returncode, 0, out)
        self.assertNotIn("Program crashed", out)
        self.assertIn("APP START", r.stderr)
        self.assertIn("APP CLOSE", r.stderr)
        record = self.env.open_conf()
        self.assertEqual((record["name"], record["email"], record["pathForPellora"]),
                         ("Ann", "ann@example.test", "elsewhere"))
        self.assertEqual((self.app / "Logs").read_text(), "not a directory\n")

    def test_upgrader_without_a_log_directory_still_replaces_bin(self):
        self.block_log_dir()
        svc = self.service()
        self.packages(svc)
        r = self.env.run([self.upgrader, "--cmd", "update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Update check completed successfully", r.stderr)
        self.assertNotIn(TOKEN, r.stdout + r.stderr)
        v = self.env.run([self.launcher, "--version"], in_ca=False)
        self.assertEqual(v.stdout.strip(), "Version: 9.9.9")


class FullDiskTest(FaultCase):
    def test_upgrader_on_a_full_disk_keeps_bin_whole_and_fails(self):
        svc = self.service()
        big = os.urandom(6 * 1024 * 1024)  # incompressible: the package needs its size twice
        big += harness.KEY_ID_TAG + harness.build_key_id().encode() + b"\0"
        self.packages(svc, big)
        before = kept(self.app)
        used = sum(f.stat().st_size for f in self.app.rglob("*") if f.is_file())
        packages = sum((svc.root / name).stat().st_size for name in ("bin.zip", "upgrader.zip"))
        # Room for the downloads, not for unpacking as well: the backup needs
        # none, its files being the installed ones under second names.
        size = used + packages + 2 * 1024 * 1024
        out = self.env.new_dir("after")
        r = self.env.run(self.in_namespace(SMALL_DISK, [self.upgrader, "--cmd", "update"], size, out),
                         timeout=180)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        log = (out / "Logs" / "upgrader.log").read_text(errors="replace")
        self.assertIn("Error checking for updates: failed to upgrade: ", log)
        # The disk fills while the package is unpacked, past the download.
        self.assertIn("Upgrade result: error=", log)
        self.assertIn("status=ERROR_UNZIPPING", log)
        self.assert_no_success(r, log)
        self.assertEqual(kept(out), before, "bin, upgrader or the configuration changed on a full disk")


class BrokenAnswerTest(FaultCase):
    def test_check_answer_cut_off_mid_body_is_a_failure(self):
        body = ('{"representation":{"update":true,"download_bin_url":"https://{{host}}/packages/bin.zip",'
                '"download_upgrader_url":"https://{{host}}/packages/upgrader.zip"}}')
        svc = self.service(check_answer={"body": body, "drop_after_bytes": 40},
                           domain_answer={"body": {"representation": {"service_domain": "custom.localhost"}},
                                          "drop_after_bytes": 10})
        self.packages(svc)
        before = kept(self.app)
        r = self.env.run([self.upgrader, "--cmd", "update"], timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        log = self.env.read_log("upgrader.log")
        # The broken domain answer leaves the configured host in use ...
        self.assertIn("Error getting custom domain: ", log)
        self.assertEqual(len(svc.requests(CHECK)), 1)
        # ... and the broken check answer is a failed check, not "no update".
        self.assertIn("Error checking for updates: ", log)
        self.assertNotIn("No updates available", r.stdout)
        self.assert_no_success(r, log)
        self.assertEqual(svc.requests("/packages/bin.zip"), [])
        self.assertEqual(kept(self.app), before)


if __name__ == "__main__":
    harness.main()
