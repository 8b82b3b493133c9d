#!/usr/bin/env python3
"""Fault and bad-input tests of kestrova, end to end.

Daily files come from the web, and folders hold whatever their owner put
there. Each test builds such a folder, runs the program in it and compares
standard output, standard error, the exit status and the code file byte for
byte: every failure has its message, and nothing written before it is lost.

    python3 tests/e2e/test_faults.py --program build/release/kestrova \
        [-v] [Test.name]
    python3 tests/e2e/test_faults.py --program "wine kestrova.exe" \
        --crlf-console --no-symlinks

The program is a command prefix (split like a shell line); KESTROVA_PROGRAM
gives it when --program is absent. --crlf-console reads CR LF on the console
as LF (a Windows build). --no-symlinks skips the tests that need symbolic
links or /dev/full. Every other argument goes to unittest.

The tests run as root too, so none relies on permissions to make a read or
a write fail: a directory, a dangling or looping link, a missing folder and
/dev/full do it for every user.
"""

import datetime
import errno
import os
import resource
import subprocess
import tempfile
import time
import unittest

# The console texts, the expected-output helpers and the command line are
# those of the main end-to-end suite beside this file.
from test_e2e import (BANNER, CANNOT_CREATE, CANNOT_OPEN, CANNOT_READ,
                      CANNOT_WRITE, HEADING, PASSED_OVER, Config, console,
                      date_label, field_message, listing, main)

CODE = b"FR00AB12CD34"
QUOTE = [b"LIBELLE", b"12,5", b"13", b"12", b"12,8", b"150"]
PIECE = 499  # characters per read: fgets' buffer of 500 bytes, less the NUL


def line(code=CODE, fields=QUOTE, end=b"\n"):
    return b";".join([code] + fields) + end


def record(label, code=CODE, fields=QUOTE):
    return b"\t".join([code, fields[0], label] + fields[1:]) + b"\r\n"


class FaultTest(unittest.TestCase):
    """Each test gets self.dir, a fresh folder, as the working directory."""

    maxDiff = None

    def setUp(self):
        self._tmp = None
        self.renew()

    def tearDown(self):
        self._tmp.cleanup()

    def renew(self):
        """A fresh, empty working directory, for each case of a table."""
        if self._tmp is not None:
            self._tmp.cleanup()
        self._tmp = tempfile.TemporaryDirectory(prefix="kestrova-faults-")
        self.dir = os.fsencode(self._tmp.name)

    def needs_symlinks(self):
        if Config.no_symlinks:
            self.skipTest("symbolic links and /dev/full not available")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def entries(self):
        found = []
        for root, dirs, files in os.walk(self.dir):
            for n in dirs + files:
                found.append(os.path.relpath(os.path.join(root, n), self.dir))
        return sorted(found)

    def run_tool(self, *args):
        proc = subprocess.run(Config.program + list(args), cwd=self.dir,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, "exit status")
        return console(proc.stdout), console(proc.stderr)

    def assert_run(self, args, stdout, stderr=b"", code_file=None, csv=None):
        """Runs and compares; with csv None no entry may appear."""
        before = self.entries()
        out, err = self.run_tool(*args)
        self.assertEqual(out, stdout, "stdout")
        self.assertEqual(err, stderr, "stderr")
        if csv is None:
            self.assertEqual(self.entries(), before, "no entry made")
        else:
            self.assertEqual(self.read(code_file), csv, "code file")


class UnreadableDailyFileTest(FaultTest):
    """A listed entry that cannot be opened ends the run with its message;
    the records of the files before it stay, the files after it are not
    read."""

    def check_run_ends_at(self, bad_name, make_bad):
        folder = b"in %s 'q'"
        self.write(folder + b"/20150821.txt", line())
        make_bad(self.path(folder + b"/" + bad_name))
        self.write(folder + b"/20150823.txt", line())
        self.assert_run(
            [CODE, folder + b"/2015*"],
            BANNER + listing([b"20150821.txt", bad_name], count=False) +
            CANNOT_OPEN % (folder + b"/" + bad_name),
            code_file=CODE + b".CSV", csv=record(date_label(20150821)))

    def test_directory_among_the_names(self):
        for name in (b"20150822", b"20150822.txt"):
            with self.subTest(name=name):
                self.renew()
                self.check_run_ends_at(name, os.mkdir)

    def test_dangling_and_looping_links(self):
        self.needs_symlinks()
        cases = [(b"dangling", lambda p: os.symlink(b"nowhere/at/all", p)),
                 (b"loop", lambda p: os.symlink(os.path.basename(p), p))]
        for what, make_link in cases:
            with self.subTest(what):
                self.renew()
                self.check_run_ends_at(b"20150822.txt", make_link)


