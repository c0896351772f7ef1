#!/usr/bin/env python3
"""The installed programs run on every supported distribution: readelf finds
no needed library outside the portable set, no symbol version above the
baseline and no symbol of their own in the dynamic symbol table (which the
libraries the toolkit loads into the launcher could bind to); and
scripts/package makes release artefacts from portable builds only."""
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness

PROGRAMS = ("bin/Pellora", "upgrader/Upgrader")

# glibc (its libraries), libgcc_s, zlib and OpenSSL 3; everything else is
# linked in or opened at run time.
ALLOWED_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "ld-linux-x86-64.so.2",
    "libgcc_s.so.1", "libz.so.1", "libcrypto.so.3", "libssl.so.3",
}
# The newest version allowed per prefix; a prefix not listed is not allowed
# at all (GLIBCXX_ and CXXABI_: the C++ runtime is linked in). GCC_: every
# supported distribution's libgcc_s is far newer (RHEL 9's is GCC 11's).
BASELINE = {"GLIBC_": (2, 34), "OPENSSL_": (3, 0, 0), "GCC_": (7, 0, 0)}
MINIMUM_GLIBC = "2.34"


def readelf(*args):
    r = subprocess.run(["readelf", "-W", *map(str, args)], capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"readelf {' '.join(map(str, args))} failed: {r.stderr}")
    return r.stdout


