#!/usr/bin/env python3
"""The installer bundle's install script refuses what it cannot do, with a
clear message and before it changes anything: bad or missing options (exit
2, with the usage), a home directory it cannot write to, a system without
WebKitGTK, programs that cannot start on this system and a system without
wget or curl (exit 1). The token is never repeated back."""
import fnmatch
import os
import shutil
import subprocess
import unittest
from pathlib import Path

import harness
from test_release import build_packages, run_on_terminal, tree, unpack_bundle

SECRET = "tok-SECRET-41"
# The token goes in on standard input (run_install gives it).
GOOD = ["--server", "support.example.com", "--token", "-", "--dc", "eu"]
LAUNCHER_LIB_DIRS = ("/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib", "/lib64", "/lib/x86_64-linux-gnu",
                     "/usr/lib/x86_64-linux-gnu")
PACKAGE_HINTS = ("libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1", "libwebkit2gtk-4_1-0")

# Runs a command in a private mount namespace in which every directory given
# shows no file matching the patterns (blank-separated): an overlay whose
# upper layer holds a whiteout for each.
HIDE_LIBS = r"""
set -e
work=$1; patterns=$2; shift 2
mount -t tmpfs tmpfs "$work"
i=0
while [ "$1" != "--" ]; do
  d=$1; shift; i=$((i + 1))
  mkdir "$work/upper$i" "$work/work$i"
  for p in $patterns; do
    for f in "$d"/$p; do
      if [ -e "$f" ] || [ -L "$f" ]; then mknod "$work/upper$i/${f##*/}" c 0 0; fi
    done
  done
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$work/upper$i,workdir=$work/work$i" "$d"
done
shift
exec "$@"
"""


