#!/usr/bin/env python3
"""How kestrova.exe replaces the code file, under wine.

A run interrupted from its console (Ctrl-C) leaves the earlier
code file as it was, or none where none was, and no new file beside it;
a code file that another program holds open without write sharing is not
written: "Erreur création", the earlier file kept; one held sharing
reading and writing but not deletion is written in place. Ctrl-C is also
typed into wine's cmd on a terminal of tmux's own. The console events come from
code_file_helper.exe (tests/e2e/code_file_helper_win32.cc), which runs
kestrova.exe on the same console: wine gives the programs a console only
on a terminal, so they run on a pseudo-terminal.

    python3 tests/e2e/test_code_file_windows.py \
        --program "wine build/windows/kestrova.exe" \
        --helper build/windows/tests/code_file_helper.exe [-v]
"""

import argparse
import os
import pty
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from test_e2e import (BANNER, CANNOT_CREATE, COUNT, HEADING, LISTED_NAME,
                      console)
from test_faults import CODE, date_label, day_label, day_name, line, record

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
from skipped_tests import run_unit_tests  # noqa: E402

CODE_FILE = CODE + b".CSV"
OLD_HISTORY = b"".join(record(date_label(20150100 + d)) for d in range(1, 29))
STATUS_CONTROL_C_EXIT = "c000013a"


class Setup:
    emulator = []  # the words before kestrova.exe
    kestrova = ""  # kestrova.exe, as a Windows path
    helper = []  # the helper, under the emulator