def needed_libraries(dynamic):
    """The NEEDED entries of `readelf -d` output."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def needed_versions(version_info):
    """(file, version) of every entry of the version needs section of `readelf -V` output."""
    out, in_needs, file = [], False, None
    for line in version_info.splitlines():
        if line.startswith("Version needs section"):
            in_needs = True
        elif line and not line[0].isspace():
            in_needs = False
        elif in_needs:
            if m := re.search(r"File: (\S+)", line):
                file = m.group(1)
            elif m := re.search(r"Name: (\S+)", line):
                out.append((file, m.group(1)))
    return out


def defined_symbols(dyn_syms):
    """Names (with version) of the symbols `readelf --dyn-syms` shows as defined."""
    out = []
    for line in dyn_syms.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit() and f[6] not in ("UND", "Ndx"):
            out.append(f[7])
    return out


def version_fault(version):
    for prefix, newest in BASELINE.items():
        if version.startswith(prefix):
            number = version[len(prefix):]
            if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", number):
                return None if prefix == "GLIBC_" and number == "PRIVATE" else f"unknown version {version}"
            if tuple(int(p) for p in number.split(".")) > newest:
                return f"symbol version {version} (newest allowed: {prefix}{'.'.join(map(str, newest))})"
            return None
    return f"symbol version {version} (no {version.split('_')[0]}_ version is allowed)"


def faults(name, dynamic, version_info, dyn_syms):
    """Every finding for one program, each naming the item."""
    out = [f"{name}: needs {lib}, which is not in the portable set"
           for lib in needed_libraries(dynamic) if lib not in ALLOWED_LIBRARIES]
    for file, version in needed_versions(version_info):
        if (fault := version_fault(version)) is not None:
            out.append(f"{name}: {fault} from {file}")
    # Defined in the program: only glibc's own data, copied into the program
    # by copy relocations, may appear there.
    exported = [sym for sym in defined_symbols(dyn_syms) if not re.search(r"@GLIBC_[0-9.]+", sym)]
    shown = exported[:5] + ([f"{len(exported) - 5} more"] if len(exported) > 5 else [])
    out += [f"{name}: exports {sym}, which libraries loaded later could bind to" for sym in shown]
    return out


class Checker(unittest.TestCase):
    """The checker itself flags what it is there for (readelf output cut down
    to the lines it reads)."""

    DYNAMIC = " 0x0000000000000001 (NEEDED)             Shared library: [{}]\n"
    VERSIONS = ("Version needs section '.gnu.version_r' contains 1 entry:\n"
                " Addr: 0x0000000000000000  Offset: 0x000000  Link: 7 (.dynstr)\n"
                "  000000: Version: 1  File: {}  Cnt: 1\n"
                "  0x0010:   Name: {}  Flags: none  Version: 2\n")
    SYMS = ("Symbol table '.dynsym' contains 2 entries:\n"
            "   Num:    Value          Size Type    Bind   Vis      Ndx Name\n"
            "     1: 0000000000218aa0     8 OBJECT  GLOBAL DEFAULT   27 stderr@GLIBC_2.2.5 (3)\n"
            "     2: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND free@GLIBC_2.2.5 (3)\n"
            "     3: 000000000002e550    96 FUNC    GLOBAL DEFAULT   15 {}\n")

    def test_findings_name_the_item(self):
        cases = [
            # (needed library, version file, version, exported symbol, expected finding or None)
            ("libc.so.6", "libc.so.6", "GLIBC_2.34", None, None),
            ("libre2.so.9", "libc.so.6", "GLIBC_2.2.5", None, "needs libre2.so.9"),
            ("libstdc++.so.6", "libc.so.6", "GLIBC_2.2.5", None, "needs libstdc++.so.6"),
            ("libc.so.6", "libc.so.6", "GLIBC_2.36", None, "symbol version GLIBC_2.36"),
            ("libc.so.6", "libc.so.6", "GLIBC_2.34.1", None, "symbol version GLIBC_2.34.1"),
            ("libc.so.6", "libstdc++.so.6", "GLIBCXX_3.4.30", None, "symbol version GLIBCXX_3.4.30"),
            ("libc.so.6", "libstdc++.so.6", "CXXABI_1.3", None, "symbol version CXXABI_1.3"),
            ("libc.so.6", "libcurl.so.4", "CURL_OPENSSL_4", None, "symbol version CURL_OPENSSL_4"),
            ("libc.so.6", "libcrypto.so.3", "OPENSSL_3.2.0", None, "symbol version OPENSSL_3.2.0"),
            ("libc.so.6", "libcrypto.so.3", "OPENSSL_3.0.0", None, None),
            ("libc.so.6", "libgcc_s.so.1", "GCC_4.2.0", None, None),
            ("libc.so.6", "libgcc_s.so.1", "GCC_12.0.0", None, "symbol version GCC_12.0.0"),
            ("libc.so.6", "libc.so.6", "GLIBC_2.2.5", "_Znwm", "exports _Znwm"),
            ("libc.so.6", "libc.so.6", "GLIBC_2.2.5", "arc4random", "exports arc4random"),
        ]
        for lib, file, version, symbol, expected in cases:
            with self.subTest(lib=lib, version=version, symbol=symbol):
                syms = self.SYMS.format(symbol) if symbol else self.SYMS.rsplit("     3:", 1)[0]
                found = faults("bin/Pellora", self.DYNAMIC.format(lib), self.VERSIONS.format(file, version), syms)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(f"bin/Pellora: {expected}", found[0])


class InstalledPrograms(unittest.TestCase):
    def test_installed_programs_need_only_the_portable_set(self):
        build = harness.build_dir()
        with tempfile.TemporaryDirectory(prefix="pellora-libraries-") as prefix:
            subprocess.run(["cmake", "--install", str(build), "--prefix", prefix], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            found = []
            for name in PROGRAMS:
                path = Path(prefix) / name
                found += faults(name, readelf("-d", path), readelf("-V", path), readelf("--dyn-syms", path))
        if found:
            cache = (build / "CMakeCache.txt").read_text(errors="replace")
            hint = ("\n(this build is configured with PELLORA_PORTABLE=OFF)"
                    if re.search(r"^PELLORA_PORTABLE:BOOL=OFF$", cache, re.M) else "")
            self.fail("the installed programs would not run on every distribution with glibc "
                      f"{MINIMUM_GLIBC} or newer:\n" + "\n".join(found) + hint)


    def test_no_folder_of_the_build_machine_is_in_the_programs(self):
        # Two checkouts in different folders must build the same bytes.
        build = harness.build_dir()
        folders = {str(Path(harness.source_dir()).resolve()).encode(), str(Path(build).resolve()).encode()}
        for name, built in (("bin/Pellora", "launcher/Pellora"), ("upgrader/Upgrader", "Upgrader/Upgrader")):
            data = (build / built).read_bytes()
            with self.subTest(name):
                self.assertEqual([f for f in folders if f in data], [])


class Packaging(unittest.TestCase):
    def test_package_refuses_a_build_that_is_not_portable(self):
        with tempfile.TemporaryDirectory(prefix="pellora-not-portable-") as build:
            (Path(build) / "CMakeCache.txt").write_text("CMAKE_BUILD_TYPE:STRING=Release\n"
                                                        "PELLORA_PORTABLE:BOOL=OFF\n")
            r = subprocess.run([str(harness.source_dir() / "scripts" / "package"), "--build", build, "--no-build",
                                "--out", str(Path(build) / "packages")], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("is configured with -DPELLORA_PORTABLE=OFF", r.stderr)
            self.assertFalse((Path(build) / "packages").exists())

    def test_package_refuses_programs_that_need_a_newer_glibc(self):
        # As a build on a newer system than Debian 12 would make them: the
        # symbol tables say GLIBC_2.38 (objdump, in front on PATH, says so).
        with tempfile.TemporaryDirectory(prefix="pellora-new-glibc-") as tmp:
            tools = Path(tmp) / "tools"
            tools.mkdir()
            (tools / "objdump").write_text("#!/bin/sh\nprintf '0000000000000000      DF *UND*\\t"
                                           "0000000000000000 (GLIBC_2.38) __isoc23_strtol\\n'\n")
            (tools / "objdump").chmod(0o755)
            out = Path(tmp) / "packages"
            r = subprocess.run([str(harness.source_dir() / "scripts" / "package"), "--build", str(harness.build_dir()),
                                "--no-build", "--development-key", "--example-deployment", "--out", str(out)],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120,
                               env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"})
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("bin/Pellora needs glibc 2.38 (GLIBC_2.38), but a release must run on glibc 2.34", r.stderr)
            self.assertEqual(list(out.glob("*")) if out.exists() else [], [])


if __name__ == "__main__":
    harness.main()
