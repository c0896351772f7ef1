#!/usr/bin/env python3
"""The whole journey as one test: the same steps as scripts/demo, with the
files, logs, request log, settings file, agent command line and the replaced
directories checked."""
import contextlib
import json
import os
import stat

import harness
import journey
import xdisplay


@contextlib.contextmanager
def step(name):
    yield


class Journey(harness.TestCase):
    def test_install_join_agent_close_and_self_update(self):
        if not xdisplay.have_display():
            self.skipTest("no X display (scripts/test starts one)")
        env = self.env
        out = env.new_dir("evidence")
        result = journey.run(env, out, step)
        svc = result["service"]
        home = str(env.home)

        # The installer saved the record from the arguments and consumed them.
        self.assertFalse((env.app_dir / "args").exists())
        conf = env.open_conf()
        self.assertEqual(conf["PelloraToken"], journey.TOKEN)
        self.assertEqual(conf["activeSessionKey"], journey.SESSION_KEY)
        self.assertEqual(conf["name"], "Ann Example")

        # Requests in the order a customer's machine makes them.
        paths = [(r["method"], r["path"]) for r in svc.requests() if r["path"].startswith(("/api", "/packages"))]
        self.assertIn(("POST", "/api/v2/session_config"), paths)
        session = svc.requests("/api/v2/session_config")
        self.assertEqual(session[0]["query"], f"session_key={journey.SESSION_KEY}&src=pellora")
        checks = [r["query"] for r in svc.requests("/api/v2/agent/check_update")]
        self.assertEqual(checks, ["agent_version=0&agent=linux%2064", "agent_version=3.2.1&agent=linux%2064"])
        launcher_check = svc.requests("/api/v1/customer_plugin/check_update")
        self.assertEqual(launcher_check[0]["query"],
                         "arch=64bit&format=zip&os=linux&source=pellora&version=0.0.0.3")

        # Settings file (the page sent no code, so the record's DC) and the agent's command line.
        settings = env.agent_dir / "Drevik" / "bin" / "Settings.json"
        self.assertEqual(settings.read_text(),
                         json.dumps({"RRFlag": "true", "DC": "eu", "SessionToken": journey.SESSION_TOKEN},
                                    separators=(",", ":")))
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
        run = result["agent_records"][0]
        self.assertEqual(run["args"], ["-s", "Ann Example", "-r", "0", "-v", "64", "-d", "false", "-t", "false",
                                       "-u", "normal", "-p", home])
        self.assertEqual(run["cwd"], f"{home}/.drevik/temp")

        # The Upgrader replaced both directories and removed the packages.
        self.assertIn("PELLORA_VERSION=0.0.0.4", (env.app_dir / "version").read_text())
        self.assertFalse((env.app_dir / "bin.zip").exists())
        self.assertFalse((env.app_dir / "upgrader.zip").exists())
        for program in ("bin/Pellora", "upgrader/Upgrader"):
            self.assertTrue(os.access(env.app_dir / program, os.X_OK), program)
        upgrader_log = env.read_log("upgrader.log")
        self.assertIn("Upgrade result: error=<nil>, status=ERROR_SUCCESS", upgrader_log)
        self.assertIn("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS", upgrader_log)

        # Evidence kept, and no secret in any log or console output.
        for name in ("pellora-window.png", "support.log", "upgrader.log", "service-requests.jsonl"):
            self.assertTrue((out / name).exists(), name)
        texts = [env.read_log(), upgrader_log, result["launcher"].output(), result["installer"].stdout]
        for secret in (journey.TOKEN, journey.SESSION_KEY, journey.SESSION_TOKEN):
            for text in texts:
                self.assertNotIn(secret, text)


if __name__ == "__main__":
    harness.main()
