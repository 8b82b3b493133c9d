#!/usr/bin/env python3
"""Runs a command with its three standard streams on a pseudo-terminal,
writes out what the terminal showed, and ends with the command's status.

Wine gives a Windows program a console only when it runs on a terminal;
the Windows unit tests of the console run through this.

    python3 tests/e2e/run_on_terminal.py COMMAND [ARGUMENT...]
"""

import os
import select
import subprocess
import sys

PATIENCE = 120  # seconds without output before the command is given up


def main():
    master, slave = os.openpty()
    proc = subprocess.Popen(sys.argv[1:], stdin=slave, stdout=slave,
                            stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], PATIENCE)
        if not ready:
            proc.kill()
            shown += b"\n[run_on_terminal: no output for %d s]\n" % PATIENCE
            break
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every writer of the terminal has gone
            break
        if not data:
            break
        shown += data
    os.close(master)
    sys.stdout.buffer.write(shown)
    return proc.wait()


if __name__ == "__main__":
    sys.exit(main())
