#!/usr/bin/env python3
"""Fault injection: every failed call either changes nothing or is reported.

Runs kestrova_fault_injected, the program over the OS's calls wrapped by
faulty_os.cc beside this file (which counts every call of the seam, by its
kind concern.call, and fails the ones that KESTROVA_FAULT names), on a few
typical folders (one of them long enough for the read-ahead's window to
fill). Each folder is run once without a fault, which gives the output to
compare with and the number of calls of each kind; then once for each call
of each kind failed in turn, with each failure that its kind can give; the
same again with the code file written in place (its new file refused, as in
a folder that takes no new file) and with the rename refused as busy (the
new file's bytes copied into the code file, as for a bind-mounted code
file), each of which must first give the fault-free output; and once for
each daily file that cannot be opened while the code file's disk is full
(its buffer reaches the disk at the close on that early end). Every such run
must end by itself with status 0 and no signal, and then:
- a failed console call (a write to stdout or stderr, a terminal not seen
  as one, a folder not told as one in a terminal's summary) leaves the
  code file as it was without the fault;
- a failed start (no standard stream could be opened) does nothing at all;
- otherwise the console, the error stream and the code file are those of
  the run without the fault, or a message on the console names the failure
  and the code file holds whole records of that run, from its first, in its
  order (a run that ends before creating the code file leaves it as it was);
- a failed write, close, sync or rename of the code file (or of its copy
  in place) is reported as a write failure, and one of its new file beside
  it (".kestrova." and a suffix) leaves the earlier code file as it was.

With --sequential, the same build of the program without its read-ahead
threads (the scan opens and reads each file itself) goes through all of
that too (each fault-free run also once under a 32 KiB stack limit, ulimit
-s, which is each thread's stack size too: the same outputs), and then both
programs get each fault on one daily file by its name (its open, failed
or refused for want of descriptors, as counted and one more; and its reads
failing from a byte on, at its start, about the reader's block sizes and
the reads ahead, in its middle and at its last byte, whatever the sizes of
the reads), which must give the read-ahead exactly the output of the
sequential program. The calls of the read-ahead come in no fixed order and
their count varies a little from run to run (how far ahead a file is read
depends on how far the scan is), so a fault counted over all its calls may
find no call to fail there: that run is judged by the faults that were
injected, and where none was, it must give the fault-free output.

The folders include a run on a terminal that ends at a folder named as a
day (the threads left deciding are let go), an earlier code file with an
owner, an attribute, an inode flag and a folder's default ACL to carry
over (each where the system allows it), and 4,097 days, past which the
records are written back while the run goes on. Across the runs without a
fault, every kind of call that the wrapper has must be reached, or be
listed in NOT_REACHED with its reason.

    run_fault_injection.py --program build/release/tests/kestrova_fault_injected
        [--sequential build/release/tests/kestrova_fault_injected_sequential]
        [--core-library build/release/libkestrova_core.a] [--examples examples]
        [--runtime-symbols tests/fault_injection/runtime_gnu_linux.txt]
        [--scenario NAME] [--fault kind:N:failure[:NAME]] [--jobs N] [-v]

--core-library also checks that the portable logic reaches the OS only
through the seam: the objects of kestrova_core outside the OS layer call
nothing of the C library but what ALLOWED_C_CALLS lists with its reason,
and what --runtime-symbols's list adds of the C library's and the C++
runtime's own (runtime_gnu_linux.txt: glibc's and libstdc++'s).
Before the runs, the wrapper itself is checked: it must see the program's
calls and fail the one it is asked to. --scenario and --fault narrow the
runs, to reproduce one failure; with --fault, the outputs of each run are
printed. Exits 1 on any failed check.
"""

import argparse
import collections
import concurrent.futures
import errno
import fcntl
import os
import pty
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The console's output calls: their target is one of its streams.
STREAM_KINDS = ("console.write", "console.write_to_terminal")
# What decides only how the console shows its text: a terminal taken for a
# redirected stream, two streams for two terminals, one terminal's
# character set for ASCII's; and whether the entry that ended the run is a
# folder, asked only for a terminal's summary, which then says that it
# could not be opened.
PRESENTATION_KINDS = ("console.is_terminal", "console.streams_share_terminal",
                      "console.terminal_takes_utf8",
                      "daily_files.entry_is_folder")
CONSOLE = ("<stdout>", "<stderr>")  # the wrapper's names of the two streams
# Its failure makes the program give up before its first output: nothing
# is done at all.
NOTHING_DONE_KINDS = ("process.open_missing_standard_streams",)
# The records reach the code file, or its new file, by its write; the new
# file's close ends them. Each of their failures is told.
RECORD_KINDS = ("files.write", "files.close")
# The calls that put the new file in the code file's place, or its records
# into the code file in place: each failure is a record that may not have
# reached the code file.
REPLACING_KINDS = ("files.sync", "code_file.replace", "files.truncate",
                   "files.read_at", "files.write_at",
                   "code_file.open_to_read", "code_file.sync_folder",
                   "code_file.put_back")
# Failures that are no loss: a rename refused because the code file is a
# mount point copies the new file into it; a folder that cannot be opened
# for its sync keeps the new name all the same.
QUIET_FAILURES = (("code_file.replace", "busy"),
                  ("code_file.sync_folder", "unopened"))
# The calls on one daily file, failed by its name for both programs, with
# their failures: an open refused for want of descriptors too, which the
# read-ahead meets when it holds many. (Its reads are failed by the byte,
# as the two programs read in blocks of other sizes.)
PER_FILE_FAILURES = {"daily_files.open": ("failed", "too_many")}
# The bytes (from 1) from which the reads of one daily file fail, for both
# programs: their reads differ in size (the read-ahead reads a file in as
# few reads as it can), but the bytes they get must not. About the first
# block (4,096), the scan's blocks of 65,536 after it and the reads ahead
# (135,168 bytes at most); a file's middle and its last byte are added.
READ_FAILURE_BYTES = (1, 2, 4096, 4097, 4098, 69632, 69633, 69634, 135168,
                      135169)

# The code file's update otherwise than through its new file, each mode as
# the fault that makes it: every call of each every-call folder that has an
# earlier code file is failed in turn under it too, after its run without
# another fault has given the fault-free output. (Where no code file is, a
# folder that takes no new file refuses the run as a plain write would,
# and no missing file is a mount point.)
MODES = {
    # As in a folder that takes no new file: the records go to the code
    # file in place, its earlier bytes kept first.
    "in place": "code_file.create_exclusive:1:denied",
    # As for a bind-mounted code file: the new file's bytes are copied into
    # the code file, its earlier bytes kept first.
    "copied": "code_file.replace:1:busy",
}

