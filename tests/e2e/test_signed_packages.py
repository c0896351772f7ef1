#!/usr/bin/env python3
"""Signed packages with the real programs of a build that carries a release
and an agent key (PELLORA_SIGNED_BUILD_DIR, made by scripts/test with keys of
its own in test-keys/): a signed update and a signed agent install go
through; an unsigned package, a flipped byte in the package or in the
signature, the other package's signature and a correctly signed older
version are each refused with bin, or the agent's folder, unchanged and one
log line naming the cause."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import harness
from test_installer import wget_only_path

CHECK = "/api/v1/customer_plugin/check_update"
AGENT_CHECK = "/api/v2/agent/check_update"
SIGNED = os.environ.get("PELLORA_SIGNED_BUILD_DIR")
# Upgraders with the release key and its successor (ab/) and the successor alone (b/).
ROTATION = os.environ.get("PELLORA_ROTATION_BUILD_DIR")


def new_launcher():
    """A stand-in launcher of a newer release built with the same configuration key."""
    key_id = harness.key_id(Path(SIGNED) / "launcher" / "Pellora")
    return f"#!/bin/sh\n# PELLORA_KEY_ID={key_id}\necho 'Version: 9.9.9'\n"


def key(name):
    return Path(SIGNED) / "test-keys" / f"{name}.pem"


def sign(package, key_name, version, name=None, out=None):
    """tools/signpackage, as a release is signed."""
    argv = [sys.executable, str(harness.source_dir() / "tools" / "signpackage" / "signpackage.py"),
            "--key", str(key(key_name)), "--version", version, str(package)]
    if name:
        argv += ["--name", name]
    if out:
        argv += ["--out", str(out)]
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)
    return Path(out) if out else package.with_name(package.name + ".sig")


def statement(folder, key_names, version, signed_at, expires_at, key_id):
    """bin.zip.sig and upgrader.zip.sig in `folder`: the release statement,
    written here from its documented form (the test's own reading of it)."""
    sys.path.insert(0, str(harness.source_dir() / "tools" / "signpackage"))
    import signpackage
    packages = {}
    for name in ("bin.zip", "upgrader.zip"):
        data = (folder / name).read_bytes()
        packages[name] = {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
    for name in packages:
        manifest = {"file": name, **packages[name], "version": version, "packages": packages, "key_id": key_id,
                    "signed_at": signed_at, "expires_at": expires_at}
        (folder / f"{name}.sig").write_bytes(signpackage.sign([str(key(k)) for k in key_names],
                                                              json.dumps(manifest).encode()))


def flip_byte(path, at):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


def flip_signature_byte(sig_path):
    """One byte of the Ed25519 signature itself flipped; the file stays well formed."""
    doc = json.loads(sig_path.read_text())
    raw = bytearray(base64.b64decode(doc["signature"]))
    raw[17] ^= 0x01
    doc["signature"] = base64.b64encode(bytes(raw)).decode()
    sig_path.write_text(json.dumps(doc))


def tree(root, leave_out=()):
    """{relative path: bytes} of every file under root (links as their target text)."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for f in files + [d for d in dirs if os.path.islink(os.path.join(dirpath, d))]:
            p = os.path.join(dirpath, f)
            rel = os.path.relpath(p, root)
            if rel in leave_out:
                continue
            out[rel] = ("link", os.readlink(p)) if os.path.islink(p) else (os.lstat(p).st_mode, Path(p).read_bytes())
    return out


def refusal_lines(log_text):
    return [l for l in log_text.splitlines() if "Package refused: " in l]


@unittest.skipUnless(SIGNED, "needs the build with package keys (scripts/test makes build-signed)")
class SignedCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        subprocess.run(["cmake", "--install", SIGNED, "--prefix", str(self.env.app_dir)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.app = self.env.app_dir


class SignedUpgraderCase(SignedCase):
    """The Upgrader's service, packages and runs."""

    def service(self, query="", routes=None):
        svc = self.env.start_service({"routes": {
            f"GET {CHECK}": {"body": {"representation": {
                "update": True, "download_bin_url": "https://{{host}}/packages/bin.zip" + query,
                "download_upgrader_url": "https://{{host}}/packages/upgrader.zip" + query,
                "fallback_url": "https://{{host}}/fallback"}, "resource_type": "launcher"}},
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
            **(routes or {})}})
        self.env.seal_conf({"WebServer": svc.host, "PelloraToken": "token", "DC": "com",
                            "PathForPellora": "pellora"})
        self.env.make_zip(svc.root / "bin.zip", {
            "bin/Pellora": new_launcher(), "version": "[version]\nPELLORA_VERSION=9.9.9\n"})
        self.env.make_zip(svc.root / "upgrader.zip", {"upgrader/Upgrader": self.app / "upgrader" / "Upgrader"},
                          {"upgrader/Upgrader": 0o755})
        return svc

    def sign_both(self, svc, version="9.9.9"):
        sign(svc.root / "bin.zip", "release", version)
        sign(svc.root / "upgrader.zip", "release", version)

    def run_upgrader(self):
        return self.env.run([self.app / "upgrader" / "Upgrader", "--cmd", "update"], timeout=120)

    def log(self):
        return self.env.read_log("upgrader.log")



class SignedUpdateTest(SignedUpgraderCase):
    """The Upgrader: bin.zip and upgrader.zip with their .sig files."""

    def test_signed_update_replaces_both_directories(self):
        svc = self.service()
        self.sign_both(svc)
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertIn("Upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())
        self.assertEqual(refusal_lines(self.log()), [])
        self.assertEqual(len(svc.requests("/packages/bin.zip.sig")), 1)
        self.assertEqual(len(svc.requests("/packages/upgrader.zip.sig")), 1)
        launcher = self.env.run([self.app / "bin" / "Pellora", "--version"], in_ca=False)
        self.assertEqual(launcher.stdout.strip(), "Version: 9.9.9")
        self.assertEqual(sorted(p for p in os.listdir(self.app) if p.endswith((".zip", ".sig"))), [])

    def test_a_signed_cdn_address_updates_with_the_signature_fetched_first(self):
        svc = self.service(query="?Expires=1700000000&Signature=abc#part")
        self.sign_both(svc)
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())
        paths = [(q["path"], q["query"]) for q in svc.requests() if q["path"].startswith("/packages/")]
        query = "Expires=1700000000&Signature=abc"
        self.assertEqual(paths, [("/packages/bin.zip.sig", query), ("/packages/upgrader.zip.sig", query),
                                 ("/packages/bin.zip", query), ("/packages/upgrader.zip", query)])

    def test_each_untrusted_package_is_refused_with_bin_unchanged(self):
        def unsigned(svc):
            pass

        def flipped_package(svc):
            self.sign_both(svc)
            flip_byte(svc.root / "bin.zip", 40)

        def flipped_signature(svc):
            self.sign_both(svc)
            flip_signature_byte(svc.root / "bin.zip.sig")

        def other_package(svc):
            self.sign_both(svc)
            shutil.copy(svc.root / "upgrader.zip.sig", svc.root / "bin.zip.sig")

        def older(svc):
            self.sign_both(svc, version="0.0.0.2")

        endless = {"GET /packages/bin.zip.sig": {"body": "x" * 4096, "endless": True}}
        # Only a package whose signature holds is downloaded at all.
        cases = [("unsigned", unsigned, "missing signature", {}, False),
                 ("flipped byte in the package", flipped_package, "bad signature", {}, True),
                 ("flipped byte in the signature", flipped_signature, "bad signature", {}, False),
                 ("signature of the other package", other_package, "other package", {}, False),
                 ("correctly signed older version", older, "older version", {}, False),
                 ("endless signature", unsigned, "missing signature", endless, False)]
        before = tree(self.app / "bin")
        for what, prepare, cause, routes, fetched in cases:
            with self.subTest(what):
                svc = self.service(routes=routes)
                prepare(svc)
                seen = len(self.log())
                r = self.run_upgrader()
                log = self.log()[seen:]
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr + log)
                lines = refusal_lines(log)
                self.assertEqual(len(lines), 1, log)
                self.assertIn(f"Package refused: {cause}: ", lines[0])
                self.assertIn("status=ERROR_UNKNOWN", log)
                self.assertIn("Error checking for updates: failed to upgrade: ", log)
                self.assertEqual(svc.requests("/packages/upgrader.zip"), [])
                self.assertEqual(len(svc.requests("/packages/bin.zip")), int(fetched))
                self.assertEqual(tree(self.app / "bin"), before)
                self.assertFalse((self.app / "bin.zip").exists())
                self.assertFalse((self.app / "bin.zip.sig").exists())
                old = self.env.run([self.app / "bin" / "Pellora", "--version"], in_ca=False)
                self.assertEqual(old.stdout.strip(), "Version: 0.0.0.3")


class StatementCase(SignedUpgraderCase):
    """Releases with a signed statement, offered to the installed Upgrader."""

    def key_id(self):
        return harness.key_id(Path(SIGNED) / "launcher" / "Pellora")

    def sign_release(self, svc, version="9.9.9"):
        subprocess.run([sys.executable, str(harness.source_dir() / "tools" / "signpackage" / "signrelease.py"),
                        "--key", str(key("release")), "--version", version, str(svc.root)],
                       check=True, stdin=subprocess.DEVNULL)

    def refused(self, svc, line):
        before = (tree(self.app / "bin"), tree(self.app / "upgrader"))
        seen = len(self.log())
        r = self.run_upgrader()
        log = self.log()[seen:]
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr + log)
        self.assertIn(line, log)
        self.assertEqual(svc.requests("/packages/upgrader.zip"), [])
        self.assertEqual((tree(self.app / "bin"), tree(self.app / "upgrader")), before)



