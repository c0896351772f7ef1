#!/usr/bin/env python3
"""A second launcher of the same user exits 1 before "APP START"; a launcher
of another user whose login name shares its first eight characters does not
count, because the check compares whole names."""
import os
import pwd
import shutil
import subprocess
import unittest

import harness

# The launcher to run: the first argument after --build and --source.
PELLORA = None
USERS = ("pelloralongname-one", "pelloralongname-two")


def ensure_user(name):
    try:
        return pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name], check=True)
        return pwd.getpwnam(name)


def as_user(entry, argv, home, **kw):
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    return subprocess.Popen(
        ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups", *argv],
        env=env, **kw)


@unittest.skipUnless(os.geteuid() == 0, "needs root to make test users")
class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.tmp = str(harness.temp_dir("pellora-instance-", self.addCleanup))
        os.chmod(self.tmp, 0o755)
        self.one, self.two = (ensure_user(u) for u in USERS)
        # A process whose command line holds "/bin/Pellora", owned by user one.
        fake_dir = os.path.join(self.tmp, "other", "bin")
        os.makedirs(fake_dir)
        self.fake = os.path.join(fake_dir, "Pellora")
        shutil.copy("/bin/sleep", self.fake)
        os.chmod(self.fake, 0o755)
        self.running = []

    def tearDown(self):
        for p in self.running:
            p.kill()
            p.wait()

    def home_for(self, entry, name):
        home = os.path.join(self.tmp, name)
        os.makedirs(home)
        os.chown(home, entry.pw_uid, entry.pw_gid)
        return home

    def start_fake(self, entry):
        p = as_user(entry, [self.fake, "60"], self.tmp)
        self.running.append(p)
        # Wait until ps shows it.
        for _ in range(50):
            out = subprocess.run(["ps", "-eo", "pid,cmd"], capture_output=True, text=True).stdout
            if f"{p.pid} {self.fake}" in out:
                return
            subprocess.run(["sleep", "0.1"])
        self.fail("fake launcher never showed up")

    def run_launcher(self, entry, home):
        p = as_user(entry, [PELLORA], home, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out, _ = p.communicate(timeout=60)
        log_path = os.path.join(home, ".DrevikPellora", "Logs", "support.log")
        log = open(log_path, encoding="utf-8").read() if os.path.exists(log_path) else ""
        return p.returncode, log

    def test_other_user_with_same_name_prefix_does_not_count(self):
        self.start_fake(self.one)
        code, log = self.run_launcher(self.two, self.home_for(self.two, "two"))
        self.assertEqual(code, 0, log)
        self.assertIn("APP START", log)
        self.assertNotIn("Found another instance", log)

    def test_same_user_exits_one_before_app_start(self):
        self.start_fake(self.two)
        code, log = self.run_launcher(self.two, self.home_for(self.two, "two"))
        self.assertEqual(code, 1)
        self.assertIn("Found another instance for user pelloralongname-two, PID: ", log)
        self.assertIn("Another instance is already running. Exiting", log)
        self.assertNotIn("APP START", log)


if __name__ == "__main__":
    argv = harness.parse_args()
    PELLORA = argv.pop(1) if len(argv) > 1 else str(harness.build_dir() / "launcher" / "Pellora")
    unittest.main(argv=argv, verbosity=2)
