#!/usr/bin/env python3
"""A join under Wayland (a headless weston): while the agent download stalls,
the launcher keeps drawing. The page changes ten times a second; each change
reaches the compositor only through a commit of the window's surface, made
by the toolkit on the launcher's main loop, which the client's protocol trace
(WAYLAND_DEBUG) shows."""
import re
import time

import harness
import test_desktop_support as ds

KEY = "K-wl-3a"
PACKAGE = "/packages/agent.tar.gz"
# "name@id" in older libwayland debug lines, "name#id" from 1.23 on.
COMMIT = re.compile(r"-> wl_surface[@#]\d+\.commit\(\)")


class JoinUnderWayland(harness.TestCase):
    def test_the_window_keeps_drawing_through_a_stalled_download(self):
        env = self.env
        env.install()
        packages = env.new_dir("packages")
        package = env.make_agent_package(packages / "agent.tar.gz", version="2.0")
        routes = {
            "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": "https://{{host}}" + PACKAGE}}}},
            PACKAGE: {"file": "agent.tar.gz", "stall_after_bytes": package.stat().st_size // 2, "stall_ms": 12000},
            "/api/v2/session_config": {"body": {"representation": {"session_details": {"session_token": "t"}}}},
        }
        svc = env.start_service({"routes": routes, "page_script": [
            {"tick_ms": 100},
            {"call": "sendJoinDetailsToNative", "json": {"sessionKey": KEY, "email": "a@b.cc"}}]}, root=packages)
        env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora"})
        weston = ds.Weston(self)
        proc = ds.spawn_launcher(env, prefix=ds.NO_X, extra=dict(weston.env_vars(), WAYLAND_DEBUG="client"))

        svc.wait_for_request(PACKAGE, timeout=90)
        time.sleep(1)
        before = len(COMMIT.findall(proc.output()))
        time.sleep(6)
        during = len(COMMIT.findall(proc.output())) - before
        self.assertEqual(env.agent_records(), [], "the download was not held")
        # Ten page changes a second for six seconds; a window held still commits none.
        self.assertGreater(during, 20, f"{during} commits during the stalled download")

        harness.wait_for(env.agent_records, 60, what="the agent's start after the stall")
        proc.stop()


if __name__ == "__main__":
    harness.main()
