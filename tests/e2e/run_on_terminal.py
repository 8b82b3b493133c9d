#!/usr/bin/env python3
"""Runs a command with its three standard streams on a pseudo-terminal,
writes out what the terminal showed, and ends with the command's status.

Wine gives a Windows program a console only when it runs on a terminal;
the Windows unit tests of the console run through this. The terminal
tests read their pseudo-terminals with the functions here.

    python3 tests/e2e/run_on_terminal.py COMMAND [ARGUMENT...]
"""

import os
import select
import subprocess
import sys
import time

PATIENCE = 120  # seconds that a command may run on the terminal


def read_some(master, timeout):
    """What the terminal shows next; b"" once its writers have gone, or on
    a timeout."""
    ready, _, _ = select.select([master], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(master, 65536)
    except OSError:  # EIO: every writer of the terminal has gone
        return b""


def read_all(master, patience):
    """All that the terminal shows until its writers have gone, within
    `patience` seconds; closes it."""
    deadline = time.monotonic() + patience
    seen = b""
    while time.monotonic() < deadline:
        data = read_some(master, deadline - time.monotonic())
        if not data:
            break
        seen += data
    os.close(master)
    return seen


def main():
    master, slave = os.openpty()
    proc = subprocess.Popen(sys.argv[1:], stdin=slave, stdout=slave,
                            stderr=slave)
    os.close(slave)
    sys.stdout.buffer.write(read_all(master, PATIENCE))
    try:
        return proc.wait(timeout=1)
    except subprocess.TimeoutExpired:
        proc.kill()
        print("\nrun_on_terminal: still running after %d s" % PATIENCE)
        return 1


if __name__ == "__main__":
    sys.exit(main())
