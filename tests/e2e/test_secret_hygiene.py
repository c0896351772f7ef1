#!/usr/bin/env python3
"""One customer journey with distinctive secrets - the customer's token, a
session digest, a session key and the session token the service hands out -
followed by a scan of everything the programs leave for people to read:
every log file (the launcher's, the installer's, the Upgrader's, the crash
dump), the console output of each program and every other file under HOME.
The secrets must appear only where the service receives them (its request
log) and where the design puts them (the sealed configuration file and the
agent's settings file), in none of the spellings a page, a service or a
script gives them. The page relays its address, logs the secrets and the
customer's details and throws; the service quotes the token and the key
back; the customer's name, company and e-mail stay out of the log and the
console too."""
import html
import json
import os
import urllib.parse
from pathlib import Path

import harness
import xdisplay

# Each secret holds characters that every kind of escaping changes.
TOKEN = "PTOKEN c0ffee/4417+\u00e9&<"           # the customer's token, from the installer
DIGEST = 'SDIGEST "be11e5"/0921+\u00fc&'         # the page's session digest
KEY = 'SKEY "d15ea5e"/7733+\u00df<'              # the session key the customer types
SESSION_TOKEN = "STOKEN facade/5150+\u00f8"      # the service's answer to the session key
SECRETS = {"token": TOKEN, "digest": DIGEST, "session key": KEY, "session token": SESSION_TOKEN}
NAME, COMPANY = "Ann Example", "Example Ltd"
EMAIL = "Ann Example <ann@example.test>"
PERSONAL = {"name": NAME, "company": COMPANY, "e-mail address": "ann@example.test"}


def spellings(secret):
    """The secret as it is, percent-encoded (both hex cases, %20 and + for a
    blank), JSON-escaped (as it is and ASCII only) and HTML-escaped."""
    quoted = urllib.parse.quote(secret, safe="")
    forms = {
        secret,
        quoted,
        "%".join(p if i == 0 else p[:2].lower() + p[2:] for i, p in enumerate(quoted.split("%"))),
        urllib.parse.quote_plus(secret, safe=""),
        json.dumps(secret)[1:-1],
        json.dumps(secret, ensure_ascii=False)[1:-1],
        html.escape(secret),
    }
    return sorted(f for f in forms if f)


# What the page writes to its console, by the kind of line it gives.
CONSOLE_LINES = {"LOG": "hygiene: the page logs", "WARN": "hygiene: the page warns",
                 "ERROR": "hygiene: the page throws", "REJECTION": "hygiene: the page rejects"}

# The page's own address and token, spelled by the page (joinpage.html).
ADDRESS_FORMS = "{{address}} {{address:lower}} {{token}} {{token:url}} {{token:json}} {{token:html}}"

# Where the service may receive each secret (method and path of the request).
RECEIVED_AT = {
    TOKEN: {"GET /pellora", "GET /api/v2/service_domain"},
    KEY: {"POST /api/v2/session_config"},
    DIGEST: set(),
    SESSION_TOKEN: set(),
}


def quoting(*secrets):
    return "refused: " + " | ".join(f for s in secrets for f in spellings(s))


def logs(kind, text):
    """The page's console line and its relay through the launcher, both."""
    return [{"console": "log", "text": f"{CONSOLE_LINES['LOG']} {kind} {text}"},
            {"call": "consoleHandler", "json": {"level": "info", "message": f"{kind} {text}"}}]


def scenario():
    return {
        "routes": {
            # The service quotes the token back, in every spelling, in the
            # lookup's error and in its refusal of the first join.
            "GET /api/v2/service_domain": {"body": {"error": {"code": 401, "message": quoting(TOKEN)}}},
            "GET /api/v2/agent/check_update": {"body": {"representation": {"AGENT": {
                "update_needed": "true", "download_url": "https://{{host}}/packages/agent.tar.gz"}}}},
            "POST /api/v2/session_config": [
                {"body": {"error": {"code": 403, "message": quoting(TOKEN, KEY)}}},
                {"body": {"representation": {"session_details": {"session_token": SESSION_TOKEN}}}},
            ],
            "GET /api/v1/customer_plugin/check_update": {"body": {"representation": {"update": False}}},
        },
        "page_script": [
            # The page's console and its uncaught errors reach the terminal,
            # with the page's address in them.
            {"console": "log", "text": CONSOLE_LINES["LOG"] + " at {{address}}"},
            {"console": "warn", "text": CONSOLE_LINES["WARN"] + " at {{address:lower}}"},
            {"throw": CONSOLE_LINES["ERROR"] + " at {{address}}"},
            {"reject": CONSOLE_LINES["REJECTION"] + " at {{address:lower}}"},
            *logs("address", ADDRESS_FORMS),
            {"call": "sendRRSessionDigestToNative", "value": DIGEST},
            *logs("digest", " ".join(spellings(DIGEST))),
            {"fill": {"name": NAME, "company": COMPANY, "email": EMAIL, "sessionKey": KEY}},
            {"click": "join"},
            # The first join is refused; the page waits for its end.
            {"await_answer": "getActiveSessionKey"},
            *logs("key", " ".join(spellings(KEY))),
            *logs("customer", " ".join(f for v in (NAME, COMPANY, EMAIL) for f in spellings(v))),
            {"throw": "thrown with the key " + KEY + " " + ADDRESS_FORMS},
            {"click": "join"},
        ],
    }