# The kinds that no run without a fault reaches here, each with the mode
# whose run reaches it (None: none does) and why. A kind that is neither
# reached nor listed fails the check.
NOT_REACHED = {
    "files.size": ("in place", "the earlier bytes of a code file written "
                   "in place are measured first"),
    "process.size_limit": ("in place", "the same: they must be able to go "
                           "back under the file-size limit"),
    "code_file.keep_bytes": ("in place", "the same: they are copied to an "
                             "unnamed file"),
    "code_file.put_back": (None, "only to put the earlier bytes back after "
                           "a failure in place"),
    "files.read_at": ("copied", "the new file's bytes read to be "
                      "copied"),
    "files.duplicate": ("in place", "the same: a descriptor kept to put "
                        "them back"),
    "files.truncate": ("in place", "a code file written in place is "
                       "emptied first"),
    "process.restore_on_interruption": ("in place", "only once the earlier "
                                        "bytes of a code file written in "
                                        "place are kept"),
    "code_file.open_to_read": ("copied", "only where the rename is refused "
                               "with EBUSY (a bind-mounted code file): the "
                               "new file is read to be copied"),
    "files.write_at": ("copied", "the copy's writes; otherwise only to put "
                       "earlier bytes back after a failure"),
    "code_file.remove": ("copied", "only once a step of the replacement "
                         "failed or was refused: the new file goes, as after "
                         "the copy"),
    "code_file.set_owner": (None, "only where the new file's owner is not the "
                            "earlier one's: carried_over gives the earlier "
                            "code file another owner where the driver runs "
                            "as root"),
    "code_file.attribute": (None, "only where the file system keeps user "
                            "attributes (carried_over gives one), never in "
                            "a build without <sys/xattr.h>"),
    "code_file.set_attribute": (None, "the same"),
    "code_file.remove_attribute": (None, "only where the new file gets an "
                                   "attribute that the earlier lacks: a "
                                   "folder's default ACL (carried_over's, "
                                   "where the file system keeps ACLs)"),
    "code_file.set_inode_flags": (None, "only where the file system keeps "
                                  "inode flags (carried_over gives nodump) "
                                  "and the build has FS_IOC_GETFLAGS"),
}

# Console texts (Windows-1252 bytes) that name a failure, by their start.
FAILURE_MESSAGES = (b"Erreur ouverture", b"Erreur lecture",
                    b"Erreur lecture r\xe9pertoire", b"Erreur \xe9criture",
                    b"Erreur cr\xe9ation", b"Il n'y a aucun fichier")
# Those that end the run before the code file is made: it stays as it was.
BEFORE_CODE_FILE = (b"Erreur lecture r\xe9pertoire", b"Erreur cr\xe9ation",
                    b"Il n'y a aucun fichier")
WRITE_FAILED = b"Erreur \xe9criture"

# The C library calls that the portable logic (kestrova_core outside the OS
# layer) may make, each for its reason: anything else that it calls of the
# system goes through the seam (os/os_calls.h). A call listed with objects
# is allowed in those objects only. These are C's and POSIX's, and those of
# the C++ ABI that g++ and clang++ share; what a C library or a C++ runtime
# adds of its own is in a list of its own (RUNTIME_SYMBOLS).
ALLOWED_C_CALLS = {
    # Cannot fail.
    "memchr": None, "memcmp": None, "memcpy": None, "memmove": None,
    "memset": None, "strlen": None,
    # What std::mutex and std::condition_variable inline: a default mutex,
    # locked and unlocked by one thread at a time, cannot fail.
    "pthread_mutex_lock": None, "pthread_mutex_unlock": None,
    # The compiler's and the C++ runtime's own: unwinding.
    "_Unwind_Resume": None, "__gxx_personality_v0": None,
    "__gcc_personality_v0": None,
    # The end of a run that wants memory (run.cc's new handler): it cannot
    # fail, and ends the process with nothing allocated, once the code file
    # is as it was.
    "_Exit": None,
}
# What the portable logic may take of the C++ runtime, by the start of
# its demangled name: nothing of it reaches a file, a stream or a thread.
ALLOWED_CPP_RUNTIME = (
    # Memory, and the ABI's type facts.
    "operator new", "operator delete", "vtable for __cxxabiv1::",
)
# The C library's and the C++ runtime's own names, with their reasons:
# those of glibc and libstdc++ on ELF, unless --runtime-symbols names a
# port's list.
RUNTIME_SYMBOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "runtime_gnu_linux.txt")
IGNORED_PREFIXES = ("__cxa_", "__asan", "__ubsan", "__tsan", "__sanitizer",
                    "__lsan", "__msan")
# The objects of the OS layer, by their name's start: the platform files and
# the helpers that they share, and the seam's one entry.
OS_LAYER_OBJECTS = ("platform_", "posix_support", "win32_support", "os_calls")
# What the logic may take of the OS layer: the OS's calls, as one struct.
OS_LAYER_ENTRIES = ("_Z17platform_os_callsv",)


FRESH_PREFIX = b".kestrova."  # the code file's new file: that and a suffix


def names_fresh_file(target):
    return os.path.basename(os.fsencode(target)).startswith(FRESH_PREFIX)


def names_code_file(target, code_file):
    """Whether a call's target is the code file or its new file beside it."""
    base = os.path.basename(os.fsencode(target))
    return base == code_file or names_fresh_file(target)


def fresh_files(folder, code_file):
    """New files of the code file left anywhere in the folder."""
    found = []
    for root, dirs, files in os.walk(os.fsencode(folder)):
        found += [n for n in files if n.startswith(FRESH_PREFIX)]
    return sorted(found)


# ---------------------------------------------------------------------------
# The folders. Each is made once in a template folder and copied for a run;
# the program runs in the copy, which also receives the code file.
# ---------------------------------------------------------------------------

def quote(code, name=b"SOCIETE", prices=(b"12,5", b"13", b"12", b"12,8"),
          volume=b"150", rest=b"", end=b"\r\n"):
    return b";".join([code, name, *prices, volume]) + rest + end


def filler(count, start=0):
    """Lines of other securities, some 55 bytes each."""
    return b"".join(quote(b"%06d" % (900000 + (start + i) % 99999),
                          b"AUTRE %d" % i) for i in range(count))


FOLDER = None  # in Scenario.files: a folder of that name, not a file


