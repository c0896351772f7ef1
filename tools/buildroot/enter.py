#!/usr/bin/env python3
"""Runs a command as root inside the release's build system:

    enter.py ROOT [--bind PATH ...] -- COMMAND [ARGS...]

ROOT is a root file system of scripts/test-roots (bookworm-build). It is never
changed: the command sees an overlay of it whose writable layer is a tmpfs of
a private mount namespace, so nothing it writes outside the bound paths
outlives it, and no mount leaks onto the host. Each PATH (a directory or a
file: the checkout, the key file, the deployment's file...) is bound at the
same path inside, so every path the build records means the same file on
both sides. Inside: a fresh /proc, a few device nodes, a private /tmp, the
system's PATH and a fixed environment, and the working directory of the
caller when it is bound. Exits with the command's status."""
import ctypes
import os
import sys
import tempfile
# Imported here, before the root changes: os.execvpe imports it on its way
# (Python 3.13), and the build system has no Python of its own.
import warnings  # noqa: F401

CLONE_NEWNS = 0x00020000
MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
SYS_PIVOT_ROOT = 155  # x86-64
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What the build may take from the caller's environment: the job count and
# the time stamp of reproducible artefacts. Nothing else of the host reaches it.
PASSED = ("CMAKE_BUILD_PARALLEL_LEVEL", "SOURCE_DATE_EPOCH")

_libc = ctypes.CDLL(None, use_errno=True)


def _mount(source, target, fstype, flags, options=None):
    rc = _libc.mount(source.encode(), str(target).encode(), fstype.encode() if fstype else None, flags,
                     options.encode() if options else None)
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"mounting {source} on {target}: {os.strerror(err)}")


def _bind(source, target, read_only=False):
    if os.path.isdir(source):
        os.makedirs(target, exist_ok=True)
    else:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        open(target, "a").close()
    _mount(source, target, None, MS_BIND | MS_REC)
    if read_only:
        _mount("none", target, None, MS_REMOUNT | MS_BIND | MS_RDONLY)


def _enter(lower, binds, scratch):
    if _libc.unshare(CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"unshare: {os.strerror(err)}")
    _mount("none", "/", None, MS_REC | MS_PRIVATE)
    _mount("pellora-build", scratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700")
    upper, work, merged = (os.path.join(scratch, d) for d in ("upper", "work", "merged"))
    for d in (upper, work, merged):
        os.mkdir(d)
    _mount("overlay", merged, "overlay", 0, f"lowerdir={lower},upperdir={upper},workdir={work}")
    inside = lambda p: os.path.join(merged, p.lstrip("/"))  # noqa: E731
    _mount("proc", inside("/proc"), "proc", MS_NOSUID | MS_NODEV)
    _mount("dev", inside("/dev"), "tmpfs", MS_NOSUID, "mode=0755")
    for name in DEVICES:
        _bind(f"/dev/{name}", inside(f"/dev/{name}"))
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        os.symlink(target, inside(f"/dev/{name}"))
    _mount("tmp", inside("/tmp"), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    for path, read_only in binds:
        _bind(path, inside(path), read_only)
    cwd = os.getcwd()
    os.chdir(merged)
    if _libc.syscall(SYS_PIVOT_ROOT, b".", b".") != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"pivot_root into {lower}: {os.strerror(err)}")
    if _libc.umount2(b".", MNT_DETACH) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"detaching the host's root: {os.strerror(err)}")
    try:
        os.chdir(cwd)
    except OSError:
        os.chdir("/")


def usage():
    print("usage: enter.py ROOT [--bind PATH | --bind-ro PATH ...] -- COMMAND [ARGS...]", file=sys.stderr)
    return 2


def main(argv):
    if "--" not in argv[2:] or argv[1].startswith("-"):
        return usage()
    split = argv.index("--", 2)
    root, options, command = argv[1], argv[2:split], argv[split + 1:]
    if not command or len(options) % 2 or any(o not in ("--bind", "--bind-ro") for o in options[::2]):
        return usage()
    binds = [(os.path.realpath(path), kind == "--bind-ro") for kind, path in zip(options[::2], options[1::2])]
    if os.geteuid() != 0:
        print("enter.py: entering the build system needs root (mounts)", file=sys.stderr)
        return 1
    env = {"PATH": SYSTEM_PATH, "LANG": "C.UTF-8", "HOME": "/root", "TZ": "UTC"}
    env.update({k: os.environ[k] for k in PASSED if k in os.environ})
    # The tmpfs goes on an empty directory of the host, seen only by the
    # child's namespace; the parent removes the directory afterwards.
    scratch = tempfile.mkdtemp(prefix="pellora-build-root-")
    try:
        pid = os.fork()
        if pid == 0:
            try:
                _enter(os.path.realpath(root), binds, scratch)
                os.execvpe(command[0], command, env)
            except Exception as e:  # the child must never return into the parent's code
                print(f"enter.py: {command[0]}: {e}", file=sys.stderr)
            os._exit(127)
        code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        return code if code >= 0 else 128 - code
    finally:
        os.rmdir(scratch)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
