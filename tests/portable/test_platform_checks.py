#!/usr/bin/env python3
"""Checks that the configure checks of Linux's own calls turn each one off
on a system whose headers lack it or declare it otherwise, and that the
POSIX platform files then compile, as a port to such a system would build:

    python3 tests/portable/test_platform_checks.py --source-dir . \
        --cxx g++ [--cmake cmake]

For each system of tests/portable/systems/ (its headers put first on the
include path, in front of this machine's), tests/portable/platform_checks/
is configured and built: cmake/platform_checks.cmake and the POSIX platform
files with the build's warnings as errors. The extras found must be this
machine's less exactly those that the system's headers take away; on Linux
this machine's must be all of them, so that a check that no longer compiles
here cannot pass for a system without the call. No build here runs on such
a system: only what its headers decide at compile time is shown.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# The extras that each system's headers take away (tests/portable/systems/
# README.md says how each differs).
SYSTEMS = {
    "macos": {"HAVE_SYS_XATTR_H", "HAVE_FS_IOC_GETFLAGS", "HAVE_SYS_VFS_H",
              "HAVE_GETRANDOM"},
    "freebsd": {"HAVE_SYS_XATTR_H", "HAVE_FS_IOC_GETFLAGS", "HAVE_SYS_VFS_H"},
    "old_kernel_headers": {"HAVE_FS_IOC_GETFLAGS"},
}
THIS_SYSTEM = "this machine"


def configure_and_build(cmake, source_dir, cxx, system, work):
    """(output, {extra: 0 or 1}) of the checks with `system`'s headers
    first (None: this machine's alone); the extras are None where the
    configuring or the build failed."""
    build = os.path.join(work, system or "this-machine")
    flags = ""
    if system is not None:
        flags = "-I" + os.path.join(source_dir, "tests", "portable",
                                    "systems", system)
    steps = [[cmake, "-S", os.path.join(source_dir, "tests", "portable",
                                          "platform_checks"),
              "-B", build, "-DKESTROVA_SOURCE_DIR=" + source_dir,
              "-DCMAKE_CXX_COMPILER=" + cxx, "-DCMAKE_CXX_FLAGS=" + flags,
              "-DCMAKE_BUILD_TYPE=Debug"],
             [cmake, "--build", build, "-j2"]]
    output = ""
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True,
                              timeout=300)
        output += done.stdout
        if done.returncode != 0:
            return output, None
    header = os.path.join(build, "generated", "kestrova_platform_checks.h")
    with open(header) as f:
        found = dict(re.findall(r"#define KESTROVA_(HAVE_\w+) ([01])\b",
                                f.read()))
    return output, {extra: int(value) for extra, value in found.items()}


def problems_of(results, on_linux):
    """What the checks found against what each system should give."""
    problems = []
    for system, (output, found) in results.items():
        if found is None:
            problems.append("%s: the checks or the platform files failed to "
                            "build:\n%s" % (system, output[-6000:]))
    here = results[THIS_SYSTEM][1]
    if here is None:
        return problems
    if not here:
        problems.append("no KESTROVA_HAVE_* in the generated header")
    if on_linux:
        missing = sorted(extra for extra, value in here.items() if not value)
        if missing:
            problems.append("on this Linux the checks do not find %s: a "
                            "check that no longer compiles here" %
                            ", ".join(missing))
    for system, taken in SYSTEMS.items():
        found = results[system][1]
        if found is None:
            continue
        if set(found) != set(here):
            problems.append("%s: other extras than this machine's" % system)
            continue
        off = {extra for extra in here if here[extra] and not found[extra]}
        on = {extra for extra in here if found[extra] and not here[extra]}
        if off != taken or on:
            problems.append(
                "%s: the checks turn off %s and on %s, where its headers "
                "take away %s" % (system, sorted(off) or "nothing",
                                  sorted(on) or "nothing", sorted(taken)))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cxx", required=True, help="the C++ compiler")
    parser.add_argument("--cmake", default="cmake")
    opts = parser.parse_args()
    source_dir = os.path.abspath(opts.source_dir)
    systems = [None] + sorted(SYSTEMS)
    with tempfile.TemporaryDirectory(prefix="kestrova-checks-") as work:
        with concurrent.futures.ThreadPoolExecutor(len(systems)) as pool:
            done = pool.map(lambda system: configure_and_build(
                opts.cmake, source_dir, opts.cxx, system, work), systems)
            results = {system or THIS_SYSTEM: result
                       for system, result in zip(systems, done)}
    problems = problems_of(results, sys.platform.startswith("linux"))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    for system in sorted(SYSTEMS):
        print("%s: %s off, the POSIX platform files built" %
              (system, ", ".join(sorted(SYSTEMS[system]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
