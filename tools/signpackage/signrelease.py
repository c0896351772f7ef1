#!/usr/bin/env python3
"""Signs a release: writes the signed release statement beside both launcher
packages, as bin.zip.sig and upgrader.zip.sig.

    tools/signpackage/signrelease.py --key KEY.pem [--key KEY2.pem ...] --version V
        [--expires DAYS] [--key-id ID] DIR

DIR holds bin.zip and upgrader.zip. Each signature file is a signature file
as tools/signpackage/signpackage.py writes it, over a manifest that names its
own package as a per-package manifest does ("file", "sha256", "size",
"version": Upgraders of releases signed before statements read only these)
and adds the release statement:

    "packages": {"bin.zip": {"sha256": ..., "size": ...}, "upgrader.zip": {...}},
    "key_id": "<the deployment's configuration key id>",
    "signed_at": <Unix seconds, now>, "expires_at": <signed_at + DAYS days>

Upgraders take the two packages only together, only for the deployment whose
key id the statement names (by default the PELLORA_KEY_ID= that bin.zip's
bin/Pellora carries), only until it expires (default 56 days), and never a
statement older than one they took. Run again with the same packages to
publish a fresh expiry without a new build.
"""

import argparse
import json
import re
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from signpackage import digest, fail, sign, write_atomic  # noqa: E402

PACKAGES = ("bin.zip", "upgrader.zip")
DEFAULT_EXPIRY_DAYS = 56


def packaged_key_id(bin_zip):
    """The one configuration key id bin/Pellora carries in bin.zip."""
    try:
        with zipfile.ZipFile(bin_zip) as z:
            data = z.read("bin/Pellora")
    except (OSError, KeyError, zipfile.BadZipFile) as e:
        fail(f"cannot read bin/Pellora from {bin_zip}: {e}")
    ids = set(re.findall(rb"PELLORA_KEY_ID=([0-9a-f]{64})", data))
    if len(ids) != 1:
        fail(f"bin/Pellora in {bin_zip} carries {len(ids)} configuration key ids; give --key-id")
    return ids.pop().decode()


def main():
    p = argparse.ArgumentParser(prog="signrelease", description="Writes the signed release statement.")
    p.add_argument("--key", required=True, action="append", help="Ed25519 private key in PEM; once per key")
    p.add_argument("--version", required=True, help="the release's version, dotted numbers")
    p.add_argument("--expires", type=int, default=DEFAULT_EXPIRY_DAYS,
                   help=f"days until the statement expires (default {DEFAULT_EXPIRY_DAYS})")
    p.add_argument("--key-id", help="the deployment's configuration key id (default: bin.zip's)")
    p.add_argument("dir", help="the folder with bin.zip and upgrader.zip")
    a = p.parse_args()
    if not re.fullmatch(r"[0-9]{1,18}(\.[0-9]{1,18})*", a.version):
        fail(f"the version must be dotted numbers such as 1.2.0, not {a.version!r}")
    if a.expires < 1:
        fail("--expires must be at least one day")
    folder = Path(a.dir)
    for name in PACKAGES:
        if not (folder / name).is_file():
            fail(f"no {name} in {folder}")
    key_id = a.key_id or packaged_key_id(folder / "bin.zip")
    if not re.fullmatch(r"[0-9a-f]{64}", key_id):
        fail("--key-id must be 64 lower-case hex digits")
    packages = {name: digest(folder / name) for name in PACKAGES}
    signed_at = int(time.time())
    for name in PACKAGES:
        manifest = {"file": name, **packages[name], "version": a.version, "packages": packages,
                    "key_id": key_id, "signed_at": signed_at, "expires_at": signed_at + a.expires * 86400}
        write_atomic(folder / f"{name}.sig", sign(a.key, json.dumps(manifest, separators=(",", ":")).encode()))


if __name__ == "__main__":
    main()
