#!/usr/bin/env python3
"""The release in minimal Debian systems (debootstrap minbase with only the
toolkit, a download tool, the CA store and a font; see scripts/test-roots):
a normal user installs the release bundle with its install script, then the
whole journey of test_journey.py runs there, with the same checks (Debian 12,
Debian 12 without merged /usr, Debian 13); and in a Debian 13 system without
libarchive and libcurl the install names the missing package instead of
failing in the loader. Runs as root (as in CI)."""
import re
import time
import unittest
import zipfile

import clean_system
import harness
import test_journey
import test_release
import xdisplay

_release = {}


def setUpModule():
    if clean_system.skip_reason() is None:
        out = harness.temp_dir("pellora-clean-release-", unittest.addModuleCleanup)
        _release["out"] = out
        _release["bundle"] = test_release.build_packages(out / "packages")
        _release["version"] = test_release.build_version()


def release_bin_zip():
    return _release["out"] / "packages" / "bin.zip"


class CleanSystemCase:
    """setUp for a test whose environment is a clean system of `suite`
    (a mixin before a TestCase)."""
    suite = None
    version_id = None
    remove = ()

    def setUp(self):
        reason = clean_system.skip_reason()
        if reason:
            self.skipTest(reason)
        started = time.monotonic()
        self.env = clean_system.CleanSystemEnv(self._testMethodName, self.suite, _release["bundle"],
                                               remove=self.remove)
        self.addCleanup(self.env.cleanup)
        self.assertEqual(self.env.system.os_release()["VERSION_ID"], f'"{self.version_id}"')
        self.addCleanup(lambda: print(f"\n{self.suite}: {self._testMethodName} took "
                                      f"{time.monotonic() - started:.0f} s (with the system's set-up)"))

    def installed_packages(self):
        r = self.env.system.run_as_root(["dpkg-query", "-W", "-f", "${Package} ${Status}\\n"])
        return {line.split()[0] for line in r.stdout.splitlines() if line.endswith(" installed")}


class CleanJourney(CleanSystemCase):
    """The host's journey test, run in the system."""

    def setUp(self):
        if not xdisplay.have_display():
            self.skipTest("no X display (scripts/test starts one)")
        CleanSystemCase.setUp(self)

    def test_install_join_agent_close_and_self_update(self):
        super().test_install_join_agent_close_and_self_update()
        env = self.env
        self.assertIn(f"Pellora {_release['version']} is installed.", env.install_result.stdout)
        # The Upgrader put the release's own launcher back in place.
        with zipfile.ZipFile(release_bin_zip()) as z:
            self.assertEqual((env.app_dir / "bin" / "Pellora").read_bytes(), z.read("bin/Pellora"))
        # Run as the user, not as root: the files the programs wrote are the user's.
        for made in (env.conf_path, env.log_dir / "upgrader.log", env.agent_dir / "Drevik" / "bin" / "Settings.json"):
            self.assertEqual(made.stat().st_uid, env.uid, made)
        # A customer's system: nothing the project needs to be built.
        packages = self.installed_packages()
        build_deps = sorted(p for p in packages
                            if p.endswith("-dev") or p in ("cmake", "ninja-build", "g++", "gcc", "pkg-config"))
        self.assertEqual(build_deps, [])
        self.assertTrue({"wget", "ca-certificates", "libwebkit2gtk-4.1-0"} <= packages)


class Debian12Journey(CleanJourney, test_journey.Journey):
    suite, version_id = "bookworm", 12


class Debian13Journey(CleanJourney, test_journey.Journey):
    suite, version_id = "trixie", 13


class Debian12UnmergedJourney(CleanJourney, test_journey.Journey):
    """Debian 12 without merged /usr: the toolkit only in /usr/lib/x86_64-linux-gnu."""
    suite, version_id = "bookworm-unmerged", 12

    def setUp(self):
        super().setUp()
        system = self.env.system
        self.assertFalse(system.path("/lib").is_symlink(), "made with merged /usr")
        self.assertTrue(system.path("/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0").exists())
        self.assertFalse(system.path("/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0").exists())


class Debian11TooOld(CleanSystemCase, harness.TestCase):
    """Debian 11: glibc 2.31 and OpenSSL 1.1, older than the programs need."""
    suite, version_id = "bullseye", 11

    def test_install_says_which_glibc_is_needed_and_leaves_nothing(self):
        env = self.env
        # Both things the programs miss here: the loader meets the library first.
        self.assertFalse(env.system.path("/usr/lib/x86_64-linux-gnu/libcrypto.so.3").exists())
        bundle = env.unpack_bundle()
        before = test_release.tree(env.home)
        r = env.run([bundle / "install", "--server", "support.example.com", "--token", "-", "--dc", "eu", "--yes"],
                    input="tok-old\n", timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr.splitlines(), [
            "install: Pellora needs glibc 2.34 or newer, but this system has glibc 2.31. Pellora runs on "
            "distributions with glibc 2.34 or newer (for example Debian 12, Ubuntu 22.04, Fedora 36, RHEL 9)."])
        self.assertEqual(test_release.tree(env.home), before, "nothing is left behind")


class Debian13MissingLibraries(CleanSystemCase, harness.TestCase):
    suite, version_id = "trixie", 13
    # Both builds of libcurl (OpenSSL and GnuTLS) and libarchive.
    remove = ("libcurl4t64", "libcurl3t64-gnutls", "libarchive13t64")

    def test_install_names_the_missing_package(self):
        env = self.env
        # Gone from this test's copy only: the kept system still has them.
        for lib in ("libcurl.so.4", "libcurl-gnutls.so.4", "libarchive.so.13"):
            self.assertFalse(env.system.path(f"/usr/lib/x86_64-linux-gnu/{lib}").exists(), lib)
            self.assertTrue((clean_system.root_for(self.suite) / "usr/lib/x86_64-linux-gnu" / lib).exists(), lib)
        svc = env.start_service(test_release.service_scenario())
        bundle = env.unpack_bundle()

        r = env.run([bundle / "install", "--server", svc.host, "--token", "tok-missing", "--dc", "eu", "--yes"],
                    timeout=180)
        out = r.stdout + r.stderr
        self.assertNotIn(clean_system.LOADER_ERROR, out)
        self.assertEqual(r.returncode, 1, out)
        naming = [line for line in r.stderr.splitlines() if re.search(r"\blib(curl|archive)", line)]
        self.assertTrue(naming, f"no line names the missing package:\n{out}")
        self.assertFalse((env.app_dir / "bin").exists(), "install stops before it installs anything")

        # Started by hand, the programs say the same, not the loader.
        for argv in ([bundle / "bin" / "Pellora", "--version"], [bundle / "upgrader" / "Upgrader", "--version"]):
            r = env.run(argv, timeout=60)
            self.assertNotIn(clean_system.LOADER_ERROR, r.stdout + r.stderr, argv[0])


if __name__ == "__main__":
    clean_system.reexec_in_private_namespaces()
    harness.main()
