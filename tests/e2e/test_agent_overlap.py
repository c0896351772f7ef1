"""The unpacking overlaps the download, but nothing of a package reaches the
installed agent before the download is whole: while a download is held
half-way the agent's folder is exactly as it was (though the new files are
unpacked already), and a download that breaks off or arrives cut leaves it
so, with no staging folder behind."""

import os
import stat
import threading

import harness
from test_agent_update import CHECK, AgentUpdateCase

STAGING = ".pellora-unpack"


def agent_snapshot(root, during_download=False):
    """Every entry below `root`: relative path -> (inode, mode, bytes). The
    download's own file is left out, and while a download runs so are its
    temporary and the staging folder, the two things it may make."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if during_download and rel_dir == ".":
            dirnames[:] = [d for d in dirnames if not d.startswith(STAGING)]
        for name in dirnames + filenames:
            if rel_dir == "." and "update.tar.gz" in name and (during_download or name == "update.tar.gz"):
                continue
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            data = open(path, "rb").read() if stat.S_ISREG(st.st_mode) else None
            out[os.path.relpath(path, root)] = (st.st_ino, stat.S_IMODE(st.st_mode), data)
    return out


def unpacked_somewhere(root, name):
    """True once a file called `name` exists anywhere below `root`."""
    return any(name in files for _, _, files in os.walk(root))


class AgentOverlapTest(AgentUpdateCase):
    def installed(self, svc, path):
        """Version 1 installed with `path`'s tool."""
        url = self.package(svc, "good.tar.gz", "1")
        svc.set_scenario({"routes": {f"GET {CHECK}": {"body": self.answer("true", url)}}})
        self.update(svc, path)
        self.assertEqual((self.env.agent_dir / "version").read_text(), "AGENT_VERSION=1\n")

    def new_package(self, svc):
        """Version 2 with a new file early and 3 MiB that do not compress
        last, so that the first half of the download holds the agent's files."""
        self.env.make_agent_package(svc.root / "new.tar.gz", version="2",
                                    extra={"Drevik/bin/new.so": "new", "Drevik/zz.bin": os.urandom(3 << 20)})
        return (svc.root / "new.tar.gz").read_bytes()

    def update_in_background(self, svc, path):
        result = {}
        worker = threading.Thread(target=lambda: result.setdefault("out", self.update(svc, path)))
        worker.start()
        return worker, result

    def test_a_download_held_half_way_leaves_the_agent_untouched_until_it_is_whole(self):
        for tool in ("wget", "curl"):
            with self.subTest(tool=tool):
                svc = self.service([])
                path = self.path_with(tool)
                self.installed(svc, path)
                before = agent_snapshot(self.env.agent_dir)
                whole = self.new_package(svc)
                svc.set_scenario({"routes": {
                    f"GET {CHECK}": {"body": self.answer("true", svc.url("/held.tar.gz"))},
                    "/held.tar.gz": {"file": "new.tar.gz", "stall_after_bytes": len(whole) // 2, "stall_ms": 6000}}})
                worker, result = self.update_in_background(svc, path)
                # The new file is unpacked from the first half: the overlap is at work.
                harness.wait_for(lambda: unpacked_somewhere(self.env.agent_dir, "new.so"), timeout=5,
                                 what="the first half unpacked")
                self.assertEqual(agent_snapshot(self.env.agent_dir, during_download=True), before)
                worker.join(60)
                out = result.get("out", "")
                self.assertIn(f"Extraction complete to: {self.env.agent_dir} ", out)
                self.assertEqual((self.env.agent_dir / "version").read_text(), "AGENT_VERSION=2\n")
                self.assertEqual((self.env.agent_dir / "Drevik/bin/new.so").read_text(), "new")
                self.assertEqual([n for n in os.listdir(self.env.agent_dir) if n.startswith(STAGING)], [])
                svc.stop()

    def test_a_download_broken_off_or_cut_leaves_the_agent_as_it_was_and_no_staging_folder(self):
        svc = self.service([])
        whole = self.new_package(svc)
        (svc.root / "cut.tar.gz").write_bytes(whole[:len(whole) * 3 // 4])
        cases = [("cut", {"file": "cut.tar.gz"}, ("wget", "curl")),
                 # wget would retry a dropped connection for minutes on its own.
                 ("broken off", {"file": "new.tar.gz", "drop_after_bytes": len(whole) * 3 // 4}, ("curl",))]
        for what, answer, tools in cases:
            for tool in tools:
                with self.subTest(case=what, tool=tool):
                    path = self.path_with(tool)
                    self.installed(svc, path)
                    before = agent_snapshot(self.env.agent_dir)
                    svc.set_scenario({"routes": {
                        f"GET {CHECK}": {"body": self.answer("true", svc.url("/bad.tar.gz"))},
                        "/bad.tar.gz": answer}})
                    out = self.update(svc, path)
                    self.assertNotIn("Extraction complete", out)
                    self.assertEqual(agent_snapshot(self.env.agent_dir), before)


if __name__ == "__main__":
    harness.main()
