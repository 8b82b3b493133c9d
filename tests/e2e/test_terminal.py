#!/usr/bin/env python3
"""kestrova at a terminal: the program runs in a pseudo-terminal.

On a terminal, output is presentation only: each message shows as it is
said, fixed texts come in UTF-8 when the locale's character set is UTF-8,
control characters of names show as '?', and the run ends with a line
feed. Redirected output keeps its bytes exactly; the main suite checks
those, and the cases here that redirect one stream check it again.

    python3 tests/e2e/test_terminal.py --program build/release/kestrova [-v]

Linux only: the pseudo-terminal comes from Python's pty support.
"""

import os
import select
import subprocess
import tempfile
import time
import unittest

from test_e2e import (BANNER, HEADING, PASSED_OVER, Config, line, listing,
                      main, record)

CODE = b"FR00AB12CD34"
DAYS = [b"20150821.txt", b"20150822.txt", b"20150823.txt", b"20150824.txt"]
LABELS = [b"21.08.2015", b"22.08.2015", b"23.08.2015", b"24.08.2015"]
PATIENCE = 20  # seconds a wait may last before the test gives up


def utf8(cp1252_bytes):
    return cp1252_bytes.decode("cp1252").encode("utf-8")


class Terminal:
    """The program on a pseudo-terminal: both streams, unless stderr is
    given a file. The terminal turns each LF into CR LF; read() undoes it."""

    def __init__(self, args, cwd, locale, stdout_file=None):
        self.master, slave = os.openpty()
        env = dict(os.environ, LC_ALL=locale)
        self.proc = subprocess.Popen(
            Config.program + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=stdout_file if stdout_file is not None else slave,
            stderr=slave)
        os.close(slave)
        self.seen = b""

    def read_until(self, wanted):
        """Reads until `wanted` has shown, and returns all shown so far."""
        deadline = time.monotonic() + PATIENCE
        while wanted not in self.seen.replace(b"\r\n", b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not self._read_some(left):
                break
        return self.seen.replace(b"\r\n", b"\n")

    def read_to_end(self):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and self._read_some(
                deadline - time.monotonic()):
            pass
        status = self.proc.wait(timeout=PATIENCE)
        os.close(self.master)
        return status, self.seen.replace(b"\r\n", b"\n")

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every writer of the terminal has gone
            return False
        self.seen += data
        return bool(data)


class TerminalTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kestrova-tty-")
        self.dir = os.fsencode(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_names_show_while_the_run_waits_on_a_daily_file(self):
        # The third day is a FIFO: the run waits there until it is fed, and
        # meanwhile the banner and the names so far must be on the screen.
        for name in DAYS:
            if name != DAYS[2]:
                self.write(name, line())
        os.mkfifo(self.path(DAYS[2]))
        tty = Terminal([CODE, b"*.txt"], self.dir, "C")
        shown_before = BANNER + HEADING + b"".join(b"\n  " + n
                                                   for n in DAYS[:3])
        seen = tty.read_until(shown_before)
        self.assertEqual(seen, shown_before, "shown while the run waits")
        self.assertIsNone(tty.proc.poll(), "the run waits on the FIFO")
        with open(self.path(DAYS[2]), "wb") as fifo:
            fifo.write(line())
        status, seen = tty.read_to_end()
        self.assertEqual(status, 0)
        # The prompt gets a line of its own: the count ends with a LF here.
        self.assertEqual(seen, BANNER + listing(DAYS) + b"\n")
        with open(self.path(CODE + b".CSV"), "rb") as f:
            self.assertEqual(f.read(), b"".join(record(l) for l in LABELS))

    def test_fixed_texts_follow_the_terminal_character_set(self):
        self.write(DAYS[0], line())
        self.write(b"liste.txt", b"")
        self.write(b"\xe9t\xe9.txt", b"")  # a name's bytes stay as they are
        redirected = (BANNER + PASSED_OVER % b"liste.txt" +
                      PASSED_OVER % b"\xe9t\xe9.txt" + listing(DAYS[:1]))
        for locale, expected in (("C", redirected + b"\n"),
                                 ("C.UTF-8",
                                  BANNER + utf8(PASSED_OVER) % b"liste.txt" +
                                  utf8(PASSED_OVER) % b"\xe9t\xe9.txt" +
                                  utf8(listing(DAYS[:1])) + b"\n")):
            with self.subTest(locale=locale):
                status, seen = Terminal([CODE, b"*.txt"], self.dir,
                                        locale).read_to_end()
                self.assertEqual(status, 0)
                self.assertEqual(seen, expected)

    def test_each_stream_decides_for_itself(self):
        # Standard output to a file, standard error to a UTF-8 terminal: the
        # file gets the bytes of a redirected run, no LF added at the end.
        self.write(DAYS[0], line(CODE, b"X", b"1,2345", b"1", b"1", b"1",
                                 b"1"))
        self.write(b"\xe9.txt", b"")
        with open(self.path(b"out"), "wb") as out:
            tty = Terminal([CODE, b"*.txt"], self.dir, "C.UTF-8",
                           stdout_file=out)
            status, seen = tty.read_to_end()
        self.assertEqual(status, 0)
        self.assertEqual(seen, b"Fichier '20150821.txt', Ligne 1 : "
                         b"cours d'ouverture incoherent.\n")
        with open(self.path(b"out"), "rb") as f:
            self.assertEqual(f.read(), BANNER + PASSED_OVER % b"\xe9.txt" +
                             listing(DAYS[:1]))

    def test_control_characters_of_names_show_as_question_marks(self):
        hostile = b"\x1b]0;owned\x07\x1b[2J\r.txt"
        self.write(hostile, b"")
        self.write(b"\xc2\x9b2J.txt", b"")  # CSI written as UTF-8
        for locale, shown in (("C", [b"?]0;owned??[2J?.txt",
                                     b"\xc2\x9b2J.txt"]),
                              ("C.UTF-8", [b"?]0;owned??[2J?.txt",
                                           b"?2J.txt"])):
            with self.subTest(locale=locale):
                status, seen = Terminal([CODE, b"*.txt"], self.dir,
                                        locale).read_to_end()
                self.assertEqual(status, 0)
                passed = utf8(PASSED_OVER) if locale != "C" else PASSED_OVER
                heading = utf8(listing([])) if locale != "C" else listing([])
                self.assertEqual(seen, BANNER + passed % shown[0] +
                                 passed % shown[1] + heading + b"\n")
        # Redirected, the name comes out as its bytes.
        proc = subprocess.run(Config.program + [CODE, b"*.txt"], cwd=self.dir,
                              stdout=subprocess.PIPE, check=True)
        self.assertIn(PASSED_OVER % hostile, proc.stdout)

    def test_help_ends_with_its_own_line_feed(self):
        status, seen = Terminal([b"-?"], self.dir, "C").read_to_end()
        self.assertEqual(status, 0)
        self.assertTrue(seen.startswith(BANNER), seen)
        self.assertTrue(seen.endswith(b"affiche cette aide.\n"), seen)


if __name__ == "__main__":
    main()
