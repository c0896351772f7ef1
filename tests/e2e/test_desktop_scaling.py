#!/usr/bin/env python3
"""High-DPI: under GDK_SCALE=2 the window stays 400 x 600 logical pixels,
so 800 x 1200 on the screen (an X server of the test's own, large enough
for it), and the page is drawn at twice the size: its layout is that of a
400 pixel wide page and its heading's text is twice as wide and high as in
the same window at scale 1."""
import os
import subprocess

import harness
import test_desktop_support as ds
import xdisplay

PAGE_BACKGROUND = (244, 246, 248)
WHITE = (255, 255, 255)


def text_box(shot, left, top, width, height):
    """(width, height) of the box around the dark pixels (text) in a part
    of a screenshot."""
    r = subprocess.run(["convert", str(shot), "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                        "-colorspace", "gray", "-threshold", "50%", "-format", "%@", "info:"],
                       check=True, capture_output=True, text=True, timeout=30)
    size = r.stdout.strip().split("+")[0]
    w, h = (int(v) for v in size.split("x"))
    return w, h


class Scaling(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.xserver = ds.Xvfb(self, screen="1920x1440x24")

    def show(self, env, scale):
        """The launcher at GDK_SCALE=`scale` on the test's X server, with the
        join page painted; returns (process, window id, width, height, x, y, screenshot)."""
        env.install()
        svc = env.start_service({"page_title": ds.TITLE})
        env.seal_conf({"WebServer": svc.host, "PathForPellora": "pellora", "PelloraToken": "tok-scale"})
        proc = ds.spawn_launcher(env, extra={"DISPLAY": self.xserver.display, "GDK_SCALE": scale})
        ds.assert_page_contract(self, env, proc, svc.host)
        info = self.xserver.run(str(harness.tool("wmclose")), "--pid", str(proc.pid), "--wait", "30", "--info")
        first = info.stdout.splitlines()[0].split(" ", 2)
        size, x, y = first[1].split("+")
        width, height = (int(v) for v in size.split("x"))
        x, y = int(x), int(y)
        shot = env.root / f"scale-{scale}.png"

        def painted():
            self.xserver.run("import", "-window", "root", str(shot))
            return xdisplay.pixel(shot, x + 10 * scale, y + 10 * scale) == PAGE_BACKGROUND
        harness.wait_for(painted, 30, interval=0.3, what=f"the join page painted at scale {scale}")
        return proc, first[0], width, height, x, y, shot

    def close(self, proc):
        self.xserver.run(str(harness.tool("wmclose")), "--pid", str(proc.pid), "--wait", "10")
        self.assertEqual(proc.wait(60), 0, proc.output())

    def test_window_and_page_are_drawn_at_twice_the_size(self):
        # The same page at scale 1, for the size of its text.
        plain = harness.TestEnv("scale-1")
        self.addCleanup(plain.cleanup)
        proc, _, width, height, x, y, shot = self.show(plain, 1)
        self.assertEqual((width, height), (400, 600))
        heading_1 = text_box(shot, x, y, 400, 115)
        self.close(proc)

        proc, wid, width, height, x, y, shot = self.show(self.env, 2)
        self.assertEqual((width, height), (800, 1200))
        self.assertEqual(self.xserver.run("xdotool", "getwindowname", str(int(wid, 16))).stdout.strip(), ds.TITLE)
        # The layout of a 400 pixel wide page: the form (white, 24 to 376
        # logical pixels across) reaches x = 700 on the screen; at scale 1 in
        # an 800 pixel window it would end at 444.
        self.assertEqual(xdisplay.pixel(shot, x + 60, y + 600), WHITE)
        self.assertEqual(xdisplay.pixel(shot, x + 700, y + 600), WHITE)
        self.assertEqual(xdisplay.pixel(shot, x + 780, y + 600), PAGE_BACKGROUND)
        # The heading's text is there, dark on the page, and twice the size.
        heading_2 = text_box(shot, x, y, 800, 230)
        self.assertGreater(heading_1[0], 100, "no heading text at scale 1")
        for one, two in zip(heading_1, heading_2):
            self.assertAlmostEqual(two / one, 2.0, delta=0.15, msg=f"heading {heading_1} at 1, {heading_2} at 2")
        self.assertGreater(xdisplay.colour_count(shot), 20)
        self.close(proc)
        self.assertIn("APP CLOSE", self.env.read_log())


if __name__ == "__main__":
    harness.main()