class SecretHygieneTest(harness.TestCase):
    def journey(self):
        env = self.env
        env.install()
        svc = env.start_service(scenario())
        # The agent crashes once with the token in its output, then prints its
        # settings file: both outputs go to the log.
        env.make_agent_package(svc.root / "agent.tar.gz", version="2.0",
                               scenario=[f"print panic: session {SESSION_TOKEN}", "echo-settings"])

        (env.app_dir / "args").write_text(json.dumps(
            {"WebServer": svc.host, "PelloraToken": TOKEN, "pathForPellora": "pellora", "DC": "eu"}))
        installer = env.run([env.app_dir / "bin" / "Pellora", "--install", env.home], timeout=180)
        self.assertEqual(installer.returncode, 0, installer.stdout + installer.stderr)

        proc = env.spawn_launcher()
        harness.wait_for(lambda: len(env.agent_records()) >= 2, 120, what="both runs of the agent")
        env.wait_for_log("Program closed", timeout=60)
        xdisplay.close_window(proc.pid)
        self.assertEqual(proc.wait(60), 0, proc.output())
        env.wait_for_log("Update check completed successfully", name="upgrader.log", timeout=120)
        return svc, {"installer console": installer.stdout + installer.stderr, "launcher console": proc.output()}

    def test_secrets_appear_only_where_the_service_receives_them(self):
        env = self.env
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the X server that scripts/test starts (DISPLAY)")
        svc, consoles = self.journey()

        # The journey really carried every secret where it belongs.
        self.assertEqual(env.open_conf()["sessionDigest"], DIGEST)
        settings = env.agent_dir / "Drevik" / "bin" / "Settings.json"
        self.assertEqual(json.loads(settings.read_text())["SessionToken"], SESSION_TOKEN)
        log = env.read_log()
        self.assertIn("Crash Dump Logs start", log)
        self.assertIn("panic: session [REDACTED]", log)
        self.assertIn('"SessionToken":"[REDACTED]"', log)
        # The first join was refused with the secrets quoted, the second started the agent.
        self.assertIn("Join stopped before the agent started: session configuration refused (code 403)", log)
        self.assertIn("service domain api returned error: 401.000000 refused: [REDACTED]", log)
        self.assertIn("Console Log from WebView [info]:: key [REDACTED]", log)

        # Everything a person can read.
        texts = dict(consoles)
        installer_log = Path("/tmp/installer.log")
        if installer_log.exists():
            texts["/tmp/installer.log"] = installer_log.read_text(errors="replace")
        by_design = {settings, env.conf_path, env.agent_dir / "Drevik" / "bin" / "agent-scenario"}
        # The web engine's own storage may keep what the service sent (the
        # test page carries its script, secrets included), but never the
        # customer's token, which only the page's address carries.
        engine = [env.home / ".cache", env.home / ".local" / "share"]
        for path in sorted(p for p in env.home.rglob("*") if p.is_file() and not p.is_symlink()):
            text = path.read_bytes().decode("utf-8", "replace")
            if any(d in path.parents for d in engine):
                self.assertNotIn(TOKEN, text, f"the token appears in {path.relative_to(env.home)}")
            elif path not in by_design:
                texts[str(path.relative_to(env.home))] = text
        self.assertIn(".DrevikPellora/Logs/support.log", texts)
        self.assertIn(".DrevikPellora/Logs/upgrader.log", texts)
        for where, text in texts.items():
            for what, secret in SECRETS.items():
                for form in spellings(secret):
                    self.assertNotIn(form, text, f"the {what} appears as {form!r} in {where}")
        # The customer's details are personal: not in the log, not on the console.
        for where in (".DrevikPellora/Logs/support.log", "launcher console"):
            for what, value in PERSONAL.items():
                for form in spellings(value):
                    self.assertNotIn(form, texts[where], f"the {what} appears as {form!r} in {where}")

        # The page's console is on the launcher's terminal, with the page's
        # address, whose token is hidden.
        console = consoles["launcher console"]
        for kind, text in CONSOLE_LINES.items():
            lines = [l for l in console.splitlines() if text in l]
            self.assertTrue(lines, f"no console line with {text!r}:\n{console}")
            level = "JS ERROR" if kind in ("ERROR", "REJECTION") else kind
            self.assertIn(f": CONSOLE {level} ", lines[0])
        self.assertIn("pellora_token=[REDACTED]", console)
        # The page's text is not printed whole: only its size is.
        self.assertIn("Received message from JavaScript: [REDACTED]", console)
        self.assertNotIn("Received message from JavaScript: {", console)

        # The service's request log: each secret only in the requests that carry it.
        requests = [json.loads(l) for l in svc.log_path.read_text().splitlines() if l.strip()]
        seen = {secret: set() for secret in RECEIVED_AT}
        for r in requests:
            where = f"{r['method']} {r['path']}"
            raw = json.dumps(r, ensure_ascii=False)
            for secret in RECEIVED_AT:
                if any(form in raw for form in spellings(secret)):
                    seen[secret].add(where)
        for secret, allowed in RECEIVED_AT.items():
            self.assertLessEqual(seen[secret], allowed, f"{secret} sent where the service should not get it")
        self.assertEqual(seen[TOKEN], RECEIVED_AT[TOKEN])
        self.assertEqual(seen[KEY], RECEIVED_AT[KEY])


if __name__ == "__main__":
    harness.main()