class ReadFailureTest(FaultTest):
    """A read that fails is no end of file: the day would silently drop out
    of the history. It is reported like a file that cannot be opened."""

    def test_read_error_ends_the_run_with_its_message(self):
        self.needs_symlinks()
        # /proc/self/mem opens as a plain file; reading its first page,
        # which no process maps, fails with EIO.
        self.write(b"cours/20150821.txt", line())
        os.symlink(b"/proc/self/mem", self.path(b"cours/20150822.txt"))
        self.write(b"cours/20150823.txt", line())
        self.assert_run(
            [CODE, b"cours/*.txt"],
            BANNER + listing([b"20150821.txt", b"20150822.txt"],
                             count=False) +
            CANNOT_READ % b"cours/20150822.txt",
            code_file=CODE + b".CSV", csv=record(date_label(20150821)))


class ClosedConsoleTest(FaultTest):
    """A console pipe that its reader closed (`kestrova ... | head -3`)
    makes console writes fail; the run still completes its code file and
    ends with status 0."""

    def test_closed_pipes_leave_the_code_file_whole(self):
        # 6,000 names are about 90 KB of console output, more than the
        # output buffer and a pipe hold, so writes fail mid-run; every
        # 100th day is incoherent, which writes to standard error too.
        days = [(2000 + i // 336, i // 28 % 12 + 1, i % 28 + 1)
                for i in range(6000)]
        bad = QUOTE[:5] + [b"15.0"]
        expected = b""
        for i, (year, month, day) in enumerate(days):
            self.write(b"%04d%02d%02d.txt" % (year, month, day),
                       line(fields=bad if i % 100 == 0 else QUOTE))
            if i % 100:
                expected += record(
                    date_label(year * 10000 + month * 100 + day))
        for streams in ("stdout", "stdout and stderr"):
            with self.subTest(streams):
                proc = subprocess.Popen(
                    Config.program + [CODE, b"*.txt"], cwd=self.dir,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=(subprocess.PIPE if streams != "stdout"
                            else subprocess.DEVNULL))
                proc.stdout.close()  # the reader goes away before any write
                if proc.stderr is not None:
                    proc.stderr.close()
                self.assertEqual(proc.wait(timeout=60), 0, "exit status")
                self.assertEqual(self.read(CODE + b".CSV"), expected)


class CodeFileFaultTest(FaultTest):

    def test_code_file_that_cannot_be_created(self):
        # The code file is the first argument and .CSV, used as it is: a
        # folder in it must exist, and it must not name a folder.
        cases = [(b"nodir/X", None), (b"nodir %s/%n", None),
                 (b"X", b"X.CSV"), (b"no/such/folder/123", None)]
        for code, folder in cases:
            with self.subTest(code=code):
                self.renew()
                self.write(b"20150822.txt", line(code))
                if folder is not None:
                    os.mkdir(self.path(folder))
                self.assert_run([code, b"*.txt"],
                                BANNER + CANNOT_CREATE % (code + b".CSV"))

    def test_full_disk_at_the_last_flush(self):
        self.needs_symlinks()
        names = [b"20150821.txt", b"20150822.txt"]
        for n in names:
            self.write(n, line())
        os.symlink(b"/dev/full", self.path(CODE + b".CSV"))
        out, err = self.run_tool(CODE, b"*.txt")
        self.assertEqual(err, b"")
        # Two short records wait in the stream's buffer: the failure shows
        # when it is flushed, after the last name and before the count, or
        # at a record's write when the stream writes through at once.
        message = CANNOT_WRITE % (CODE + b".CSV")
        self.assertIn(out, [BANNER + listing(names[:k], count=False) + message
                            for k in (1, 2)])

    def test_full_disk_is_told_when_a_daily_file_ends_the_run(self):
        self.needs_symlinks()
        # The record of the first day waits in the stream's buffer when the
        # second day cannot be opened: its loss is told after that message.
        self.write(b"20150821.txt", line())
        os.mkdir(self.path(b"20150822.txt"))
        os.symlink(b"/dev/full", self.path(CODE + b".CSV"))
        out, err = self.run_tool(CODE, b"*.txt")
        self.assertEqual(err, b"")
        self.assertEqual(
            out, BANNER + listing([b"20150821.txt", b"20150822.txt"],
                                  count=False) +
            CANNOT_OPEN % b"20150822.txt" + CANNOT_WRITE % (CODE + b".CSV"))

    def test_full_disk_stops_the_run_at_the_failing_write(self):
        self.needs_symlinks()
        # 300 records of 55 bytes, more than any stream buffer holds: a
        # write fails before the last file, and the run ends right there.
        names = [b"2015%04d.txt" % (101 + i) for i in range(300)]
        for n in names:
            self.write(n, line())
        os.symlink(b"/dev/full", self.path(CODE + b".CSV"))
        out, err = self.run_tool(CODE, b"*.txt")
        self.assertEqual(err, b"")
        message = CANNOT_WRITE % (CODE + b".CSV")
        self.assertTrue(out.endswith(message), out[-200:])
        listed = out[len(BANNER + HEADING):-len(message)].split(b"\n  ")
        self.assertEqual(listed[0], b"")
        self.assertGreater(len(listed) - 1, 0)
        self.assertLess(len(listed) - 1, len(names))
        self.assertEqual(out, BANNER + listing(names[:len(listed) - 1],
                                               count=False) + message)


def day(i):
    return datetime.date(2000, 1, 1) + datetime.timedelta(days=i)


def day_name(i):
    """The name of the ith day from 1 January 2000, in list order."""
    return day(i).strftime("%Y%m%d.txt").encode("ascii")


def day_label(i):
    """The record's date of the ith day's file."""
    return date_label(int(day(i).strftime("%Y%m%d")))


class ReadAheadTest(FaultTest):
    """The next daily files are opened and read ahead of the scan; none of
    that shows. A run still ends at the first file that cannot be opened
    or read, with the records before it, and it ends even when a file past
    that point would keep an open waiting (a FIFO that nobody writes)."""

    def write_days(self, count, lines=1):
        """count daily files, each with `lines` lines, the code on the last;
        their records."""
        filler = b"".join(line(b"FR%010d" % k) for k in range(lines - 1))
        records = []
        for i in range(count):
            self.write(day_name(i), filler + line())
            records.append(record(day_label(i)))
        return records

    def test_a_failure_mid_list_with_files_read_ahead_after_it(self):
        self.needs_symlinks()
        # Files of 1,500 lines, so that the files after the failing one are
        # read ahead deep, and many more of them than are read ahead.
        def make_directory(path):
            os.remove(path)
            os.mkdir(path)

        def make_unreadable(path):
            os.remove(path)
            os.symlink(b"/proc/self/mem", path)

        for make_bad, message in ((make_directory, CANNOT_OPEN),
                                  (make_unreadable, CANNOT_READ)):
            with self.subTest(message):
                self.renew()
                records = self.write_days(200, lines=1500)
                make_bad(self.path(day_name(120)))
                self.assert_run(
                    [CODE, b"*.txt"],
                    BANNER + listing([day_name(i) for i in range(121)],
                                     count=False) + message % day_name(120),
                    code_file=CODE + b".CSV", csv=b"".join(records[:120]))

    def test_a_fifo_past_the_failing_file_does_not_hold_up_the_end(self):
        # Nobody ever writes the FIFOs: an open of one waits for good.
        for fifo_at in (3, 4, 30):
            with self.subTest(fifo_at=fifo_at):
                self.renew()
                records = self.write_days(100)
                os.remove(self.path(day_name(2)))
                os.mkdir(self.path(day_name(2)))
                os.remove(self.path(day_name(fifo_at)))
                os.mkfifo(self.path(day_name(fifo_at)))
                self.assert_run(
                    [CODE, b"*.txt"],
                    BANNER + listing([day_name(i) for i in range(3)],
                                     count=False) + CANNOT_OPEN % day_name(2),
                    code_file=CODE + b".CSV", csv=b"".join(records[:2]))

    def open_fifo_for_writing(self, path, proc):
        """Waits, as a writer that comes late, until the program has the
        FIFO open for reading."""
        deadline = time.monotonic() + 60
        while True:
            try:
                return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
            self.assertIsNone(proc.poll(), "the program ended before")
            time.sleep(0.01)

    def test_a_file_removed_between_the_listing_and_its_turn(self):
        # The first day is a FIFO: the scan waits in it until this test has
        # removed a later day, further on than the files read ahead go.
        records = self.write_days(1000)
        fifo = self.path(day_name(0))
        os.remove(fifo)
        os.mkfifo(fifo)
        proc = subprocess.Popen(Config.program + [CODE, b"*.txt"],
                                cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            writer = self.open_fifo_for_writing(fifo, proc)
            os.remove(self.path(day_name(500)))
            os.write(writer, line())
            os.close(writer)
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 0, "exit status")
        self.assertEqual(
            console(out),
            BANNER + listing([day_name(i) for i in range(501)], count=False) +
            CANNOT_OPEN % day_name(500))
        self.assertEqual(console(err), b"")
        self.assertEqual(self.read(CODE + b".CSV"), b"".join(records[:500]))

    def test_a_low_limit_of_open_files_still_handles_every_file(self):
        records = self.write_days(1000)

        def twenty_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))

        proc = subprocess.run(Config.program + [CODE, b"*.txt"],
                              cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=twenty_files, timeout=60)
        self.assertEqual(proc.returncode, 0, "exit status")
        self.assertEqual(console(proc.stdout),
                         BANNER + listing([day_name(i) for i in range(1000)]))
        self.assertEqual(console(proc.stderr), b"")
        self.assertEqual(self.read(CODE + b".CSV"), b"".join(records))