def windows_path(path):
    """A Linux path as wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class CodeFileWindowsTest(unittest.TestCase):

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kestrova-win-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, os.fsdecode(name))

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def fresh_files(self):
        """Hidden files: the code file's new file is one."""
        return [n for n in os.listdir(self.dir) if n.startswith(".")]

    def status(self):
        with open(self.path("status")) as f:
            return f.read().strip()

    def on_terminal(self, args):
        """Runs the helper on a pseudo-terminal, its output drained and
        shown by a failure; the helper is ended whatever the outcome."""
        master, slave = pty.openpty()
        proc = subprocess.Popen(Setup.helper + args, cwd=self.dir,
                                stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown = []

        def drain():
            try:
                while True:
                    chunk = os.read(master, 65536)
                    if not chunk:
                        return
                    shown.append(chunk)
            except OSError:
                pass  # the terminal's other side is closed

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        try:
            # A bound for a run of 3000 daily files under wine on two cores.
            status = proc.wait(timeout=300)
        except subprocess.TimeoutExpired:
            status = None
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)
            reader.join(timeout=10)
            if not reader.is_alive():
                os.close(master)
        self.assertEqual(status, 0, "helper status; its terminal showed %r"
                         % b"".join(shown)[-600:])

    def test_ctrl_c_leaves_the_earlier_code_file(self):
        # Enough daily files that the run is still going when the event
        # comes, as soon as the new file is there.
        filler = b"".join(line(b"%06d" % i) for i in range(40))
        for i in range(3000):
            self.write(b"%08d.txt" % (20000101 + i), filler + line())
        # Wine 8 sends Ctrl-C only: GenerateConsoleCtrlEvent refuses
        # CTRL_BREAK_EVENT, and any event to a process group of its own,
        # with ERROR_INVALID_HANDLE. The program handles every console
        # event alike.
        pattern = ".kestrova.*"
        self.write(CODE_FILE, OLD_HISTORY)
        self.on_terminal(["interrupt", "c", pattern, "status", Setup.kestrova,
                          os.fsdecode(CODE), "*.txt"])
        self.assertEqual(self.status(), STATUS_CONTROL_C_EXIT)
        self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)
        self.assertEqual(self.fresh_files(), [])

    def cwd_users(self):
        """The processes whose working folder is the test's folder."""
        found = []
        folder = os.path.realpath(self.dir)
        for pid in os.listdir("/proc"):
            try:
                if os.readlink("/proc/%s/cwd" % pid) == folder:
                    found.append(pid)
            except OSError:
                pass  # not a process, or one that is gone
        return found

    @unittest.skipUnless(shutil.which("tmux"), "needs tmux")
    def test_ctrl_c_typed_in_cmd_leaves_the_folder_as_it_was(self):
        # Typed as a user types it: wine's cmd on a terminal of tmux's own,
        # Ctrl-C as keys, once the new file is there. Wine 8's cmd ends on
        # it too; the shell after it keeps the terminal, whose hangup would
        # end kestrova.exe before its handler ran. Where no code file was,
        # none may stay (README.txt: the file "stays as it was").
        filler = b"".join(line(b"%06d" % i) for i in range(40))
        for i in range(3000):
            self.write(b"%08d.txt" % (20000101 + i), filler + line())
        for old in (None, OLD_HISTORY):
            with self.subTest(earlier=old is not None):
                if old is not None:
                    self.write(CODE_FILE, old)
                self.type_ctrl_c_during_a_run()
                if old is None:
                    self.assertFalse(os.path.exists(self.path(CODE_FILE)),
                                     "a code file where none was")
                else:
                    self.assertEqual(self.read(CODE_FILE), old)
                self.assertEqual(self.fresh_files(), [])

    def type_ctrl_c_during_a_run(self):
        # A server of its own for each run: one just killed may still be
        # ending, and a client of that name would reach it.
        self.servers = getattr(self, "servers", 0) + 1
        server = ["tmux", "-f", "/dev/null", "-L",
                  "kestrova-%d-%d" % (os.getpid(), self.servers)]
        subprocess.run(server + ["new-session", "-d", "-s", "run", "-x",
                                 "120", "-y", "40", "-c", "/",
                                 " ".join(Setup.emulator + ["cmd"]) +
                                 "; sleep 600"], check=True)
        try:
            def keys(*words):
                subprocess.run(server + ["send-keys", "-t", "run"] +
                               list(words), check=True)

            def shown():
                return subprocess.run(
                    server + ["capture-pane", "-p", "-J", "-S", "-", "-t",
                              "run"], stdout=subprocess.PIPE,
                    check=True).stdout

            deadline = time.monotonic() + 120

            def typed(text):
                # At cmd's prompt only: keys typed before it reach the
                # terminal in its line mode, Enter as a line feed.
                while not shown().rstrip().endswith(b">"):
                    self.assertLess(time.monotonic(), deadline,
                                    "no prompt: %r" % shown()[-300:])
                    time.sleep(0.05)
                keys("-l", text)
                keys("Enter")
            typed("cd /d " + windows_path(self.dir))
            typed(Setup.kestrova + " " + os.fsdecode(CODE) + " *.txt")
            while not self.fresh_files():
                self.assertLess(time.monotonic(), deadline, "no new file")
                time.sleep(0.01)
            keys("C-c")
            while self.cwd_users():  # kestrova.exe, in the folder
                self.assertLess(time.monotonic(), deadline, "still running")
                time.sleep(0.05)
            # The handler deletes the new file while it is open: its name
            # goes once wine's server has closed the ended process's
            # handles, which may come a little after the process is gone.
            while self.fresh_files():
                if time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertNotIn(b"fichiers trait", shown(), "the run ended first")
        finally:
            subprocess.run(server + ["kill-server"])

    def test_a_code_file_held_without_write_sharing_is_not_created(self):
        self.write(b"20150822.txt", line())
        self.write(CODE_FILE, OLD_HISTORY)
        proc = subprocess.run(
            Setup.helper + ["hold", os.fsdecode(CODE_FILE), "status",
                            Setup.kestrova, os.fsdecode(CODE), "*.txt"],
            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.status(), "0")
        self.assertEqual(console(proc.stdout), BANNER + CANNOT_CREATE %
                         CODE_FILE)
        self.assertEqual(self.read(CODE_FILE), OLD_HISTORY)
        self.assertEqual(self.fresh_files(), [])

    def test_a_code_file_held_without_delete_sharing_is_written_in_place(self):
        # Its rename is refused; a plain write would write it, and so does
        # the run, from the earlier bytes kept first.
        self.write(b"20150822.txt", line())
        self.write(b"20150823.txt", line())
        self.write(CODE_FILE, OLD_HISTORY)
        proc = subprocess.run(
            Setup.helper + ["hold-shared", os.fsdecode(CODE_FILE), "status",
                            Setup.kestrova, os.fsdecode(CODE), "*.txt"],
            cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.status(), "0")
        self.assertEqual(console(proc.stdout), BANNER + HEADING +
                         LISTED_NAME % b"20150822.txt" +
                         LISTED_NAME % b"20150823.txt" + COUNT % 2)
        self.assertEqual(self.read(CODE_FILE), record(date_label(20150822)) +
                         record(date_label(20150823)))
        self.assertEqual(self.fresh_files(), [])

    def test_a_run_replaces_the_code_file_and_leaves_no_new_file(self):
        # ReplaceFileW over an earlier code file, MoveFileExW for a new one.
        self.write(b"20150822.txt", line())
        for old in (OLD_HISTORY, None):
            with self.subTest(earlier=old is not None):
                if old is not None:
                    self.write(CODE_FILE, old)
                elif os.path.exists(self.path(CODE_FILE)):
                    os.unlink(self.path(CODE_FILE))
                proc = subprocess.run(
                    Setup.emulator + [Setup.kestrova, os.fsdecode(CODE),
                                      "*.txt"],
                    cwd=self.dir, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=120)
                self.assertEqual(proc.returncode, 0, proc.stderr[-300:])
                self.assertEqual(self.read(CODE_FILE),
                                 record(date_label(20150822)),
                                 proc.stdout[-300:])
                self.assertEqual(self.fresh_files(), [])
    def test_cases_of_users(self):
        # Each from an earlier code file: its bytes after the run, nothing
        # left beside it, the console. Started with no standard handles,
        # over a listing longer than the console's buffer, no console text
        # may reach the code file; a code of 250 characters has a legal
        # file name, whose new file must be legal too.
        days = [day_name(i) for i in range(5000)]
        for n in days:
            self.write(n, line() + line(b"A" * 250))
        labels = [day_label(i) for i in range(len(days))]
        cases = [("no standard handles", CODE, ["bare", "status"]),
                 ("a 250-character code", b"A" * 250, [])]
        for label, code, helper in cases:
            with self.subTest(case=label):
                code_file = code + b".CSV"
                self.write(code_file, OLD_HISTORY)
                words = ((Setup.helper + helper) if helper else
                         Setup.emulator) + [Setup.kestrova,
                                            os.fsdecode(code), "*.txt"]
                proc = subprocess.run(
                    words, cwd=self.dir, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=300)
                self.assertEqual(proc.returncode, 0, proc.stderr[-300:])
                if helper:
                    self.assertEqual(self.status(), "0")
                    os.unlink(self.path("status"))
                else:
                    self.assertTrue(console(proc.stdout).endswith(
                        b"\n5000 fichiers trait\xe9s."), proc.stdout[-80:])
                got = self.read(code_file)
                self.assertTrue(got == b"".join(
                    record(d, code=code) for d in labels),
                    "not the whole new history: %r" % got[:200])
                self.assertEqual(self.fresh_files(), [])


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    opts, rest = parser.parse_known_args()
    words = shlex.split(opts.program)
    Setup.emulator = words[:-1]
    Setup.kestrova = windows_path(words[-1])
    Setup.helper = words[:-1] + [os.path.abspath(opts.helper)]
    # Console line ends are CR LF; console() reads them as LF.
    import test_e2e
    test_e2e.Config.crlf_console = True
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
