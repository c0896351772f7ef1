#!/usr/bin/env python3
"""Proxies: with https_proxy, http_proxy and no_proxy set, every request of
both programs goes through an HTTP CONNECT proxy (tinyproxy on loopback):
the service-domain lookup, the join page load of the web view, the agent
check and download through wget or curl, the session configuration and the
Upgrader's check, also in a GNOME session. The service's name then resolves for the proxy only, so a
request that reaches the service can only have come through it. Without the
variables, or with the service's host in no_proxy, everything goes direct
and the proxy sees nothing."""
import os

import harness
import test_desktop_support as ds
import xdisplay

PROXIED = "proxied.test"  # resolves in the proxy's namespace only
KEY = "K-proxy-41"
TOKEN = "tok-proxy-7"

LOOKUP = "/api/v2/service_domain"
PAGE = "/pellora"
AGENT_CHECK = "/api/v2/agent/check_update"
AGENT_PACKAGE = "/packages/agent.tar.gz"
SESSION = "/api/v2/session_config"
UPGRADER_CHECK = "/api/v1/customer_plugin/check_update"
# Each is its own connection: one program run or one libcurl request each.
REQUEST_KINDS = (LOOKUP, PAGE, AGENT_CHECK, AGENT_PACKAGE, SESSION, UPGRADER_CHECK)

SCENARIO = {
    "routes": {
        f"GET {LOOKUP}": {"body": {"representation": {"service_domain": ""}}},
        f"GET {AGENT_CHECK}": {"body": {"representation": {"AGENT": {
            "update_needed": "true", "download_url": "https://{{host}}" + AGENT_PACKAGE}}}},
        SESSION: {"body": {"representation": {"session_details": {"session_token": "session-tok-3"}}}},
        f"GET {UPGRADER_CHECK}": {"body": {"representation": {"update": False}, "resource_type": "launcher"}},
    },
    "page_script": [{"fill": {"name": "Ann", "email": "ann@example.test", "sessionKey": KEY}},
                    {"click": "join"}],
}


class Proxy(harness.TestCase):
    def setUp(self):
        if not xdisplay.have_display():
            self.skipTest("no X display (scripts/test starts one)")
        super().setUp()
        self.env.install()
        # The test CA, made before first use so its certificate also names PROXIED.
        harness.CA(self.env.root / "ca", sans=[PROXIED])

    def path_without_wget(self):
        """A PATH with every program of /usr/bin and /bin but wget, so the
        launcher fetches with curl."""
        d = self.env.new_dir("no-wget")
        for src in ("/usr/bin", "/bin"):
            for name in os.listdir(src):
                if name != "wget" and not (d / name).exists():
                    os.symlink(os.path.join(src, name), d / name)
        return str(d)

    def journey(self, proxied, proxy_vars, no_proxy="example.invalid", path=None, desktop=None):
        """Start, page load, join with the agent download and start, close,
        Upgrader check; returns (service, proxy, web server host, launcher)."""
        env = self.env
        svc = env.start_service(SCENARIO)
        env.make_agent_package(svc.root / "agent.tar.gz", version="2.0")
        proxy = ds.Tinyproxy(self, env.new_dir("proxy"), [svc.port], map_hosts=[PROXIED])
        host = f"{PROXIED}:{svc.port}" if proxied else svc.host
        env.seal_conf({"WebServer": host, "PathForPellora": "pellora", "PelloraToken": TOKEN})
        extra = {}
        if proxy_vars:
            extra = {"https_proxy": proxy.url, "http_proxy": proxy.url, "no_proxy": no_proxy}
        if desktop:
            extra["XDG_CURRENT_DESKTOP"] = desktop

        proc = ds.spawn_launcher(env, extra=extra, path=path)
        ds.assert_page_contract(self, env, proc, host)
        harness.wait_for(env.agent_records, 90, what="the agent's start")
        ds.wait_log(env, proc, "SessionConfig: Session token received")
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        svc.wait_for_request(UPGRADER_CHECK, timeout=60)
        for kind in REQUEST_KINDS:
            self.assertTrue(svc.requests(kind), f"no {kind} request reached the service")
        return svc, proxy, host, proc

    def assert_all_through(self, svc, proxy, host):
        for kind in REQUEST_KINDS:
            for r in svc.requests(kind):
                self.assertEqual(r["host"], host, kind)
        # One CONNECT per connection; the web view may open more than one.
        tunnels = proxy.connects(host)
        self.assertGreaterEqual(len(tunnels), len(REQUEST_KINDS), proxy.log_text())
        self.assertEqual(len(proxy.connects()), len(tunnels), "a CONNECT to another place")

    def test_every_request_goes_through_the_proxy_with_wget(self):
        env = self.env
        # The name the service is reached by does not resolve for the programs.
        r = env.run(["getent", "hosts", PROXIED])
        self.assertNotEqual(r.returncode, 0, r.stdout)
        svc, proxy, host, proc = self.journey(proxied=True, proxy_vars=True)
        self.assert_all_through(svc, proxy, host)
        self.assertIn(" USING WGET", proc.output())
        # Which variables were used is logged; their values (which may hold
        # credentials) are not.
        log = env.read_log()
        self.assertIn("Web view proxy from the environment (https_proxy, http_proxy, no_proxy)", log)
        self.assertNotIn(proxy.url, log)

    def test_in_a_gnome_session_the_web_view_still_follows_the_variables(self):
        # GLib's resolver in a GNOME session answers with the desktop's own
        # setting (none here), not with the variables libcurl follows.
        svc, proxy, host, _ = self.journey(proxied=True, proxy_vars=True, desktop="GNOME")
        self.assert_all_through(svc, proxy, host)

    def test_every_request_goes_through_the_proxy_with_curl(self):
        svc, proxy, host, proc = self.journey(proxied=True, proxy_vars=True, path=self.path_without_wget())
        self.assert_all_through(svc, proxy, host)
        self.assertIn(" USING CURL", proc.output())

    def test_without_proxy_variables_everything_goes_direct(self):
        _, proxy, _, _ = self.journey(proxied=False, proxy_vars=False)
        self.assertEqual(proxy.connects(), [], proxy.log_text())

    def test_a_host_in_no_proxy_is_reached_direct(self):
        _, proxy, _, _ = self.journey(proxied=False, proxy_vars=True, no_proxy="127.0.0.1")
        self.assertEqual(proxy.connects(), [], proxy.log_text())


if __name__ == "__main__":
    harness.main()
