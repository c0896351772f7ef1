#!/usr/bin/env python3
"""Two checkouts of one commit in different folders, each configured and
packaged as a release is, give the same SHA256SUMS, and neither folder is in
the programs. Builds only the two programs, twice (PELLORA_TEST_JOBS jobs
each, default 3)."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness


def checkout_copy(dest):
    """The tracked files of the source tree as they stand, copied to `dest`."""
    src = Path(harness.source_dir())
    names = subprocess.run(["git", "-C", str(src), "ls-files", "-z"], check=True, capture_output=True,
                           stdin=subprocess.DEVNULL).stdout.decode().split("\0")
    for name in filter(None, names):
        if (src / name).is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src / name, dest / name)


class TwoFolders(unittest.TestCase):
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
                    self.assertNotIn(str(tmp).encode(), data, program)
            self.assertEqual(sums[0], sums[1])


if __name__ == "__main__":
    harness.main()
