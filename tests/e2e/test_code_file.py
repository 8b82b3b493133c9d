#!/usr/bin/env python3
"""How kestrova replaces the code file, end to end.

The records go to a new file beside the code file (".CODE.CSV." and a
suffix), which every end of the run renames over it: an interrupted run,
a killed one or two runs at once leave the earlier code file or one whole
new one, never a cut or mixed one, and what the user set on the code file
(its permission bits, a symbolic link to it) stays.

    python3 tests/e2e/test_code_file.py --program build/release/kestrova \
        [-v] [Test.name]

Linux only: the signals, links and permissions are POSIX ones (the Windows
side, Ctrl-C and a file held open, is tests/e2e/test_code_file_windows.py).
"""

import os
import resource
import signal
import stat
import subprocess
import time

from test_e2e import (BANNER, CANNOT_CREATE, CANNOT_WRITE, Config, console,
                      field_message, listing, main)
from test_faults import CODE, FaultTest, line, record

CODE_FILE = CODE + b".CSV"
OLD_HISTORY = b"".join(record(b"%02d.01.2015" % d) for d in range(1, 29))


def fresh_names(folder):
    """The code file's new files anywhere under the folder."""
    found = []
    for _, _, files in os.walk(folder):
        found += [n for n in files if n.startswith(b"." + CODE_FILE + b".")]
    return found