class InstallRefuses(harness.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = harness.temp_dir("pellora-errors-packages-", cls.addClassCleanup)
        cls.bundle = build_packages(cls.out / "packages")

    def setUp(self):
        super().setUp()
        os.chmod(self.env.root, 0o755)  # the bundle is run as another user below
        self.script = unpack_bundle(self.bundle, self.env.new_dir("bundle")) / "install"
        self.before = tree(self.env.home)

    def run_install(self, args, prefix=(), env=None, path=None):
        return self.env.run([*prefix, self.script, *args], env=env, path=path, in_ca=False, timeout=60,
                            input=SECRET + "\n")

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
            "code outside the data-centre table": (GOOD[:4] + ["--dc", "xx"],
                                                    "--dc: 'xx' is not one of the data-centre codes: com, eu, in, "),
            "twice": (GOOD + ["--server", "other.example"], "option --server given more than once"),
            "mistyped option with the token": (GOOD[:2] + [f"--tokn={SECRET}", "--dc", "eu"],
                                               "unknown option --tokn"),
            "stray argument": (GOOD[:2] + [SECRET, "--dc", "eu"], "unexpected argument"),
            "token not UTF-8": (GOOD[:2] + ["--token", bad_utf8, "--dc", "eu"], "not valid UTF-8"),
            "token file missing": (GOOD[:2] + ["--token-file", "/nonexistent/token", "--dc", "eu"],
                                   "--token-file: cannot read /nonexistent/token"),
            "token file a directory": (GOOD[:2] + ["--token-file", "/", "--dc", "eu"], "is a directory"),
            "token and token file": (GOOD + ["--token-file", "/nonexistent/token"], "give the token once"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                r = self.run_install(args)
                self.assert_refused(r, 2, message, "Usage: install --server HOST --token - --dc CODE")
        r = self.run_install(["--help"])
        self.assertEqual(r.returncode, 0)
        self.assertIn("Usage: install", r.stdout)

    def test_declined_question_installs_nothing(self):
        token_file = self.env.root / "token"
        token_file.write_text(SECRET + "\n")
        server = ["--server", "support.example.com", "--dc", "eu"]
        # (how the token is given, the options, what is typed on the terminal)
        cases = [("in a file", ["--token-file", token_file], "n"),
                 ("typed when asked", ["--token", "-"], SECRET + "\nn")]
        for how, token_args, typed in cases:
            with self.subTest(how):
                r = run_on_terminal(self.env, [self.script, *server, *token_args], typed)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual("Customer token: " in r.stderr, how == "typed when asked", r.stderr)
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

    def hiding(self, patterns):
        """A command prefix under which the library directories show no file
        matching `patterns` (a private mount namespace: needs root)."""
        env = self.env
        dirs = []
        for d in LAUNCHER_LIB_DIRS:
            real = os.path.realpath(d)
            if os.path.isdir(real) and real not in dirs and any(fnmatch.fnmatch(n, p) for n in os.listdir(real)
                                                                for p in patterns):
                dirs.append(real)
        if not dirs:
            self.skipTest(f"nothing matching {patterns} is installed here, so there is nothing to hide")
        hide = env.root / "hide-libs.sh"
        hide.write_text(HIDE_LIBS)
        prefix = ["unshare", "-m", "--propagation", "private", "sh", str(hide), str(env.new_dir("overlay")),
                  " ".join(patterns), *dirs, "--"]
        listing = "ls " + " ".join(dirs) + " | grep -c -e " + " -e ".join(p.rstrip("*") for p in patterns)
        seen = self.env.run(prefix + ["sh", "-c", listing + " || true"], in_ca=False)
        self.assertEqual(seen.stdout.strip(), "0", seen.stderr)
        return prefix

    @unittest.skipUnless(os.geteuid() == 0, "hiding the system libraries needs root (a private mount namespace)")
    def test_missing_webkitgtk_names_the_packages(self):
        r = self.run_install(GOOD, self.hiding(["libwebkit2gtk*"]))
        self.assert_refused(r, 1, "WebKitGTK is not installed", *PACKAGE_HINTS)

    def existing_installation(self):
        """An earlier installation in HOME, which a refused install must leave as it was."""
        app = self.env.home / ".DrevikPellora"
        shutil.rmtree(app, ignore_errors=True)
        for rel, text in (("bin/Pellora", "#!/bin/sh\necho old launcher\n"), ("upgrader/Upgrader", "old\n"),
                          ("version", "[version]\nPELLORA_VERSION=0.0.0.1\n")):
            (app / rel).parent.mkdir(parents=True, exist_ok=True)
            (app / rel).write_text(text)
        (app / "bin/Pellora").chmod(0o755)
        self.before = tree(self.env.home)
        return {rel: (app / rel).read_bytes() for rel in ("bin/Pellora", "upgrader/Upgrader", "version")}

    def patch_program(self, rel, old, new):
        """The unpacked bundle's program `rel` with the text `old` of its
        dynamic section replaced: what the loader reads from it."""
        path = self.script.parent / rel
        data = path.read_bytes()
        self.assertIn(old + b"\0", data)
        path.write_bytes(data.replace(old + b"\0", new + b"\0"))

    def test_programs_that_cannot_start_here_stop_it_before_anything_changes(self):
        glibc = os.confstr("CS_GNU_LIBC_VERSION").split()[-1]
        pm = "install it with your system's package manager: "
        cases = [
            # (what, set-up, the one line expected after "install: ")
            # The newest version either program names is the one asked for.
            ("glibc older than the launcher needs",
             lambda: self.patch_program("bin/Pellora", b"GLIBC_2.34", b"GLIBC_2.99"),
             f"Pellora needs glibc 2.99 or newer, but this system has glibc {glibc}. Pellora runs on "
             "distributions with glibc 2.99 or newer"),
            ("glibc older than the Upgrader needs",
             lambda: self.patch_program("upgrader/Upgrader", b"GLIBC_2.34", b"GLIBC_2.99"),
             f"Pellora needs glibc 2.99 or newer, but this system has glibc {glibc}."),
            ("a library without a package hint",
             lambda: self.patch_program("bin/Pellora", b"libz.so.1", b"libq.so.1"),
             "Pellora needs libq.so.1, which is not installed; install the package that provides it."),
            ("a system library missing", ["libz.so.1*"],
             "Pellora needs libz.so.1, which is not installed; " + pm + "zlib1g (Debian, Ubuntu), zlib (Fedora, "
             "Arch Linux), libz1 (openSUSE)."),
            ("no libcurl of either build", ["libcurl.so.4*", "libcurl-gnutls.so.4*"],
             "Pellora cannot start on this system: libcurl is not installed; " + pm +
             "libcurl4 or libcurl4t64 (Debian, Ubuntu), libcurl (Fedora), curl (Arch Linux), libcurl4 (openSUSE)"),
            ("no libarchive", ["libarchive.so.13*"],
             "Pellora cannot start on this system: libarchive is not installed; " + pm +
             "libarchive13 or libarchive13t64 (Debian, Ubuntu), libarchive (Fedora, Arch Linux), "
             "libarchive13 (openSUSE)"),
        ]
        for what, setup, expected in cases:
            with self.subTest(what):
                self.script = unpack_bundle(self.bundle, self.env.new_dir("bundle")) / "install"
                old = self.existing_installation()
                prefix = ()
                if isinstance(setup, list):
                    if os.geteuid() != 0:
                        continue  # hiding system libraries needs a private mount namespace
                    prefix = self.hiding(setup)
                else:
                    setup()
                r = self.run_install(GOOD + ["--yes"], prefix)
                self.assert_refused(r, 1)
                self.assertEqual(r.stderr.splitlines(), [r.stderr.splitlines()[0]], "one line")
                self.assertTrue(r.stderr.startswith("install: " + expected), r.stderr)
                app = self.env.home / ".DrevikPellora"
                self.assertEqual({rel: (app / rel).read_bytes() for rel in old}, old)

    def test_no_wget_or_curl_stops_it_before_anything_changes(self):
        # Every program of the system but those two.
        tools = self.env.new_dir("path")
        for d in ("/usr/local/bin", "/usr/bin", "/bin"):
            for name in os.listdir(d) if os.path.isdir(d) else ():
                if name not in ("wget", "curl") and not (tools / name).exists():
                    (tools / name).symlink_to(Path(d) / name)
        old = self.existing_installation()
        r = self.run_install([*GOOD, "--yes"], path=str(tools))
        self.assert_refused(r, 1, "install: neither wget nor curl is installed")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        app = self.env.home / ".DrevikPellora"
        self.assertEqual({rel: (app / rel).read_bytes() for rel in old}, old)


if __name__ == "__main__":
    harness.main()
