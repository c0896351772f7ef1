"""X display helpers for the window tests: finding, reading and closing the
launcher's window, screenshots and pixel colours, the text of its message
dialog (tools/wmclose, xdotool, imagemagick and Tk's selection reader)."""

import os
import subprocess
import time

import harness


def have_display():
    return bool(os.environ.get("DISPLAY"))


def find_window(pid, timeout=60):
    """(window id, width, height, x, y) of the mapped top-level window of `pid` or
    one of its descendants, waiting up to `timeout` seconds."""
    r = subprocess.run([str(harness.tool("wmclose")), "--pid", str(pid), "--wait", str(timeout), "--info"],
                       capture_output=True, text=True, timeout=timeout + 10)
    if r.returncode != 0:
        raise AssertionError(f"no window for pid {pid}: {r.stderr.strip()}")
    first = r.stdout.splitlines()[0].split(" ", 2)
    size, x, y = first[1].split("+")
    w, h = (int(v) for v in size.split("x"))
    return first[0], w, h, int(x), int(y)


def close_window(pid):
    """Asks the window to close as a window manager's close button does."""
    subprocess.run([str(harness.tool("wmclose")), "--pid", str(pid), "--wait", "10"], check=True,
                   capture_output=True, timeout=30)


def window_property(window_id, name):
    """The value of a window's property as xprop prints it after "NAME(TYPE) = "
    (or, for a record such as WM_NORMAL_HINTS, on the lines after "NAME(TYPE):"),
    or None when the window has no such property."""
    r = subprocess.run(["xprop", "-id", str(window_id), name], capture_output=True, text=True, timeout=10)
    head, sep, value = r.stdout.partition(" = ")
    if r.returncode == 0 and sep and head.startswith(name + "(") and "\n" not in head:
        return value.rstrip("\n")
    head, sep, value = r.stdout.partition("):\n")
    return value.rstrip("\n") if r.returncode == 0 and sep and head.startswith(name + "(") else None


def window_name(window_id):
    r = subprocess.run(["xdotool", "getwindowname", str(int(window_id, 16))], capture_output=True, text=True,
                       timeout=10)
    return r.stdout.rstrip("\n") if r.returncode == 0 else None


def wait_window_name(window_id, wanted, timeout=30):
    return harness.wait_for(lambda: window_name(window_id) == wanted, timeout,
                            what=f"window title {wanted!r} (now {window_name(window_id)!r})")


def screenshot(path, window_id=None):
    """The whole screen, or one window, as a PNG file."""
    target = "root" if window_id is None else window_id
    subprocess.run(["import", "-window", target, str(path)], check=True, capture_output=True, timeout=30)
    return path


def pixel(path, x, y):
    """(r, g, b) of one pixel of an image file, 8 bits each."""
    r = subprocess.run(["convert", str(path), "-depth", "8", "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                        f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                       check=True, capture_output=True, text=True, timeout=30)
    return tuple(int(v) for v in r.stdout.strip().split(","))


def colour_count(path):
    r = subprocess.run(["identify", "-format", "%k", str(path)], check=True, capture_output=True, text=True,
                       timeout=30)
    return int(r.stdout.strip())


def focus_and_key(window_id, *keys):
    """Gives the window the input focus and types `keys` (xdotool names)."""
    wid = str(int(window_id, 16))
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True, capture_output=True, timeout=10)
    time.sleep(0.2)  # let the toolkit see the focus change before the keys
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, capture_output=True, timeout=10)


def primary_selection():
    """The text of the display's PRIMARY selection, or None when nobody holds one."""
    r = subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True, text=True, timeout=30)
    return r.stdout if r.returncode == 0 else None


def dialog_text(window_id, timeout=20):
    """The text of the launcher's message dialog: the tab key moves to it and
    selects it, as a customer copying it would."""
    focus_and_key(window_id, "Tab")
    harness.wait_for(lambda: primary_selection() is not None, timeout, what="a selected text in the dialog")
    return primary_selection()
