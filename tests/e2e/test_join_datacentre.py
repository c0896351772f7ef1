#!/usr/bin/env python3
"""A join that names a data-centre code goes to that data centre's host, as
compiled in from the deployment file. Runs the programs of the build made with
tests/e2e/deployment-loopback.json (scripts/test makes it and passes its
folder in PELLORA_DC_BUILD_DIR), inside a private network where the
data-centre hosts' fixed ports are free."""
import os
import subprocess
import unittest

import harness

COM = 28443    # hosts.com, also the default host
EU = 28444     # hosts.eu
KEY = "dc-key-1"
TOKEN = "dc-session-token"


def answers():
    return {"routes": {
        "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {"update_needed": "false"}}}},
        "/api/v2/session_config": {"body": {"representation": {"session_details": {"session_token": TOKEN}}}},
    }}


@unittest.skipUnless(os.environ.get("PELLORA_DC_BUILD_DIR"), "needs the loopback data-centre build (scripts/test)")
class JoinByDataCentre(harness.TestCase):
    def test_codes_choose_their_hosts_and_the_record_keeps_its_own(self):
        env = self.env
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        subprocess.run(["cmake", "--install", os.environ["PELLORA_DC_BUILD_DIR"], "--prefix", str(env.app_dir)],
                       check=True, stdout=subprocess.DEVNULL)
        com = env.start_service(answers(), port=COM)
        eu = env.start_service(answers(), port=EU)
        page = env.start_service({"routes": {}, "page_script": [
            {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": "a@b.test", "dc": "eu"}},
            {"wait_ms": 3000},
            {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": "a@b.test", "dc": "EU"}},
        ]})
        env.make_agent_package(page.root / "unused.tar.gz")
        env.seal_conf({"WebServer": page.host, "PathForPellora": "pellora", "DC": "in"})

        proc = env.spawn_launcher()
        log = env.wait_for_log("Console Log from WebView [info]:: script:\"done\"", timeout=90)
        harness.wait_for(lambda: len(com.requests("/api/v2/session_config")) == 1, 60, what="the default host's call")

        self.assertEqual([r["query"] for r in eu.requests("/api/v2/session_config")],
                         [f"session_key={KEY}&src=pellora"])
        self.assertEqual(len(eu.requests("/api/v2/agent/check_update")), 1)
        self.assertEqual(len(com.requests("/api/v2/agent/check_update")), 1, '"EU" is no code: the default host')
        self.assertEqual(page.requests("/api/v2/session_config"), [])
        self.assertEqual(env.read_log().count("Storing Session Key"), 2)
        self.assertNotIn("DC value is empty", env.read_log())
        stored = env.open_conf()
        self.assertEqual((stored["WebServer"], stored["DC"]), (page.host, "in"))
        self.assertEqual(stored["activeSessionKey"], KEY)
        proc.stop()


if __name__ == "__main__":
    harness.reexec_in_private_network()
    harness.main()
