#!/usr/bin/env python3
"""The launcher in a Wayland session: no X display in its environment
(DISPLAY unset, WAYLAND_DISPLAY set), a weston compositor with a private
runtime directory. The page contract holds (page loaded, title, a console
line relayed) and the window is fixed at 400 wide; what the toolkit tells
the compositor is read from the client's protocol trace (WAYLAND_DEBUG).

weston's headless backend has no input device and weston never asks a
client to close, so that test ends by stopping the launcher. The close is
proven with weston's X11 backend in an X server of the test's own: weston
takes the pointer from there and hands a click on the window's close button
to the launcher, which still sees Wayland only."""
import os
import re
import time

import harness
import test_desktop_support as ds
import xdisplay

TOKEN = "tok-wayland-5"
# An object is "name@id" in older libwayland debug lines, "name#id" from 1.23 on.
GEOMETRY = re.compile(r"xdg_surface[@#]\d+\.set_window_geometry\((-?\d+), (-?\d+), (\d+), (\d+)\)")
MIN_SIZE = re.compile(r"xdg_toplevel[@#]\d+\.set_min_size\((\d+), (\d+)\)")
MAX_SIZE = re.compile(r"xdg_toplevel[@#]\d+\.set_max_size\((\d+), (\d+)\)")
POINTER = re.compile(r"wl_pointer[@#]\d+\.(?:enter\(\d+, wl_surface[@#]\d+, |motion\(\d+, )([-\d.]+), ([-\d.]+)\)")
PAGE_BACKGROUND = (244, 246, 248)


def last(pattern, text):
    found = pattern.findall(text)
    return tuple(int(v) for v in found[-1]) if found else None


class WaylandCase(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.env.install()

    def start(self, weston):
        env = self.env
        svc = env.start_service({"page_title": ds.TITLE})
        env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora", "PelloraToken": TOKEN})
        extra = dict(weston.env_vars(), WAYLAND_DEBUG="client")
        proc = ds.spawn_launcher(env, prefix=ds.NO_X, extra=extra)
        return svc, proc

    def assert_wayland_page_contract(self, proc, svc):
        env = self.env
        ds.assert_page_contract(self, env, proc, svc.host)
        with open(f"/proc/{proc.pid}/environ", "rb") as f:
            environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        self.assertNotIn(b"DISPLAY", environ)
        self.assertIn(b"WAYLAND_DISPLAY", environ)
        # The title reaches the compositor.
        harness.wait_for(lambda: f'.set_title("{ds.TITLE}")' in proc.output(), 30, what="the page's title")
        # Fixed size: 400 wide, the web view's 600 high under the toolkit's
        # own title bar, and the same smallest and largest size.
        out = proc.output()
        x, y, width, height = last(GEOMETRY, out)
        self.assertEqual(width, 400)
        self.assertGreaterEqual(height, 600)
        self.assertEqual(last(MIN_SIZE, out), (width, height))
        self.assertEqual(last(MAX_SIZE, out), (width, height))
        self.assertNotIn("Webview Run() loop completed", env.read_log())
        return x, y, width, height


class WaylandHeadless(WaylandCase):
    def test_page_contract_on_a_headless_compositor(self):
        weston = ds.Weston(self)
        svc, proc = self.start(weston)
        self.assert_wayland_page_contract(proc, svc)
        self.assertTrue(proc.running())
        proc.stop()


class WaylandClose(WaylandCase):
    def test_close_button_clicked_through_the_compositor_ends_with_status_0(self):
        env = self.env
        xserver = ds.Xvfb(self, screen="640x800x24")
        weston = ds.Weston(self, width=640, height=800, x_display=xserver.display)
        svc, proc = self.start(weston)
        gx, gy, gw, gh = self.assert_wayland_page_contract(proc, svc)
        title_bar = gh - 600

        # Where weston placed the window: the pointer's output position less
        # the surface position the launcher was told.
        def surface_origin():
            for _ in range(5):
                seen = len(proc.output())
                xserver.run("xdotool", "mousemove", "5", "5", "sleep", "0.2", "mousemove", "321", "401")
                try:
                    harness.wait_for(lambda: POINTER.findall(proc.output()[seen:]), 3, what="pointer events")
                except AssertionError:
                    continue
                time.sleep(0.3)  # the last event is the one of the last move
                sx, sy = (round(float(v)) for v in POINTER.findall(proc.output()[seen:])[-1])
                return 321 - sx, 401 - sy
            raise AssertionError("the launcher got no pointer events:\n" + "\n".join(
                line for line in proc.output().splitlines() if "wl_pointer" in line or "wl_seat" in line))
        ox, oy = surface_origin()

        # What the customer sees: the page's background under the title bar.
        shot = env.root / "wayland.png"
        def painted():
            xserver.run("import", "-window", "root", str(shot))
            return xdisplay.pixel(shot, ox + gx + 10, oy + gy + title_bar + 10) == PAGE_BACKGROUND
        harness.wait_for(painted, 20, interval=0.3, what="the join page painted")

        # The close button sits at the right end of the title bar.
        xserver.run("xdotool", "mousemove", str(ox + gx + gw - title_bar // 2), str(oy + gy + title_bar // 2),
                    "click", "1")
        self.assertEqual(proc.wait(60), 0, proc.output()[-3000:])
        log = env.read_log()
        for line in ("Quiting", "Webview Run() loop completed", "Updater launched successfully", "APP CLOSE"):
            self.assertIn(line, log)


if __name__ == "__main__":
    harness.main()
