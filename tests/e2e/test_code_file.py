#!/usr/bin/env python3
"""How kestrova replaces the code file, end to end.

The records go to a new file beside the code file (a hidden name of a
fixed length), which the end of the run renames over it: an interrupted
run, a killed one, a failed write or two runs at once leave the earlier
code file or one whole new one, never a cut or mixed one, and what the
user set on the code file (its permission bits, its owner, a symbolic link
to it) stays. Where no replacement is safe, the code file is written in
place, as a plain write does. SafetyTest holds the cases of users and
their machines (closed standard streams, full disks, file-size limits,
links planted in sticky folders, other users), some of them as root with
a throwaway user, skipped otherwise.

    python3 tests/e2e/test_code_file.py --program build/release/kestrova \
        [-v] [Test.name]

Linux only: the signals, links and permissions are POSIX ones (the Windows
side, Ctrl-C and a file held open, is tests/e2e/test_code_file_windows.py).
"""

import ctypes
import errno
import os
import pwd
import random
import resource
from shlex import quote as shlex_quote
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from contextlib import contextmanager

from test_e2e import (BANNER, CANNOT_CREATE, CANNOT_WRITE, Config, console,
                      field_message, listing, main)
from test_faults import (CODE, FaultTest, date_label, day_label, day_name,
                         line, record)

CODE_FILE = CODE + b".CSV"
WANT_OF_MEMORY = (b"Erreur m\xe9moire : le fichier du code reste tel qu'il "
                  b"\xe9tait.")
OLD_HISTORY = b"".join(record(date_label(20150100 + d)) for d in range(1, 29))


def fresh_names(folder):
    """The new files of a code file anywhere under the folder: hidden
    files that the test did not make."""
    found = []
    for _, _, files in os.walk(folder):
        found += [n for n in files if n.startswith(b".")]
    return found


# The longest wait for a moment of a run (its new file made, the code file
# emptied, a FIFO opened) or for its end once it is let go or signalled:
# far above what it takes under a sanitizer on two cores, and short enough
# that a run that never gets there fails at once instead of holding the
# suite.
MOMENT_SECONDS = 5
# The longest wait for a whole run over a fixture of some thousands of
# daily files (the largest cases name their own bound and why).
RUN_SECONDS = 20


class Drain:
    """What a run writes to one of its pipes, read as it comes by a thread
    of its own: the run never blocks on a full pipe, and no file of the
    run's takes its output (a file-size limit would cut it)."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.data = bytearray()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                return
            self.data += chunk

    def finish(self, seconds):
        """Waits for the pipe's end (the run's and its children's), and
        closes it; a pipe that a child still holds is left to its thread."""
        self.thread.join(seconds)
        if not self.thread.is_alive() and not self.pipe.closed:
            self.pipe.close()


def kept_output(drain):
    """The bytes read so far from one of a run's pipes."""
    return b"" if drain is None else bytes(drain.data)


def outcome(proc):
    """What a failure says of a run: its status and the ends of its
    stdout and stderr (a CompletedProcess, or a process of spawn())."""
    if isinstance(proc, subprocess.CompletedProcess):
        out, err = proc.stdout, proc.stderr
    else:
        out, err = kept_output(proc.kept[0]), kept_output(proc.kept[1])
    return "\n  status %r\n  stdout %r\n  stderr %r" % (
        proc.returncode, (out or b"")[-600:], (err or b"")[-600:])


PR_SET_PDEATHSIG = 1


def dying_with_the_suite(preexec):
    """A preexec_fn that runs `preexec`, then has the kernel kill the child
    when the suite ends, killed too (a ctest timeout): no run outlives it.
    Set last, as a change of user clears it."""
    suite = os.getpid()
    prctl = libc().prctl  # looked up before the fork

    def start():
        if preexec is not None:
            preexec()
        prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL))
        if os.getppid() != suite:  # the suite ended before the prctl
            os._exit(1)
    return start


