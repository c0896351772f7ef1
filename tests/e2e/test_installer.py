#!/usr/bin/env python3
"""Installer mode end to end: `Pellora --install PATH` with the real installed
launcher, real wget and the local support service."""
import contextlib
import json
import os
import shutil

import harness
from test_release import NORMAL_USER, as_normal_user, per_user_installer_log, shared_installer_log

INSTALLER_LOG = "/tmp/installer.log"


def wget_only_path(root):
    d = root / "wget-only"
    d.mkdir(exist_ok=True)
    for tool in ("wget", "sh", "ps", "grep", "mkdir"):
        src = shutil.which(tool)
        if src and not (d / tool).exists():
            os.symlink(src, d / tool)
    return str(d)


class Installer(harness.TestCase):
    def launcher(self):
        return self.env.app_dir / "bin" / "Pellora"

    def write_args(self, text):
        p = self.env.app_dir / "args"
        p.write_text(text if isinstance(text, str) else json.dumps(text), encoding="utf-8")
        return p

    def test_install_saves_the_four_fields_installs_agent_and_consumes_args(self):
        env = self.env
        env.install()
        agent_host = env.start_service({"routes": {}})
        pkg = env.make_agent_package(agent_host.root / "agent.tar.gz", version="7.1")
        agent_host.set_scenario({"routes": {
            "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": agent_host.url("/packages/agent.tar.gz")}}}}}})
        # The lookup on the configured host names the agent host as the custom domain.
        configured = env.start_service({"routes": {
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": agent_host.host}}}}})
        install_path = env.new_dir("target")
        args = self.write_args({"WebServer": configured.host, "PelloraToken": "tok en&1",
                                "pathForPellora": "pellora", "DC": "eu"})

        r = env.run([self.launcher(), "--install", install_path], path=wget_only_path(env.root), timeout=120)

        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Installation completed successfully", r.stdout)
        self.assertNotIn("tok en&1", r.stdout + r.stderr)
        self.assertIn("PelloraToken:[REDACTED]", r.stdout)
        self.assertFalse(args.exists(), "a successful install consumes the arguments file")
        record = env.open_conf()
        self.assertEqual({k: v for k, v in record.items() if v}, {
            "WebServer": configured.host, "PelloraToken": "tok en&1", "pathForPellora": "pellora",
            "DC": "eu", "language": "en"})
        self.assertTrue((install_path / ".drevik" / "Drevik" / "bin" / "Drevik").exists())
        self.assertEqual(os.stat(env.conf_path).st_mode & 0o777, 0o600)
        lookups = configured.requests("/api/v2/service_domain")
        self.assertEqual(len(lookups), 1)
        self.assertEqual(lookups[0]["query"], "src=rs&pellora_token=tok+en%261")
        checks = agent_host.requests("/api/v2/agent/check_update")
        self.assertEqual(len(checks), 1, "the check goes to the custom domain")
        self.assertEqual(checks[0]["query"], "agent_version=0&agent=linux%2064")
        self.assertEqual(configured.requests("/api/v2/agent/check_update"), [])

    def test_unusable_arguments_fail_and_keep_the_file(self):
        env = self.env
        env.install()
        args = env.app_dir / "args"
        # name: (the file's text, or None when missing, or "dir"; the console line before "Installation Failed")
        cases = {
            "missing": (None, f"Error opening ARGS file: open {args}: No such file or directory\n"),
            "directory": ("dir", f"Error reading ARGS file: read {args}: Is a directory\n"),
            "array": ("[1,2]", ""),
            "invalid": ("{not json", ""),
        }
        for name, (text, console) in cases.items():
            with self.subTest(name):
                if args.is_dir():
                    args.rmdir()
                if text is None:
                    args.unlink(missing_ok=True)
                elif text == "dir":
                    args.unlink(missing_ok=True)
                    args.mkdir()
                else:
                    self.write_args(text)
                r = env.run([self.launcher(), "--install", env.home], timeout=60)
                self.assertEqual(r.returncode, 255, r.stdout)
                self.assertTrue(r.stdout.endswith(console + "Installation Failed\n"), r.stdout)
                if text == "dir":
                    self.assertTrue(args.is_dir())
                elif text is not None:
                    self.assertEqual(args.read_text(), text)
                self.assertFalse(env.conf_path.exists())

    def test_record_that_cannot_be_saved_is_a_failed_installation(self):
        env = self.env
        env.install()
        env.conf_path.mkdir()  # nothing can be renamed over a directory
        args = self.write_args({"WebServer": "127.0.0.1:9", "pathForPellora": "pellora"})
        r = env.run([self.launcher(), "--install", env.home], timeout=60)
        self.assertEqual(r.returncode, 255, r.stdout)
        self.assertIn("Installation Failed: ", r.stdout)
        self.assertTrue(args.exists())

    @contextlib.contextmanager
    def own_installer_log(self):
        """The fixed installer log path, cleared for the test and put back after."""
        saved = None
        if os.path.lexists(INSTALLER_LOG):
            saved = self.env.root / "installer.log.saved"
            shutil.move(INSTALLER_LOG, saved)
        try:
            yield INSTALLER_LOG
        finally:
            if os.path.lexists(INSTALLER_LOG):
                os.unlink(INSTALLER_LOG)
            if saved:
                shutil.move(saved, INSTALLER_LOG)

    def test_installer_log_link_is_not_followed(self):
        env = self.env
        env.install()
        target = env.root / "victim"
        target.write_text("precious\n")
        with self.own_installer_log() as log:
            os.symlink(target, log)
            self.write_args("[]")
            r = env.run([self.launcher(), "--install", env.home], timeout=60)
            self.assertEqual(r.returncode, 255)
            self.assertEqual(target.read_text(), "precious\n")
            self.assertTrue(os.path.islink(log))

    def test_installer_log_is_private(self):
        env = self.env
        env.install()
        with self.own_installer_log() as log:
            self.write_args("[]")
            env.run([self.launcher(), "--install", env.home], timeout=60)
            self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
            self.assertIn("Error parsing ARGS: ", open(log).read())

    def test_installer_log_that_is_not_the_users_own_is_left_alone(self):
        env = self.env
        env.install()
        user = as_normal_user(env)
        if not user:
            self.skipTest("needs root to stand for the user who installed first")
        victim = env.root / "victim"
        victim.write_text("precious\n")
        own = per_user_installer_log(env.home)
        for what, kw in (("another user's file", {"owner": (0, 0)}), ("a link", {"link_to": victim}),
                         ("a file of one's own", {"owner": NORMAL_USER})):
            with self.subTest(what), shared_installer_log(**kw) as shared:
                own.unlink(missing_ok=True)
                self.write_args("[]")
                r = env.run([*user, self.launcher(), "--install", env.home], timeout=60)
                self.assertEqual(r.returncode, 255, r.stdout + r.stderr)
                self.assertNotIn("lost a log entry", r.stderr)
                used = shared if what == "a file of one's own" else own
                self.assertIn(f"Installer log: {used}\n", r.stdout)
                self.assertIn("Error parsing ARGS: ", used.read_text())
                self.assertEqual(os.stat(used).st_mode & 0o777, 0o600)
                if used == own:
                    self.assertFalse(shared.is_file() and "Error parsing" in shared.read_text(errors="replace"))
        self.assertEqual(victim.read_text(), "precious\n")

    def test_reinstall_keeps_what_the_customer_entered(self):
        env = self.env
        env.install()
        args = {"WebServer": "127.0.0.1:9", "PelloraToken": "tok-new", "pathForPellora": "pellora", "DC": "uk"}
        from_args = {"WebServer": "127.0.0.1:9", "PelloraToken": "tok-new", "pathForPellora": "pellora",
                     "DC": "uk", "language": "en"}
        entered = {"name": "Ann Example", "company": "Example & Co", "email": "ann@example.com",
                   "activeSessionKey": "key-7781", "sessionDigest": "digest-42", "title": "Support"}
        earlier = {**entered, "WebServer": "old.example", "PelloraToken": "tok-old", "pathForPellora": "x",
                   "DC": "eu", "language": "de"}
        # name: (the configuration file before, or None when missing; the record after)
        cases = {
            "an earlier record": (earlier, {**entered, **from_args, "language": "de"}),
            "no record yet": (None, from_args),
            "a record that cannot be opened": (b"not a sealed file", from_args),
        }
        for name, (before, after) in cases.items():
            with self.subTest(name):
                env.conf_path.unlink(missing_ok=True)
                if isinstance(before, bytes):
                    env.conf_path.write_bytes(before)
                elif before is not None:
                    env.seal_conf(before)
                self.write_args(args)
                r = env.run([self.launcher(), "--install", env.home], timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual({k: v for k, v in env.open_conf().items() if v}, after)
                self.assertNotIn("key-7781", r.stdout + r.stderr)
                self.assertNotIn("digest-42", r.stdout + r.stderr)


if __name__ == "__main__":
    harness.main()
