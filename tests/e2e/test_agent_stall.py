"""A stalled service does not hold the agent update for ever: a check that
has not finished in 30 s, a download whose file has not grown for 60 s and
one slower than 1 KiB/s over a minute are ended and reported as the failure
of that step. These take as long as
the limits, so ctest runs each test on its own."""

import os
import time

import harness
from test_agent_update import CHECK, AgentUpdateCase


class AgentStallTest(AgentUpdateCase):
    def test_a_check_that_never_answers_is_stopped(self):
        svc = self.service([])
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", "https://x/y"),
                                                        "delay_ms": 120000}}})
        start = time.monotonic()
        out = self.update(svc, self.path_with("wget"))
        took = time.monotonic() - start
        self.assertGreaterEqual(took, 29.5)
        self.assertLess(took, 45)
        self.assertIn("Error running wget: no answer within 30 seconds; stopped", self.env.read_log())
        self.assertNotIn("Download URL", out)

    def test_a_download_that_stops_growing_is_stopped(self):
        svc = self.service([])
        self.env.make_agent_package(svc.root / "agent.tar.gz", version="3")
        svc.set_scenario({"routes": {
            f"GET {CHECK}": {"body": self.answer("true", svc.url("/slow.tar.gz"))},
            "/slow.tar.gz": {"file": "agent.tar.gz", "stall_after_bytes": 4096, "stall_ms": 150000}}})
        start = time.monotonic()
        out = self.update(svc, self.path_with("curl"))
        took = time.monotonic() - start
        self.assertGreaterEqual(took, 59.5)
        self.assertLess(took, 80)
        self.assertIn("Error downloading file: no data received for 60 seconds; stopped\n", out)
        self.assertFalse((self.env.agent_dir / "version").exists())

    def drip(self, tool):
        """A package sent one byte every 20 ms, far below 1 KiB/s: stopped when
        the first minute is judged, not when the package would be complete."""
        svc = self.service([])
        self.env.make_agent_package(svc.root / "agent.tar.gz", version="3")
        svc.set_scenario({"routes": {
            f"GET {CHECK}": {"body": self.answer("true", svc.url("/drip.tar.gz"))},
            "/drip.tar.gz": {"file": "agent.tar.gz", "drip_ms": 20}}})
        start = time.monotonic()
        out = self.update(svc, self.path_with(tool))
        took = time.monotonic() - start
        self.assertGreaterEqual(took, 59.5)
        self.assertLess(took, 80)
        self.assertRegex(out, r"Error downloading file: (slower than 1024 bytes per second|no data received) "
                              r"for 60 seconds; stopped\n")
        self.assertEqual(os.listdir(self.env.agent_dir), [])
        return out

    def test_a_download_slower_than_the_minimum_speed_is_stopped_wget(self):
        out = self.drip("wget")
        self.assertIn("slower than 1024 bytes per second", out)

    def test_a_download_slower_than_the_minimum_speed_is_stopped_curl(self):
        self.drip("curl")


if __name__ == "__main__":
    harness.main()
