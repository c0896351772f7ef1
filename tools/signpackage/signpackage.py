#!/usr/bin/env python3
"""Signs a package: writes the signature file that travels beside it.

    tools/signpackage/signpackage.py --key KEY.pem [--key KEY2.pem ...] --version V [--name NAME] [--out FILE] PACKAGE

KEY.pem is an Ed25519 private key (openssl genpkey -algorithm ed25519). The
signature file (default PACKAGE.sig) is one JSON object

    {"manifest": "<base64 of the manifest>", "signature": "<base64 of the Ed25519 signature>",
     "signatures": ["<base64>", ...]}

"signature" is the first key's; "signatures", there with a second key, holds
the others' (a release signed by an old key and its successor: clients that
read only "signature" need the first key to be the old one).

and the manifest, whose exact bytes are signed, is

    {"file":"<NAME>","sha256":"<hex>","size":<bytes>,"version":"<V>"}

NAME defaults to the package's file name: the name a client asks for
(bin.zip, upgrader.zip, the agent package's name in its download address).
V is the package's version as dotted numbers; clients refuse a package older
than the one they have. The signing is done by the openssl program
(pkeyutl -sign -rawin), and the result is checked against the key's public
half before it is written.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def fail(message):
    print(f"signpackage: {message}", file=sys.stderr)
    sys.exit(1)


def openssl(*argv):
    r = subprocess.run(["openssl", *map(str, argv)], stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        fail(f"openssl {argv[0]} failed: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout


def digest(path):
    """{"sha256": <hex>, "size": <bytes>} of the file, read in pieces."""
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
            size += len(block)
    return {"sha256": h.hexdigest(), "size": size}


def manifest_bytes(package, name, version):
    return json.dumps({"file": name, **digest(package), "version": version}, separators=(",", ":")).encode()


def signature(key, message):
    """The Ed25519 signature of `key` over `message`, checked against the
    key's public half."""
    if not openssl("pkey", "-in", key, "-noout", "-text").startswith(b"ED25519 Private-Key"):
        fail(f"{key} holds no Ed25519 private key (make one with: openssl genpkey -algorithm ed25519 -out {key})")
    with tempfile.TemporaryDirectory(prefix="signpackage-") as tmp:
        msg, sig, pub = Path(tmp) / "message", Path(tmp) / "signature", Path(tmp) / "public.pem"
        msg.write_bytes(message)
        openssl("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", msg, "-out", sig)
        openssl("pkey", "-in", key, "-pubout", "-out", pub)
        openssl("pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in", msg, "-sigfile", sig)
        return sig.read_bytes()


def sign(keys, manifest):
    """The signature file's bytes for `manifest`, signed with each of `keys`."""
    sigs = [base64.b64encode(signature(k, manifest)).decode() for k in keys]
    doc = {"manifest": base64.b64encode(manifest).decode(), "signature": sigs[0]}
    if len(sigs) > 1:
        doc["signatures"] = sigs[1:]
    return json.dumps(doc).encode() + b"\n"


def write_atomic(path, data):
    tmp = path.with_name(f".{path.name}.tmp")
    try:
        tmp.write_bytes(data)
        os.replace(tmp, path)
    finally:
        tmp.unlink(missing_ok=True)


def main():
    p = argparse.ArgumentParser(prog="signpackage", description="Writes a package's signature file.")
    p.add_argument("--key", required=True, action="append",
                   help="Ed25519 private key in PEM; once per key that signs (the first in \"signature\")")
    p.add_argument("--version", required=True, help="the package's version, dotted numbers (1.2.0)")
    p.add_argument("--name", help="the file name the client asks for (default: the package's)")
    p.add_argument("--out", help="the signature file (default: PACKAGE.sig)")
    p.add_argument("package")
    a = p.parse_args()
    if not re.fullmatch(r"[0-9]{1,18}(\.[0-9]{1,18})*", a.version):
        fail(f"the version must be dotted numbers such as 1.2.0, not {a.version!r}")
    package = Path(a.package)
    if not package.is_file():
        fail(f"no package file at {package}")
    name = a.name or package.name
    out = Path(a.out) if a.out else package.with_name(package.name + ".sig")
    write_atomic(out, sign(a.key, manifest_bytes(package, name, a.version)))


if __name__ == "__main__":
    main()