class ReleaseStatementTest(StatementCase):
    """One signed statement names both packages of a release: they are taken
    only together, only until it expires, and never behind one taken before."""

    def test_a_release_is_taken_whole_and_recorded(self):
        svc = self.service()
        self.sign_release(svc)
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertRegex(self.log(), r"Release 9\.9\.9 verified, signed \d{4}-\d\d-\d\d [\d:]+ UTC, expires ")
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())
        # The statement beside bin.zip covers upgrader.zip too.
        self.assertEqual(svc.requests("/packages/upgrader.zip.sig"), [])
        record = (self.app / "release").read_text()
        for line in ("RELEASE_VERSION=9.9.9", "BIN_VERSION=9.9.9", "UPGRADER_VERSION=9.9.9"):
            self.assertIn(line, record.splitlines())

    def test_a_mixed_pair_of_two_signed_releases_is_refused(self):
        svc = self.service()
        older = self.env.new_dir("older")
        shutil.copy(svc.root / "bin.zip", older / "bin.zip")
        self.env.make_zip(older / "upgrader.zip",
                          {"upgrader/Upgrader": f"#!/bin/sh\n# PELLORA_KEY_ID={self.key_id()}\necho 'Version: 9.9.8'\n"},
                          {"upgrader/Upgrader": 0o755})
        statement(older, ["release"], "9.9.8", int(time.time()), int(time.time()) + 86400, self.key_id())
        self.sign_release(svc)
        shutil.copy(older / "upgrader.zip", svc.root / "upgrader.zip")
        shutil.copy(older / "upgrader.zip.sig", svc.root / "upgrader.zip.sig")
        before = (tree(self.app / "bin"), tree(self.app / "upgrader"))
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr + self.log())
        self.assertIn("Package refused: bad signature: ", self.log())
        self.assertEqual((tree(self.app / "bin"), tree(self.app / "upgrader")), before)

    def test_expired_replayed_and_unsigned_statements_are_refused(self):
        now = int(time.time())
        svc = self.service()
        statement(svc.root, ["release"], "9.9.9", now - 100, now + 86400, self.key_id())
        self.assertEqual(self.run_upgrader().returncode, 0, self.log())
        cases = [("expired", "9.9.9", now - 50, now - 1, self.key_id(), "expired release"),
                 ("the same release signed before the one taken", "9.9.9", now - 200, now + 86400, self.key_id(),
                  "older release"),
                 ("another deployment's", "9.9.9", now, now + 86400, "ab" * 32, "other deployment"),
                 ("a release signed per package after a statement", None, 0, 0, "", "older release")]
        for what, version, signed_at, expires_at, key_id, cause in cases:
            with self.subTest(what):
                svc = self.service()
                if version:
                    statement(svc.root, ["release"], version, signed_at, expires_at, key_id)
                else:
                    self.sign_both(svc)
                self.refused(svc, f"Release refused: {cause}: ")