class ReplacementTest(FaultTest):
    """A run that ends, on any of its paths, has replaced the code file."""

    def test_permissions_and_a_link_to_the_code_file_stay(self):
        self.write(b"20150822.txt", line())
        self.write(b"hist/real.CSV", OLD_HISTORY)
        os.chmod(self.path(b"hist/real.CSV"), 0o640)
        os.symlink(b"hist/real.CSV", self.path(CODE_FILE))
        os.link(self.path(b"hist/real.CSV"), self.path(b"copy.CSV"))
        out, err = self.run_tool(CODE, b"*.txt")
        self.assertEqual(out, BANNER + listing([b"20150822.txt"]))
        self.assertEqual(os.readlink(self.path(CODE_FILE)), b"hist/real.CSV")
        self.assertEqual(self.read(b"hist/real.CSV"), record(b"22.08.2015"))
        self.assertEqual(
            stat.S_IMODE(os.stat(self.path(b"hist/real.CSV")).st_mode), 0o640)
        # A hard link is another name of the earlier file: it keeps it.
        self.assertEqual(self.read(b"copy.CSV"), OLD_HISTORY)
        self.assertEqual(fresh_names(self.dir), [])

    def test_a_backslash_in_the_code_is_a_byte_of_the_name(self):
        # Masks take '\\' for a separator on Linux too; the code file's name
        # is used as it is, its new file beside it in the working folder.
        self.write(b"20150822.txt", line(b"a\\b"))
        os.mkdir(self.path(b"a"))
        out, err = self.run_tool(b"a\\b", b"*.txt")
        self.assertEqual(out, BANNER + listing([b"20150822.txt"]))
        self.assertEqual(self.read(b"a\\b.CSV"), record(b"22.08.2015",
                                                        code=b"a\\b"))
        self.assertEqual(os.listdir(self.path(b"a")), [])

    def test_a_new_code_file_gets_the_mode_of_the_umask(self):
        self.write(b"20150822.txt", line())
        before = os.umask(0o027)
        try:
            self.run_tool(CODE, b"*.txt")
        finally:
            os.umask(before)
        self.assertEqual(
            stat.S_IMODE(os.stat(self.path(CODE_FILE)).st_mode), 0o640)

    def test_a_read_only_code_file_is_not_created(self):
        if os.geteuid() == 0:
            self.skipTest("root writes a read-only file")
        self.write(b"20150822.txt", line())
        self.write(CODE_FILE, OLD_HISTORY)
        os.chmod(self.path(CODE_FILE), 0o444)
        self.assert_run([CODE, b"*.txt"], BANNER + CANNOT_CREATE % CODE_FILE)
        self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)

    def test_the_code_file_as_its_own_input_is_read_as_it_was(self):
        # A numeric code and a mask that selects its code file: that file
        # is read as it was before the run. Its records hold the code, but
        # their third field, the date, is no price, so it gives one
        # message and no record.
        code = b"20150821"
        self.write(b"20150822.txt", line(code))
        self.write(code + b".CSV", record(b"01.01.2015", code=code))
        out, err = self.run_tool(code, b"2015*")
        self.assertEqual(out, BANNER + listing([code + b".CSV",
                                                b"20150822.txt"]))
        self.assertEqual(err, field_message("opening", code + b".CSV", 1))
        self.assertEqual(self.read(code + b".CSV"),
                         record(b"22.08.2015", code=code))

    def test_a_write_cut_by_the_file_size_limit_leaves_whole_records(self):
        # The limit stops a write in the middle of a record (neither limit
        # is a multiple of a record's length): that record is left out.
        # Past some thousands of days the records so far are also handed
        # to the disk during the run, and the limit is met after that.
        for days, limit in ((300, 4096), (9000, 300000)):
            with self.subTest(days=days):
                self.renew()
                names = [b"%08d.txt" % (20150101 + i) for i in range(days)]
                for n in names:
                    self.write(n, line())
                self.run_tool(CODE, b"*.txt")
                whole = self.read(CODE_FILE)
                self.write(CODE_FILE, OLD_HISTORY)

                def limited():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

                proc = subprocess.run(
                    Config.program + [CODE, b"*.txt"], cwd=self.dir,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, timeout=60, preexec_fn=limited,
                    restore_signals=False)
                self.assertEqual(proc.returncode, 0)
                out = console(proc.stdout)
                message = CANNOT_WRITE % CODE_FILE
                self.assertTrue(out.endswith(message), out[-200:])
                one = record(b"01.01.2015")
                got = self.read(CODE_FILE)
                self.assertEqual(len(got), limit // len(one) * len(one))
                self.assertEqual(got, whole[:len(got)])
                self.assertEqual(fresh_names(self.dir), [])

    def test_every_end_replaces_the_code_file_and_leaves_no_new_file(self):
        # The normal end, an empty list (an empty code file), a daily file
        # that cannot be opened (the records before it).
        cases = [({b"20150822.txt": line()}, record(b"22.08.2015")),
                 ({b"liste.txt": line()}, b""),
                 ({b"20150821.txt": line(), b"20150822.txt/x": b""},
                  record(b"21.08.2015"))]
        for files, csv in cases:
            with self.subTest(files=sorted(files)):
                self.renew()
                for name, data in files.items():
                    self.write(name, data)
                self.write(CODE_FILE, OLD_HISTORY)
                self.run_tool(CODE, b"*.txt")
                self.assertEqual(self.read(CODE_FILE), csv)
                self.assertEqual(fresh_names(self.dir), [])


class InterruptionTest(FaultTest):
    """A run ended from outside leaves the earlier code file whole."""

    DAYS = 3000

    def day_names(self):
        return [b"%08d.txt" % (20000101 + i) for i in range(self.DAYS)]

    def make_archive(self, fifo_at=None):
        """A few thousand daily files, the code on their last line; with
        fifo_at, that one is a FIFO, where the run waits for a writer."""
        filler = b"".join(line(b"%06d" % i) for i in range(40))
        for i, n in enumerate(self.day_names()):
            if i == fifo_at:
                os.mkfifo(self.path(n))
            else:
                self.write(n, filler + line())
        self.write(CODE_FILE, OLD_HISTORY)

    def start(self, **options):
        return subprocess.Popen(Config.program + [CODE, b"*.txt"],
                                cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **options)

    def wait_for_new_file(self, proc):
        deadline = time.monotonic() + 30
        while not fresh_names(self.dir):
            self.assertIsNone(proc.poll(), "the run ended first")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)

    def release_fifo(self, at):
        """Opens the FIFO for writing and closes it: its reader sees its
        end, if the run still reads it."""
        try:
            fd = os.open(self.path(self.day_names()[at]),
                         os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass  # no reader: the run is over

    def test_signals_while_the_run_waits_leave_the_earlier_file(self):
        # The run waits at a FIFO early, half way and near the end of the
        # list: the signal always comes in the middle of the run.
        for at in (0, self.DAYS // 2, self.DAYS - 2):
            for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM,
                        signal.SIGHUP):
                with self.subTest(fifo_at=at, signal=sig.name):
                    self.renew()
                    self.make_archive(fifo_at=at)
                    proc = self.start()
                    self.wait_for_new_file(proc)
                    time.sleep(0.2)  # up to the FIFO
                    self.assertIsNone(proc.poll())
                    proc.send_signal(sig)
                    status = proc.wait(timeout=30)
                    # The process ends as that signal ends it: 130, 143
                    # and 129 for a shell.
                    self.assertEqual(status, -sig)
                    self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)
                    # Only SIGKILL leaves the new file behind.
                    left = fresh_names(self.dir)
                    self.assertEqual(len(left), 1 if sig == signal.SIGKILL
                                     else 0, left)

    def test_signals_at_any_moment_leave_a_whole_code_file(self):
        # Without a FIFO the run ends by itself: a signal finds it at some
        # moment or after its end. The code file is the earlier one or the
        # whole new one.
        self.make_archive()
        proc = self.start()
        proc.wait(timeout=60)
        new_history = self.read(CODE_FILE)
        self.assertEqual(len(new_history), self.DAYS * len(
            record(b"01.01.2015")))
        outcomes = set()
        for delay in (0.0, 0.002, 0.005, 0.01, 0.02, 0.04, 0.08, 0.16):
            for sig in (signal.SIGKILL, signal.SIGINT, signal.SIGTERM):
                with self.subTest(delay=delay, signal=sig.name):
                    for name in fresh_names(self.dir):
                        os.unlink(self.path(name))
                    self.write(CODE_FILE, OLD_HISTORY)
                    proc = self.start()
                    time.sleep(delay)
                    proc.send_signal(sig)
                    status = proc.wait(timeout=60)
                    got = self.read(CODE_FILE)
                    self.assertIn(got, (OLD_HISTORY, new_history))
                    self.assertIn(status, (0, -sig))
                    if status == -sig and sig != signal.SIGKILL:
                        self.assertEqual(fresh_names(self.dir), [])
                    outcomes.add(got == OLD_HISTORY)
        self.assertIn(True, outcomes, "no signal came before the end")

    def test_an_ignored_hangup_stays_ignored(self):
        # As under nohup: the run goes on, and ends as usual.
        self.make_archive(fifo_at=5)
        proc = self.start(preexec_fn=lambda: signal.signal(
            signal.SIGHUP, signal.SIG_IGN), restore_signals=False)
        self.wait_for_new_file(proc)
        time.sleep(0.2)
        proc.send_signal(signal.SIGHUP)
        time.sleep(0.1)
        self.assertIsNone(proc.poll())
        self.release_fifo(5)
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(len(self.read(CODE_FILE)), (self.DAYS - 1) * len(
            record(b"01.01.2015")))
        self.assertEqual(fresh_names(self.dir), [])


