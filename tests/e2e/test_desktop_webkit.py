#!/usr/bin/env python3
"""Both WebKitGTK API versions, and none: in a private mount namespace that
hides library files (an overlay with whiteouts over their directory), the
launcher opens WebKitGTK 4.0 when only it is there, 4.1 when both are, and
without any WebKitGTK ends through its initialisation-error path with a
console line naming the package to install (and, with no terminal, the same
in a dialog)."""
import os
import unittest

import harness
import test_desktop_support as ds
import xdisplay

WEBKIT_40 = ("libwebkit2gtk-4.0", "libjavascriptcoregtk-4.0")
WEBKIT_41 = ("libwebkit2gtk-4.1", "libjavascriptcoregtk-4.1")
PACKAGES = ("libwebkit2gtk-4.1-0 (Debian, Ubuntu)", "webkit2gtk4.1 (Fedora)", "webkit2gtk-4.1 (Arch Linux)",
            "libwebkit2gtk-4_1-0 (openSUSE)")


def mapped_toolkit(pid):
    """The WebKitGTK and JavaScriptCore files mapped into a process."""
    with open(f"/proc/{pid}/maps") as f:
        names = {os.path.basename(line.split()[-1]) for line in f if len(line.split()) >= 6}
    return sorted(n for n in names if n.startswith(("libwebkit2gtk", "libjavascriptcoregtk")))


@unittest.skipUnless(os.geteuid() == 0, "hiding the system libraries needs root (a private mount namespace)")
class WebKitVersions(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.env.install()

    def start(self, hidden_prefixes):
        files = ds.library_files(*hidden_prefixes)
        prefix = ds.hiding_prefix(self.env, files) if files else []
        svc = self.env.start_service({"page_title": ds.TITLE})
        self.env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora", "PelloraToken": "tok-webkit"})
        return svc, prefix, ds.spawn_launcher(self.env, prefix=prefix)

    def needs(self, *prefixes):
        if not xdisplay.have_display():
            self.skipTest("no X display (scripts/test starts one)")
        for p in prefixes:
            if not ds.library_files(p + ".so"):
                self.skipTest(f"{p} is not installed (scripts/setup-deps installs it where the release has it; "
                              "Debian 13 has no WebKitGTK 4.0)")

    def assert_works_with(self, version, hidden):
        svc, prefix, proc = self.start(hidden)
        ds.assert_page_contract(self, self.env, proc, svc.host)
        wid, *_ = xdisplay.find_window(proc.pid)
        xdisplay.wait_window_name(wid, ds.TITLE)
        found = proc.wait_output("Found dynamic libs: ")
        self.assertIn(f"Found dynamic libs: libwebkit2gtk-{version}.so", found)
        mapped = mapped_toolkit(proc.pid)
        self.assertTrue(mapped, "no WebKitGTK mapped")
        for name in mapped:
            self.assertIn(f"-{version}.so", name, mapped)
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        self.assertIn("APP CLOSE", self.env.read_log())
        return prefix

    def test_only_webkitgtk_40_installed_opens_40(self):
        self.needs(*WEBKIT_40)
        prefix = self.assert_works_with("4.0", hidden=WEBKIT_41)
        # What the launcher saw: the 4.1 files were gone, the 4.0 ones there.
        seen = self.env.run(prefix + ["ls", "/lib/x86_64-linux-gnu/"], in_ca=False).stdout.split()
        self.assertFalse([n for n in seen if n.startswith(WEBKIT_41)])
        self.assertTrue([n for n in seen if n.startswith(WEBKIT_40)])

    def test_both_installed_opens_41(self):
        self.needs(*WEBKIT_40, *WEBKIT_41)
        self.assert_works_with("4.1", hidden=())

    def test_without_webkitgtk_names_the_packages_and_ends_cleanly(self):
        env = self.env
        svc, _, proc = self.start(("libwebkit2gtk", "libjavascriptcoregtk"))
        if xdisplay.have_display():
            # Started without a terminal, as from the menu: the same in a dialog (GTK is there).
            wid, *_ = xdisplay.find_window(proc.pid)
            shown = xdisplay.dialog_text(wid)
            xdisplay.focus_and_key(wid, "Return")
        self.assertEqual(proc.wait(60), 0, proc.output())
        out = proc.output()
        hint = [line for line in out.splitlines() if line.startswith("WebKitGTK is not installed.")]
        self.assertEqual(len(hint), 1, out)
        if xdisplay.have_display():
            self.assertEqual(shown, "WebView initialization error: required libraries not found: " + hint[0])
            self.assertIn(shown, out.splitlines())
        for package in PACKAGES:
            self.assertIn(package, hint[0])
        self.assertNotIn("Found dynamic libs:", out)
        self.assertNotIn("Found ", out.split(hint[0])[0], "a library file was still listed")
        log = env.read_log()
        self.assertIn("No libs are present, quitting", log)
        self.assertIn("WebView initialization error: required libraries not found", log)
        self.assertIn("APP CLOSE", log)
        self.assertNotIn("Webview Run() loop completed", log)
        self.assertEqual(svc.requests("/pellora"), [])


if __name__ == "__main__":
    harness.main()
