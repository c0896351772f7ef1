#!/usr/bin/env python3
"""A join from the join page through the installed launcher: the agent is
installed from the service's package, the session configuration is asked
for with the key, the settings file is written (0600) and the agent starts
with the session command line; failed session configurations start nothing;
the session key and token reach no log line and no console line."""
import json
import os
import stat
import urllib.parse

import harness

KEY = "K-7d3e91-session"
TOKEN = "tok-5f0a2c-secret"
EMAIL = "Ann Example <ann@example.test>"
ERROR_LINE = "SessionConfig: Error in sess conf api call: "


def check_update(update_needed):
    agent = {"update_needed": update_needed, "download_url": "https://{{host}}/packages/agent.tar.gz"}
    return {"body": {"representation": {"AGENT": agent}}}


def join_steps(*details):
    """One join after the other: a join that comes while one runs is dropped,
    so each waits for the answer the launcher gives after the join before it."""
    steps = []
    for d in details:
        steps += [{"call": "sendJoinDetailsToNative", "json": d}, {"await_answer": "getSystemOs"}]
    return steps


class SessionJoinTest(harness.TestCase):
    def start_launcher(self, scenario, record=None, agent_scenario="ok"):
        env = self.env
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        env.install()
        svc = env.start_service(scenario)
        env.make_agent_package(svc.root / "agent.tar.gz", scenario=agent_scenario, version="2.0")
        conf = {"WebServer": svc.host, "PathForPellora": "pellora", "DC": "eu"}
        conf.update(record or {})
        env.seal_conf(conf)
        return svc, env.spawn_launcher()

    def session_config_requests(self, svc):
        return svc.requests("/api/v2/session_config")

    def test_join_from_the_page_installs_configures_and_starts_the_agent(self):
        env = self.env
        scenario = {
            "routes": {
                "GET /api/v2/agent/check_update": check_update("true"),
                "/api/v2/session_config": {
                    "body": {"representation": {"session_details": {"session_token": TOKEN}}}},
            },
            "page_script": [
                {"fill": {"name": "Ann", "email": EMAIL, "sessionKey": KEY}},
                {"click": "join"},
            ],
        }
        # The agent echoes its settings file, as a chatty agent might.
        svc, proc = self.start_launcher(scenario, agent_scenario="echo-settings")

        records = harness.wait_for(env.agent_records, 90, what="the agent's start")
        log = env.wait_for_log("Program closed", timeout=30)

        posts = self.session_config_requests(svc)
        self.assertEqual(len(posts), 1)
        self.assertEqual(posts[0]["method"], "POST")
        self.assertEqual(posts[0]["body"], "")
        self.assertEqual(urllib.parse.parse_qsl(posts[0]["query"], strict_parsing=True),
                         [("session_key", KEY), ("src", "pellora")])
        check = svc.requests("/api/v2/agent/check_update")
        self.assertEqual(len(check), 1)
        self.assertLess(check[0]["query"].find("agent_version"), check[0]["query"].find("agent="))

        settings = env.agent_dir / "Drevik" / "bin" / "Settings.json"
        expected = '{"RRFlag":"true","DC":"eu","SessionToken":"' + TOKEN + '"}'
        self.assertEqual(settings.read_text(), expected)
        self.assertEqual(stat.S_IMODE(settings.stat().st_mode), 0o600)

        self.assertEqual(len(records), 1)  # status 0, no crash keyword: no restart
        run = records[0]
        self.assertEqual(run["args"], ["-s", "Ann Example", "-r", "0", "-v", "64", "-d", "false", "-t", "false",
                                       "-u", "normal", "-p", str(env.home)])
        self.assertEqual(run["argv"][0], str(env.agent_dir / "Drevik" / "bin" / "Drevik"))
        self.assertEqual(run["cwd"], str(env.agent_dir / "temp"))
        self.assertEqual(run["settings"], expected)

        stored = env.open_conf()
        self.assertEqual(stored["activeSessionKey"], KEY)
        self.assertEqual((stored["WebServer"], stored["DC"]), (svc.host, "eu"))

        self.assertIn("SessionConfig: Session token received", log)
        self.assertIn("Settings file created", log)
        self.assertIn("Storing Session Key", log)
        self.assertIn("DC value is empty, using existing webserver value: " + svc.host, log)
        # The echoed settings are logged with the token replaced.
        self.assertIn("Application closed with error: <nil>", log)
        self.assertIn('"SessionToken":"[REDACTED]"', log)
        proc.wait_output("Running: ")
        console = proc.output()
        self.assertIn("Architecture: 64", console)
        for secret in (TOKEN, KEY):
            self.assertNotIn(secret, log)
            self.assertNotIn(secret, console)

    def test_failed_session_configurations_start_no_agent(self):
        env = self.env
        answers = [
            {"body": {"error": {"code": 12.7, "message": "Session expired"}}},
            {"body": {"error": {"code": "12", "message": "Code as text"}}},
            {"body": {"representation": {"session_details": {"session_token": 42}}}},
            {"status": 502, "body": "<html><body>Bad gateway</body></html>",
             "headers": {"Content-Type": "text/html"}},
            {"status": 404, "body": "null"},
            {"drop": True},
            # Bounded at 30 s: the answer that would come later never counts.
            {"delay_ms": 45000, "body": {"representation": {"session_details": {"session_token": TOKEN}}}},
        ]
        scenario = {
            "routes": {
                "GET /api/v2/agent/check_update": check_update("false"),
                "/api/v2/session_config": answers,
            },
            "page_script": join_steps(*({"sessionKey": KEY, "email": "a@b.cc"} for _ in answers)),
        }
        svc, proc = self.start_launcher(scenario)
        log = harness.wait_for(
            lambda: (lambda t: t if t.count(ERROR_LINE) >= len(answers) else None)(env.read_log()),
            120, what="an error line for every join")

        lines = [l.split(ERROR_LINE, 1)[1] for l in log.splitlines() if ERROR_LINE in l]
        self.assertEqual(lines[0:3], ["Session expired", "Code as text", "unknown error"])
        self.assertIn("syntax error", lines[3])
        self.assertEqual(lines[4:], ["unknown error", "", ""])
        performing = [l for l in log.splitlines() if "SessionConfig: Error performing sess conf request: " in l]
        self.assertEqual(len(performing), 2)
        self.assertIn("timed out", performing[1].lower())
        self.assertEqual(len(self.session_config_requests(svc)), len(answers))

        self.assertEqual(env.agent_records(), [])
        self.assertFalse((env.agent_dir / "Drevik" / "bin" / "Settings.json").exists())
        self.assertNotIn("SessionConfig: Session token received", log)
        self.assertNotIn("Program closed", log)
        self.assertNotIn("Running: ", proc.output())
        self.assertNotIn(KEY, log)
        self.assertNotIn(KEY, proc.output())

    def test_an_update_never_widens_the_settings_file(self):
        env = self.env
        scenario = {
            "routes": {
                "GET /api/v2/agent/check_update": check_update("true"),
                "/api/v2/session_config": [
                    {"body": {"representation": {"session_details": {"session_token": TOKEN}}}},
                    {"body": {"error": {"code": 7, "message": "Session ended"}}},
                ],
            },
            "page_script": join_steps(*({"sessionKey": KEY, "email": "a@b.cc"} for _ in range(2))),
        }
        svc, proc = self.start_launcher(scenario)
        log = env.wait_for_log(ERROR_LINE + "Session ended", timeout=120)
        bin_dir = env.agent_dir / "Drevik" / "bin"
        self.assertEqual(log.count(f"Setting exec permissions in: {bin_dir}"), 2, "both joins installed the package")
        self.assertEqual(len(svc.requests("/packages/agent.tar.gz")), 2)

        settings = bin_dir / "Settings.json"
        self.assertIn(TOKEN, settings.read_text(), "the first session's settings stay")
        self.assertEqual(stat.S_IMODE(settings.stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE((bin_dir / "Drevik").stat().st_mode), 0o755)
        self.assertNotIn(f"Set file permission for {settings}", proc.output())

    def test_session_key_from_the_page_reaches_the_service_intact(self):
        env = self.env
        key = 'ab"c d&e=f%'
        scenario = {
            "routes": {
                "GET /api/v2/agent/check_update": check_update("false"),
                "/api/v2/session_config": {"body": {"error": {"code": 5, "message": "no such session"}}},
            },
            "page_script": [{"call": "sendRRSessionKeyToNative", "value": key}],
        }
        svc, proc = self.start_launcher(scenario, record={"email": "ann@example.test"})
        post = svc.wait_for_request("/api/v2/session_config", timeout=60)
        self.assertEqual(post["query"], "session_key=ab%22c+d%26e%3Df%25&src=pellora")
        self.assertEqual(urllib.parse.parse_qsl(post["query"], strict_parsing=True),
                         [("session_key", key), ("src", "pellora")])
        log = env.wait_for_log(ERROR_LINE + "no such session")
        self.assertEqual(env.open_conf()["activeSessionKey"], key)
        self.assertNotIn('ab"c', log)
        self.assertNotIn('ab"c', proc.output())


if __name__ == "__main__":
    harness.main()