class ConcurrentRunsTest(FaultTest):
    """Two runs at once for the same code leave one of their outputs."""

    def test_two_runs_at_once_leave_one_whole_output(self):
        # Each run waits at a FIFO, its first daily file, with its new file
        # made; both are let go at once and write side by side.
        days = 2000
        for folder, label in ((b"a", b"A"), (b"b", b"B")):
            os.mkdir(self.path(folder))
            os.mkfifo(self.path(folder + b"/20000100.txt"))
            for i in range(days):
                self.write(b"%s/%08d.txt" % (folder, 20000101 + i),
                           line(fields=[label * 20] + [b"1", b"2", b"3",
                                                        b"4", b"%d" % i]))
        self.write(CODE_FILE, OLD_HISTORY)
        for attempt in range(3):
            procs = [subprocess.Popen(
                Config.program + [CODE, folder + b"/*.txt"], cwd=self.dir,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL) for folder in (b"a", b"b")]
            deadline = time.monotonic() + 30
            while len(fresh_names(self.dir)) < 2:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.001)
            time.sleep(0.1)
            # Both FIFOs opened for writing before either is closed.
            fds = [os.open(self.path(f + b"/20000100.txt"), os.O_WRONLY)
                   for f in (b"a", b"b")]
            for fd in fds:
                os.close(fd)
            for p in procs:
                self.assertEqual(p.wait(timeout=60), 0)
            # One run's records, all of them, in its order: each record's
            # label names its run, its volume its day.
            records = [r.split(b"\t") for r in
                       self.read(CODE_FILE).split(b"\r\n")[:-1]]
            self.assertEqual([r[7] for r in records],
                             [b"%d" % i for i in range(days)])
            self.assertIn({r[1] for r in records},
                          ({b"A" * 20}, {b"B" * 20}))
            self.assertEqual(fresh_names(self.dir), [])


if __name__ == "__main__":
    main()
