#!/usr/bin/env python3
"""The installer bundle's install script refuses what it cannot do, with a
clear message and before it changes anything: bad or missing options (exit
2, with the usage), a home directory it cannot write to and a system without
WebKitGTK (exit 1). The token is never repeated back."""
import os
import subprocess
import unittest
from pathlib import Path

import harness
from test_release import build_packages, run_on_terminal, tree, unpack_bundle

SECRET = "tok-SECRET-41"
GOOD = ["--server", "support.example.com", "--token", SECRET, "--dc", "eu"]
LAUNCHER_LIB_DIRS = ("/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib", "/lib64", "/lib/x86_64-linux-gnu")
PACKAGE_HINTS = ("libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1", "libwebkit2gtk-4_1-0")

# Runs a command in a private mount namespace in which every directory given
# shows no libwebkit2gtk* file: an overlay whose upper layer holds a whiteout
# for each.
HIDE_WEBKIT = r"""
set -e
work=$1; shift
mount -t tmpfs tmpfs "$work"
i=0
while [ "$1" != "--" ]; do
  d=$1; shift; i=$((i + 1))
  mkdir "$work/upper$i" "$work/work$i"
  for f in "$d"/libwebkit2gtk*; do
    if [ -e "$f" ] || [ -L "$f" ]; then mknod "$work/upper$i/${f##*/}" c 0 0; fi
  done
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$work/upper$i,workdir=$work/work$i" "$d"
done
shift
exec "$@"
"""


class InstallRefuses(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(harness.TestEnv("errors-packages").root)
        cls.bundle = build_packages(cls.out / "packages")

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.out, ignore_errors=True)

    def setUp(self):
        super().setUp()
        os.chmod(self.env.root, 0o755)  # the bundle is run as another user below
        self.script = unpack_bundle(self.bundle, self.env.new_dir("bundle")) / "install"
        self.before = tree(self.env.home)

    def run_install(self, args, prefix=(), env=None):
        return self.env.run([*prefix, self.script, *args], env=env, in_ca=False, timeout=60)

    def assert_refused(self, r, status, *texts):
        self.assertEqual(r.returncode, status, r.stdout + r.stderr)
        for t in texts:
            self.assertIn(t, r.stderr)
        self.assertNotIn(SECRET, r.stdout + r.stderr)
        self.assertEqual(tree(self.env.home), self.before, "nothing is installed")

    def test_bad_options_give_the_usage(self):
        bad_utf8 = os.fsdecode(b"tok-\xff")
        cases = {
            "no options": ([], "missing option --server"),
            "no dc": (GOOD[:4], "missing option --dc"),
            "no token": (["--server", "h.example", "--dc", "eu"], "missing option --token"),
            "value missing at the end": (GOOD[:5], "option --dc needs a value"),
            "option as a value": (["--server", "--token", SECRET, "--dc", "eu"], "option --server needs a value"),
            "empty value": (["--server=", "--token", SECRET, "--dc", "eu"], "option --server needs a value"),
            "address not host": (["--server", "https://h.example"] + GOOD[2:], "without https://"),
            "host with a path": (["--server", "h.example/pellora"] + GOOD[2:], "without a path"),
            "host with a blank": (["--server", "h example"] + GOOD[2:], "is not a host name"),
            "port out of range": (["--server", "h.example:70000"] + GOOD[2:], "port must be a number"),
            "bad data-centre code": (GOOD[:4] + ["--dc", "e u"], "is not a data-centre code"),
            "twice": (GOOD + ["--server", "other.example"], "option --server given more than once"),
            "mistyped option with the token": (GOOD[:2] + [f"--tokn={SECRET}", "--dc", "eu"],
                                               "unknown option --tokn"),
            "stray argument": (GOOD[:2] + [SECRET, "--dc", "eu"], "unexpected argument"),
            "token not UTF-8": (GOOD[:2] + ["--token", bad_utf8, "--dc", "eu"], "not valid UTF-8"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                r = self.run_install(args)
                self.assert_refused(r, 2, message, "Usage: install --server HOST --token TOKEN --dc CODE")
        r = self.run_install(["--help"])
        self.assertEqual(r.returncode, 0)
        self.assertIn("Usage: install", r.stdout)

    def test_declined_question_installs_nothing(self):
        r = run_on_terminal(self.env, [self.script, *GOOD], "n")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("This installs Pellora", r.stdout)
        self.assertIn("Nothing was installed.", r.stdout)
        self.assertNotIn(SECRET, r.stdout + r.stderr)
        self.assertEqual(tree(self.env.home), self.before)

    def test_home_that_cannot_take_the_installation(self):
        env = self.env
        as_file = env.root / "home-file"
        as_file.write_text("not a directory\n")
        cases = {
            "HOME unset": (["env", "-u", "HOME"], None, "HOME is not set"),
            "HOME a file": ((), {"HOME": as_file}, "does not exist or is not a directory"),
            "HOME relative": ((), {"HOME": "home"}, "is not an absolute path"),
        }
        for name, (prefix, extra, message) in cases.items():
            with self.subTest(name):
                self.assert_refused(self.run_install(GOOD, prefix, extra), 1, message)
        self.assertEqual(as_file.read_text(), "not a directory\n")

        with self.subTest("application directory a file"):
            (env.home / ".DrevikPellora").write_text("")
            self.before = tree(env.home)
            self.assert_refused(self.run_install(GOOD), 1, ".DrevikPellora exists but is not a directory")
            (env.home / ".DrevikPellora").unlink()
            self.before = tree(env.home)

        if os.geteuid() == 0:
            with self.subTest("root for another user's home"):
                os.chown(env.home, 65534, 65534)
                self.assert_refused(self.run_install(GOOD), 1, "belongs to another user")
                os.chown(env.home, 0, 0)

        if os.geteuid() != 0:
            os.chmod(env.home, 0o555)
            self.addCleanup(os.chmod, env.home, 0o755)
            prefix = ()
        else:  # permission bits do not stop root: run as nobody in a home owned by root
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        with self.subTest("HOME not writable"):
            self.assert_refused(self.run_install(GOOD, prefix), 1, f"cannot write to {env.home}")

    @unittest.skipUnless(os.geteuid() == 0, "hiding the system libraries needs root (a private mount namespace)")
    def test_missing_webkitgtk_names_the_packages(self):
        env = self.env
        dirs = []
        for d in LAUNCHER_LIB_DIRS:
            real = os.path.realpath(d)
            if os.path.isdir(real) and real not in dirs and any(n.startswith("libwebkit2gtk")
                                                                for n in os.listdir(real)):
                dirs.append(real)
        if not dirs:
            self.skipTest("WebKitGTK is not installed here, so there is nothing to hide")
        hide = env.root / "hide-webkit.sh"
        hide.write_text(HIDE_WEBKIT)
        prefix = ["unshare", "-m", "--propagation", "private", "sh", str(hide), str(env.new_dir("overlay")),
                  *dirs, "--"]
        seen = self.env.run(prefix + ["sh", "-c", "ls " + " ".join(dirs) + " | grep -c libwebkit2gtk || true"],
                            in_ca=False)
        self.assertEqual(seen.stdout.strip(), "0", seen.stderr)

        r = self.run_install(GOOD, prefix)
        self.assert_refused(r, 1, "WebKitGTK is not installed", *PACKAGE_HINTS)


if __name__ == "__main__":
    harness.main()
