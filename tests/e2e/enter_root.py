#!/usr/bin/env python3
"""Runs a command inside a root file system as a given user:

    enter_root.py ROOT UID GID -- COMMAND [ARGS...]

Makes a mount namespace of its own, turns ROOT (a mount point) into that
namespace's root with pivot_root, drops to UID:GID (0 0 stays root) and
executes COMMAND, found on PATH inside ROOT, in the same working directory
path. pivot_root rather than chroot: a program in a chroot may not make user
namespaces, and the web engine's sandbox needs them. Runs as root."""
import ctypes
import os
import sys
# Imported here, before the root changes: os.execvp imports it on its way
# (Python 3.13), and the new root need not have this Python's library.
import warnings  # noqa: F401

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
SYS_PIVOT_ROOT = 155  # x86-64

_libc = ctypes.CDLL(None, use_errno=True)


def _check(rc, what):
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def enter(root, uid, gid):
    cwd = os.getcwd()
    _check(_libc.unshare(CLONE_NEWNS), "unshare")
    # Nothing of the pivot below may propagate back to the caller's mounts.
    _check(_libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "making / private")
    os.chdir(root)
    # The root stacked over the old one, which is then detached.
    _check(_libc.syscall(SYS_PIVOT_ROOT, b".", b"."), f"pivot_root into {root}")
    _check(_libc.umount2(b".", MNT_DETACH), "detaching the old root")
    os.chdir("/")
    if uid != 0:
        os.setgroups([gid])
        os.setgid(gid)
        os.setuid(uid)
    try:
        os.chdir(cwd)
    except OSError:
        os.chdir("/")


def main(argv):
    if len(argv) < 6 or argv[4] != "--":
        print("usage: enter_root.py ROOT UID GID -- COMMAND [ARGS...]", file=sys.stderr)
        return 2
    root, uid, gid, command = argv[1], int(argv[2]), int(argv[3]), argv[5:]
    try:
        enter(root, uid, gid)
        os.execvp(command[0], command)
    except OSError as e:
        print(f"enter_root: {command[0]}: {e}", file=sys.stderr)
        return 127


if __name__ == "__main__":
    sys.exit(main(sys.argv))