@unittest.skipUnless(ROTATION, "needs the rotation builds (scripts/test makes build-rotation)")
class KeyRotationTest(StatementCase):
    """A release key replaced by its successor: a bridge release signed by
    the old key carries both, releases signed by the new one alone follow,
    and once the old key is dropped its signatures are refused."""

    def serve(self, upgrader_build, version, signers, seconds):
        svc = self.service()
        self.env.make_zip(svc.root / "upgrader.zip", {"upgrader/Upgrader": Path(upgrader_build) / "Upgrader" / "Upgrader"},
                          {"upgrader/Upgrader": 0o755})
        self.env.make_zip(svc.root / "bin.zip", {"bin/Pellora": new_launcher(),
                                                  "version": f"[version]\nPELLORA_VERSION={version}\n"})
        statement(svc.root, signers, version, seconds, seconds + 86400, self.key_id())
        return svc

    def test_a_bridge_release_then_the_new_key_alone(self):
        now = int(time.time())
        steps = [  # what the installed Upgrader is offered, and whether it takes it
            ("bridge release signed by the old key, carrying both", Path(ROTATION) / "ab", "9.9.9",
             ["release", "release-next"], True),
            ("release signed by the new key only", Path(ROTATION) / "b", "9.9.10", ["release-next"], True),
            ("the old key's signature once the build dropped it", Path(ROTATION) / "b", "9.9.11", ["release"], False)]
        for i, (what, upgrader_build, version, signers, taken) in enumerate(steps):
            with self.subTest(what):
                svc = self.serve(upgrader_build, version, signers, now + i)
                if not taken:
                    self.refused(svc, "Package refused: bad signature: ")
                    continue
                r = self.run_upgrader()
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
                self.assertIn(f"Release {version} verified", self.log())
                self.assertEqual((self.app / "upgrader" / "Upgrader").read_bytes(),
                                 (upgrader_build / "Upgrader" / "Upgrader").read_bytes())