class OddNamesTest(FaultTest):
    """Names, paths and codes are data, never formats: '%', spaces, quotes
    and bytes above 0x7F come out exactly as they are."""

    def test_names_paths_and_codes_are_printed_verbatim(self):
        folder = b"d %d%s 'q' \"qq\" \xe9"
        code = b"%s%n%x"
        text = [b"%d%%x%n 'a' \"b\" \xff"] + QUOTE[1:]
        names = [b"20150821 %s%n%d.txt", b"20150822 'q' \"dq\".txt",
                 b"20150823 \xe9t\xe9 \xff.txt", b"20150824 %s"]
        self.write(folder + b"/%s%n liste.txt", line(code, text))
        self.write(folder + b"/" + names[0], line(code, text))
        self.write(folder + b"/" + names[1],
                   line(code, text[:5] + [b"15.0"]))
        self.write(folder + b"/" + names[2], line(b"%s", text) +
                   line(code, text))
        os.mkdir(self.path(folder + b"/" + names[3]))
        self.write(folder + b"/20150825.txt", line(code, text))
        self.assert_run(
            [code, folder + b"/*"],
            BANNER + PASSED_OVER % b"." + PASSED_OVER % b".." +
            PASSED_OVER % b"%s%n liste.txt" + listing(names, count=False) +
            CANNOT_OPEN % (folder + b"/" + names[3]),
            stderr=field_message("volume", folder + b"/" + names[1], 1),
            code_file=code + b".CSV",
            csv=record(date_label(20150821), code, text) +
            record(date_label(20150823), code, text))


