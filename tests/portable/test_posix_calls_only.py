#!/usr/bin/env python3
"""Checks that a build without Linux's extras (KESTROVA_LINUX_EXTRAS=OFF,
the `portable` preset) calls none of Linux's own functions: neither the
program's own code (the core library and main) nor the program as linked.

    python3 tests/portable/test_posix_calls_only.py \
        --program build/portable/kestrova \
        --core-library build/portable/libkestrova_core.a

The undefined symbols that nm shows are the calls that the system must
provide. A constant such as RUSAGE_THREAD, or an ioctl request, is no
symbol: those the platform files keep behind their KESTROVA_HAVE_* checks,
and this test cannot see them.
"""

import argparse
import subprocess
import sys

# Functions that Linux's C library has and POSIX has not (macOS and the
# BSDs lack them, or spell them otherwise), the program's extras first.
LINUX_ONLY = {
    # The extras, each with its fallback in the POSIX platform files.
    "fstatfs", "fstatfs64", "statfs", "statfs64",   # <sys/vfs.h>
    "ioctl",                      # TIOCGDEV, FS_IOC_GETFLAGS and SETFLAGS
    "close_range", "memrchr", "sync_file_range",
    "flistxattr", "fgetxattr", "fsetxattr", "fremovexattr",  # <sys/xattr.h>
    "getrandom",
    "posix_fadvise", "posix_fadvise64", "sched_getaffinity",
    # Others that a change might reach for.
    "statx", "renameat2", "copy_file_range", "fallocate", "fallocate64",
    "sendfile", "sendfile64", "splice", "tee", "vmsplice", "syncfs",
    "readahead", "pipe2", "dup3", "accept4", "getdents64",
    "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait",
    "inotify_init", "inotify_init1", "signalfd", "eventfd",
    "timerfd_create", "memfd_create", "gettid", "prctl",
    "mremap", "syscall", "clone", "sched_setaffinity",
    "pthread_getaffinity_np", "pthread_setaffinity_np",
    "pthread_tryjoin_np", "pthread_timedjoin_np", "rawmemchr", "mempcpy",
    "get_nprocs", "get_nprocs_conf", "open_by_handle_at",
}

# What the C++ runtime that the release program carries asks of the
# system that it was built for, where a runtime built for another system
# asks that one: std::thread::hardware_concurrency (get_nprocs), the guard
# of a function's static (a futex through syscall), std::random_device
# (ioctl). The program's own code is the core library's, checked whole.
RUNTIME_OWN = {"get_nprocs", "syscall", "ioctl"}


def undefined_symbols(path):
    """The symbols that `path` uses and does not define, without their
    version (name@GLIBC_2.2.5)."""
    def symbols(which):
        out = subprocess.run(["nm", which, "-P", path], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        return {line.split()[0].split("@")[0] for line in out.splitlines()
                if line.strip() and not line.endswith(":")}
    return symbols("--undefined-only") - symbols("--defined-only")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--core-library", required=True)
    opts = parser.parse_args()
    found = {
        opts.core_library: sorted(undefined_symbols(opts.core_library) &
                                  LINUX_ONLY),
        opts.program: sorted(undefined_symbols(opts.program) & LINUX_ONLY -
                             RUNTIME_OWN),
    }
    failed = False
    for path, calls in found.items():
        if calls:
            failed = True
            print(f"{path} calls Linux's own {', '.join(calls)}")
    if failed:
        return 1
    print("no call of Linux's own in the program or its core library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