class Scenario:
    def __init__(self, name, code, mask, files, records, stderr_lines,
                 old_code_file=None, every_call=True, code_file_link=None,
                 per_file=True, terminal=False, old_mode=0o600,
                 after_copy=None):
        self.name = name
        # Each call of the run failed in turn; otherwise only the calls on
        # each daily file by its name, for both programs (per_file).
        self.every_call = every_call
        self.per_file = per_file
        self.code = code
        self.mask = mask
        self.files = files  # path in the folder -> bytes, or FOLDER
        self.records = records  # records of the fault-free code file
        self.stderr_lines = stderr_lines  # messages on the error stream
        self.old_code_file = old_code_file  # its bytes before the run
        self.code_file = code + b".CSV"
        # The code file as a symbolic link to this path, where the old one
        # is; None: a plain file.
        self.code_file_link = code_file_link
        self.old_mode = old_mode  # of the old code file, which the new gets
        # Both streams on one terminal (a pseudo-terminal), whose output is
        # taken as the standard output's.
        self.terminal = terminal
        # What each copy of the folder is given once copied: what a copy
        # does not carry (an owner, inode flags, a folder's default ACL).
        self.after_copy = after_copy

    def args(self):
        return [self.code, self.mask]

    def daily_files(self):
        return {p: d for p, d in self.files.items() if d is not FOLDER}

    def make(self, folder):
        for path, data in self.files.items():
            full = os.path.join(os.fsencode(folder), path)
            if data is FOLDER:
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        at = os.path.join(os.fsencode(folder), self.code_file)
        if self.code_file_link is not None:
            os.symlink(self.code_file_link, at)
            at = os.path.join(os.fsencode(folder), self.code_file_link)
            os.makedirs(os.path.dirname(at), exist_ok=True)
        if self.old_code_file is not None:
            with open(at, "wb") as f:
                f.write(self.old_code_file)
            os.chmod(at, self.old_mode)


FS_IOC_SETFLAGS = 0x40086602  # Linux, a long of 8 bytes
FS_NODUMP_FL = 0x00000040  # chattr +d


def acl_bytes(entries):
    """A POSIX ACL as Linux keeps it in an attribute: version 2, then
    (tag, permissions, id) for each entry, sorted by tag."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e)
                                           for e in entries)


def give_facts_to_carry(folder, code_file):
    """What a replacement must carry over and a copy of the folder does not
    keep, each where the system allows it: another owner (root only), the
    nodump inode flag, a user attribute; and a default ACL on the folder,
    which the new file gets as an access ACL that the earlier one lacks."""
    path = os.path.join(os.fsencode(folder), code_file)
    if os.geteuid() == 0:
        os.chown(path, 4321, 4321)
    try:
        os.setxattr(path, b"user.kestrova", b"carried")
    except OSError:
        pass
    try:
        fd = os.open(path, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", FS_NODUMP_FL))
        finally:
            os.close(fd)
    except OSError:
        pass
    # The owner rw, user 4321 r, the group r, the mask r, others nothing.
    default_acl = acl_bytes([(0x01, 6, 0xFFFFFFFF), (0x02, 4, 4321),
                             (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
                             (0x20, 0, 0xFFFFFFFF)])
    try:
        os.setxattr(os.fsencode(folder), b"system.posix_acl_default",
                    default_acl)
    except OSError:
        pass


def scenarios(examples):
    found = {}
    for n in sorted(os.listdir(examples)):
        with open(os.path.join(examples, n), "rb") as f:
            found[b"examples/" + os.fsencode(n)] = f.read()
    isin = b"FR00AB12CD34"
    passed_over = {
        # Both hold the code: were they taken, their records would show.
        b"cours/liste.txt": quote(b"LISTE") + quote(isin),
        b"cours/-5.txt": quote(isin),
        b"cours/20150821.txt": filler(3) + quote(isin),
        b"cours/20150822.txt": quote(isin) + filler(3),
        b"cours/20150824.txt": filler(1) + quote(isin, b"SOCIETE", end=b""),
    }
    numeric = {
        b"20150821.txt": filler(2) + quote(b"0120270"),
        b"20150822.txt": quote(b"120270", prices=(b"2", b"4", b"1",
                                                 b"12,3456")),
        b"20150823.txt": filler(4),  # no line of the code: read to its end
        b"20150824.txt": quote(b"120270B") + filler(2),
    }
    long_isin = b"FR0000120271"
    long_tail = b";" + b"N" * 620  # an eighth field: the line > 499 chars
    long_lines = {
        # Over 256 KiB, so the program also gives its read-ahead hint, and
        # read in several blocks.
        b"big/20150105.txt": filler(10) + quote(b"XX" * 400) + filler(8000) +
        quote(long_isin, rest=long_tail) + filler(20),
        b"big/20150106.txt": quote(b"123", rest=long_tail) +
        quote(long_isin, rest=long_tail),
    }
    # More days than the read-ahead's window holds when it reads deep, most
    # with the code on their last line, so that the next files are; some
    # longer than the reads ahead of one file.
    many_days = {}
    for i in range(40):
        day = b"jours/2016%02d%02d.txt" % (1 + i // 28, 1 + i % 28)
        lines = filler(3000 if i % 5 == 4 else 250, i)
        if i % 10 == 3:
            many_days[day] = lines  # no line of the code
        elif i % 10 == 7:
            many_days[day] = quote(isin) + lines
        elif i == 21:
            many_days[day] = lines + quote(isin, prices=(
                b"1,2345", b"2", b"3", b"4"))
        else:
            many_days[day] = lines + quote(isin)
    # A folder large enough to be listed by several readers at once on
    # ext4 (one each for about 32 KiB of it): long names passed over, and
    # a few days.
    large = {b"grand/entree-%04d-%s" % (i, b"x" * 200): b""
             for i in range(800)}
    for i in range(1, 11):
        large[b"grand/2016%04d.txt" % (100 + i)] = filler(i) + quote(isin)
    # A run on a terminal that ends at a folder named as a day: the
    # terminal's writes and its summary, which asks why the run ended
    # there; the read-ahead's threads, left deciding the days after it, are
    # let go and the streams closed.
    on_terminal = {b"jours/201601%02d.txt" % d: filler(d) + quote(isin)
                   for d in range(1, 9)}
    on_terminal[b"jours/20160104.txt"] = FOLDER
    # The records of 4,097 daily files, written back to the disk after the
    # 4,096th while the run goes on.
    writeback = {b"j/%08d.txt" % (20000000 + i): quote(isin)
                 for i in range(1, 4098)}
    return [
        Scenario("examples", b"410787", b"examples/*.txt", found, 19, 1),
        Scenario("passed_over", isin, b"cours/*", passed_over, 3, 0,
                 old_code_file=b"old record\r\n"),
        Scenario("numeric", b"120270", b"*.txt", numeric, 2, 1),
        # The code file a link into another folder: replaced at its target.
        Scenario("linked", b"120270", b"*.txt", numeric, 2, 1,
                 old_code_file=b"old\r\n", code_file_link=b"hist/120270.CSV"),
        # An earlier code file with more than a mode to carry over.
        Scenario("carried_over", b"120270", b"*.txt", numeric, 2, 1,
                 old_code_file=b"old\r\n", old_mode=0o664,
                 after_copy=lambda cwd: give_facts_to_carry(cwd, b"120270.CSV")),
        Scenario("long_lines", long_isin, b"big/*.txt", long_lines, 2, 0),
        Scenario("many_days", isin, b"jours/*.txt", many_days, 35, 1,
                 every_call=False),
        Scenario("large_folder", isin, b"grand/*", large, 10, 0,
                 every_call=False, per_file=False),
        Scenario("on_terminal", isin, b"jours/*.txt", on_terminal, 3, 0,
                 terminal=True),
        Scenario("writeback", isin, b"j/*.txt", writeback, 4097, 0,
                 every_call=False, per_file=False),
    ]


def listing_cases(calls):
    """The faults of a listing by several readers, from the calls of a run
    without a fault: none matched, a failed next in the first, a middle and
    the last share, and a listing that tells of a failure at its end."""
    nexts = calls.get("listing.next", 0)
    faults = ["listing.open:1:false", "listing.failed:1:true"]
    faults += ["listing.next:%d:false" % n
               for n in sorted({1, 2, nexts // 2, nexts}) if n >= 1]
    return faults


# ---------------------------------------------------------------------------
# One run of the program.
# ---------------------------------------------------------------------------

class Run:
    """What one run gave: status, console, code file and the wrapper's
    report."""

    def __init__(self):
        self.timed_out = False
        self.status = None
        self.stdout = self.stderr = b""
        self.code_file = None  # bytes, or None when there is none
        self.is_link = False  # the code file is still a symbolic link
        self.fresh_files = []  # new files of the code file left behind
        self.mode = None  # the code file's permission bits
        self.calls = {}  # kind -> count, for every kind of the wrapper
        self.failures = {}  # kind -> the failures it can give
        self.on_path = {}  # (kind, path) -> count
        self.injected = []  # (kind, n, failure, target) of each fault

    def outputs(self):
        return (self.timed_out, self.status, self.stdout, self.stderr,
                self.code_file, self.is_link, self.fresh_files, self.mode)


SMALL_STACK = 32 * 1024  # bytes: a stack limit far below any buffer's


def run_on_terminal(command, cwd, env, timeout, preexec):
    """Runs `command` with both its output streams on one pseudo-terminal:
    (status, what the terminal got), status None when it outran timeout."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(command, cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=slave, preexec_fn=preexec)
    finally:
        os.close(slave)
    got = b""
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError as e:  # the terminal's last writer is gone
                if e.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            got += chunk
        else:
            proc.kill()
            proc.wait()
            return None, got
        return proc.wait(timeout=max(1, end - time.monotonic())), got
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, got
    finally:
        os.close(master)