class HostileContentTest(FaultTest):
    """Daily files that no real day looks like: the scan reads them through
    in pieces of at most 499 characters, counts each piece as a line, and
    writes exactly the record or message of the first matching line."""

    def test_ten_megabyte_line_without_line_feed(self):
        pieces = 10 * 1000 * 1000 // PIECE  # 20040 pieces of 'x', ~10 MB
        filler = b"x" * (PIECE * pieces)
        # The line after the filler starts a piece of its own and matches;
        # one more 'x' puts it inside a piece that starts with 'x'.
        self.write(b"20150821.txt", filler + line(end=b""))
        self.write(b"20150822.txt",
                   filler + line(fields=QUOTE[:5] + [b"15.0"], end=b""))
        self.write(b"20150823.txt", filler + b"x" + line(end=b""))
        self.assert_run(
            [CODE, b"*.txt"],
            BANNER + listing([b"20150821.txt", b"20150822.txt",
                              b"20150823.txt"]),
            stderr=field_message("volume", b"20150822.txt", pieces + 1),
            code_file=CODE + b".CSV", csv=record(date_label(20150821)))

    def test_files_of_only_separators(self):
        number = [b"NUMERO", b"2", b"4", b"1", b"3", b"5"]
        self.write(b"20150821.txt", b";\t;;\t" * 2000)  # no line feed
        self.write(b"20150822.txt", b"\t\n;\r\n;;\t\r\n" * 1000 + b";")
        self.write(b"20150823.txt", b";\t\n" + line() + line(b"123", number))
        for code, want in ((CODE, record(date_label(20150823))),
                           (b"123",
                            record(date_label(20150823), b"123", number))):
            with self.subTest(code=code):
                self.assert_run(
                    [code, b"*.txt"],
                    BANNER + listing([b"20150821.txt", b"20150822.txt",
                                      b"20150823.txt"]),
                    code_file=code + b".CSV", csv=want)

    def test_a_million_empty_lines(self):
        bad_opening = QUOTE[:1] + [b"12,3456"] + QUOTE[2:]
        bad_highest = QUOTE[:2] + [b"1.2.3"] + QUOTE[3:]
        self.write(b"20150821.txt",
                   b"\n" * 1000000 + line(fields=bad_opening))
        self.write(b"20150822.txt", b"\r\n" * 1000000 + line(end=b"\r\n"))
        # 1000 CRs and an LF: 999 CRs and the pair's LF, 1000 characters,
        # are three reads of CRs only (499, 499 and 2); the line is read 4.
        self.write(b"20150823.txt",
                   b"\r" * 1000 + b"\n" + line(fields=bad_highest))
        self.assert_run(
            [CODE, b"*.txt"],
            BANNER + listing([b"20150821.txt", b"20150822.txt",
                              b"20150823.txt"]),
            stderr=field_message("opening", b"20150821.txt", 1000001) +
            field_message("highest", b"20150823.txt", 4),
            code_file=CODE + b".CSV", csv=record(date_label(20150822)))

    def test_thirty_digit_numbers_in_every_field(self):
        d30 = b"123456789012345678901234567890"
        zeros = b"0" * 30
        all_d30 = [d30] * 6
        clamped = [b"CLAMPED", b"2", b"4", b"1", b"3", b"5"]
        marked = [d30, d30[:27] + b"," + d30[27:]] * 2 + [d30 + b",5"]
        cases = [
            # The code's value is clamped to 2147483647, as is any first
            # field of 10 digits or more above it: the first such line wins.
            (d30, {b"20150821.txt": line(d30, all_d30),
                   b"20150822.txt": line(b"2147483648", clamped) +
                   line(d30, all_d30),
                   b"20150823.txt": line(d30, marked)},
             record(date_label(20150821), d30, all_d30) +
             record(date_label(20150822), b"2147483648", clamped),
             field_message("volume", b"20150823.txt", 1)),
            # Thirty zeros are worth 0: a textual code, matched exactly.
            (zeros, {b"20150821.txt": line(b"0", clamped) + line(b"00") +
                     line(zeros, all_d30)},
             record(date_label(20150821), zeros, all_d30), b""),
            # Below -2147483648 the value is clamped to it.
            (b"-" + d30, {b"20150821.txt": line(b"-1", all_d30) +
                          line(b"-99999999999", clamped)},
             record(date_label(20150821), b"-99999999999", clamped), b""),
        ]
        for code, files, csv, stderr in cases:
            with self.subTest(code=code):
                self.renew()
                for name, data in files.items():
                    self.write(name, data)
                self.assert_run([code, b"*.txt"],
                                BANNER + listing(sorted(files)),
                                stderr=stderr, code_file=code + b".CSV",
                                csv=csv)


if __name__ == "__main__":
    main()
