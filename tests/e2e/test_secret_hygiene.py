#!/usr/bin/env python3
"""One customer journey with distinctive secrets - the customer's token, a
session digest, a session key and the session token the service hands out -
followed by a scan of everything the programs leave for people to read:
every log file (the launcher's, the installer's, the Upgrader's, the crash
dump), the console output of each program and every other file under HOME.
The secrets must appear only where the service receives them (its request
log) and where the design puts them (the sealed configuration file and the
agent's settings file)."""
import json
import os
from pathlib import Path

import harness
import xdisplay

TOKEN = "PTOKEN-c0ffee-4417"          # the customer's token, from the installer
DIGEST = "SDIGEST-be11e5-0921"        # the page's session digest
KEY = "SKEY-d15ea5e-7733"             # the session key the customer types
SESSION_TOKEN = "STOKEN-facade-5150"  # the service's answer to the session key
SECRETS = {"token": TOKEN, "digest": DIGEST, "session key": KEY, "session token": SESSION_TOKEN}
EMAIL = "Ann Example <ann@example.test>"

# What the page writes to its console, by the kind of line it gives.
CONSOLE_LINES = {"LOG": "hygiene: the page logs", "WARN": "hygiene: the page warns",
                 "ERROR": "hygiene: the page throws", "REJECTION": "hygiene: the page rejects"}

# Where the service may receive each secret (method and path of the request).
RECEIVED_AT = {
    TOKEN: {"GET /pellora", "GET /api/v2/service_domain"},
    KEY: {"POST /api/v2/session_config"},
    DIGEST: set(),
    SESSION_TOKEN: set(),
}


def scenario():
    return {
        "routes": {
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
            "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": "https://{{host}}/packages/agent.tar.gz"}}}},
            "POST /api/v2/session_config": {"body": {"representation": {"session_details": {
                "session_token": SESSION_TOKEN}}}},
            "GET /api/v1/customer_plugin/check_update": {"body": {"representation": {"update": False}}},
        },
        "page_script": [
            # The page's console and its uncaught errors reach the terminal.
            {"console": "log", "text": CONSOLE_LINES["LOG"]},
            {"console": "warn", "text": CONSOLE_LINES["WARN"]},
            {"throw": CONSOLE_LINES["ERROR"]},
            {"reject": CONSOLE_LINES["REJECTION"]},
            {"call": "sendRRSessionDigestToNative", "value": DIGEST},
            {"fill": {"name": "Ann Example", "company": "Example Ltd", "email": EMAIL, "sessionKey": KEY}},
            {"click": "join"},
        ],
    }


class SecretHygieneTest(harness.TestCase):
    def journey(self):
        env = self.env
        env.install()
        svc = env.start_service(scenario())
        # The agent crashes once with the token in its output, then prints its
        # settings file: both outputs go to the log.
        env.make_agent_package(svc.root / "agent.tar.gz", version="2.0",
                               scenario=[f"print panic: session {SESSION_TOKEN}", "echo-settings"])

        (env.app_dir / "args").write_text(json.dumps(
            {"WebServer": svc.host, "PelloraToken": TOKEN, "pathForPellora": "pellora", "DC": "eu"}))
        installer = env.run([env.app_dir / "bin" / "Pellora", "--install", env.home], timeout=180)
        self.assertEqual(installer.returncode, 0, installer.stdout + installer.stderr)

        proc = env.spawn_launcher()
        harness.wait_for(lambda: len(env.agent_records()) >= 2, 120, what="both runs of the agent")
        env.wait_for_log("Program closed", timeout=60)
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        env.wait_for_log("Update check completed successfully", name="upgrader.log", timeout=120)
        return svc, {"installer console": installer.stdout + installer.stderr, "launcher console": proc.output()}

    def test_secrets_appear_only_where_the_service_receives_them(self):
        env = self.env
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        svc, consoles = self.journey()

        # The journey really carried every secret where it belongs.
        self.assertEqual(env.open_conf()["sessionDigest"], DIGEST)
        settings = env.agent_dir / "Drevik" / "bin" / "Settings.json"
        self.assertIn(SESSION_TOKEN, settings.read_text())
        log = env.read_log()
        self.assertIn("Crash Dump Logs start", log)
        self.assertIn("panic: session [REDACTED]", log)
        self.assertIn('"SessionToken":"[REDACTED]"', log)

        # Everything a person can read.
        texts = dict(consoles)
        installer_log = Path("/tmp/installer.log")
        if installer_log.exists():
            texts["/tmp/installer.log"] = installer_log.read_text(errors="replace")
        by_design = {settings, env.conf_path, env.agent_dir / "Drevik" / "bin" / "agent-scenario"}
        # The web engine's own storage may keep what the service sent (the
        # test page carries its script, secrets included), but never the
        # customer's token, which only the page's address carries.
        engine = [env.home / ".cache", env.home / ".local" / "share"]
        for path in sorted(p for p in env.home.rglob("*") if p.is_file() and not p.is_symlink()):
            text = path.read_bytes().decode("utf-8", "replace")
            if any(d in path.parents for d in engine):
                self.assertNotIn(TOKEN, text, f"the token appears in {path.relative_to(env.home)}")
            elif path not in by_design:
                texts[str(path.relative_to(env.home))] = text
        self.assertIn(".DrevikPellora/Logs/support.log", texts)
        self.assertIn(".DrevikPellora/Logs/upgrader.log", texts)
        for where, text in texts.items():
            for what, secret in SECRETS.items():
                self.assertNotIn(secret, text, f"the {what} appears in {where}")

        # The page's console is on the launcher's terminal, with the page's
        # address, whose token is hidden.
        console = consoles["launcher console"]
        for kind, text in CONSOLE_LINES.items():
            lines = [l for l in console.splitlines() if text in l]
            self.assertTrue(lines, f"no console line with {text!r}:\n{console}")
            level = "JS ERROR" if kind in ("ERROR", "REJECTION") else kind
            self.assertIn(f": CONSOLE {level} ", lines[0])
        self.assertIn("pellora_token=[REDACTED]", console)

        # The service's request log: each secret only in the requests that carry it.
        requests = [json.loads(l) for l in svc.log_path.read_text().splitlines() if l.strip()]
        seen = {secret: set() for secret in RECEIVED_AT}
        for r in requests:
            where = f"{r['method']} {r['path']}"
            raw = json.dumps(r)
            for secret in RECEIVED_AT:
                if secret in raw:
                    seen[secret].add(where)
        for secret, allowed in RECEIVED_AT.items():
            self.assertLessEqual(seen[secret], allowed, f"{secret} sent where the service should not get it")
        self.assertEqual(seen[TOKEN], RECEIVED_AT[TOKEN])
        self.assertEqual(seen[KEY], RECEIVED_AT[KEY])


if __name__ == "__main__":
    harness.main()