def end_process(proc):
    """Kills the process if it still runs, waits for it and for the ends
    of its pipes."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=MOMENT_SECONDS)
    for drain in proc.kept:
        if drain is not None:
            drain.finish(MOMENT_SECONDS)


class CodeFileTest(FaultTest):
    """A FaultTest whose runs never outlive it: each process that spawn()
    starts is killed and waited for before its folder goes (at renew() and
    at the test's end, whatever the outcome), every wait has a bound of a
    few seconds, and every failure about a run shows its stdout and
    stderr."""

    def setUp(self):
        self.started = []
        self.last_run = None
        self.addCleanup(self.end_all)
        super().setUp()

    def renew(self):
        self.end_all()
        self.last_run = None
        super().renew()

    def _formatMessage(self, msg, standardMsg):
        # Every failed assertion shows the last run, unless it shows a run.
        text = super()._formatMessage(msg, standardMsg)
        if self.last_run is not None and "\n  status " not in text:
            text += "\nThe last run:" + outcome(self.last_run)
        return text

    def tearDown(self):
        self.end_all()
        super().tearDown()

    def end_all(self):
        while self.started:
            end_process(self.started.pop())

    def spawn(self, command, cwd=None, stdout=None, stderr=None, **options):
        """Starts `command` (a list of words) in the test's folder or
        `cwd`, with no input. Its stdout and stderr are drained into
        proc.kept (which outcome() shows) unless other streams are given."""
        options["preexec_fn"] = dying_with_the_suite(
            options.get("preexec_fn"))
        proc = subprocess.Popen(
            command, cwd=self.dir if cwd is None else cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout is None else stdout,
            stderr=subprocess.PIPE if stderr is None else stderr, **options)
        proc.kept = [Drain(proc.stdout) if stdout is None else None,
                     Drain(proc.stderr) if stderr is None else None]
        self.started.append(proc)
        self.last_run = proc
        return proc

    def start_program(self, args, program=None, **options):
        """spawn() of the program (Config.program unless given)."""
        return self.spawn((program or Config.program) + list(args),
                          **options)

    def wait_end(self, proc, seconds=MOMENT_SECONDS):
        """The run's status once it ends, within `seconds`, its output
        read to its end."""
        try:
            status = proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.fail("the run still goes after %g s%s" % (seconds,
                                                           outcome(proc)))
        for drain in proc.kept:
            if drain is not None:
                drain.finish(MOMENT_SECONDS)
        return status

    def run_program(self, args, seconds=RUN_SECONDS, **options):
        """The program run to its end: a CompletedProcess."""
        proc = self.start_program(args, **options)
        self.wait_end(proc, seconds)
        done = subprocess.CompletedProcess(
            proc.args, proc.returncode, kept_output(proc.kept[0]),
            kept_output(proc.kept[1]))
        self.started.remove(proc)
        end_process(proc)  # its pipes closed: many runs keep no descriptor
        self.last_run = done
        return done

    def run_tool(self, *args):
        proc = self.run_program(args)
        self.assertEqual(proc.returncode, 0, "exit status" + outcome(proc))
        return console(proc.stdout), console(proc.stderr)

    def wait_for(self, proc, ready, what, seconds=MOMENT_SECONDS):
        """Waits until ready() while the run goes; fails if it ends first
        or if `seconds` pass."""
        deadline = time.monotonic() + seconds
        while not ready():
            if proc.poll() is not None:
                self.fail("the run ended before %s%s" % (what, outcome(proc)))
            if time.monotonic() > deadline:
                self.fail("no %s within %g s%s" % (what, seconds,
                                                   outcome(proc)))
            time.sleep(0.001)

    def wait_for_new_file(self, proc, folder=None):
        self.wait_for(proc, lambda: fresh_names(
            self.dir if folder is None else folder), "new file")

    def let_go(self, fifos, procs, seconds=MOMENT_SECONDS):
        """Opens each FIFO for writing once a reader has it open, and
        closes it: the reader sees its end. The opens do not block (no
        thread is left waiting for a reader that never comes); after
        `seconds` without a reader, the test fails with what `procs`
        said."""
        waiting = list(fifos)
        deadline = time.monotonic() + seconds
        while True:
            for fifo in list(waiting):
                try:
                    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    waiting.remove(fifo)
                except OSError as e:
                    if e.errno != errno.ENXIO:  # ENXIO: no reader yet
                        raise
            if not waiting:
                return
            if time.monotonic() > deadline:
                self.fail("no run opened %r within %g s%s" % (
                    waiting, seconds, "".join(outcome(p) for p in procs)))
            time.sleep(0.001)


class ReplacementTest(CodeFileTest):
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
        self.assertEqual(self.read(b"hist/real.CSV"),
                         record(date_label(20150822)))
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
        self.assertEqual(self.read(b"a\\b.CSV"), record(date_label(20150822),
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
        self.write(code + b".CSV", record(date_label(20150101), code=code))
        out, err = self.run_tool(code, b"2015*")
        self.assertEqual(out, BANNER + listing([code + b".CSV",
                                                b"20150822.txt"]))
        self.assertEqual(err, field_message("opening", code + b".CSV", 1))
        self.assertEqual(self.read(code + b".CSV"),
                         record(date_label(20150822), code=code))

    def test_a_write_past_the_file_size_limit_keeps_the_earlier_file(self):
        # Whether SIGXFSZ is ignored or not, the write that passes the
        # limit fails and is told. Past some thousands of days the records
        # so far are also handed to the disk during the run, and the limit
        # is met after that.
        for days, limit in ((300, 4096), (9000, 300000)):
            self.renew()
            names = [b"%08d.txt" % (20150101 + i) for i in range(days)]
            for n in names:
                self.write(n, line())
            for ignored in (True, False):
                with self.subTest(days=days, sigxfsz_ignored=ignored):
                    self.write(CODE_FILE, OLD_HISTORY)

                    def limited():
                        resource.setrlimit(resource.RLIMIT_FSIZE,
                                           (limit, limit))
                        if ignored:
                            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

                    proc = self.run_program(
                        [CODE, b"*.txt"], preexec_fn=limited,
                        restore_signals=False)
                    self.assertEqual(proc.returncode, 0, outcome(proc))
                    out = console(proc.stdout)
                    message = CANNOT_WRITE % CODE_FILE
                    self.assertTrue(out.endswith(message), outcome(proc))
                    self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)
                    self.assertEqual(fresh_names(self.dir), [])

    def test_every_end_replaces_the_code_file_and_leaves_no_new_file(self):
        # The normal end, an empty list (an empty code file), a daily file
        # that cannot be opened (the records before it).
        cases = [({b"20150822.txt": line()}, record(date_label(20150822))),
                 ({b"liste.txt": line()}, b""),
                 ({b"20150821.txt": line(), b"20150822.txt/x": b""},
                  record(date_label(20150821)))]
        for files, csv in cases:
            with self.subTest(files=sorted(files)):
                self.renew()
                for name, data in files.items():
                    self.write(name, data)
                self.write(CODE_FILE, OLD_HISTORY)
                self.run_tool(CODE, b"*.txt")
                self.assertEqual(self.read(CODE_FILE), csv)
                self.assertEqual(fresh_names(self.dir), [])


class InterruptionTest(CodeFileTest):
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
        return self.start_program([CODE, b"*.txt"], **options)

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
                    self.assertIsNone(proc.poll(), outcome(proc))
                    proc.send_signal(sig)
                    status = self.wait_end(proc)
                    # The process ends as that signal ends it: 130, 143
                    # and 129 for a shell.
                    self.assertEqual(status, -sig, outcome(proc))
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
        self.assertEqual(self.wait_end(proc, RUN_SECONDS), 0, outcome(proc))
        new_history = self.read(CODE_FILE)
        self.assertEqual(len(new_history), self.DAYS * len(
            record(date_label(20150101))))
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
                    status = self.wait_end(proc, RUN_SECONDS)
                    got = self.read(CODE_FILE)
                    self.assertIn(got, (OLD_HISTORY, new_history))
                    self.assertIn(status, (0, -sig), outcome(proc))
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
        self.assertIsNone(proc.poll(), outcome(proc))
        self.let_go([self.path(self.day_names()[5])], [proc])
        self.assertEqual(self.wait_end(proc, RUN_SECONDS), 0, outcome(proc))
        self.assertEqual(len(self.read(CODE_FILE)), (self.DAYS - 1) * len(
            record(date_label(20150101))))
        self.assertEqual(fresh_names(self.dir), [])


class ConcurrentRunsTest(CodeFileTest):
    """Two runs at once for the same code take turns: the second waits for
    the first, then starts from what the first left."""

    def test_two_runs_at_once_take_turns(self):
        # Run A waits at a FIFO, its first daily file, its new file made;
        # run B, started then, waits for A's turn and makes nothing; once A
        # is let go, B replaces A's history with its own, whole.
        days = 2000
        for folder, label in ((b"a", b"A"), (b"b", b"B")):
            os.mkdir(self.path(folder))
            os.mkfifo(self.path(folder + b"/20000100.txt"))
            for i in range(days):
                self.write(b"%s/%08d.txt" % (folder, 20000101 + i),
                           line(fields=[label * 20] + [b"2", b"4", b"1",
                                                        b"3", b"%d" % i]))
        self.write(CODE_FILE, OLD_HISTORY)
        for attempt in range(3):
            procs = []
            for folder in (b"a", b"b"):
                procs.append(self.start_program([CODE, folder + b"/*.txt"]))
                self.wait_for_new_file(procs[-1])
            time.sleep(0.2)
            # B waits for the lock: one new file, A's.
            self.assertEqual(len(fresh_names(self.dir)), 1, outcome(procs[0]))
            self.assertIsNone(procs[1].poll(), outcome(procs[1]))
            for folder, p in zip((b"a", b"b"), procs):
                self.let_go([self.path(folder + b"/20000100.txt")], [p])
                self.assertEqual(self.wait_end(p), 0, outcome(p))
            # B's records, all of them, in its order: each record's label
            # names its run, its volume its day.
            records = [r.split(b"\t") for r in
                       self.read(CODE_FILE).split(b"\r\n")[:-1]]
            said = "".join(outcome(p) for p in procs)
            self.assertEqual([r[7] for r in records],
                             [b"%d" % i for i in range(days)], said)
            self.assertEqual({r[1] for r in records}, {b"B" * 20}, said)
            self.assertEqual(fresh_names(self.dir), [])

    def test_a_failed_first_run_leaves_the_history_of_another(self):
        # No code file: run A waits at a FIFO, run B writes the whole
        # history meanwhile; A then fails at its file-size limit, and
        # removes its own new file only, never the name that B made.
        os.mkdir(self.path(b"a"))
        os.mkfifo(self.path(b"a/20000100.txt"))
        for i in range(200):
            self.write(b"a/%08d.txt" % (20000101 + i), line())
        self.write(b"20150822.txt", line())

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        a = self.start_program([CODE, b"a/*.txt"], preexec_fn=limited)
        self.wait_for_new_file(a)
        # Nothing at the code file's name before the end.
        self.assertFalse(os.path.lexists(self.path(CODE_FILE)), outcome(a))
        out, err = self.run_tool(CODE, b"2015*.txt")
        self.assertEqual(self.read(CODE_FILE), record(date_label(20150822)))
        self.let_go([self.path(b"a/20000100.txt")], [a])
        self.assertEqual(self.wait_end(a), 0, outcome(a))
        self.assertIn(CANNOT_WRITE % CODE_FILE,
                      console(kept_output(a.kept[0])), outcome(a))
        self.assertEqual(self.read(CODE_FILE), record(date_label(20150822)))
        self.assertEqual(fresh_names(self.dir), [])

    def test_an_interrupted_first_run_leaves_nothing(self):
        # No code file, the run waits at a FIFO: each ending signal leaves
        # no code file and no new file. Enough days for a thread to wait in
        # the FIFO's open while the main thread waits for it, as a
        # sanitizer delivers a signal at a wait that it knows (its own, not
        # an open that the kernel holds).
        os.mkfifo(self.path(b"20000100.txt"))
        days = [b"%08d.txt" % (20000101 + i) for i in range(5)]
        for day in days:
            self.write(day, line())
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                proc = self.start_program([CODE, b"*.txt"])
                self.wait_for_new_file(proc)
                os.kill(proc.pid, sig)
                self.assertEqual(self.wait_end(proc), -sig, outcome(proc))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 [b"20000100.txt"] + days)


def thread_signal_masks(pid):
    """The blocked signals (SigBlk) of each thread of `pid` but its main
    one, as bit masks."""
    masks = []
    for tid in os.listdir("/proc/%d/task" % pid):
        if int(tid) == pid:
            continue
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for entry in f:
                    if entry.startswith("SigBlk:"):
                        masks.append(int(entry.split()[1], 16))
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return masks


def is_root():
    return os.geteuid() == 0


# The signals that end a process by default beyond the usual ones: each,
# sent during a run, leaves the earlier code file.
OTHER_ENDING_SIGNALS = [getattr(signal, n) for n in
                        ("SIGPWR", "SIGIO", "SIGSTKFLT", "SIGXCPU")
                        if hasattr(signal, n)]
# The faults' signals, which another process may send as well: sent, they
# end the run as SIGTERM does.
FAULT_SIGNALS = [signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS,
                 signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS]


def program_environment():
    """The environment of a run that is sent fault signals: a sanitizer's
    build keeps its own handlers of SIGSEGV and the like (the program
    leaves a handled signal to its host), so they are turned off here."""
    env = dict(os.environ)
    off = ("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
           "handle_abort=0:handle_sigtrap=0")
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        env[name] = env[name] + ":" + off if env.get(name) else off
    return env


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def libc():
    return ctypes.CDLL(None, use_errno=True)


def send_to_thread(pid, tid, sig):
    """tgkill from this process: the signal goes to that thread alone, with
    si_code SI_TKILL and this process's pid."""
    if libc().tgkill(pid, tid, int(sig)) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def has_tgkill():
    return hasattr(libc(), "tgkill")  # glibc 2.30 and later


def queue_signal(pid, sig):
    """sigqueue: si_code SI_QUEUE."""
    if libc().sigqueue(pid, int(sig), ctypes.c_void_p(0)) != 0:
        raise OSError(ctypes.get_errno(), "sigqueue")


@contextmanager
def kernel_setting(knob, value):
    """/proc/sys/<knob> set to `value` for the block, then put back."""
    path = "/proc/sys/" + knob
    try:
        with open(path) as f:
            was = f.read().strip()
        with open(path, "w") as f:
            f.write(value)
    except OSError as e:
        raise unittest.SkipTest("cannot set %s here: %s" % (knob, e))
    try:
        yield
    finally:
        with open(path, "w") as f:
            f.write(was)


def as_user(user):
    """A preexec_fn that runs the program as `user` (uid, gid); None: as
    this process."""
    if user is None:
        return None

    def switch():
        os.setgroups([])
        os.setgid(user[1])
        os.setuid(user[0])
    return switch


# The inotify reader of SafetyTest's privacy cases, run as another user: for
# the folder given, each file made or moved there is opened for reading at
# once; "opened NAME" for each that could be. Ends when STOP is made.
INOTIFY_READER = r"""
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
folder = sys.argv[1].encode()
fd = libc.inotify_init()
IN_CREATE, IN_MOVED_TO = 0x100, 0x80
if fd < 0 or libc.inotify_add_watch(fd, folder, IN_CREATE | IN_MOVED_TO) < 0:
    print("no watch", ctypes.get_errno(), flush=True)
    sys.exit(1)
print("watching", flush=True)
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        _, _, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0")
        at += 16 + length
        if name == b"STOP":
            sys.exit(0)
        try:
            f = os.open(os.path.join(folder, name), os.O_RDONLY)
            os.close(f)
            print("opened", name.decode(), flush=True)
        except OSError:
            pass
"""


# A Python that the throwaway users may run (this one may be in root's home).
READER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") \
    else sys.executable


def peak_kib(stderr):
    """The peak resident size that /usr/bin/time -f %M wrote last."""
    return int(stderr.strip().splitlines()[-1])


class Case:
    """One case of SafetyTest: how the program is run, and what it must
    leave. `data`: the code file's bytes after the run, the earlier ones or
    the whole new ones; `console`: stdout, or None where it is closed."""

    def __init__(self, code_file, data, console, args=None, cwd=b"",
                 user=None, preexec=None, stdout_closed=False,
                 stderr_closed=False, watched=(b"",), new_owner=None,
                 console_ends=False, data_at=None):
        self.code_file = code_file  # relative to the test's folder
        self.data = data
        self.console = console
        self.args = args  # the default: CODE and the days' mask
        self.cwd = cwd
        self.user = user
        self.preexec = preexec
        self.stdout_closed = stdout_closed
        self.stderr_closed = stderr_closed
        self.watched = watched  # folders that must hold nothing new
        self.new_owner = new_owner  # (uid, gid) of a code file made new
        self.console_ends = console_ends  # stdout only ends with `console`
        self.data_at = data_at or code_file  # where the bytes are read


class SafetyTest(CodeFileTest):
    """Each case starts from a known earlier code file and checks its bytes
    (the earlier or the whole new ones), its mode, owner and link, that
    nothing is left beside it, and the console text."""

    DAYS = 300
    users = None  # two throwaway users, (uid, gid), when running as root

    @classmethod
    def setUpClass(cls):
        cls.made_users = []
        if not is_root() or shutil.which("useradd") is None:
            return
        users = []
        for i in (1, 2):
            name = "kestrova-t%d-%d" % (i, os.getpid())
            made = subprocess.run(["useradd", "--no-create-home",
                                   "--user-group", "--shell",
                                   "/usr/sbin/nologin", name],
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            if made.returncode != 0:
                break
            cls.made_users.append(name)
            entry = pwd.getpwnam(name)
            users.append((entry.pw_uid, entry.pw_gid))
        if len(users) == 2:
            cls.users = users
        # The throwaway users may not reach the build tree (a checkout in
        # root's 0700 home): they run a copy from a folder open to all.
        cls.shared_program = None
        if cls.users is not None and len(Config.program) == 1:
            cls.shared_program = tempfile.mkdtemp(prefix="kestrova-program-")
            os.chmod(cls.shared_program, 0o755)
            copy = os.path.join(cls.shared_program, "kestrova")
            shutil.copy2(Config.program[0], copy)
            os.chmod(copy, 0o755)

    @classmethod
    def tearDownClass(cls):
        for name in cls.made_users:
            subprocess.run(["userdel", name], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if cls.shared_program is not None:
            shutil.rmtree(cls.shared_program)

    def program_for(self, user):
        """The command that runs the program as `user` (None: as this
        process)."""
        if user is None or self.shared_program is None:
            return Config.program
        return [os.path.join(os.fsencode(self.shared_program), b"kestrova")]

    def setUp(self):
        super().setUp()
        self.days = [day_name(i) for i in range(self.DAYS)]

    def need_users(self):
        if self.users is None:
            self.skipTest("needs root, to make throwaway users (useradd)")
        return self.users

    def runner(self):
        """Who runs the program where root would pass over a folder's
        permissions: a throwaway user as root, this process otherwise."""
        return self.need_users()[0] if is_root() else None

    def make_days(self, count=None):
        """The daily files, in their folder, readable by any user; the
        whole new history that they give."""
        names = self.days[:count] if count is not None else self.days
        os.chmod(self.dir, 0o755)
        for n in names:
            self.write(b"days/" + n, line())
        return b"".join(record(day_label(i)) for i in range(len(names)))

    def earlier(self, path, mode=0o640, owner=None, data=OLD_HISTORY):
        self.write(path, data)
        os.chmod(self.path(path), mode)
        if owner is not None:
            os.chown(self.path(path), *owner)

    def check(self, case, label):
        with self.subTest(case=label):
            at = self.path(case.code_file)
            before = os.lstat(at) if os.path.lexists(at) else None
            link = os.readlink(at) if before is not None and \
                stat.S_ISLNK(before.st_mode) else None
            data_at = self.path(case.data_at)
            target = os.stat(data_at) if os.path.exists(data_at) else None
            listed = {w: sorted(os.listdir(self.path(w)) if w else
                                os.listdir(self.dir)) for w in case.watched}
            args = case.args or [CODE, b"../" * case.cwd.count(b"/") +
                                 (b"../" if case.cwd else b"") +
                                 b"days/*.txt"]

            def start():
                if case.preexec is not None:
                    case.preexec()
                if case.stdout_closed:
                    os.close(1)
                if case.stderr_closed:
                    os.close(2)
                if case.user is not None:
                    as_user(case.user)()

            proc = self.run_program(
                args, program=self.program_for(case.user),
                cwd=self.path(case.cwd), preexec_fn=start,
                restore_signals=True)
            self.assertEqual(proc.returncode, 0, outcome(proc))
            # The bytes.
            with open(data_at, "rb") as f:
                got = f.read()
            self.assertEqual(len(got), len(case.data), outcome(proc))
            self.assertTrue(got == case.data,
                            "not the expected bytes" + outcome(proc))
            # The mode, the owner and the link.
            after = os.lstat(at)
            self.assertEqual(link, os.readlink(at) if stat.S_ISLNK(
                after.st_mode) else None)
            now = os.stat(data_at)
            if target is not None:
                self.assertEqual(stat.S_IMODE(now.st_mode),
                                 stat.S_IMODE(target.st_mode))
                self.assertEqual((now.st_uid, now.st_gid),
                                 (target.st_uid, target.st_gid))
            elif case.new_owner is not None:
                self.assertEqual((now.st_uid, now.st_gid), case.new_owner)
            # Nothing beside it.
            for w, names in listed.items():
                now_listed = sorted(os.listdir(self.path(w)) if w else
                                    os.listdir(self.dir))
                if before is None and (w == os.path.dirname(
                        case.code_file)):
                    names = sorted(names + [os.path.basename(
                        case.code_file)])
                self.assertEqual(now_listed, names, "left beside it")
            # The console.
            if case.console_ends:
                self.assertTrue(console(proc.stdout).endswith(case.console),
                                outcome(proc))
            elif case.console is not None:
                self.assertEqual(console(proc.stdout), case.console,
                                 outcome(proc))
            if not case.stderr_closed:
                self.assertEqual(proc.stderr, b"", outcome(proc))

    def normal_console(self, count=None):
        names = self.days[:count] if count is not None else self.days
        return BANNER + listing(names)

    def test_closed_standard_streams(self):
        # A listing longer than the console's buffer: were the code file
        # given descriptor 1 or 2, console text would land in it.
        self.days = [day_name(i) for i in range(5000)]
        new = self.make_days()
        for closed in ("stdout", "stderr", "both"):
            self.earlier(CODE_FILE)
            self.check(Case(CODE_FILE, new,
                            None if closed != "stderr"
                            else self.normal_console(),
                            stdout_closed=closed != "stderr",
                            stderr_closed=closed != "stdout"), closed)

    def test_a_disk_too_small_for_a_second_copy(self):
        if not is_root():
            self.skipTest("needs root, to mount a small tmpfs")
        self.make_days()
        os.mkdir(self.path(b"small"))
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k", "kestrova-test",
             self.path(b"small")], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("mount -t tmpfs is not allowed here")
        try:
            # 56,000 bytes of history there, and 16,000 more to come.
            old = OLD_HISTORY * 38
            self.earlier(b"small/" + CODE_FILE, data=old)
            self.check(Case(b"small/" + CODE_FILE, old,
                            CANNOT_WRITE % CODE_FILE, cwd=b"small",
                            watched=(b"small",), console_ends=True),
                       "tmpfs")
        finally:
            subprocess.run(["umount", self.path(b"small")])

    def test_a_file_size_limit(self):
        # The limit is met part way, by the new file, or by the code file
        # written in place (a folder that takes no new file), which then
        # gets its earlier bytes back.
        new = self.make_days()
        limit = 4096

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.earlier(CODE_FILE)
        self.check(Case(CODE_FILE, OLD_HISTORY, CANNOT_WRITE % CODE_FILE,
                        preexec=limited, console_ends=True), "replaced")
        os.mkdir(self.path(b"shut"))
        self.earlier(b"shut/" + CODE_FILE, owner=self.runner())
        os.chmod(self.path(b"shut"), 0o555)
        if self.runner() is not None:
            os.chown(self.path(b"shut"), *self.runner())
        try:
            self.check(Case(b"shut/" + CODE_FILE, OLD_HISTORY,
                            CANNOT_WRITE % CODE_FILE, cwd=b"shut",
                            preexec=limited, user=self.runner(),
                            watched=(b"shut",), console_ends=True),
                       "in place")
        finally:
            os.chmod(self.path(b"shut"), 0o755)

    def test_a_link_planted_in_a_sticky_folder(self):
        # Another user plants CODE.CSV in a sticky world-writable folder,
        # a link to a file of the victim's or into a folder of the
        # planter's own: as for a plain write, the kernel does not follow
        # it for the run, which writes nothing.
        planter, _ = self.need_users()
        knob = "/proc/sys/fs/protected_symlinks"
        try:
            with open(knob) as f:
                was = f.read().strip()
            with open(knob, "w") as f:
                f.write("1")
        except OSError:
            self.skipTest("%s cannot be set here" % knob)
        try:
            self.make_days()
            os.mkdir(self.path(b"shared"))
            os.chmod(self.path(b"shared"), 0o1777)
            os.mkdir(self.path(b"planter"))
            os.chown(self.path(b"planter"), *planter)
            self.earlier(b"victim/own.CSV", mode=0o600)
            self.earlier(b"planter/" + CODE_FILE, mode=0o666, owner=planter)
            for label, aim in (("a file of the victim", b"victim/own.CSV"),
                               ("a folder of the planter",
                                b"planter/" + CODE_FILE)):
                link = self.path(b"shared/" + CODE_FILE)
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(self.path(aim), link)
                os.lchown(link, *planter)
                self.check(Case(b"shared/" + CODE_FILE, OLD_HISTORY,
                                BANNER + CANNOT_CREATE % CODE_FILE,
                                cwd=b"shared", data_at=aim,
                                watched=(b"shared", b"victim", b"planter")),
                           label)
        finally:
            with open(knob, "w") as f:
                f.write(was)

    def test_the_new_file_is_never_more_open_than_the_code_file(self):
        # strace shows the mode that each file is created with.
        if shutil.which("strace") is None:
            self.skipTest("needs strace (tools/install_deps.sh)")
        new = self.make_days()
        self.earlier(CODE_FILE, mode=0o600)
        trace = self.path(b"trace.txt")
        # LeakSanitizer cannot run under ptrace: an instrumented build
        # checks for leaks in the other cases.
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"),
                                    "detect_leaks=0") if o)
        program = ["strace", "-f", "-qq", "-e", "trace=open,openat,creat",
                   "-o", os.fsdecode(trace), "env", "ASAN_OPTIONS=" + asan
                   ] + Config.program
        saved = Config.program
        Config.program = program
        try:
            self.check(Case(CODE_FILE, new, self.normal_console(),
                            watched=()), "0600")
        finally:
            Config.program = saved
        with open(trace, "rb") as f:
            # The code file's own open is a plain write's (0666, less the
            # umask), which makes nothing where the code file is.
            created = [t for t in f.read().splitlines()
                       if b"O_CREAT" in t and b".kestrova." in t]
        self.assertTrue(created, "no file created")
        for call in created:
            mode = int(call.rsplit(b",", 1)[1].split(b")")[0], 8)
            self.assertEqual(mode & ~0o600, 0, call)
        os.unlink(trace)
        self.assertEqual(fresh_names(self.dir), [])

    def test_root_keeps_the_owner_of_another_users_file(self):
        owner, _ = self.need_users()
        new = self.make_days()
        self.earlier(CODE_FILE, mode=0o640, owner=owner)
        self.check(Case(CODE_FILE, new, self.normal_console()), "another's")

    def test_a_folder_that_can_be_written_but_not_read(self):
        new = self.make_days()
        os.mkdir(self.path(b"blind"))
        self.earlier(b"blind/" + CODE_FILE, owner=self.runner())
        if self.runner() is not None:
            os.chown(self.path(b"blind"), *self.runner())
        os.chmod(self.path(b"blind"), 0o300)
        try:
            self.check(Case(b"blind/" + CODE_FILE, new, self.normal_console(),
                            cwd=b"blind", user=self.runner(),
                            watched=()), "0300")
        finally:
            os.chmod(self.path(b"blind"), 0o755)
        self.assertEqual(os.listdir(self.path(b"blind")), [CODE_FILE])

    def test_a_code_of_the_longest_legal_file_name(self):
        code = b"A" * 250
        for n in self.days:
            self.write(b"days/" + n, line(code))
        new = b"".join(record(day_label(i), code=code)
                       for i in range(len(self.days)))
        self.earlier(code + b".CSV")
        self.check(Case(code + b".CSV", new, self.normal_console(),
                        args=[code, b"days/*.txt"]), "250 bytes")

    def test_a_folder_that_takes_no_new_file(self):
        # The code file may be written, its folder takes no new file: it
        # is written in place.
        new = self.make_days()
        os.mkdir(self.path(b"shut"))
        self.earlier(b"shut/" + CODE_FILE, mode=0o640, owner=self.runner())
        if self.runner() is not None:
            os.chown(self.path(b"shut"), *self.runner())
        os.chmod(self.path(b"shut"), 0o555)
        try:
            self.check(Case(b"shut/" + CODE_FILE, new, self.normal_console(),
                            cwd=b"shut", user=self.runner(),
                            watched=(b"shut",)), "0555")
        finally:
            os.chmod(self.path(b"shut"), 0o755)

    def test_another_users_open_file_in_a_sticky_folder(self):
        # The folder lets no one but the file's owner rename over it: the
        # file, which all may write, is written in place.
        owner, runner = self.need_users()
        new = self.make_days()
        os.mkdir(self.path(b"shared"))
        os.chmod(self.path(b"shared"), 0o1777)
        self.earlier(b"shared/" + CODE_FILE, mode=0o666, owner=owner)
        # Where fs.protected_regular is on, the open itself is refused
        # (test_the_kernels_protections_apply_as_to_a_plain_write).
        with kernel_setting("fs/protected_regular", "0"):
            self.check(Case(b"shared/" + CODE_FILE, new,
                            self.normal_console(), cwd=b"shared", user=runner,
                            watched=(b"shared",)), "sticky")

    # ---- What a plain write keeps, and what it refuses.

    def acl(self, name):
        return subprocess.run(["getfacl", "-c", "-p", os.fsdecode(
            self.path(name))], check=True, stdout=subprocess.PIPE).stdout

    def can_read(self, user, name):
        """Whether `user` may read the file (asked of the kernel, as them)."""
        return subprocess.run(
            ["cat", os.fsdecode(self.path(name))], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=as_user(user)).returncode == 0

    def need_setfacl(self):
        self.need_attributes()
        if shutil.which("setfacl") is None:
            self.skipTest("needs setfacl (tools/install_deps.sh)")

    def need_attributes(self):
        if Config.no_attributes:
            self.skipTest("a build that sees no attribute, ACL or flag")

    def test_the_acl_attributes_and_flags_of_the_code_file_stay(self):
        # An ACL that denies one user and lets another write, with its
        # mask; a user attribute; an inode flag (nodump). A plain write
        # keeps them all, as it keeps the inode: so does the replacement,
        # and the mask never becomes the group's bits.
        self.need_setfacl()
        denied, allowed = self.need_users()
        new = self.make_days()
        self.earlier(CODE_FILE, mode=0o640)
        names = "u:%d:---,u:%d:rw" % (denied[0], allowed[0])
        subprocess.run(["setfacl", "-m", names, os.fsdecode(
            self.path(CODE_FILE))], check=True)
        os.setxattr(self.path(CODE_FILE), "user.origin", b"korvennik")
        flagged = subprocess.run(["chattr", "+d", os.fsdecode(
            self.path(CODE_FILE))], stderr=subprocess.DEVNULL).returncode == 0
        acl = self.acl(CODE_FILE)
        inode = os.stat(self.path(CODE_FILE)).st_ino
        self.check(Case(CODE_FILE, new, self.normal_console()), "ACL")
        self.assertNotEqual(os.stat(self.path(CODE_FILE)).st_ino, inode,
                            "not replaced")
        self.assertEqual(self.acl(CODE_FILE), acl)
        self.assertEqual(os.getxattr(self.path(CODE_FILE), "user.origin"),
                         b"korvennik")
        if flagged:
            flags = subprocess.run(["lsattr", "-d", os.fsdecode(self.path(
                CODE_FILE))], check=True, stdout=subprocess.PIPE).stdout
            self.assertIn(b"d", flags.split()[0])
        self.assertFalse(self.can_read(denied, CODE_FILE))
        self.assertTrue(self.can_read(allowed, CODE_FILE))

    def test_a_folders_default_acl_reaches_no_history(self):
        # A folder's default ACL would give a new file to a user it names;
        # the earlier 0640 history had no ACL, and gets none.
        self.need_setfacl()
        reader, _ = self.need_users()
        new = self.make_days()
        os.mkdir(self.path(b"hist"))
        self.earlier(b"hist/" + CODE_FILE, mode=0o640)
        subprocess.run(["setfacl", "-d", "-m", "u:%d:r" % reader[0],
                        os.fsdecode(self.path(b"hist"))], check=True)
        os.chmod(self.dir, 0o755)
        self.check(Case(b"hist/" + CODE_FILE, new, self.normal_console(),
                        cwd=b"hist", watched=(b"hist",)), "default ACL")
        self.assertNotIn("system.posix_acl_access",
                         os.listxattr(self.path(b"hist/" + CODE_FILE)))
        self.assertFalse(self.can_read(reader, b"hist/" + CODE_FILE))

    def test_the_kernels_protections_apply_as_to_a_plain_write(self):
        # fs.protected_regular and fs.protected_fifos at 2: in a sticky
        # folder that all may write, another user's file or FIFO is refused
        # to an open that may create, even to root, as `>` is refused.
        owner, _ = self.need_users()
        new = self.make_days()
        os.mkdir(self.path(b"shared"))
        os.chmod(self.path(b"shared"), 0o1777)
        at = self.path(b"shared/" + CODE_FILE)
        with kernel_setting("fs/protected_regular", "2"), \
                kernel_setting("fs/protected_fifos", "2"):
            for kind in ("regular", "fifo"):
                if os.path.lexists(at):
                    os.unlink(at)
                if kind == "regular":
                    self.earlier(b"shared/" + CODE_FILE, mode=0o666,
                                 owner=owner)
                else:
                    os.mkfifo(at, 0o666)
                    os.chown(at, *owner)
                shell = subprocess.run(["sh", "-c", "echo x > " + shlex_quote(
                    os.fsdecode(at))], stderr=subprocess.DEVNULL, timeout=10)
                self.assertNotEqual(shell.returncode, 0, "not refused to >")
                proc = self.run_program([CODE, b"../days/*.txt"],
                                        cwd=self.path(b"shared"))
                self.assertEqual(console(proc.stdout),
                                 BANNER + CANNOT_CREATE % CODE_FILE,
                                 kind + outcome(proc))
                if kind == "regular":
                    self.assertEqual(self.read(b"shared/" + CODE_FILE),
                                     OLD_HISTORY)
                self.assertEqual(os.listdir(self.path(b"shared")),
                                 [CODE_FILE])
        del new

    def test_a_want_of_descriptors_keeps_the_earlier_history(self):
        # So few descriptors that the new file, or a daily file, finds none:
        # the earlier history stays whole and the run says why, or the run
        # has what it needs and the whole new history replaces it.
        new = self.make_days(19)
        self.days = self.days[:19]
        for limit in (4, 5, 6):
            self.earlier(CODE_FILE)

            def few(limit=limit):
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            proc = self.run_program([CODE, b"days/*.txt"], preexec_fn=few)
            got = self.read(CODE_FILE)
            with self.subTest(limit=limit):
                if got == OLD_HISTORY:
                    self.assertTrue(b"Erreur" in proc.stdout, outcome(proc))
                else:
                    self.assertEqual(got, new, outcome(proc))
                    self.assertEqual(console(proc.stdout),
                                     self.normal_console(), outcome(proc))
                if limit == 4:
                    self.assertEqual(console(proc.stdout),
                                     BANNER + CANNOT_CREATE % CODE_FILE,
                                     outcome(proc))
                self.assertEqual(fresh_names(self.dir), [])

    def test_new_file_names_taken_in_advance(self):
        # Another user makes, in a sticky folder, every name that a process
        # could take after its number (the run is given number 1, in a
        # process namespace of its own): the new file's name cannot be
        # foretold, so the run still replaces the code file.
        planter, _ = self.need_users()
        if shutil.which("unshare") is None or subprocess.run(
                ["unshare", "--pid", "--fork", "true"]).returncode != 0:
            self.skipTest("needs unshare --pid")
        new = self.make_days()
        os.mkdir(self.path(b"shared"))
        os.chmod(self.path(b"shared"), 0o1777)
        self.earlier(b"shared/" + CODE_FILE)
        for attempt in range(100):
            name = b"shared/.kestrova.%010d.%02d" % (1, attempt)
            self.write(name, b"")
            os.chown(self.path(name), *planter)
        inode = os.stat(self.path(b"shared/" + CODE_FILE)).st_ino
        saved = Config.program
        Config.program = ["unshare", "--pid", "--fork"] + saved
        try:
            self.check(Case(b"shared/" + CODE_FILE, new,
                            self.normal_console(), cwd=b"shared",
                            watched=(b"shared",)), "planted")
        finally:
            Config.program = saved
        self.assertNotEqual(
            os.stat(self.path(b"shared/" + CODE_FILE)).st_ino, inode,
            "written in place")

    def test_a_bind_mounted_code_file_is_written_in_place(self):
        # As containers mount single files: the rename is refused (EBUSY),
        # and the code file is written as a plain write writes it.
        if not is_root():
            self.skipTest("needs root, to mount")
        new = self.make_days()
        self.earlier(b"outside.CSV")
        self.write(CODE_FILE, b"")
        bound = subprocess.run(
            ["mount", "--bind", os.fsdecode(self.path(b"outside.CSV")),
             os.fsdecode(self.path(CODE_FILE))], stderr=subprocess.DEVNULL)
        if bound.returncode != 0:
            self.skipTest("cannot bind-mount here")
        try:
            proc = self.run_program([CODE, b"days/*.txt"])
            self.assertEqual(console(proc.stdout), self.normal_console(),
                             outcome(proc))
            self.assertEqual(self.read(CODE_FILE), new, outcome(proc))
        finally:
            subprocess.run(["umount", os.fsdecode(self.path(CODE_FILE))],
                           check=True)
        self.assertEqual(self.read(b"outside.CSV"), new)
        self.assertEqual(fresh_names(self.dir), [])

    @contextmanager
    def ext4_image(self, *mkfs_options):
        """A small ext4 file system mounted by loop at ext4/, for the
        block; skips the test where that cannot be."""
        if not is_root() or shutil.which("mkfs.ext4") is None:
            self.skipTest("needs root and mkfs.ext4, to mount an image")
        image, mounted = self.path(b"ext4.img"), self.path(b"ext4")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.ext4", "-q", *mkfs_options, os.fsdecode(image)],
                       check=True)
        os.mkdir(mounted)
        if subprocess.run(["mount", "-o", "loop", os.fsdecode(image),
                           os.fsdecode(mounted)],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a loop device here")
        try:
            yield b"ext4"
        finally:
            subprocess.run(["umount", os.fsdecode(mounted)], check=True)

    def run_in(self, folder):
        return self.run_program([CODE, b"../../days/*.txt"],
                                cwd=self.path(folder))

    def test_an_append_only_folder_is_written_in_place(self):
        # chattr +a on the folder: a new file could be made there, but
        # neither renamed nor removed.
        self.need_attributes()
        new = self.make_days()
        with self.ext4_image() as mounted:
            folder = mounted + b"/hist"
            os.mkdir(self.path(folder))
            self.earlier(folder + b"/" + CODE_FILE)
            subprocess.run(["chattr", "+a", os.fsdecode(self.path(folder))],
                           check=True)
            try:
                proc = self.run_in(folder)
                self.assertEqual(console(proc.stdout), self.normal_console(),
                                 outcome(proc))
                self.assertEqual(self.read(folder + b"/" + CODE_FILE), new)
                self.assertEqual(os.listdir(self.path(folder)), [CODE_FILE])
            finally:
                subprocess.run(["chattr", "-a",
                                os.fsdecode(self.path(folder))])

    def test_no_inode_left_for_the_new_file(self):
        # A file system with room but no free inode: the new file cannot be
        # made, which is told, and the earlier history stays as it was.
        self.make_days()
        with self.ext4_image("-N", "64") as mounted:
            folder = mounted + b"/hist"
            os.mkdir(self.path(folder))
            self.earlier(folder + b"/" + CODE_FILE)
            filled = 0
            try:
                while True:
                    self.write(folder + b"/f%d" % filled, b"")
                    filled += 1
            except OSError:
                pass
            proc = self.run_in(folder)
            self.assertEqual(console(proc.stdout),
                             BANNER + CANNOT_CREATE % CODE_FILE, outcome(proc))
            self.assertEqual(self.read(folder + b"/" + CODE_FILE),
                             OLD_HISTORY)
            self.assertEqual(len(os.listdir(self.path(folder))), filled + 1)

    def test_each_signal_and_two_at_once(self):
        # The run waits at a FIFO, its new file made: each signal that ends
        # the process, and two at once, leave the earlier file and nothing
        # beside it.
        fifo_at = 5
        names = [b"%08d.txt" % (20000101 + i) for i in range(40)]
        sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM,
                signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN]
        cases = [(s,) for s in sigs] + [(signal.SIGINT, signal.SIGTERM)] * 10
        cases += [(signal.SIGTERM, signal.SIGHUP)] * 10
        for sent in cases:
            with self.subTest(signals=[s.name if hasattr(s, "name") else s
                                       for s in sent]):
                self.renew()
                for i, n in enumerate(names):
                    if i == fifo_at:
                        os.mkfifo(self.path(n))
                    else:
                        self.write(n, line())
                self.earlier(CODE_FILE)
                before = sorted(os.listdir(self.dir))
                proc = self.start_program([CODE, b"*.txt"],
                                          preexec_fn=no_core_dump)
                self.wait_for_new_file(proc)
                time.sleep(0.05)
                # Threads but the main one block every such signal, so
                # that only the main thread's handler runs.
                for mask in thread_signal_masks(proc.pid):
                    for s in sigs:
                        self.assertTrue(mask >> (int(s) - 1) & 1, s)
                for s in sent:
                    os.kill(proc.pid, s)
                status = self.wait_end(proc)
                self.assertIn(-status, [int(s) for s in sent], outcome(proc))
                self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)
                self.assertEqual(
                    stat.S_IMODE(os.stat(self.path(CODE_FILE)).st_mode),
                    0o640)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def shut_folder(self, data=OLD_HISTORY, mode=0o640):
        """A folder that takes no new file for the runner, holding the
        runner's code file: written in place."""
        os.mkdir(self.path(b"shut"))
        at = b"shut/" + CODE_FILE
        self.earlier(at, mode=mode, owner=self.runner(), data=data)
        if self.runner() is not None:
            os.chown(self.path(b"shut"), *self.runner())
        os.chmod(self.path(b"shut"), 0o555)  # root empties it all the same
        return at

    def start(self, args, user, cwd, preexec=None, wrap=()):
        def begin():
            if preexec is not None:
                preexec()
            if user is not None:
                as_user(user)()
        return self.start_program(
            args, program=list(wrap) + self.program_for(user),
            cwd=self.path(cwd), preexec_fn=begin)

    # ---- Signals.

    def shut_signal_folder(self):
        """A folder that takes no new file, as the runner sees it, holding
        the earlier code file: the run writes it in place. The runner."""
        user = self.runner()
        os.mkdir(self.path(b"shut"))
        self.earlier(b"shut/" + CODE_FILE, owner=user)
        if user is not None:
            os.chown(self.path(b"shut"), *user)
        os.chmod(self.path(b"shut"), 0o555)
        shut = self.path(b"shut")
        self.addCleanup(lambda: os.path.isdir(shut) and os.chmod(shut, 0o755))
        return user

    def start_run(self, cwd, user, days=b"../days/*.txt"):
        switch = as_user(user)

        def start():
            no_core_dump()
            if switch is not None:
                switch()
        return self.start_program(
            [CODE, days], program=self.program_for(user), cwd=self.path(cwd),
            env=program_environment(), preexec_fn=start)

    def test_two_runs_in_place_at_once_take_turns(self):
        # Each run empties the file and writes from its start: without
        # turns, one writes at its offset into the other's emptied file
        # (NUL bytes, torn records). Each run's first daily file is a FIFO,
        # let go for both at once; many times.
        self.runner()
        days = 1500
        os.chmod(self.dir, 0o755)
        # Records of two lengths: a shorter history written over a longer
        # one leaves the longer one's end.
        labels = {b"a": b"A" * 40, b"b": b"B" * 20}
        for folder, label in labels.items():
            os.mkdir(self.path(folder))
            os.mkfifo(self.path(folder + b"/20000100.txt"), 0o666)
            os.chmod(self.path(folder + b"/20000100.txt"), 0o666)
            for i in range(days):
                self.write(b"%s/%08d.txt" % (folder, 20000101 + i),
                           line(fields=[label] + [b"2", b"4", b"1", b"3",
                                                  b"%d" % i]))
        at = self.shut_folder()
        for attempt in range(30):
            self.end_all()  # the processes of the attempt before
            procs = [self.start([CODE, b"../%s/*.txt" % f], self.runner(),
                                b"shut") for f in labels]
            self.let_go([self.path(f + b"/20000100.txt") for f in labels],
                        procs)
            for p in procs:
                self.assertEqual(self.wait_end(p), 0, outcome(p))
            got = self.read(at)
            said = "attempt %d%s" % (attempt, "".join(outcome(p)
                                                       for p in procs))
            self.assertNotIn(b"\0", got, said)
            # A torn record has fewer fields.
            records = [r.split(b"\t") + [None] * 8
                       for r in got.split(b"\r\n")[:-1]]
            self.assertEqual([r[7] for r in records],
                             [b"%d" % i for i in range(days)], said)
            self.assertIn({r[1] for r in records},
                          ({labels[b"a"]}, {labels[b"b"]}), said)
        self.assertEqual(os.listdir(self.path(b"shut")), [CODE_FILE])

    def big_earlier(self, at, size, sparse):
        """The earlier code file of `size` bytes: records throughout, or
        a few records at its start and end with a hole between."""
        path = self.path(at)
        with open(path, "wb") as f:
            if sparse:
                f.write(OLD_HISTORY)
                f.seek(size - len(OLD_HISTORY))
                f.write(OLD_HISTORY)
            else:
                block = OLD_HISTORY * (1 << 20 // len(OLD_HISTORY))
                while f.tell() < size:
                    f.write(block)
        return os.stat(path)

    def test_a_large_earlier_file_in_place_takes_no_more_memory(self):
        # 300 MiB of earlier history, written in place: the peak resident
        # size stays far below it (kept on the disk, not in memory).
        new = self.make_days()
        at = self.shut_folder()
        if self.runner() is not None:
            os.chown(self.path(b"shut"), 0, 0)
            os.chmod(self.path(b"shut"), 0o777)
        self.big_earlier(at, 300 << 20, sparse=False)
        if self.runner() is not None:
            os.chmod(self.path(b"shut"), 0o555)
            os.chown(self.path(b"shut"), *self.runner())
        proc = self.start([CODE, b"../days/*.txt"], self.runner(), b"shut",
                          wrap=["/usr/bin/time", "-f", "%M"])
        self.assertEqual(self.wait_end(proc, RUN_SECONDS), 0, outcome(proc))
        out, err = kept_output(proc.kept[0]), kept_output(proc.kept[1])
        self.assertEqual(console(out), self.normal_console(), outcome(proc))
        self.assertEqual(self.read(at), new)
        self.assertLess(peak_kib(err), 32 * 1024, "peak KiB" + outcome(proc))

    def test_a_sparse_earlier_file_goes_back_holes_and_all(self):
        if not linux_extras():
            self.skipTest("a build without Linux's own calls")
        # 4 GiB with a few records at each end, written in place; the run
        # is interrupted: the bytes come back, and so do the holes.
        self.make_days()
        os.mkfifo(self.path(b"days/00000000.txt"))
        os.chmod(self.path(b"days/00000000.txt"), 0o666)
        at = self.shut_folder()
        if self.runner() is not None:
            os.chmod(self.path(b"shut"), 0o777)
        before = self.big_earlier(at, 4 << 30, sparse=True)
        if self.runner() is not None:
            os.chmod(self.path(b"shut"), 0o555)
        proc = self.start([CODE, b"../days/*.txt"], self.runner(), b"shut")
        self.wait_for(proc, lambda: os.stat(self.path(at)).st_size == 0,
                      "emptied code file")
        os.kill(proc.pid, signal.SIGTERM)
        self.assertEqual(self.wait_end(proc), -signal.SIGTERM, outcome(proc))
        after = os.stat(self.path(at))
        self.assertEqual(after.st_size, before.st_size)
        self.assertLess(after.st_blocks, 4096, "the holes written out")
        with open(self.path(at), "rb") as f:
            self.assertEqual(f.read(len(OLD_HISTORY)), OLD_HISTORY)
            f.seek(before.st_size - len(OLD_HISTORY))
            self.assertEqual(f.read(), OLD_HISTORY)

    def test_a_memory_limit_with_a_large_earlier_file(self):
        # ulimit -v below the earlier file's size: the run goes as any.
        if sanitized():
            self.skipTest("a sanitizer's shadow memory passes any limit")
        new = self.make_days()
        at = self.shut_folder()
        if self.runner() is not None:
            os.chmod(self.path(b"shut"), 0o777)
        self.big_earlier(at, 2 << 30, sparse=True)
        if self.runner() is not None:
            os.chmod(self.path(b"shut"), 0o555)

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        proc = self.start([CODE, b"../days/*.txt"], self.runner(), b"shut",
                          preexec=limited)
        # Without SEEK_DATA (the portable build) the 2 GiB are read, holes
        # and all: some seconds on two cores.
        self.assertEqual(self.wait_end(proc, 60), 0, outcome(proc))
        self.assertEqual(console(kept_output(proc.kept[0])),
                         self.normal_console(), outcome(proc))
        self.assertEqual(self.read(at), new)

    def test_a_file_size_limit_below_the_earlier_size_in_place(self):
        # The earlier bytes could not all go back: refused at the start,
        # nothing changed.
        self.make_days()
        earlier = OLD_HISTORY * 4
        at = self.shut_folder(data=earlier)

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(earlier) - 1,
                                                       len(earlier) - 1))
        self.check(Case(at, earlier, BANNER + CANNOT_CREATE % CODE_FILE,
                        cwd=b"shut", preexec=limited, user=self.runner(),
                        watched=(b"shut",)), "limit below")

    def readers_see_nothing(self, folder, runs, owner, prepare):
        """Runs the program `runs` times on a code file in `folder`
        (prepared by `prepare`), an inotify reader running as the second
        throwaway user: it may open no file that appears."""
        _, reader = self.need_users()
        new = self.make_days()
        at = folder + b"/" + CODE_FILE
        self.earlier(at, mode=0o640, owner=owner)
        prepare(self.path(at))
        # Made before the watch: each run's earlier bytes are then written
        # into the file that is there, and only the runs make files.
        watcher = self.spawn(
            [READER_PYTHON, "-c", INOTIFY_READER, os.fsdecode(
                self.path(folder))], preexec_fn=as_user(reader))
        self.wait_for(watcher, lambda: kept_output(watcher.kept[0]),
                      "word of the reader")
        self.assertEqual(kept_output(watcher.kept[0]), b"watching\n",
                         outcome(watcher))
        for i in range(runs):
            if i > 0:
                with open(self.path(at), "r+b") as f:
                    f.truncate(0)
                    f.write(OLD_HISTORY)
            self.check(Case(at, new, self.normal_console(), cwd=folder,
                            watched=()), "run %d" % i)
            mode = stat.S_IMODE(os.stat(self.path(at)).st_mode)
            self.assertEqual(mode, 0o640)
        with open(self.path(folder + b"/STOP"), "wb"):
            pass
        self.assertEqual(self.wait_end(watcher), 0, outcome(watcher))
        self.assertEqual(kept_output(watcher.kept[0]), b"watching\n",
                         "the other user opened a new file" + outcome(watcher))

    def test_a_setgid_folder_lets_no_one_read_the_new_file(self):
        # The folder's group is the reader's: a new file with the code
        # file's group bits would let it in until its group is carried.
        owner, reader = self.need_users()
        os.mkdir(self.path(b"shared"))
        os.chown(self.path(b"shared"), 0, reader[1])
        os.chmod(self.path(b"shared"), 0o2775)
        os.chmod(self.dir, 0o755)
        self.readers_see_nothing(b"shared", 100, owner, lambda path: None)

    def test_a_default_acl_lets_no_one_read_the_new_file(self):
        if not linux_extras():
            self.skipTest("a build without Linux's own calls")
        owner, reader = self.need_users()
        if shutil.which("setfacl") is None:
            self.skipTest("needs setfacl (acl)")
        os.mkdir(self.path(b"shared"))
        os.chmod(self.path(b"shared"), 0o755)
        os.chmod(self.dir, 0o755)
        made = subprocess.run(["setfacl", "-d", "-m", "u:%d:rw" % reader[0],
                               self.path(b"shared")],
                              stderr=subprocess.PIPE)
        if made.returncode != 0:
            self.skipTest("no default ACL here: %r" % made.stderr)
        # The code file itself lets the reader in by no ACL of its own.
        self.readers_see_nothing(
            b"shared", 20, owner,
            lambda path: subprocess.run(["setfacl", "-b", path], check=True))

    def test_no_cow_is_kept_on_btrfs(self):
        if not linux_extras():
            self.skipTest("a build without Linux's own calls")
        # chattr +C (No_COW), which takes only while a file is empty, is
        # carried to the new file as a plain write keeps it.
        if not is_root() or shutil.which("mkfs.btrfs") is None:
            self.skipTest("needs root and mkfs.btrfs (btrfs-progs)")
        image = os.path.join(self.dir, b"btrfs.img")
        with open(image, "wb") as f:
            f.truncate(256 << 20)
        if subprocess.run(["mkfs.btrfs", "-q", image],
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("mkfs.btrfs failed")
        mount = os.path.join(self.dir, b"mnt")
        os.mkdir(mount)
        if subprocess.run(["mount", "-o", "loop", image, mount],
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("btrfs cannot be mounted here")
        try:
            new = self.make_days()
            at = b"mnt/" + CODE_FILE
            with open(self.path(at), "wb"):
                pass
            subprocess.run(["chattr", "+C", self.path(at)], check=True)
            with open(self.path(at), "ab") as f:
                f.write(OLD_HISTORY)
            os.chmod(self.path(at), 0o640)
            self.check(Case(at, new, self.normal_console(), cwd=b"mnt",
                            watched=(b"mnt",)), "No_COW")
            flags = subprocess.run(["lsattr", self.path(at)], check=True,
                                   stdout=subprocess.PIPE).stdout.split()[0]
            self.assertIn(b"C", flags)
        finally:
            subprocess.run(["umount", mount], check=True)


    def start_at_fifo(self, in_place):
        """A run that waits at a FIFO, its update begun: in place, the code
        file emptied; else its new file made. The process and the folder
        of the code file."""
        self.renew()
        fifo_at = 5
        os.chmod(self.dir, 0o755)
        for i, n in enumerate(self.days[:40]):
            if i == fifo_at:
                os.makedirs(self.path(b"days"), exist_ok=True)
                os.mkfifo(self.path(b"days/" + n), 0o644)
            else:
                self.write(b"days/" + n, line())
        if in_place:
            user = self.shut_signal_folder()
            folder = b"shut"
            proc = self.start_run(folder, user)
            self.wait_for(proc, lambda: os.path.getsize(
                self.path(b"shut/" + CODE_FILE)) == 0, "emptied code file")
        else:
            folder = b"open"
            os.mkdir(self.path(folder))
            self.earlier(folder + b"/" + CODE_FILE)
            proc = self.start_run(folder, None)
            self.wait_for_new_file(proc, self.path(folder))
        time.sleep(0.05)  # up to the FIFO
        # The threads block the ending signals. (What they leave unblocked
        # is a unit test's: a sanitizer's own thread blocks nearly all.)
        for mask in thread_signal_masks(proc.pid):
            for s in OTHER_ENDING_SIGNALS + [signal.SIGTERM]:
                self.assertTrue(mask >> (int(s) - 1) & 1, s)
        return proc, folder

    def check_restored(self, proc, folder, sent):
        status = self.wait_end(proc)
        self.assertIn(-status, [int(s) for s in sent], outcome(proc))
        self.assertTrue(self.read(folder + b"/" + CODE_FILE) == OLD_HISTORY,
                        "not the earlier bytes")
        self.assertEqual(os.listdir(self.path(folder)), [CODE_FILE])

    def test_every_signal_that_ends_the_process_leaves_the_earlier_file(self):
        # SIGPWR, SIGIO, SIGSTKFLT and SIGXCPU, and the faults' signals
        # sent by another process with kill or sigqueue: each ends the run
        # as SIGTERM does, in place and on the rename path.
        cases = [(s, os.kill) for s in OTHER_ENDING_SIGNALS + FAULT_SIGNALS]
        cases += [(signal.SIGSEGV, queue_signal), (signal.SIGABRT,
                                                   queue_signal)]
        for in_place in (True, False):
            for sig, send in cases:
                with self.subTest(in_place=in_place, signal=sig.name,
                                  sent_by=send.__name__):
                    proc, folder = self.start_at_fifo(in_place)
                    send(proc.pid, sig)
                    self.check_restored(proc, folder, [sig])

    def test_a_fault_signal_sent_to_a_thread_ends_the_run_as_sigterm(self):
        # A fault's signal stays unblocked in every thread, so that a fault
        # reaches its handler; sent by another process to a read-ahead
        # thread, it is passed on to the main thread, which puts the file
        # back.
        if not has_tgkill():
            self.skipTest("needs the C library's tgkill")
        for in_place in (True, False):
            for sig in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE):
                with self.subTest(in_place=in_place, signal=sig.name):
                    proc, folder = self.start_at_fifo(in_place)
                    threads = [int(t) for t in os.listdir(
                        "/proc/%d/task" % proc.pid) if int(t) != proc.pid]
                    if not threads:
                        self.skipTest("no read-ahead thread in this build")
                    send_to_thread(proc.pid, threads[-1], sig)
                    self.check_restored(proc, folder, [sig])

    def test_two_signals_back_to_back_in_place_leave_a_whole_file(self):
        # Two of SIGINT, SIGTERM and SIGHUP at once, as systemd sends
        # SIGTERM then SIGHUP, at a random moment of a run in place: the
        # first handler puts the earlier bytes back, and the second neither
        # puts them back again nor ends the process half way.
        runs = 300
        earlier = OLD_HISTORY * 400  # 700 kB: a while to put back
        new = self.make_days()
        user = self.shut_signal_folder()
        at = self.path(b"shut/" + CODE_FILE)
        self.earlier(b"shut/" + CODE_FILE, owner=user, data=earlier)
        proc = self.start_run(b"shut", user)
        started = time.monotonic()
        self.assertEqual(self.wait_end(proc), 0, outcome(proc))
        length = time.monotonic() - started
        self.assertTrue(self.read(b"shut/" + CODE_FILE) == new)
        pairs = [(signal.SIGTERM, signal.SIGHUP),
                 (signal.SIGINT, signal.SIGTERM),
                 (signal.SIGHUP, signal.SIGINT)]
        moments = random.Random(41)
        interrupted = 0
        for run in range(runs):
            self.end_all()  # the run before, its pipes closed
            sent = pairs[run % len(pairs)]
            self.write(b"shut/" + CODE_FILE, earlier)
            proc = self.start_run(b"shut", user)
            time.sleep(moments.uniform(0, length))
            for s in sent:
                try:
                    os.kill(proc.pid, s)
                except ProcessLookupError:
                    pass  # ended already
            status = self.wait_end(proc)
            with open(at, "rb") as f:
                got = f.read()
            label = "run %d, %s, status %d, %d bytes" % (
                run, "+".join(s.name for s in sent), status, len(got))
            self.assertIn(-status, [0] + [int(s) for s in sent], label)
            self.assertTrue(got == new if status == 0 else
                            got in (earlier, new), label)
            self.assertEqual(os.listdir(self.path(b"shut")), [CODE_FILE],
                             label)
            interrupted += got == earlier
        # Many runs were cut before their end.
        self.assertGreater(interrupted, runs // 10)


def linux_extras():
    """Whether the program uses Linux's own calls (extended attributes,
    inode flags, SEEK_DATA): not the portable build, which sees no ACL,
    no flag and no hole."""
    with open(Config.program[-1], "rb") as f:
        return b"flistxattr" in f.read()


def sanitized():
    """Whether the program is built with a sanitizer, which reserves more
    address space than any limit of these tests lets it."""
    with open(Config.program[-1], "rb") as f:
        program = f.read()
    return b"__asan_init" in program or b"__tsan_init" in program


class MemoryTest(CodeFileTest):
    """Memory that runs out under a limit of the address space (ulimit
    -v): every allocation failure is told, status 0, and the code file is
    the earlier or the whole new one."""

    def test_every_address_space_limit_ends_the_run_as_told(self):
        if sanitized():
            self.skipTest("a sanitizer's shadow memory passes any limit")
        count = 30000
        for i in range(count):
            self.write(day_name(i), line())
        new = b"".join(record(day_label(i)) for i in range(count))
        told = False
        for limit_mib in range(64, 2, -3):
            with self.subTest(limit_mib=limit_mib):
                self.write(CODE_FILE, OLD_HISTORY)

                def limited():
                    resource.setrlimit(resource.RLIMIT_AS,
                                       (limit_mib << 20, limit_mib << 20))
                proc = self.run_program([CODE, b"*.txt"],
                                        preexec_fn=limited)
                if proc.returncode == 127 and proc.stdout == b"":
                    continue  # too little for the loader to start it
                self.assertEqual(proc.returncode, 0, outcome(proc))
                self.assertEqual(proc.stderr, b"", outcome(proc))
                got = self.read(CODE_FILE)
                self.assertTrue(got in (OLD_HISTORY, new),
                                repr(got[:100]) + outcome(proc))
                if WANT_OF_MEMORY in proc.stdout:
                    told = True
                    self.assertEqual(got, OLD_HISTORY)
                self.assertEqual(fresh_names(self.dir), [])
        self.assertTrue(told, "no limit made memory want")


if __name__ == "__main__":
    main()
