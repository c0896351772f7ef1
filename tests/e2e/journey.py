"""The whole customer journey, shared by scripts/demo and the journey test:
install from an installer's arguments file, show the join page, fill and
submit the form with real keyboard and mouse input, start the agent, take a
screenshot, close the window as a window manager does, and let the Upgrader
replace bin and upgrader from the service's packages."""
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import harness
import xdisplay

NEW_VERSION = "0.0.0.4"
TOKEN = "tok-journey-7c1e"
SESSION_KEY = "SK-2748-journey"
SESSION_TOKEN = "st-journey-91ad"
EMAIL = "Ann Example <ann@example.test>"

# The join page's form in tab order: name, company, e-mail, session key, then
# the data-centre and language lists and the Join button.
FORM_ORDER = ("name", "company", "email", "sessionKey")
TABS_FROM_KEY_TO_JOIN = 3
# The first field of the form, clicked to give it the keyboard.
FIRST_FIELD = (200, 141)


class StepFailed(Exception):
    pass


def properties(version):
    return f"[version]\nPELLORA_VERSION={version}\n"


def scenario():
    return {
        "routes": {
            "GET /api/v2/service_domain": {"body": {"representation": {"service_domain": ""}}},
            "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": "https://{{host}}/packages/agent.tar.gz"}}}},
            "POST /api/v2/session_config": {"body": {"representation": {"session_details": {
                "session_token": SESSION_TOKEN}}}},
            "GET /api/v1/customer_plugin/check_update": {"body": {"representation": {
                "update": True,
                "download_bin_url": "https://{{host}}/packages/bin.zip",
                "download_upgrader_url": "https://{{host}}/packages/upgrader.zip",
                "fallback_url": ""}, "resource_type": "pellora"}},
        },
        "page_title": "Pellora support",
    }


def make_packages(env, root):
    """The agent package and the two launcher packages the service offers."""
    env.make_agent_package(root / "agent.tar.gz", scenario="sleep 3", version="3.2.1", with_service=True)
    app = env.app_dir
    env.make_zip(root / "bin.zip", {"bin/": None, "bin/Pellora": (app / "bin" / "Pellora").read_bytes(),
                                    "version": properties(NEW_VERSION)},
                 modes={"bin/Pellora": 0o755})
    env.make_zip(root / "upgrader.zip", {"upgrader/": None,
                                         "upgrader/Upgrader": (app / "upgrader" / "Upgrader").read_bytes()},
                 modes={"upgrader/Upgrader": 0o755})


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, capture_output=True, timeout=30)


def fill_and_join(window_id, details, before_join=None, focused=None):
    """Types into the page's fields and clicks Join, as a customer would.
    `before_join(window_id)` runs once the form is filled; `focused()` names
    the field the page last reported as holding the keyboard, so that
    nothing is typed before the field has it (on a busy machine the web view
    takes a while)."""
    wid = str(int(window_id, 16))

    def wait_for_field(field, retry=None):
        deadline = time.monotonic() + 15
        while focused and focused() != field and time.monotonic() < deadline:
            if retry:
                retry()
            time.sleep(0.3)

    def click_first_field():
        xdo("mousemove", "--window", wid, *FIRST_FIELD, "click", 1)

    xdo("windowfocus", "--sync", wid)
    click_first_field()
    time.sleep(0.3)
    for i, field in enumerate(FORM_ORDER):
        if i:
            xdo("key", "Tab")
        wait_for_field(field, retry=None if i else click_first_field)
        xdo("type", "--delay", 20, details.get(field, ""))
    if before_join:
        before_join(window_id)
    for _ in range(TABS_FROM_KEY_TO_JOIN):
        xdo("key", "Tab")
        time.sleep(0.1)
    wait_for_field("join")
    xdo("key", "Return")


def last_focus(env):
    """The field the join page last reported as focused, or None."""
    fields = [v for n, v in harness.page_reports(env.read_log()) if n == "keyboard"]
    return fields[-1] if fields else None