def run_program(program, scenario, template, workdir, fault, timeout,
                stack_limit=None):
    """With stack_limit, under that stack limit (ulimit -s), which is also
    the size of each thread's stack."""
    cwd = os.path.join(workdir, "cwd")
    report = os.path.join(workdir, "report")
    shutil.copytree(template, cwd, symlinks=True)
    if scenario.after_copy is not None:
        scenario.after_copy(cwd)
    # The C locale: a terminal that takes no UTF-8 gets the console's own
    # Windows-1252 bytes, which FAILURE_MESSAGES names.
    env = dict(os.environ, KESTROVA_FAULT_REPORT=report, LC_ALL="C")
    env.pop("KESTROVA_FAULT", None)
    if fault is not None:
        env["KESTROVA_FAULT"] = fault
    run = Run()
    limit = None
    if stack_limit is not None:
        def limit():
            resource.setrlimit(resource.RLIMIT_STACK,
                               (stack_limit, stack_limit))
    command = [program] + scenario.args()
    if scenario.terminal:
        run.status, run.stdout = run_on_terminal(command, cwd, env, timeout,
                                                 limit)
        if run.status is None:
            run.timed_out = True
            return run
    else:
        try:
            proc = subprocess.run(command, cwd=cwd, env=env,
                                  stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout,
                                  preexec_fn=limit)
        except subprocess.TimeoutExpired:
            run.timed_out = True
            return run
        run.status, run.stdout, run.stderr = (proc.returncode, proc.stdout,
                                              proc.stderr)
    path = os.path.join(cwd, os.fsdecode(scenario.code_file))
    run.is_link = os.path.islink(path)
    run.fresh_files = fresh_files(cwd, scenario.code_file)
    if os.path.exists(path):
        with open(path, "rb") as f:
            run.code_file = f.read()
        run.mode = os.stat(path).st_mode & 0o7777
    if os.path.exists(report):
        with open(report, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                words = line.split(" ", 4)
                if words[0] == "calls":
                    run.calls[words[1]] = int(words[2])
                elif words[0] == "fails":
                    run.failures[words[1]] = line.split(" ")[2:]
                elif words[0] == "on":
                    target = " ".join(words[3:])
                    run.on_path[(words[1], target)] = int(words[2])
                elif words[0] == "injected":
                    run.injected.append((words[1], int(words[2]), words[3],
                                         words[4]))
    return run


# ---------------------------------------------------------------------------
# The checks.
# ---------------------------------------------------------------------------

def record_ends(code_file):
    """The lengths of the code file's first k records, for each k."""
    ends = [0]
    while True:
        at = code_file.find(b"\r\n", ends[-1])
        if at < 0:
            return ends
        ends.append(at + 2)


def fault_parts(fault):
    """(kind, n, failure, NAME or None) of each fault of a KESTROVA_FAULT."""
    parts = []
    for one in fault.split(","):
        words = one.split(":", 3)
        parts.append((words[0], int(words[1]), words[2],
                      words[3] if len(words) > 3 else None))
    return parts


def problems_of(scenario, base, got, fault, timeout, threaded, mode_fault):
    """What is wrong with `got`, a run with the faults of `fault`; base: the
    run with `mode_fault` alone (None: without a fault); threaded: by a
    program whose count of calls varies from run to run."""
    if got.timed_out:
        return ["no end within %d s" % timeout]
    if got.status < 0:
        return ["killed by signal %d" % -got.status]
    if got.status != 0:
        return ["exit status %d: %r" % (got.status, got.stderr[-200:])]
    # The mode's fault is the case's ground, not its fault: a run that ends
    # before it is reached is judged by the case's own faults alone.
    mode_key = (mode_fault.split(":")[0], 1) if mode_fault else None
    own_parts = [p for p in fault_parts(fault) if p[:2] != mode_key]
    own = [i for i in got.injected if i[:2] != mode_key]
    missed = [p for p in own_parts
              if p[:2] not in {i[:2] for i in own}]
    if missed:
        # A fault counted over all the calls of its kind, beyond the calls
        # that this run made: the run is judged by the faults that were
        # injected, and where none was but the mode's, it is the base's.
        if not (threaded and all(name is None and got.calls.get(kind, 0) < n
                                 for kind, n, _, name in missed)):
            return ["not every fault injected: the wrapper missed a call"]
        if not own:
            if got.outputs() != base.outputs():
                return ["no call failed, and the output changed"]
            return []
    unlink_failed = any(k == "code_file.remove" for k, _, _, _ in got.injected)
    if got.fresh_files and not unlink_failed:
        return ["a new file of the code file is left: %r" % got.fresh_files]
    if own and all(k in NOTHING_DONE_KINDS for k, _, _, _ in own):
        if (got.stdout, got.stderr) != (b"", b""):
            return ["the program wrote after it gave up at its start"]
        if got.code_file != scenario.old_code_file:
            return ["the code file changed, and the run gave up at its start"]
        return []
    if got.is_link != (scenario.code_file_link is not None):
        return ["the code file's link is not kept"]
    if (scenario.old_code_file is not None and got.code_file is not None and
            got.mode != scenario.old_mode):
        return ["the code file's permission bits are not kept"]
    if own and all((k in STREAM_KINDS and target in CONSOLE) or
           k in PRESENTATION_KINDS for k, _, _, target in own):
        if got.code_file != base.code_file:
            return ["the code file differs after a failed console call"]
        return []
    # A close of the new file once its rename was asked is that of the
    # descriptor that read it for the copy into the code file: read only.
    read_only = got.calls.get("code_file.replace", 0) > 0
    told = [(k, f, target) for k, _, f, target in got.injected
            if (k, f) not in QUIET_FAILURES and
            not (k == "files.close" and read_only)]
    on_code_file = [k for k, f, target in told
                    if (k == "files.write" and
                        names_code_file(target, scenario.code_file)) or
                    (k == "files.close" and names_fresh_file(target)) or
                    k in REPLACING_KINDS]
    if (got.stdout, got.stderr, got.code_file) == (
            base.stdout, base.stderr, base.code_file):
        if on_code_file:
            return ["a failed %s of the code file is not reported" %
                    on_code_file[0]]
        return []
    # The lines that the run without the fault has not, as many times as
    # it has not: a message of another file than the one that ended it
    # names this failure too.
    lines = collections.Counter((got.stdout + got.stderr).split(b"\n"))
    lines.subtract((base.stdout + base.stderr).split(b"\n"))
    named = [m for m in FAILURE_MESSAGES
             if any(m in line for line, n in lines.items() if n > 0)]
    problems = []
    if not named:
        problems.append("the output changed and no message names a failure")
    on_fresh_file = [k for k, f, target in told
                     if names_fresh_file(target) and
                     (k in RECORD_KINDS or k in REPLACING_KINDS)]
    if on_fresh_file and WRITE_FAILED in named:
        if got.code_file != scenario.old_code_file:
            problems.append("a failed %s of the new file changed the code "
                            "file" % on_fresh_file[0])
    elif any(m in named for m in BEFORE_CODE_FILE):
        if got.code_file != scenario.old_code_file:
            problems.append("the run ended before making the code file, "
                            "which changed")
    elif WRITE_FAILED in named and got.code_file == scenario.old_code_file:
        # The new file could not replace it, or a failed write in place
        # put its earlier bytes back: it stays as it was (none, where
        # there was none).
        pass
    elif got.code_file is None:
        problems.append("no code file")
    elif not (base.code_file.startswith(got.code_file) and
              len(got.code_file) in record_ends(base.code_file)):
        problems.append("the code file is not whole records of the "
                        "fault-free run, from its first")
    if (on_code_file and WRITE_FAILED not in named and
            not any(m in named for m in BEFORE_CODE_FILE)):
        problems.append("a failed %s of the code file is not reported as "
                        "a write failure" % on_code_file[0])
    return problems


def runtime_symbols(path):
    """(C symbols, C++ name starts, symbol prefix) of a list of the C
    library's and the C++ runtime's own names (runtime_gnu_linux.txt says
    how it is written)."""
    c_symbols, cpp_starts, prefix = set(), [], ""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            kind, colon, value = line.partition(":")
            value = value.strip()
            if not colon or not value or kind not in ("c", "c++", "prefix"):
                sys.exit("%s:%d: not \"c: NAME\", \"c++: START\" or "
                         "\"prefix: TEXT\"" % (path, number))
            if kind == "c":
                c_symbols.add(value)
            elif kind == "c++":
                cpp_starts.append(value)
            else:
                prefix = value
    return c_symbols, tuple(cpp_starts), prefix


def object_symbols(core_library, prefix=""):
    """{object: (undefined, defined)} of each object of the archive, the
    symbols without their version (name@GLIBC_2.2.5) and without the
    object format's `prefix`."""
    out = subprocess.run(["nm", "-A", "-P", core_library], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    objects = collections.defaultdict(lambda: (set(), set()))
    for line in out.splitlines():
        # "ARCHIVE[OBJECT]: NAME TYPE [VALUE SIZE]"
        where, _, rest = line.partition(": ")
        words = rest.split()
        if len(words) < 2 or "[" not in where:
            continue
        name = where[where.index("[") + 1:where.rindex("]")]
        symbol = words[0].split("@")[0]
        if prefix and symbol.startswith(prefix):
            symbol = symbol[len(prefix):]
        undefined, defined = objects[name]
        # U: undefined; w, v: a weak reference that nothing need define.
        (undefined if words[1] in ("U", "w", "v") else defined).add(symbol)
    return dict(objects)


def demangled(symbols):
    """{symbol: its C++ name} of the C++ symbols among `symbols`."""
    mangled = sorted(s for s in symbols if s.startswith("_Z"))
    out = subprocess.run(["c++filt"], input="\n".join(mangled), check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return dict(zip(mangled, out.splitlines()))


def seam_problems(core_library, runtime_list=RUNTIME_SYMBOLS):
    """The calls of the portable logic that pass the seam by: a C library
    call that ALLOWED_C_CALLS does not allow its object, a part of the C++
    runtime outside ALLOWED_CPP_RUNTIME, or a function of the OS layer
    other than OS_LAYER_ENTRIES; the runtime's own names of `runtime_list`
    allowed too."""
    runtime_c, runtime_cpp, prefix = runtime_symbols(runtime_list)
    allowed_c = dict(ALLOWED_C_CALLS)
    allowed_c.update((symbol, None) for symbol in runtime_c)
    allowed_cpp = ALLOWED_CPP_RUNTIME + runtime_cpp
    objects = object_symbols(core_library, prefix)
    os_layer = {o for o in objects if o.startswith(OS_LAYER_OBJECTS)}
    defined_by_layer = set().union(*(objects[o][1] for o in os_layer))
    defined_by_logic = set().union(*(objects[o][1] for o in objects
                                     if o not in os_layer))
    cpp_names = demangled(set().union(*(u for u, _ in objects.values())))
    problems = []
    for name in sorted(set(objects) - os_layer):
        for symbol in sorted(objects[name][0]):
            if symbol in defined_by_layer:
                if symbol not in OS_LAYER_ENTRIES:
                    problems.append("%s calls %s of the OS layer, past the "
                                    "seam" % (name, symbol))
                continue
            if symbol in defined_by_logic or symbol.startswith(
                    IGNORED_PREFIXES):
                continue
            if symbol in cpp_names:
                if not cpp_names[symbol].startswith(allowed_cpp):
                    problems.append("%s calls %s of the C++ runtime, which "
                                    "neither ALLOWED_CPP_RUNTIME nor %s "
                                    "allows" % (name, cpp_names[symbol],
                                                runtime_list))
                continue
            if symbol not in allowed_c:
                problems.append("%s calls %s, which is not the seam's, not in "
                                "ALLOWED_C_CALLS nor in %s" %
                                (name, symbol, runtime_list))
            elif allowed_c[symbol] is not None and (
                    name not in allowed_c[symbol]):
                problems.append("%s calls %s, which ALLOWED_C_CALLS allows "
                                "only %s" % (name, symbol,
                                             " ".join(allowed_c[symbol])))
    if not os_layer or len(objects) == len(os_layer):
        problems.append("%s holds no object of the OS layer, or nothing else"
                        % core_library)
    return problems


def self_test_problems(program, examples_scenario, template, workdir, base,
                       timeout, threaded):
    """Shows that the wrapper counts and fails calls, so that a wrapper
    that no longer sees them cannot pass for one that finds no fault."""
    problems = []
    kinds = ["daily_files.open", "files.read", "console.write",
             "files.write", "files.close", "listing.open",
             "listing.next", "files.sync", "code_file.replace"]
    if threaded:
        # The read-ahead runs in threads, each with descriptors of its own
        # where the build takes them.
        kinds += ["process.start_thread", "process.own_descriptor_table"]
    for kind in kinds:
        if base.calls.get(kind, 0) == 0:
            problems.append("the run without a fault makes no %s call that "
                            "the wrapper sees" % kind)
    # Each target is found from what the call acts on: the path it is
    # given, the descriptor (a daily file's read in a thread of the
    # read-ahead, on its own descriptor table) or the stream. The new file
    # beside the code file ends in random letters: "FRESH" stands for it.
    cases = [("daily_files.open:1:failed:20150107.txt",
              "examples/20150107.txt"),
             ("files.read:1:failed:20150107.txt",
              "examples/20150107.txt"),
             ("read_from:3:failed:20150107.txt", "examples/20150107.txt"),
             ("console.write:1:false:<stdout>", "<stdout>"),
             ("files.write:1:false:.kestrova.*", "FRESH"),
             ("files.close:1:false:.kestrova.*", "FRESH"),
             ("files.sync:1:false", "FRESH"),
             ("code_file.replace:1:other", "FRESH"),
             ("code_file.sync_folder:1:failed", "."),
             ("code_file.remove:1:false,files.sync:1:false",
              "FRESH FRESH")]
    for i, (fault, target) in enumerate(cases):
        got = run_program(program, examples_scenario, template,
                          os.path.join(workdir, "self-%d" % i), fault,
                          timeout)
        targets = ["FRESH" if names_fresh_file(t) else t
                   for t in sorted(i[3] for i in got.injected)]
        if targets != target.split(" "):
            problems.append("%s was injected on %r, not %r" %
                            (fault, got.injected, target))
        if i == 0:
            # The run ends at that file: two days, then the open message.
            want = b"\nErreur ouverture fichier 'examples/20150107.txt'"
            ends = record_ends(base.code_file)
            if (not got.stdout.endswith(want) or
                    got.code_file != base.code_file[:ends[2]]):
                problems.append("%s did not end the run at that file" % fault)
    for i, bad in enumerate(("files.read:x:failed",
                             "files.read:1:false",
                             "console.close_standard_streams:1:false",
                             "read:1:failed")):
        got = run_program(program, examples_scenario, template,
                          os.path.join(workdir, "self-bad-%d" % i), bad,
                          timeout)
        if got.status != 125 or b"faulty_os" not in got.stderr:
            problems.append("a malformed KESTROVA_FAULT, %s, is not refused"
                            % bad)
    return problems


def baseline_problems(scenario, base, again, threaded):
    problems = []
    if base.timed_out or base.status != 0:
        return ["the run without a fault fails: status %r" % base.status]
    if base.outputs() != again.outputs() or (
            not threaded and base.calls != again.calls):
        problems.append("two runs without a fault differ")
    if base.code_file is None or len(record_ends(base.code_file)) - 1 != (
            scenario.records):
        problems.append("the code file does not hold %d records" %
                        scenario.records)
    if scenario.old_code_file is not None and base.mode != scenario.old_mode:
        problems.append("the code file's permission bits are not kept")
    if base.stderr.count(b"\n") != scenario.stderr_lines:
        problems.append("not %d messages on the error stream" %
                        scenario.stderr_lines)
    if base.injected:
        problems.append("a fault was injected in a run without one")
    if not base.calls:
        problems.append("the wrapper wrote no report")
    return problems


def reach_problems(reached, by_mode, kinds):
    """Every kind of the wrapper reached by a run without a fault, or listed
    in NOT_REACHED; a kind listed with a mode reached by that mode's runs."""
    problems = []
    for kind in sorted(kinds):
        if kind in reached:
            continue
        if kind not in NOT_REACHED:
            problems.append("no run without a fault reaches %s, which "
                            "NOT_REACHED does not list with its reason" % kind)
            continue
        mode, _ = NOT_REACHED[kind]
        if mode is not None and kind not in by_mode.get(mode, set()):
            problems.append("NOT_REACHED says that %s is reached %s, and it "
                            "is not" % (kind, mode))
    for kind in sorted(set(NOT_REACHED) - set(kinds)):
        problems.append("NOT_REACHED lists %s, which the wrapper has not" %
                        kind)
    return problems


# ---------------------------------------------------------------------------
# The driver.
# ---------------------------------------------------------------------------

class Program:
    """One build of the program under test and its runs that give the
    outputs to compare with."""

    def __init__(self, label, path, threaded):
        self.label = label
        self.path = path
        self.threaded = threaded  # its count of calls may vary
        self.bases = {}  # scenario name -> Run without a fault
        self.mode_bases = {}  # (mode, scenario name) -> Run under the mode


def per_file_cases(scenario, sequential_base, threaded_base):
    """Each call on one daily file, failed by its name: every call that
    either program made on it without a fault, and one more."""
    daily = {os.fsdecode(p) for p in scenario.daily_files()}
    counts = collections.Counter()
    for base in (sequential_base, threaded_base):
        for (kind, path), n in base.on_path.items():
            if kind in PER_FILE_FAILURES and path in daily:
                counts[(kind, path)] = max(counts[(kind, path)], n)
    cases = []
    for (kind, path), n in sorted(counts.items()):
        for k in range(1, n + 2):
            for f in PER_FILE_FAILURES[kind]:
                cases.append((scenario, kind, "%s:%d:%s:%s" % (kind, k, f,
                                                               path)))
    for path, data in sorted(scenario.daily_files().items()):
        size = len(data)
        for at in sorted({b for b in READ_FAILURE_BYTES + (size // 2 + 1, size)
                          if 1 <= b <= size}):
            cases.append((scenario, "read_from", "read_from:%d:failed:%s" %
                          (at, os.fsdecode(path))))
    return cases


def every_call_cases(program, scenario, base, mode, mode_fault):
    """Each call of `base` that can fail, failed in turn with each of its
    failures, under the mode's fault where there is one."""
    cases = []
    label = scenario.name if mode is None else mode
    for kind in sorted(base.calls):
        for n in range(1, base.calls[kind] + 1):
            for failure in base.failures.get(kind, ()):
                fault = "%s:%d:%s" % (kind, n, failure)
                if mode_fault is not None:
                    # Its own call is the mode's.
                    if fault_parts(mode_fault)[0][:2] == (kind, n):
                        continue
                    fault = mode_fault + "," + fault
                cases.append((program, scenario, label, kind, fault,
                              mode_fault))
    return cases


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--sequential")
    parser.add_argument("--core-library")
    parser.add_argument("--runtime-symbols", default=RUNTIME_SYMBOLS,
                        help="the C library's and the C++ runtime's own "
                        "names that the logic may use (default: glibc's and "
                        "libstdc++'s)")
    parser.add_argument("--examples",
                        default=os.path.join(here, "..", "..", "examples"))
    parser.add_argument("--scenario", help="only this folder")
    parser.add_argument("--fault", help="only this fault, outputs printed")
    parser.add_argument("--jobs", type=int,
                        default=min(8, os.cpu_count() or 1))
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="every failed run, not three of each group")
    opts = parser.parse_args()
    programs = [Program("read-ahead", os.path.abspath(opts.program), True)]
    if opts.sequential:
        programs.append(Program("sequential",
                                os.path.abspath(opts.sequential), False))
    started = time.monotonic()
    failed_checks = []

    if opts.core_library:
        failed_checks += seam_problems(opts.core_library,
                                       opts.runtime_symbols)

    all_scenarios = scenarios(opts.examples)
    chosen = [s for s in all_scenarios
              if opts.scenario in (None, s.name)]
    if not chosen:
        parser.error("no scenario %r" % opts.scenario)
    root = tempfile.mkdtemp(prefix="kestrova-faults-")
    try:
        templates = {}
        for s in chosen + [all_scenarios[0]]:
            templates[s.name] = os.path.join(root, "template-" + s.name)
            if not os.path.exists(templates[s.name]):
                s.make(templates[s.name])
        kinds = set()
        reached = set()
        by_mode = collections.defaultdict(set)
        for program in programs:
            for s in chosen:
                t = templates[s.name]
                base = run_program(program.path, s, t, os.path.join(
                    root, "base-%s-%s" % (program.label, s.name)), None,
                    opts.timeout)
                again = run_program(program.path, s, t, os.path.join(
                    root, "again-%s-%s" % (program.label, s.name)), None,
                    opts.timeout)
                failed_checks += [
                    "%s, %s: %s" % (program.label, s.name, p)
                    for p in baseline_problems(s, base, again,
                                               program.threaded)]
                if program is not programs[0] and (
                        base.outputs() != programs[0].bases[s.name].outputs()):
                    failed_checks.append("%s: the programs differ without "
                                         "a fault" % s.name)
                program.bases[s.name] = base
                kinds |= set(base.calls)
                reached |= {k for k, n in base.calls.items() if n > 0}
                # A small stack changes nothing: no buffer lives on one.
                small = run_program(program.path, s, t, os.path.join(
                    root, "stack-%s-%s" % (program.label, s.name)), None,
                    opts.timeout, SMALL_STACK)
                if small.outputs() != base.outputs():
                    failed_checks.append(
                        "%s, %s: under a stack limit of %d KiB the run "
                        "differs (status %s)" % (program.label, s.name,
                                                 SMALL_STACK // 1024,
                                                 small.status))
                counts = " ".join("%s %d" % (k, n)
                                  for k, n in sorted(base.calls.items()) if n)
                print("%s, %s: calls without a fault: %s" %
                      (program.label, s.name, counts))
                if not s.every_call:
                    continue
                # The other ways of the update must give the same output.
                for mode, mode_fault in MODES.items():
                    if s.old_code_file is None:
                        continue
                    got = run_program(program.path, s, t, os.path.join(
                        root, "mode-%s-%s-%s" % (program.label, s.name,
                                                 mode)), mode_fault,
                        opts.timeout)
                    if len(got.injected) != 1:
                        failed_checks.append("%s, %s: %s made no %s call" % (
                            program.label, s.name, mode_fault, mode))
                    elif got.outputs() != base.outputs():
                        failed_checks.append(
                            "%s, %s: the code file %s gives another output "
                            "than the run without a fault" % (
                                program.label, s.name, mode))
                    program.mode_bases[(mode, s.name)] = got
                    by_mode[mode] |= {k for k, n in got.calls.items() if n}
            examples = all_scenarios[0]
            if opts.fault is None and opts.scenario in (None, examples.name):
                failed_checks += [
                    "%s, self-test: %s" % (program.label, p)
                    for p in self_test_problems(
                        program.path, examples, templates[examples.name],
                        os.path.join(root, "self-" + program.label),
                        program.bases.get(examples.name) or run_program(
                            program.path, examples, templates[examples.name],
                            os.path.join(root, "self-base-" + program.label),
                            None, opts.timeout),
                        opts.timeout, program.threaded)]
        if opts.scenario is None and opts.fault is None:
            failed_checks += reach_problems(reached, by_mode, kinds)
            listed = sorted(k for k in NOT_REACHED if k in reached)
            if listed:
                print("reached here, though NOT_REACHED lists them: " +
                      " ".join(listed))
        if failed_checks:
            for c in failed_checks:
                print("FAILED " + c)
            return 1

        # (program, scenario, label, what is failed, KESTROVA_FAULT, the
        # mode's fault); a program None: both, whose outputs must be the
        # same.
        cases = []
        for program in programs:
            for s in chosen:
                if opts.fault is not None:
                    cases.append((program, s, s.name, "given", opts.fault,
                                  None))
                    continue
                base = program.bases[s.name]
                if s.name == "large_folder":
                    cases += [(program, s, s.name, "listing", fault, None)
                              for fault in listing_cases(base.calls)]
                if not s.every_call:
                    continue
                cases += every_call_cases(program, s, base, None, None)
                for mode, mode_fault in MODES.items():
                    if s.old_code_file is None:
                        continue
                    cases += every_call_cases(
                        program, s, program.mode_bases[(mode, s.name)], mode,
                        mode_fault)
                # A full disk under the code file may show only when its
                # new file is closed, at the end: with a daily file that
                # cannot be opened as well, that close is on the path that
                # ends the run early (its buffer's write, where records
                # came before that file, is one of the writes failed above).
                fresh = os.fsdecode(FRESH_PREFIX) + "*"
                for n in range(1, base.calls.get("daily_files.open", 0) + 1):
                    cases.append((program, s, s.name, "open+close",
                                  "daily_files.open:%d:failed,"
                                  "files.close:1:false:%s" % (n, fresh),
                                  None))
                # The calls made only once something failed: the removal
                # of the new file.
                for first in ("files.sync:1:false",
                              "code_file.replace:1:other",
                              "files.close:1:false:" + fresh):
                    cases.append((program, s, s.name, "then remove",
                                  first + ",code_file.remove:1:false", None))
                # A failed write in place puts the earlier bytes back; where
                # that fails too, the file is left as told.
                if s.old_code_file is not None:
                    cases.append((program, s, "in place", "write+put_back",
                                  "%s,files.write:1:false:%s,"
                                  "code_file.put_back:1:false" % (
                                      MODES["in place"],
                                      os.fsdecode(s.code_file)),
                                  MODES["in place"]))
        if len(programs) == 2 and opts.fault is None:
            for s in (s for s in chosen if s.per_file):
                cases += [(None, s, s.name, "same: " + kind, fault, None)
                          for s, kind, fault in per_file_cases(
                              s, programs[1].bases[s.name],
                              programs[0].bases[s.name])]

        def run_one(program, s, fault, index):
            workdir = os.path.join(root, "run-%d-%s" % (index, program.label))
            got = run_program(program.path, s, templates[s.name], workdir,
                              fault, opts.timeout)
            shutil.rmtree(workdir, ignore_errors=True)
            return got

        def one(index):
            program, s, label, _, fault, mode_fault = cases[index]
            if program is not None:
                got = run_one(program, s, fault, index)
                base = (program.bases[s.name] if mode_fault is None else
                        program.mode_bases[(label, s.name)])
                return got, base, problems_of(s, base, got, fault,
                                              opts.timeout, program.threaded,
                                              mode_fault)
            got = run_one(programs[0], s, fault, index)
            want = run_one(programs[1], s, fault, index)
            problems = []
            if got.outputs() != want.outputs():
                problems.append("the read-ahead's output is not the "
                                "sequential program's")
            kind, n, _, name = fault_parts(fault)[0]
            if not want.injected and n <= programs[1].bases[
                    s.name].on_path.get((kind, name), 0):
                problems.append("the sequential program made no such call")
            return got, want, problems

        runs = collections.Counter()
        failures = collections.Counter()
        groups = collections.defaultdict(list)
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            for (program, s, label, kind, fault, _), (got, base, problems) in (
                    zip(cases, pool.map(one, range(len(cases))))):
                who = program.label if program is not None else "both"
                runs[(who, kind)] += 1
                if opts.fault is not None:
                    show_run(program, s, base, got, problems)
                if problems:
                    failures[(who, kind)] += 1
                target = ", ".join(i[3] for i in got.injected) or "?"
                for p in problems:
                    groups[(who, label, kind, p)].append((fault, target))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    elapsed = time.monotonic() - started
    print("%d cases with a fault in %.1f s (%d at once)" %
          (len(cases), elapsed, opts.jobs))
    for who, kind in sorted(runs):
        print("  %-10s %-45s %5d runs  %5d failed" %
              (who, kind, runs[(who, kind)], failures[(who, kind)]))
    if not groups:
        print("no fault lost anything in silence")
        return 0
    print("FAILED, by program, folder or mode, kind of call and problem; to "
          "reproduce one:")
    print("  %s --program %s%s --scenario FOLDER --fault FAULT" %
          (sys.argv[0], opts.program,
           " --sequential " + opts.sequential if opts.sequential else ""))
    for (who, label, kind, problem), faults in sorted(groups.items()):
        print("[%s, %s] %s: %s (%d runs)" % (who, label, kind, problem,
                                             len(faults)))
        shown = faults if opts.verbose else faults[:3]
        for fault, target in shown:
            print("    KESTROVA_FAULT=%s  (on %s)" % (fault, target))
        if len(shown) < len(faults):
            print("    ... %d more (-v shows them)" %
                  (len(faults) - len(shown)))
    return 1


def show_run(program, scenario, base, got, problems):
    print("== %s, %s: %s" % (program.label, scenario.name, " ".join(
        os.fsdecode(a) for a in scenario.args())))
    print("status %r, injected %r" % (got.status, got.injected))
    for what, mine, theirs in (("stdout", got.stdout, base.stdout),
                               ("stderr", got.stderr, base.stderr),
                               ("code file", got.code_file, base.code_file)):
        same = "same as" if mine == theirs else "differs from"
        print("-- %s (%s the fault-free run):\n%r" % (what, same, mine))
    for p in problems:
        print("FAILED " + p)


if __name__ == "__main__":
    sys.exit(main())