class SignedReleaseTest(SignedUpgraderCase):
    """scripts/package --signing-key: the release's own packages and
    signature files, served as they come out, update the build's programs."""

    def package(self, key_name, build=SIGNED):
        out = self.env.new_dir("packages")
        r = subprocess.run([str(harness.source_dir() / "scripts" / "package"), "--build", build, "--out", str(out),
                            "--no-build", "--development-key", "--example-deployment",
                            "--signing-key", str(key(key_name))],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        return r, out

    def test_packaged_release_signs_both_packages_for_its_clients(self):
        r, out = self.package("release")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        svc = self.service()
        for name in ("bin.zip", "upgrader.zip", "bin.zip.sig", "upgrader.zip.sig"):
            shutil.copy(out / name, svc.root / name)
        manifest = json.loads(base64.b64decode(json.loads((out / "bin.zip.sig").read_text())["manifest"]))
        self.assertEqual((manifest["file"], manifest["size"]), ("bin.zip", (out / "bin.zip").stat().st_size))
        self.assertEqual(manifest["version"], "0.0.0.3")
        # The bundle can be checked before the first install: every file is
        # listed, and the list is signed.
        sums = (out / "SHA256SUMS").read_text().split()[1::2]
        self.assertEqual(set(sums), {f.name for f in out.iterdir()} - {"SHA256SUMS", "SHA256SUMS.sig"})
        self.assertIn("bin.zip.sig", sums)
        verified = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                   str(Path(SIGNED) / "test-keys" / "release.pub.pem"), "-rawin",
                                   "-in", str(out / "SHA256SUMS"), "-sigfile", str(out / "SHA256SUMS.sig")],
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        # The release statement, in force for the default eight weeks.
        self.assertEqual(set(manifest["packages"]), {"bin.zip", "upgrader.zip"})
        self.assertEqual(manifest["expires_at"] - manifest["signed_at"], 56 * 86400)
        r = self.run_upgrader()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + self.log())
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", self.log())

    def test_signing_is_refused_where_the_programs_would_not_hold_to_it(self):
        cases = [("a key that is not the build's release key", "agent", SIGNED,
                  "not the private half of the build's PELLORA_RELEASE_PUBKEY"),
                 # Its customers would take any unsigned update: a signature there protects no one.
                 ("a build without a release key", "release", harness.build_dir(),
                  "built without a release key (PELLORA_RELEASE_PUBKEY)")]
        for what, key_name, build, said in cases:
            with self.subTest(what):
                r, out = self.package(key_name, build)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(said, " ".join(r.stderr.split()))
                self.assertEqual(list(out.iterdir()), [])


