"""The test infrastructure itself: the CA namespace is trusted by the real
clients (curl, wget, Python's ssl) and by nothing outside it, the local
service answers and logs as its scenario says, and the test agent packed
into a real package records and behaves as told."""

import json
import subprocess
import tarfile

import harness


class CaNamespaceTest(harness.TestCase):
    def test_clients_trust_the_service_only_inside_the_namespace(self):
        env = self.env
        svc = env.start_service({"routes": {"/hello": {"body": "hi there"}}})
        for host in (svc.host, svc.host_as("localhost"), svc.host_as("alt.localhost")):
            url = svc.url("/hello", host)
            r = env.run(["curl", "-sS", url])
            self.assertEqual((r.returncode, r.stdout), (0, "hi there"), r.stderr)
            r = env.run(["wget", "-q", "-O-", url])
            self.assertEqual((r.returncode, r.stdout), (0, "hi there"), r.stderr)
        py = "import urllib.request,sys; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())"
        r = env.run(["python3", "-c", py, svc.url("/hello")])
        self.assertEqual((r.returncode, r.stdout), (0, "hi there"), r.stderr)

        outside = env.run(["curl", "-sS", svc.url("/hello")], in_ca=False)
        self.assertEqual(outside.returncode, 60, outside.stderr)  # peer certificate not trusted
        outside = env.run(["wget", "-q", "-O-", svc.url("/hello")], in_ca=False)
        self.assertNotEqual(outside.returncode, 0)

    def test_a_second_ca_is_not_trusted_in_the_first_ones_namespace(self):
        env = self.env
        svc = env.start_service({"routes": {"/x": {"body": "x"}}}, ca=env.other_ca())
        r = env.run(["curl", "-sS", svc.url("/x")])
        self.assertEqual(r.returncode, 60, r.stderr)


