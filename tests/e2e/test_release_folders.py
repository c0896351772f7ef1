#!/usr/bin/env python3
"""Releases packaged from checkouts copied out of the source tree: two
checkouts of one commit in different folders give the same SHA256SUMS with
neither folder in the programs, and the README's signed release command
builds, in the clean Debian 12 build system and with none of the host's build
tools, programs that require the signing key. Builds only the two programs
(PELLORA_TEST_JOBS jobs each, default 3)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from test_release_libraries import needed_versions, readelf, version_fault

# The host's build tools, which a release build must not use: it builds with
# the build system's own.
HOST_TOOLS = ("cmake", "ninja", "cc", "c++", "gcc", "g++", "strip")


def checkout_copy(dest):
    """The tracked files of the source tree as they stand, copied to `dest`."""
    src = Path(harness.source_dir())
    names = subprocess.run(["git", "-C", str(src), "ls-files", "-z"], check=True, capture_output=True,
                           stdin=subprocess.DEVNULL).stdout.decode().split("\0")
    for name in filter(None, names):
        if (src / name).is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src / name, dest / name)


def openssl(*argv):
    subprocess.run(["openssl", *map(str, argv)], check=True, capture_output=True, stdin=subprocess.DEVNULL)


def build_system_gcc():
    """The Debian version of the build system's GCC (as its .comment names it)."""
    r = subprocess.run([Path(harness.source_dir()) / "scripts" / "test-roots", "bookworm-build"], check=True,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=1800)
    root = r.stdout.strip().splitlines()[-1]
    return subprocess.run(["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f", "${Version}", "gcc-12"],
                          check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout


def failing_tools(folder):
    """A folder of stand-ins for the host's build tools that fail, loudly."""
    folder.mkdir()
    for name in HOST_TOOLS:
        (folder / name).write_text(f"#!/bin/sh\necho \"the host's {name} was used\" >&2\nexit 97\n")
        (folder / name).chmod(0o755)
    return folder


class ReleaseFromCheckouts(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0, "needs root: the release is built in a debootstrap system, as in CI")
    def test_the_readme_signed_release_requires_its_key(self):
        deployment = Path(harness.source_dir()) / "tests" / "e2e" / "deployment-loopback.json"
        with tempfile.TemporaryDirectory(prefix="pellora-signed-release-") as tmp:
            tmp = Path(tmp)
            tree = tmp / "checkout"
            checkout_copy(tree)
            key = tmp / "key.hex"
            key.write_text("5a" * 32 + "\n")
            key.chmod(0o600)
            openssl("genpkey", "-algorithm", "ed25519", "-out", tmp / "release.pem")
            openssl("pkey", "-in", tmp / "release.pem", "-pubout", "-out", tmp / "release.pub.pem")
            host_tools = failing_tools(tmp / "host-tools")
            env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000",
                       CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("PELLORA_TEST_JOBS", "3"),
                       PATH=f"{host_tools}:{os.environ['PATH']}")
            r = subprocess.run([tree / "scripts" / "package", "--key-file", key, "--deployment", deployment,
                                "--signing-key", tmp / "release.pem", "--out", tmp / "packages"],
                               capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=1200)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The key is on no command line that scripts/package ran or printed.
            self.assertNotIn("5a" * 32, r.stdout + r.stderr)
            generated = (tree / "build-release" / "generated" / "package_keys.cpp").read_text()
            self.assertIn((tmp / "release.pub.pem").read_text(), generated)
            self.assertTrue((tmp / "packages" / "bin.zip.sig").is_file())
            # Built by the build system's compiler, and so within the baseline.
            gcc = build_system_gcc()
            for program in ("launcher/Pellora", "Upgrader/Upgrader"):
                built = tree / "build-release" / program
                compilers = set(re.findall(r"GCC: \(.*?\) \S+", readelf("-p", ".comment", built)))
                self.assertEqual(compilers, {f"GCC: (Debian {gcc}) {gcc.split('-')[0]}"}, program)
                self.assertEqual([v for _, v in needed_versions(readelf("-V", built)) if version_fault(v)], [],
                                 program)

    def test_two_folders_package_the_same_bytes(self):
        jobs = os.environ.get("PELLORA_TEST_JOBS", "3")
        deployment = Path(harness.source_dir()) / "tests" / "e2e" / "deployment-loopback.json"
        with tempfile.TemporaryDirectory(prefix="pellora-folders-") as tmp:
            tmp = Path(tmp)
            key = tmp / "key.hex"
            key.write_text("5a" * 32 + "\n")
            key.chmod(0o600)
            trees = [tmp / "first" / "checkout", tmp / "second-one" / "elsewhere" / "pellora"]
            builds = []
            for tree in trees:
                checkout_copy(tree)
                subprocess.run(["cmake", "-S", tree, "-B", tree / "build-release", "-G", "Ninja",
                                "-DCMAKE_BUILD_TYPE=Release", "-DPELLORA_BUILD_TESTS=OFF",
                                f"-DPELLORA_CONF_KEY_FILE={key}", f"-DPELLORA_DEPLOYMENT={deployment}"],
                               check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                builds.append(subprocess.Popen(["cmake", "--build", tree / "build-release", "-j", jobs,
                                                "--target", "Pellora", "Upgrader"],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
            self.assertEqual([b.wait() for b in builds], [0, 0])
            sums = []
            env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
            for tree in trees:
                r = subprocess.run([tree / "scripts" / "package", "--build", tree / "build-release", "--no-build",
                                    "--out", tree / "packages"], capture_output=True, text=True, env=env,
                                   stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                sums.append((tree / "packages" / "SHA256SUMS").read_text())
                for program in ("launcher/Pellora", "Upgrader/Upgrader"):
                    data = (tree / "build-release" / program).read_bytes()
                    self.assertFalse(str(tmp).encode() in data, f"{program} names {tmp}")
            self.assertEqual(sums[0], sums[1])


if __name__ == "__main__":
    harness.main()