class SignedAgentInstallTest(SignedCase):
    """Installer mode of the launcher: the agent package and its .sig."""

    def setUp(self):
        super().setUp()
        self.svc = self.env.start_service({"routes": {}})
        self.target = self.env.new_dir("target")

    def offer(self, version, scenario="ok", query="", routes=None, with_version_file=True):
        """The agent package agent-<version>.tar.gz, offered by the check."""
        name = f"agent-{version}.tar.gz"
        self.env.make_agent_package(self.svc.root / name, version=version if with_version_file else None,
                                    scenario=scenario)
        self.svc.set_scenario({"routes": {
            f"GET {AGENT_CHECK}": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": self.svc.url(f"/packages/{name}{query}")}}}},
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
            **(routes or {})}})
        return self.svc.root / name

    def install(self):
        (self.app / "args").write_text(json.dumps({"WebServer": self.svc.host, "PelloraToken": "tok",
                                                   "pathForPellora": "pellora", "DC": "eu"}))
        # Installer mode logs to the fixed /tmp/installer.log, which other
        # runs on the machine use too: the launcher gets an empty /tmp of its
        # own, with this test's folder put back in it (mounted from the
        # working directory, which the new /tmp covers), and the log is
        # kept in the test's folder.
        private_tmp = ["/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                       'cd "$0" && /usr/bin/mount -t tmpfs tmpfs /tmp && /usr/bin/mkdir -p "$0" && '
                       '/usr/bin/mount --no-canonicalize --bind . "$0" && cd "$0" && exec "$@" 2>&1; ', self.env.root]
        keep_log = ["/bin/sh", "-c", '"$@"; rc=$?; /usr/bin/cp /tmp/installer.log "$0" 2>/dev/null; exit $rc',
                    self.env.root / "installer.log"]
        log_copy = self.env.root / "installer.log"
        log_copy.unlink(missing_ok=True)
        r = self.env.run(private_tmp + keep_log + [self.app / "bin" / "Pellora", "--install", self.target],
                         path=wget_only_path(self.env.root), timeout=120)
        log = log_copy.read_text() if log_copy.exists() else ""
        return r, log

    def agent_folder(self):
        # update.tar.gz is the download's own file, rewritten by every download.
        return tree(self.target / ".drevik", leave_out=("update.tar.gz",))

    def test_signed_install_works_and_untrusted_packages_are_refused(self):
        first = self.offer("7.1")
        sign(first, "agent", "7.1")
        r, log = self.install()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + log)
        self.assertEqual(refusal_lines(log), [])
        self.assertIn(f"Extraction complete to: {self.target}/.drevik", r.stdout)
        self.assertEqual((self.target / ".drevik" / "version").read_text(), "AGENT_VERSION=7.1\n")
        self.assertEqual(len(self.svc.requests(f"/packages/{first.name}.sig")), 1)
        before = self.agent_folder()
        self.assertIn("Drevik/bin/Drevik", before)

        def unsigned(pkg):
            pass

        def flipped_package(pkg):
            sign(pkg, "agent", "7.2")
            flip_byte(pkg, pkg.stat().st_size // 2)

        def flipped_signature(pkg):
            flip_signature_byte(sign(pkg, "agent", "7.2"))

        def other_package(pkg):
            other = self.env.make_agent_package(self.svc.root / "agent-other.tar.gz", version="7.2")
            sign(other, "agent", "7.2", out=pkg.with_name(pkg.name + ".sig"))

        def signed_by_release_key(pkg):
            sign(pkg, "release", "7.2")

        def older(pkg):
            sign(pkg, "agent", "7.0")

        cases = [("unsigned", "7.2", unsigned, "missing signature"),
                 ("flipped byte in the package", "7.2", flipped_package, "bad signature"),
                 ("flipped byte in the signature", "7.2", flipped_signature, "bad signature"),
                 ("signature of another package", "7.2", other_package, "other package"),
                 ("signed with the release key", "7.2", signed_by_release_key, "bad signature"),
                 ("correctly signed older version", "7.0", older, "older version")]
        for what, version, prepare, cause in cases:
            with self.subTest(what):
                pkg = self.offer(version, scenario="new")
                (pkg.with_name(pkg.name + ".sig")).unlink(missing_ok=True)
                prepare(pkg)
                r, log = self.install()
                lines = refusal_lines(log)
                self.assertEqual(len(lines), 1, log + r.stdout)
                self.assertIn(f"Package refused: {cause}: ", lines[0])
                self.assertIn(f"Error downloading file: {cause}: ", r.stdout)
                self.assertNotIn("Extraction complete", r.stdout)
                self.assertEqual(self.agent_folder(), before)


    def test_a_package_unpacked_while_it_downloads_is_refused_before_any_of_it_is_used(self):
        sign(self.offer("7.1"), "agent", "7.1")
        r, log = self.install()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + log)
        before = self.agent_folder()
        # Signed, then changed in the gzip header's time stamp: of the same
        # size and unpacking as well, only its digest tells, after the whole download.
        name = "agent-7.2.tar.gz"
        pkg = self.env.make_agent_package(self.svc.root / name, version="7.2",
                                          extra={"Drevik/bin/new.so": "new", "Drevik/zz.bin": os.urandom(3 << 20)})
        sign(pkg, "agent", "7.2")
        flip_byte(pkg, 4)
        self.svc.set_scenario({"routes": {
            f"GET {AGENT_CHECK}": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": self.svc.url(f"/packages/{name}")}}}},
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
            f"GET /packages/{name}": {"file": name, "stall_after_bytes": pkg.stat().st_size // 2, "stall_ms": 6000}}})
        done = {}
        worker = threading.Thread(target=lambda: done.setdefault("run", self.install()))
        worker.start()
        agent = self.target / ".drevik"
        # Held half-way, the package's first files are unpacked, but aside.
        harness.wait_for(lambda: any("new.so" in files for _, _, files in os.walk(agent)), timeout=30,
                         what="the first half unpacked")
        self.assertEqual({rel: v for rel, v in self.agent_folder().items()
                          if not rel.startswith(".pellora-unpack") and "update.tar.gz" not in rel}, before)
        worker.join(90)
        r, log = done["run"]
        self.assertEqual(len(refusal_lines(log)), 1, log + r.stdout)
        self.assertIn("Error downloading file: ", r.stdout)
        self.assertNotIn("Extraction complete", r.stdout)
        self.assertEqual(self.agent_folder(), before)
        self.assertEqual([n for n in os.listdir(agent) if n.startswith(".pellora-unpack")], [])

    # Where the signature is fetched from, how much of it, and what the
    # installed version is afterwards.

    def test_a_signed_cdn_address_installs_and_the_signature_comes_first(self):
        pkg = self.offer("7.1", query="?Expires=1700000000&Signature=abc%2Fdef")
        sign(pkg, "agent", "7.1")
        r, log = self.install()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + log)
        self.assertIn(f"Extraction complete to: {self.target}/.drevik", r.stdout)
        sigs = self.svc.requests(f"/packages/{pkg.name}.sig")
        self.assertEqual([q["query"] for q in sigs], ["Expires=1700000000&Signature=abc%2Fdef"])
        paths = [q["path"] for q in self.svc.requests() if q["path"].startswith("/packages/")]
        self.assertEqual(paths, [f"/packages/{pkg.name}.sig", f"/packages/{pkg.name}"])

    def test_a_refused_or_endless_signature_costs_no_package_download(self):
        cases = [("unsigned", {}, "missing signature"),
                 # At most 64 KiB of it are taken, then the tool is stopped.
                 ("endless signature", {"GET /packages/agent-7.2.tar.gz.sig": {"body": "x" * 4096, "endless": True}},
                  "missing signature")]
        for what, routes, cause in cases:
            with self.subTest(what):
                pkg = self.offer("7.2", routes=routes)
                r, log = self.install()
                self.assertEqual(len(refusal_lines(log)), 1, log + r.stdout)
                self.assertIn(f"Package refused: {cause}: ", refusal_lines(log)[0])
                self.assertEqual(self.svc.requests(f"/packages/{pkg.name}"), [])
                self.assertEqual([f.name for f in (self.target / ".drevik").iterdir()], [])

    def test_the_signed_version_is_recorded_without_a_version_file(self):
        sign(self.offer("7.2", with_version_file=False), "agent", "7.2")
        r, log = self.install()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + log)
        self.assertEqual((self.target / ".drevik" / "version").read_text(), "AGENT_VERSION=7.2\n")
        sign(self.offer("1.0", scenario="new"), "agent", "1.0")
        r, log = self.install()
        self.assertIn("Package refused: older version: ", "\n".join(refusal_lines(log)), log + r.stdout)
        self.assertNotIn("Extraction complete", r.stdout)


class KeySettingTest(harness.TestCase):
    """Configure takes only a file with one Ed25519 public key in PEM, and
    says which setting is wrong otherwise."""

    def configure(self, setting, value):
        build = self.env.new_dir("build")
        return subprocess.run(["cmake", "-S", str(harness.source_dir()), "-B", str(build), "-G", "Ninja",
                               "-DPELLORA_BUILD_TESTS=OFF", f"-D{setting}={value}"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True), build

    def test_bad_key_files_fail_configure_naming_the_setting(self):
        d = self.env.new_dir("keys")

        def openssl(*argv):
            subprocess.run(["openssl", *map(str, argv)], check=True, capture_output=True)

        openssl("genpkey", "-algorithm", "ed25519", "-out", d / "private.pem")
        openssl("pkey", "-in", d / "private.pem", "-pubout", "-out", d / "public.pem")
        openssl("genpkey", "-algorithm", "ed448", "-out", d / "ed448.pem")
        openssl("pkey", "-in", d / "ed448.pem", "-pubout", "-out", d / "ed448.pub.pem")
        (d / "two.pem").write_bytes((d / "public.pem").read_bytes() * 2)
        (d / "garbage.pem").write_text("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n")
        cases = [("missing file", d / "absent.pem", "file not found"),
                 ("a private key", d / "private.pem", "holds a private key, which must never be built in"),
                 ("an Ed448 key", d / "ed448.pub.pem", "holds no Ed25519 public key"),
                 ("two keys", d / "two.pem", "only the one PEM"),
                 ("no key inside", d / "garbage.pem", "holds no Ed25519 public key")]
        for setting in ("PELLORA_RELEASE_PUBKEY", "PELLORA_AGENT_PUBKEY"):
            for what, path, says in cases:
                with self.subTest(setting=setting, case=what):
                    r, _ = self.configure(setting, path)
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertIn(setting, r.stderr)
                    self.assertIn(says, " ".join(r.stderr.split()))
            with self.subTest(setting=setting, case="good key"):
                r, build = self.configure(setting, d / "public.pem")
                self.assertEqual(r.returncode, 0, r.stderr)
                generated = (build / "generated" / "package_keys.cpp").read_text()
                self.assertIn((d / "public.pem").read_text(), generated)
            with self.subTest(setting=setting, case="a list of two keys, one of them bad"):
                r, _ = self.configure(setting, f"{d / 'public.pem'};{d / 'private.pem'}")
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(f"{setting} ({d / 'private.pem'}) holds a private key", " ".join(r.stderr.split()))

    def test_the_configuration_key_file_is_read_only_when_others_cannot_read_it(self):
        d = self.env.new_dir("conf")
        key = "0123456789abcdef" * 4
        (d / "key.hex").write_text(key + "\n")
        for mode, ok in [(0o644, False), (0o640, False), (0o600, True), (0o400, True)]:
            with self.subTest(mode=oct(mode)):
                os.chmod(d / "key.hex", mode)
                r, build = self.configure("PELLORA_CONF_KEY_FILE", d / "key.hex")
                if not ok:
                    self.assertNotEqual(r.returncode, 0, r.stdout)
                    self.assertIn(f"chmod 600 {d / 'key.hex'}", " ".join(r.stderr.split()))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn(key, r.stdout + r.stderr)
                # Only the generated source (its owner's alone) holds the key, as bytes.
                for f in build.rglob("*"):
                    if f.is_file() and f.name != "deployment_data.cpp":
                        self.assertNotIn(key.encode(), f.read_bytes(), f)


if __name__ == "__main__":
    harness.main()