class LocalServiceTest(harness.TestCase):
    def test_answers_in_order_logs_requests_and_reloads(self):
        env = self.env
        svc = env.start_service({"routes": {
            "GET /api/v2/service_domain": [{"status": 500, "body": {"n": 1}}, {"body": {"n": 2}}],
            "/go": {"redirect": "https://{{host}}/packages/p.bin"},
            "/drop": {"drop": True},
        }})
        (svc.root / "p.bin").write_bytes(b"\x00\x01package")
        url = svc.url("/api/v2/service_domain?src=rs&pellora_token=a%26b+c")
        bodies = [env.run(["curl", "-sS", "-w", " %{http_code}", url]).stdout for _ in range(3)]
        self.assertEqual(bodies, ['{"n":1} 500', '{"n":2} 200', '{"n":2} 200'])
        r = env.run(["curl", "-sS", "-X", "POST", "--data", "payload", svc.url("/api/v2/service_domain")])
        self.assertIn("not found", r.stdout)  # the route is for GET only

        got = env.run(["curl", "-sSL", svc.url("/go")])
        self.assertEqual(got.stdout, "\x00\x01package")
        # A connection dropped before any answer: "empty reply" (52), or from
        # curl 8.14 on the receive error (56) it reports for the same close.
        self.assertIn(env.run(["curl", "-sS", svc.url("/drop")]).returncode, (52, 56))

        first = svc.requests("/api/v2/service_domain")[0]
        self.assertEqual((first["method"], first["query"], first["host"], first["body"]),
                         ("GET", "src=rs&pellora_token=a%26b+c", svc.host, ""))
        post = svc.requests("/api/v2/service_domain", "POST")[0]
        self.assertEqual(post["body"], "payload")
        self.assertEqual(len(svc.requests("/drop")), 1)

        svc.set_scenario({"routes": {"/api/v2/service_domain": {"body": "again"}}})
        self.assertEqual(env.run(["curl", "-sS", url]).stdout, "again")

    def test_a_port_in_use_is_refused(self):
        env = self.env
        first = env.start_service({"routes": {"/who": {"body": "first"}}})
        d = env.new_dir("second")
        (d / "scenario.json").write_text(json.dumps({"routes": {"/who": {"body": "second"}}}))
        for tls in (True, False):
            argv = [str(harness.tool("localservice")), "--port", str(first.port),
                    "--scenario", str(d / "scenario.json"), "--log", str(d / "requests.jsonl")]
            if tls:
                argv += ["--cert", str(env.ca.server_pem), "--key", str(env.ca.server_key)]
            with self.subTest(tls=tls):
                r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=15)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertNotIn("ready", r.stdout)
                self.assertIn(f"cannot listen on 127.0.0.1 port {first.port}: the port is in use", r.stderr)
        self.assertEqual([env.run(["curl", "-sS", first.url("/who")]).stdout for _ in range(4)], ["first"] * 4)

    def test_answers_come_without_a_stall_on_a_kept_connection(self):
        # Timing figures (the join benchmark's) count every request; an answer
        # held back by Nagle's rule until the client's delayed acknowledgement
        # costs 40 ms each. Ten requests on one connection: most of them
        # would show that stall.
        env = self.env
        svc = env.start_service({"routes": {"/small": {"body": {"ok": True}}}})
        r = env.run(["curl", "-sS", "-w", "%{time_pretransfer} %{time_total}\\n",
                     *[svc.url("/small"), "-o", "/dev/null"] * 10], check=True)
        waits = sorted(float(b) - float(a) for a, b in (line.split() for line in r.stdout.splitlines()))
        self.assertEqual(len(waits), 10, r.stdout)
        self.assertLess(waits[len(waits) // 2], 0.03, f"seconds from request to whole answer: {waits}")

    def test_join_page_carries_the_scenario_script(self):
        env = self.env
        svc = env.start_service({"pages": ["/pellora", "/other/join"], "page_title": "T <1>",
                                 "page_script": [{"call": "getSystemOs"}]})
        for path in ("/pellora?pellora_token=x", "/other/join/deeper"):
            page = env.run(["curl", "-sS", svc.url(path)]).stdout
            self.assertIn('id="sessionKey"', page)
            config = page.split('<script id="config" type="application/json">')[1].split("</script>")[0]
            self.assertEqual(json.loads(config)["title"], "T <1>")
            self.assertNotIn("<1>", config)
        self.assertIn("not found", env.run(["curl", "-sS", svc.url("/pellorax")]).stdout)


class TestAgentTest(harness.TestCase):
    def unpack(self, scenario):
        env = self.env
        pkg = env.make_agent_package(scenario=scenario, version="1.2.3", with_service=True)
        env.agent_dir.mkdir(parents=True, exist_ok=True)
        with tarfile.open(pkg) as t:
            names = t.getnames()
            t.extractall(env.agent_dir)
        self.assertLess(names.index("Drevik/bin"), names.index("Drevik/bin/Drevik"))
        return env.agent_dir / "Drevik" / "bin" / "Drevik"

    def test_records_each_run_and_follows_the_scenario_lines(self):
        env = self.env
        agent = self.unpack(["panic", "signal", "long", "echo-settings", "ok"])
        settings = env.agent_dir / "Drevik" / "bin" / "Settings.json"
        settings.write_text('{"RRFlag":"true","DC":"eu","SessionToken":"t"}')
        work = env.agent_dir / "temp"
        work.mkdir()
        runs = [env.run([agent, "-s", "Ann Lee", "-r", "0"], in_ca=False, cwd=work) for _ in range(6)]
        self.assertEqual([(r.returncode, r.stdout[:11]) for r in runs[:2]], [(2, "panic: boom"), (-9, "")])
        self.assertGreater(len(runs[2].stdout), 10000)
        self.assertEqual(runs[3].stdout, settings.read_text())
        self.assertEqual([(r.returncode, r.stdout) for r in runs[4:]], [(0, "ok"), (0, "ok")])

        records = env.agent_records()
        self.assertEqual([r["run"] for r in records], [1, 2, 3, 4, 5, 6])
        self.assertEqual(records[0]["args"], ["-s", "Ann Lee", "-r", "0"])
        self.assertEqual(records[0]["cwd"], str(work))
        self.assertEqual(records[0]["settings"], settings.read_text())
        self.assertEqual((env.agent_dir / "version").read_text(), "AGENT_VERSION=1.2.3\n")

    def test_record_without_a_settings_file(self):
        env = self.env
        agent = self.unpack("ok")
        r = env.run([agent], in_ca=False)
        self.assertEqual(r.stdout, "ok")
        self.assertIsNone(env.agent_records()[0]["settings"])


class HarnessTest(harness.TestCase):
    def test_install_seal_and_clean_up(self):
        env = self.env
        prefix = env.install()
        self.assertTrue((prefix / "bin" / "Pellora").exists())
        self.assertTrue((prefix / "upgrader" / "Upgrader").exists())
        record = {"WebServer": "127.0.0.1:1", "PathForPellora": "pellora", "Name": "Zoë \"Z\""}
        conf = env.seal_conf(record)
        self.assertNotIn(b"pellora", conf.read_bytes())
        self.assertEqual(env.open_conf(), record)

        stray = env.spawn(["sleep", "300"], in_ca=True)
        self.assertTrue(stray.running())
        root = env.root
        env.cleanup()
        self.assertFalse(stray.running())
        self.assertFalse(root.exists())

    def test_private_pid_namespace_hides_other_launchers(self):
        env = self.env
        self.assertTrue(harness.in_private_pids(), "main() runs every test in a private PID namespace")
        env.install()
        launcher = env.app_dir / "bin" / "Pellora"
        # A process of this user with "/bin/Pellora" in its command line.
        env.spawn(["bash", "-c", "sleep 600; : /bin/Pellora"], in_ca=False)
        harness.wait_for(lambda: ": /bin/Pellora" in subprocess.run(["ps", "-eo", "args"], capture_output=True,
                                                                     text=True).stdout, what="the other process")
        r = env.run([launcher], in_ca=False)
        self.assertEqual(r.returncode, 1, "beside it the launcher refuses to start")
        self.assertIn("Another instance is already running. Exiting", env.read_log())

        # Without a display: the path gate's message would wait in a dialog.
        r = env.run([env.source / "scripts" / "with-private-pids", launcher], in_ca=False, env={"DISPLAY": ""})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + env.read_log())
        log = env.read_log()
        self.assertEqual(log.count("APP START"), 1, log)
        self.assertIn("Non-default path for Pellora detected", log)

    def test_zip_entries_keep_their_modes(self):
        import zipfile
        z = self.env.make_zip(self.env.root / "bin.zip", {"bin/": None, "bin/Pellora": b"x", "bin/a.txt": "t"},
                              modes={"bin/Pellora": 0o755})
        with zipfile.ZipFile(z) as f:
            modes = {i.filename: (i.external_attr >> 16) & 0o777 for i in f.infolist()}
        self.assertEqual(modes, {"bin/": 0o755, "bin/Pellora": 0o755, "bin/a.txt": 0o644})


if __name__ == "__main__":
    harness.main()
