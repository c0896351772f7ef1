"""The agent update with the real wget and curl against the local service:
first install, update, no update, the check's query, permissions, the
https-only download rule, failed downloads, and replacing a running agent."""

import os
import shutil
import stat
import urllib.parse

import harness

CHECK = "/api/v2/agent/check_update"


def driver():
    p = harness.build_dir() / "tests" / "test_agent_update_driver"
    if not p.exists():
        raise FileNotFoundError(f"{p} is missing: build the project first")
    return p


class AgentUpdateCase(harness.TestCase):
    """Helpers: PATHs holding only some fetch tools, the service, packages, a run."""

    def setUp(self):
        super().setUp()
        self.tools_dirs = {}

    def path_with(self, *tools):
        """A PATH of one directory holding only links to the named real tools."""
        key = tuple(tools)
        if key not in self.tools_dirs:
            d = self.env.new_dir("path")
            for t in tools:
                os.symlink(f"/usr/bin/{t}", d / t)
            self.tools_dirs[key] = d
        return str(self.tools_dirs[key])

    def service(self, answers=()):
        """A service whose check answers are `answers` in order (dicts sent as JSON)."""
        routes = {f"GET {CHECK}": [{"body": a} for a in answers]} if answers else {}
        return self.env.start_service({"routes": routes})

    def package(self, svc, name, version, scenario="ok", with_service=True):
        self.env.make_agent_package(svc.root / name, scenario=scenario, version=version,
                                    with_service=with_service)
        return svc.url(f"/packages/{name}")

    @staticmethod
    def answer(needed, url=None):
        agent = {} if needed is None else {"update_needed": needed}
        if url is not None:
            agent["download_url"] = url
        return {"representation": {"AGENT": agent}}

    def update(self, svc, path, install_path=None):
        argv = [driver(), svc.host] + ([str(install_path)] if install_path else [])
        r = self.env.run(argv, path=path, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def check_queries(self, svc):
        return [r["query"] for r in svc.requests(CHECK)]

    def downloads(self, svc, name):
        return len(svc.requests(f"/packages/{name}"))

    def assert_executable_tree(self):
        agent = self.env.agent_dir
        for top in ("Drevik/bin", "Drevik/Service"):
            for dirpath, dirnames, filenames in os.walk(agent / top):
                for n in [dirpath] + [os.path.join(dirpath, f) for f in filenames + dirnames]:
                    self.assertEqual(stat.S_IMODE(os.lstat(n).st_mode), 0o755, n)



class AgentUpdateTest(AgentUpdateCase):
    # -- the main road, once with each tool

    def test_install_update_and_no_update_with_each_tool(self):
        for tool in ("wget", "curl"):
            with self.subTest(tool=tool):
                env = self.env
                svc = self.service([])
                url1 = self.package(svc, "agent-1.tar.gz", "1.0")
                url2 = self.package(svc, "agent-2.tar.gz", "2.0 beta&x")
                svc.set_scenario({"routes": {f"GET {CHECK}": [
                    {"body": self.answer("true", url1)},
                    {"body": self.answer("True", url2)},
                    {"body": self.answer("false", url1)}]}})
                path = self.path_with(tool)
                shutil.rmtree(env.agent_dir, ignore_errors=True)

                out = self.update(svc, path)
                self.assertIn(f"{env.agent_dir}/version\n", out)
                self.assertIn("Architecture: 64\n", out)
                self.assertEqual("wget -qO- " in out, tool == "wget", out)
                self.assertIn(f" USING {tool.upper()}\n", out)
                self.assertIn(f"Download URL: {url1}\n", out)
                self.assertIn("Downloading update...\n", out)
                self.assertIn("[========================================] 100%\nProcessing complete.\n", out)
                self.assertIn(f"Extraction complete to: {env.agent_dir} {env.agent_dir}/Drevik/bin\n", out)
                self.assertIn(f"Set file permission for {env.agent_dir}/Drevik/bin/Drevik\n", out)
                self.assert_executable_tree()
                ran = env.run([env.agent_dir / "Drevik/bin/Drevik"], in_ca=False)
                self.assertEqual((ran.returncode, ran.stdout.strip()), (0, "ok"), ran.stderr)

                out = self.update(svc, path)
                self.assertIn("AGENT_VERSION: 1.0\n", out)
                self.assertIn(f"Download URL: {url2}\n", out)
                self.assertEqual((env.agent_dir / "version").read_text(), "AGENT_VERSION=2.0 beta&x\n")

                out = self.update(svc, path)
                self.assertNotIn("Downloading update", out)
                self.assertIn("No update needed", env.read_log())

                queries = self.check_queries(svc)
                versions = [urllib.parse.parse_qs(q, keep_blank_values=True)["agent_version"] for q in queries]
                self.assertEqual(versions, [["0"], ["1.0"], ["2.0 beta&x"]])
                for q in queries:
                    self.assertTrue(q.endswith("&agent=linux%2064"), q)
                    self.assertTrue(q.startswith("agent_version="), q)
                self.assertEqual((self.downloads(svc, "agent-1.tar.gz"), self.downloads(svc, "agent-2.tar.gz")),
                                 (1, 1))
                self.assertIn("Update check response received", env.read_log())
                svc.stop()

    def test_only_the_text_false_skips_the_download(self):
        svc = self.service([])
        url = self.package(svc, "agent.tar.gz", "5")
        cases = [("False", 1), ("true", 1), (None, 1), ("false", 0)]
        svc.set_scenario({"routes": {f"GET {CHECK}": [{"body": self.answer(n, url)} for n, _ in cases]}})
        path = self.path_with("wget", "curl")
        total = 0
        for needed, downloads in cases:
            with self.subTest(update_needed=needed):
                self.update(svc, path)
                total += downloads
                self.assertEqual(self.downloads(svc, "agent.tar.gz"), total)

    def test_a_boolean_answer_is_a_parse_error(self):
        svc = self.service([{"representation": {"AGENT": {"update_needed": False}}}])
        out = self.update(svc, self.path_with("curl"))
        self.assertNotIn("Download URL", out)
        self.assertIn("Error parsing JSON: json: cannot unmarshal boolean into update_needed", self.env.read_log())

    def test_without_any_fetch_tool_nothing_is_asked(self):
        svc = self.service([self.answer("true", "https://x/y")])
        out = self.update(svc, self.path_with())
        self.assertIn("Architecture: 64\n", out)
        self.assertIn("Neither wget nor curl is available", self.env.read_log())
        self.assertEqual(svc.requests(CHECK), [])

    def test_an_install_path_that_does_not_exist_stops_after_the_check(self):
        svc = self.service([self.answer("true", "https://x/y")])
        missing = self.env.root / "nowhere"
        out = self.update(svc, self.path_with("wget"), install_path=missing)
        self.assertIn(f"{missing}/.drevik/version\n", out)
        self.assertIn(f"Provided path does not exist: {missing}\n", out)
        self.assertEqual(self.check_queries(svc), ["agent_version=0&agent=linux%2064"])
        self.assertFalse(missing.exists())

    def test_an_install_path_gets_its_own_agent_directory(self):
        svc = self.service([])
        url = self.package(svc, "agent.tar.gz", "7")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url)}}})
        base = self.env.new_dir("install")
        out = self.update(svc, self.path_with("curl"), install_path=base)
        self.assertIn(f"Using provided path: {base}\n", out)
        self.assertEqual((base / ".drevik/version").read_text(), "AGENT_VERSION=7\n")
        self.assertFalse(self.env.agent_dir.exists())

    def test_links_planted_in_the_agent_directory_are_not_written_through(self):
        env = self.env
        svc = self.service([])
        url = self.package(svc, "agent.tar.gz", "4")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url)}}})
        outside = env.new_dir("outside")
        (outside / "victim").write_text("victim")
        env.agent_dir.mkdir()
        os.symlink(outside / "victim", env.agent_dir / "update.tar.gz")
        out = self.update(svc, self.path_with("wget"))
        self.assertIn("Extraction complete to:", out)
        self.assertEqual((outside / "victim").read_text(), "victim")

        # A second name of a file elsewhere, planted where the package goes.
        for tool in ("wget", "curl"):
            with self.subTest(link="hard", tool=tool):
                (outside / "hard-victim").write_text("hard victim")
                (env.agent_dir / "update.tar.gz").unlink()
                os.link(outside / "hard-victim", env.agent_dir / "update.tar.gz")
                out = self.update(svc, self.path_with(tool))
                self.assertIn("Extraction complete to:", out)
                self.assertEqual((outside / "hard-victim").read_text(), "hard victim")
                (outside / "hard-victim").unlink()

        # A directory link where the agent's bin directory belongs.
        shutil.rmtree(env.agent_dir / "Drevik/bin")
        os.symlink(outside, env.agent_dir / "Drevik/bin")
        out = self.update(svc, self.path_with("curl"))
        self.assertIn(f"Error creating directory: mkdir {env.agent_dir}/Drevik/bin: is a symbolic link", out)
        self.assertEqual(sorted(os.listdir(outside)), ["victim"])

    # -- downloads that must not change the installed agent

    def installed(self, svc, path):
        url = self.package(svc, "good.tar.gz", "1")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url)}}})
        self.update(svc, path)
        agent = self.env.agent_dir / "Drevik/bin/Drevik"
        return agent, agent.read_bytes(), os.stat(agent).st_ino

    def test_an_http_download_address_is_not_fetched(self):
        plain = self.env.start_service({"routes": {}}, tls=False)
        self.env.make_agent_package(plain.root / "agent.tar.gz", version="9")
        svc = self.service([self.answer("true", plain.url("/packages/agent.tar.gz"))])
        for tool in ("wget", "curl"):
            with self.subTest(tool=tool):
                out = self.update(svc, self.path_with(tool))
                self.assertIn("Downloading update...\nError downloading file: not an https address", out)
        self.assertEqual(plain.requests(), [])
        self.assertFalse((self.env.agent_dir / "version").exists())

    def test_redirects_are_followed_only_to_https_with_either_tool(self):
        env = self.env
        plain = env.start_service({"routes": {}}, tls=False)
        env.make_agent_package(plain.root / "agent.tar.gz", version="9")
        svc = self.service([])
        self.package(svc, "agent.tar.gz", "8")
        plain_answer = self.answer("true", plain.url("/packages/agent.tar.gz"))
        plain.set_scenario({"routes": {f"GET {CHECK}": {"body": plain_answer}}})
        for tool in ("wget", "curl"):
            path = self.path_with(tool)
            with self.subTest(tool=tool, step="check redirected to http"):
                svc.set_scenario({"routes": {f"GET {CHECK}": {"redirect": plain.url(CHECK + "?x=1")}}})
                out = self.update(svc, path)
                self.assertNotIn("Download URL", out)
                self.assertIn("Error running wget: " + ("refused a redirect to an address that is not https: "
                                                        f"{plain.url(CHECK)}\n" if tool == "wget" else ""),
                              env.read_log())
            with self.subTest(tool=tool, step="download redirected to http"):
                svc.set_scenario({"routes": {
                    f"GET {CHECK}": {"body": self.answer("true", svc.url("/moved"))},
                    "/moved": {"redirect": plain.url("/packages/agent.tar.gz")}}})
                out = self.update(svc, path)
                self.assertIn("Error downloading file: " + ("refused a redirect to an address that is not https: "
                                                            f"{plain.url('/packages/agent.tar.gz')}\n"
                                                            if tool == "wget" else ""), out)
                self.assertNotIn("Extraction complete", out)
            self.assertEqual(plain.requests(), [])
            self.assertFalse((env.agent_dir / "version").exists())
            self.assertFalse((env.agent_dir / "Drevik").exists())
            self.assertFalse((env.agent_dir / "update.tar.gz").exists())
            with self.subTest(tool=tool, step="redirects within https"):
                svc.set_scenario({"routes": {
                    f"GET {CHECK}": [{"redirect": "/elsewhere" + CHECK},
                                     {"body": self.answer("true", svc.url("/moved/one"))}],
                    f"GET /elsewhere{CHECK}": {"body": self.answer("true", svc.url("/moved/one"))},
                    "/moved/one": {"redirect": "two"},
                    "/moved/two": {"redirect": f"https://{svc.host}/packages/agent.tar.gz"}}})
                out = self.update(svc, path)
                self.assertIn("Extraction complete to:", out)
                self.assertEqual((env.agent_dir / "version").read_text(), "AGENT_VERSION=8\n")
                shutil.rmtree(env.agent_dir)

    def test_an_endless_download_is_cut_off_and_nothing_of_it_stays(self):
        svc = self.service([])
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", svc.url("/endless.tar.gz"))},
                                     "/endless.tar.gz": {"endless": True}}})
        for tool in ("wget", "curl"):
            with self.subTest(tool=tool):
                out = self.update(svc, self.path_with(tool))
                self.assertIn("Error downloading file: larger than 1024 MiB; stopped\n", out)
                self.assertEqual(os.listdir(self.env.agent_dir), [])

    def test_a_failed_download_cut_package_or_unpacking_leaves_the_installed_agent_untouched(self):
        svc = self.service([])
        self.env.make_agent_package(svc.root / "new.tar.gz", version="2")
        whole = (svc.root / "new.tar.gz").read_bytes()
        (svc.root / "cut.tar.gz").write_bytes(whole[:len(whole) // 2])
        # Failing after the new agent's files: what it wrote is taken back.
        self.env.make_agent_package(svc.root / "late.tar.gz", version="2",
                                    extra={"Drevik/bin/new.so": "new", "missing/dir/file": "no folder for it"})
        bad = [({"status": 404, "body": "not here"}, "404"),
               ({"file": "cut.tar.gz"}, "cut package"),
               ({"file": "late.tar.gz"}, "a file that cannot be made after the agent")]
        for tool in ("wget", "curl"):
            path = self.path_with(tool)
            # wget would retry a dropped connection for minutes on its own.
            answers = bad + ([({"file": "new.tar.gz", "drop_after_bytes": len(whole) // 2}, "dropped")]
                             if tool == "curl" else [])
            for answer, what in answers:
                with self.subTest(tool=tool, case=what):
                    agent, before, inode = self.installed(svc, path)
                    svc.set_scenario({"routes": {
                        f"GET {CHECK}": {"body": self.answer("true", svc.url("/bad.tar.gz"))},
                        "/bad.tar.gz": answer}})
                    out = self.update(svc, path)
                    self.assertRegex(out, r"Error downloading file: |Error creating gzip reader: |"
                                          r"Error reading tar: |Error writing file: |Error creating file: ")
                    self.assertNotIn("Extraction complete", out)
                    self.assertEqual(agent.read_bytes(), before)
                    self.assertEqual(os.stat(agent).st_ino, inode)
                    self.assertEqual((self.env.agent_dir / "version").read_text(), "AGENT_VERSION=1\n")
                    leftovers = [n for n in os.listdir(agent.parent) if n.startswith(".pellora-unpack")]
                    self.assertEqual(leftovers, [])
                    self.assertFalse((agent.parent / "new.so").exists())

    def test_an_update_replaces_the_running_agent(self):
        env = self.env
        svc = self.service([])
        path = self.path_with("wget")
        url1 = self.package(svc, "v1.tar.gz", "1", scenario="sleep 8")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url1)}}})
        self.update(svc, path)
        agent = env.agent_dir / "Drevik/bin/Drevik"
        inode = os.stat(agent).st_ino
        running = env.spawn([agent], in_ca=False)
        harness.wait_for(lambda: os.path.exists(env.agent_record), what="the agent's start")

        url2 = self.package(svc, "v2.tar.gz", "2", scenario="ok")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url2)}}})
        out = self.update(svc, path)
        self.assertNotIn("busy", out)
        self.assertIn("Extraction complete to:", out)
        self.assertTrue(running.running(), "the running agent was disturbed")
        self.assertNotEqual(os.stat(agent).st_ino, inode)
        self.assertEqual((env.agent_dir / "version").read_text(), "AGENT_VERSION=2\n")
        self.assertEqual(running.wait(30), 0)
        self.assertIn("ok", running.output())
        ran = env.run([agent], in_ca=False)
        self.assertEqual((ran.returncode, ran.stdout.strip()), (0, "ok"), ran.stderr)


if __name__ == "__main__":
    harness.main()