def run(env, out_dir, step, service_port=0):
    """Runs the journey in `env` (a harness.TestEnv), keeping evidence in
    `out_dir`. `step(name)` is a context manager that reports one step;
    the local service listens on `service_port` (0: a free one).
    Returns a dict of what a test may want to check further."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    result = {}
    try:
        _steps(env, out_dir, step, result, service_port)
    finally:
        keep_evidence(env, out_dir, result)
    return result


def keep_evidence(env, out_dir, result):
    """Copies every log, the outputs and the service's request log into out_dir."""
    if env.log_dir.exists():
        for log in env.log_dir.glob("*"):
            shutil.copy(log, out_dir / log.name)
    if Path("/tmp/installer.log").exists():
        shutil.copy("/tmp/installer.log", out_dir / "installer.log")
    if "launcher" in result:
        (out_dir / "launcher-output.txt").write_text(result["launcher"].output())
    if "service" in result:
        shutil.copy(result["service"].log_path, out_dir / "service-requests.jsonl")


def _steps(env, out_dir, step, result, service_port):

    with step("install the programs into a fresh HOME"):
        env.install()

    with step("start the local support service"):
        svc = env.start_service(scenario(), port=service_port)
        make_packages(env, svc.root)
        result["service"] = svc

    with step("installer mode with an arguments file"):
        args = {"WebServer": svc.host, "PelloraToken": TOKEN, "pathForPellora": "pellora", "DC": "eu"}
        (env.app_dir / "args").write_text(json.dumps(args))
        r = env.run([env.app_dir / "bin" / "Pellora", "--install", env.home], timeout=120)
        (out_dir / "installer-output.txt").write_text(r.stdout + r.stderr)
        if r.returncode != 0 or "Installation completed successfully" not in r.stdout:
            raise StepFailed(f"installer exited {r.returncode}: {r.stdout[-400:]}")
        result["installer"] = r

    with step("start the launcher and show the join page"):
        proc = env.spawn_launcher()
        result["launcher"] = proc
        env.wait_for_log(f"Successfully loaded: https://{svc.host}/pellora?pellora_token=[REDACTED]", timeout=90)
        window = xdisplay.find_window(proc.pid)
        result["window"] = window
        harness.wait_for(lambda: harness.page_reports(env.read_log()), 30, what="the page's first report")

    with step("fill in the join form and press Join"):
        fill_and_join(window[0], {"name": "Ann Example", "company": "Example Ltd",
                                  "email": EMAIL, "sessionKey": SESSION_KEY},
                      before_join=lambda wid: xdisplay.screenshot(out_dir / "join-form.png", wid),
                      focused=lambda: last_focus(env))

    with step("the agent is installed and started for the session"):
        records = harness.wait_for(lambda: env.agent_records(), 90, what="the agent's start")
        result["agent_records"] = records

    with step("screenshot of the window"):
        shot = out_dir / "pellora-window.png"
        xdisplay.screenshot(shot, window[0])
        result["screenshot"] = shot

    with step("close the window as a window manager does"):
        xdisplay.close_window(proc.pid)
        code = proc.wait(60)
        if code != 0:
            raise StepFailed(f"launcher exited {code}")
        env.wait_for_log("Updater launched successfully with PID: ", timeout=30)

    with step("the Upgrader replaces bin and upgrader"):
        env.wait_for_log("Update check completed successfully", name="upgrader.log", timeout=120)
        version = (env.app_dir / "version").read_text()
        if f"PELLORA_VERSION={NEW_VERSION}" not in version:
            raise StepFailed(f"properties file still says: {version.strip()}")
        r = env.run([env.app_dir / "bin" / "Pellora", "--version"], in_ca=False, timeout=30)
        if r.returncode != 0 or not r.stdout.startswith("Version: "):
            raise StepFailed(f"the new launcher does not run: {r.returncode} {r.stdout}")

