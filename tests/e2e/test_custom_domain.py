#!/usr/bin/env python3
"""The launcher asks the configured host for the organisation's custom domain
and loads the join page from there; the saved file keeps the configured host.
Closing the window then starts the Upgrader."""
import harness
import xdisplay

TOKEN = "tok en&custom+1"


class CustomDomain(harness.TestCase):
    def setUp(self):
        if not xdisplay.have_display():
            self.skipTest("no X display (scripts/test starts one)")
        super().setUp()
        self.env.install()

    def test_join_page_comes_from_the_custom_domain(self):
        env = self.env
        custom = env.start_service({"routes": {}})
        custom_host = custom.host_as("custom.localhost")
        configured = env.start_service({"routes": {
            "GET /api/v2/service_domain": {"status": 404,
                                           "body": {"representation": {"service_domain": custom_host}}}}})
        env.seal_conf({"WebServer": configured.host, "PathForPellora": "pellora", "PelloraToken": TOKEN})

        proc = env.spawn([env.app_dir / "bin" / "Pellora"])
        log = env.wait_for_log(f"Successfully loaded: https://{custom_host}/pellora?pellora_token=[REDACTED]", timeout=60)

        lookups = configured.requests("/api/v2/service_domain")
        self.assertEqual([r["query"] for r in lookups], ["src=rs&pellora_token=tok+en%26custom%2B1"])
        self.assertEqual(configured.requests("/pellora"), [], "the page is not loaded from the configured host")
        pages = custom.requests("/pellora")
        self.assertEqual(pages[0]["query"], "pellora_token=tok+en%26custom%2B1")
        self.assertIn(f"Loading URL: https://{custom_host}/pellora?pellora_token=[REDACTED]", log)
        self.assertEqual(env.open_conf()["WebServer"], configured.host)

        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        log = env.wait_for_log("APP CLOSE")
        self.assertIn("Webview Run() loop completed", log)
        self.assertIn("Updater launched successfully with PID: ", log)
        self.assertNotIn(TOKEN, log)
        self.assertNotIn(TOKEN, proc.output())


if __name__ == "__main__":
    harness.main()
