#!/usr/bin/env python3
"""Fault injection: every failed call either changes nothing or is reported.

Runs kestrova_fault_injected, the program linked with fault_shim.cc beside
this file, on a few typical folders (one of them long enough for the
read-ahead's window to fill). Each folder is run once without a
fault, which gives the output to compare with and the number of calls of
each kind; then once for each call of each kind failed in turn, with each
of a few errnos, and once for each daily file that cannot be opened while
the code file's disk is full (its buffer reaches the disk at the close on
that early end). Every such run must end by itself with status 0 and no
signal, and then:
- a failed console write (stdout, stderr) leaves the code file as it was
  without the fault;
- otherwise the console, the error stream and the code file are those of
  the run without the fault, or a message on the console names the failure
  and the code file holds whole records of that run, from its first, in its
  order (a run that ends before creating the code file leaves it as it was);
- a failed write, flush or close of the code file is reported as a write
  failure, and one of its new file beside it (".kestrova." and a suffix)
  leaves the earlier code file as it was.

With --sequential, the same build of the program without its read-ahead
threads (the scan opens and reads each file itself) goes through all of
that too (each fault-free run also once under a 32 KiB stack limit, ulimit
-s, which is each thread's stack size too: the same outputs), and then both
programs get each fault on one daily file by its
name (its open, its fstat, its close, its hint, each of them as counted
and one more; and its reads failing from a byte on, at its start, about
the reader's block sizes and the reads ahead, in its middle and at its
last byte, whatever the sizes of the reads), which must give the
read-ahead exactly the output of the sequential program. The calls of the read-ahead come in no fixed order and
their count varies a little from run to run (how far ahead a file is read
depends on how far the scan is), so a fault counted over all its calls may
find no call to fail there: that run must then give the fault-free output.

    run_fault_injection.py --program build/release/tests/kestrova_fault_injected
        [--sequential build/release/tests/kestrova_fault_injected_sequential]
        [--core-library build/release/libkestrova_core.a] [--examples examples]
        [--scenario NAME] [--fault kind:N:errno[:NAME]] [--jobs N] [-v]

--core-library also checks that the shim wraps every C library call of the
program that can fail. Before the runs, the shim itself is checked: it must
see the program's calls and fail the one it is asked to. --scenario and --fault narrow the runs, to reproduce
one failure; with --fault, the outputs of each run are printed. Exits 1 on
any failed check.
"""

import argparse
import collections
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

KINDS = ("open", "openat", "read", "close", "fstat", "fadvise", "opendir",
         "readdir", "closedir", "fopen", "write", "fflush", "fclose",
         "fcntl", "getrlimit", "pthread_create", "fdopen", "fsync", "fchmod",
         "ftruncate", "pread", "rename", "unlink", "lstat", "readlink",
         "close_range", "fchown", "stat", "pwrite", "flistxattr", "fgetxattr",
         "fsetxattr", "fremovexattr", "ioctl", "getrandom")
STREAM_KINDS = ("write", "fflush", "fclose")  # the console's: its streams
# The records reach the code file, or its new file, by write(2), which is
# asked again when interrupted; the new file's close ends them. Each of
# their failures is told.
RECORD_KINDS = ("write", "close")
# The calls that put the new file in the code file's place: each failure
# is a record that may not have reached the code file.
REPLACING_KINDS = ("fsync", "rename", "ftruncate", "pread", "pwrite")
CONSOLE = ("<stdout>", "<stderr>")  # the shim's names of the two streams
ERRNOS = ("EIO", "ENOSPC", "EINTR", "EACCES", "EMFILE")
KIND_ERRNOS = {"pthread_create": ("EAGAIN", "EPERM"),  # what it can give
               "close_range": ("ENOMEM", "ENOSYS"),
               # Probes of the free descriptors, alike: a used one that
               # reads as free, and the other way round.
               "fcntl": ("EBADF", "EIO")}
FIRST_AND_LAST = ("fcntl",)  # of their calls, the first two and the last
# The calls on one daily file, failed by its name for both programs; an
# open also with EMFILE, which the read-ahead meets when it holds many.
PER_FILE_ERRNOS = {"openat": ("EIO", "EMFILE"), "fstat": ("EIO",),
                   "close": ("EIO",), "fadvise": ("EIO",)}
# The bytes (from 1) from which the reads of one daily file fail, for both
# programs: their reads differ in size (the read-ahead reads a file in as
# few reads as it can), but the bytes they get must not. About the first
# block (4,096), the scan's blocks of 65,536 after it and the reads ahead
# (135,168 bytes at most); a file's middle and its last byte are added.
READ_FAILURE_BYTES = (1, 2, 4096, 4097, 4098, 69632, 69633, 69634, 135168,
                      135169)

# Console texts (Windows-1252 bytes) that name a failure, by their start.
FAILURE_MESSAGES = (b"Erreur ouverture", b"Erreur lecture",
                    b"Erreur lecture r\xe9pertoire", b"Erreur \xe9criture",
                    b"Erreur cr\xe9ation", b"Il n'y a aucun fichier")
# Those that end the run before the code file is made: it stays as it was.
BEFORE_CODE_FILE = (b"Erreur lecture r\xe9pertoire", b"Erreur cr\xe9ation",
                    b"Il n'y a aucun fichier")
WRITE_FAILED = b"Erreur \xe9criture"

# C library calls of kestrova_core left unwrapped, each for its reason. Any
# other call must be wrapped by the shim (tests/CMakeLists.txt), or listed
# here with its reason: the check of --core-library fails until it is.
NOT_WRAPPED = {
    # Cannot fail, or only on arguments that the program never gives (a bad
    # signal number, a stream that is not one).
    "memchr", "memcmp", "bcmp", "memcpy", "memmove", "memset", "strlen",
    "strchr", "strrchr", "strcmp", "strncmp", "strcspn", "strspn",
    "__errno_location", "stdout", "stderr", "fileno", "nl_langinfo",
    "signal", "sigaction", "sigemptyset", "sigaddset", "pthread_sigmask",
    "raise", "getpid", "memrchr", "geteuid", "__libc_current_sigrtmin",
    "__libc_current_sigrtmax",
    # Into a buffer that its text always fits.
    "snprintf",
    # A default mutex, locked and unlocked by one thread at a time, as
    # std::mutex does: no error is possible.
    "pthread_mutex_lock", "pthread_mutex_unlock",
    # The process's own usage and the cores of its own affinity, in a set
    # of the C library's size: no error is possible, and either would only
    # change how many threads read ahead (a failed one counts the
    # machine's cores, or times the threads by their rate alone).
    "getrusage", "sched_getaffinity", "__sched_cpucount",
    # A timed wait on a condition variable: its one failure is the timeout,
    # which is the answer that the wait asks for.
    "pthread_cond_clockwait",
    # A failure leaves the stream its own buffer: nothing written changes.
    "setvbuf",
    # The places in a directory that the program reads from, on a directory
    # that it holds open: no error is possible. A failed fstatfs makes one
    # reader list the folder, as on a file system other than ext4, and the
    # list is the same.
    "dirfd", "telldir", "seekdir", "rewinddir", "fstatfs",
    # A hint to start writing the code file's new file out: its failure
    # changes nothing, and the sync at the end reports what the disk does.
    "sync_file_range",
    # Asked only of the console, which is a pipe in these runs: the failure
    # of isatty and of ioctl (the terminal's device) is their answer here,
    # and the locale is looked at only for a terminal, as are the device
    # numbers and the session that a build without ioctl's compares.
    "isatty", "setlocale", "stat", "tcgetsid", "getsid",
    # The compiler's and the runtime's own.
    "abort", "__assert_fail", "__stack_chk_fail", "__tls_get_addr",
    "__gxx_personality_v0", "__gcc_personality_v0", "_Unwind_Resume",
    "__dso_handle", "_GLOBAL_OFFSET_TABLE_",
}
IGNORED_PREFIXES = ("_Z",  # C++ names: the standard library, no system call
                    "__cxa_", "__asan", "__ubsan", "__tsan", "__sanitizer",
                    "__lsan", "__msan")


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


class Scenario:
    def __init__(self, name, code, mask, files, records, stderr_lines,
                 old_code_file=None, every_call=True, code_file_link=None):
        self.name = name
        # Each call of the run failed in turn; otherwise only the calls on
        # each daily file by its name, for both programs.
        self.every_call = every_call
        self.code = code
        self.mask = mask
        self.files = files  # path in the folder -> bytes
        self.records = records  # records of the fault-free code file
        self.stderr_lines = stderr_lines  # messages on the error stream
        self.old_code_file = old_code_file  # its bytes before the run
        self.code_file = code + b".CSV"
        # The code file as a symbolic link to this path, where the old one
        # is; None: a plain file.
        self.code_file_link = code_file_link
        self.old_mode = 0o600  # of the old code file, which the new one gets

    def args(self):
        return [self.code, self.mask]

    def make(self, folder):
        for path, data in self.files.items():
            full = os.path.join(os.fsencode(folder), path)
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
        b"20150822.txt": quote(b"120270", prices=(b"1", b"2", b"3",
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
    return [
        Scenario("examples", b"410787", b"examples/*.txt", found, 19, 1),
        Scenario("passed_over", isin, b"cours/*", passed_over, 3, 0,
                 old_code_file=b"old record\r\n"),
        Scenario("numeric", b"120270", b"*.txt", numeric, 2, 1),
        # The code file a link into another folder: replaced at its target.
        Scenario("linked", b"120270", b"*.txt", numeric, 2, 1,
                 old_code_file=b"old\r\n", code_file_link=b"hist/120270.CSV"),
        Scenario("long_lines", long_isin, b"big/*.txt", long_lines, 2, 0),
        Scenario("many_days", isin, b"jours/*.txt", many_days, 35, 1,
                 every_call=False),
        Scenario("large_folder", isin, b"grand/*", large, 10, 0,
                 every_call=False),
    ]


def listing_cases(calls):
    """The faults of a listing by several readers, from the calls of a run
    without a fault: a reader that cannot open the folder (all of them then
    give way to one), a thread refused, the folder's size unknown, and a
    failed read in the first, a middle and the last share."""
    faults = ["opendir:%d:%s" % (n, e)
              for n in range(2, calls.get("opendir", 0) + 1)
              for e in ("EMFILE", "ENOMEM")]
    faults += ["pthread_create:%d:EAGAIN" % n
               for n in (1, 2) if n <= calls.get("pthread_create", 0)]
    reads = calls.get("readdir", 0)
    faults += ["readdir:%d:EIO" % n
               for n in sorted({1, 2, reads // 2, reads}) if n >= 1]
    faults += ["fstat:1:EIO"]
    return faults


# ---------------------------------------------------------------------------
# One run of the program.
# ---------------------------------------------------------------------------

class Run:
    """What one run gave: status, console, code file and the shim's report."""

    def __init__(self):
        self.timed_out = False
        self.status = None
        self.stdout = self.stderr = b""
        self.code_file = None  # bytes, or None when there is none
        self.is_link = False  # the code file is still a symbolic link
        self.fresh_files = []  # new files of the code file left behind
        self.mode = None  # the code file's permission bits
        self.calls = {}  # kind -> count
        self.on_path = {}  # (kind, path) -> count
        self.injected = []  # (kind, n, errno, target) of each fault

    def outputs(self):
        return (self.timed_out, self.status, self.stdout, self.stderr,
                self.code_file, self.is_link, self.fresh_files, self.mode)


SMALL_STACK = 32 * 1024  # bytes: a stack limit far below any buffer's


def run_program(program, scenario, template, workdir, fault, timeout,
                stack_limit=None):
    """With stack_limit, under that stack limit (ulimit -s), which is also
    the size of each thread's stack."""
    cwd = os.path.join(workdir, "cwd")
    report = os.path.join(workdir, "report")
    shutil.copytree(template, cwd, symlinks=True)
    env = dict(os.environ, KESTROVA_FAULT_REPORT=report)
    env.pop("KESTROVA_FAULT", None)
    if fault is not None:
        env["KESTROVA_FAULT"] = fault
    run = Run()
    try:
        limit = None
        if stack_limit is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_STACK,
                                   (stack_limit, stack_limit))
        proc = subprocess.run([program] + scenario.args(), cwd=cwd, env=env,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, preexec_fn=limit)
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


def problems_of(scenario, base, got, fault, timeout, threaded):
    """What is wrong with `got`, a run with the faults of `fault`; threaded:
    by a program whose count of calls varies from run to run."""
    if got.timed_out:
        return ["no end within %d s" % timeout]
    if got.status < 0:
        return ["killed by signal %d" % -got.status]
    if got.status != 0:
        return ["exit status %d: %r" % (got.status, got.stderr[-200:])]
    if len(got.injected) != len(fault.split(",")):
        # A fault counted over all the calls of its kind, beyond the calls
        # that this run made: nothing failed.
        kind, n = fault.split(":")[:2]
        if (threaded and not got.injected and "," not in fault and
                fault.count(":") == 2 and got.calls.get(kind, 0) < int(n)):
            if got.outputs() != base.outputs():
                return ["no call failed, and the output changed"]
            return []
        return ["not every fault injected: the shim missed a call"]
    unlink_failed = any(k == "unlink" for k, _, _, _ in got.injected)
    if got.fresh_files and not unlink_failed:
        return ["a new file of the code file is left: %r" % got.fresh_files]
    if got.is_link != (scenario.code_file_link is not None):
        return ["the code file's link is not kept"]
    if (scenario.old_code_file is not None and got.code_file is not None and
            got.mode != scenario.old_mode):
        return ["the code file's permission bits are not kept"]
    if all(k in STREAM_KINDS and target in CONSOLE
           for k, _, _, target in got.injected):
        if got.code_file != base.code_file:
            return ["the code file differs after a failed console write"]
        return []
    on_code_file = [k for k, _, e, target in got.injected
                    if (k == "write" and e != "EINTR" and
                        names_code_file(target, scenario.code_file)) or
                    (k == "close" and names_fresh_file(target)) or
                    # An interrupted sync or read is asked again.
                    (k in REPLACING_KINDS and e != "EINTR")]
    if (got.stdout, got.stderr, got.code_file) == (
            base.stdout, base.stderr, base.code_file):
        if on_code_file:
            return ["a failed %s of the code file is not reported" %
                    on_code_file[0]]
        return []
    console = got.stdout + got.stderr
    base_console = base.stdout + base.stderr
    named = [m for m in FAILURE_MESSAGES
             if console.count(m) > base_console.count(m)]
    problems = []
    if not named:
        problems.append("the output changed and no message names a failure")
    on_fresh_file = [k for k, _, e, target in got.injected
                     if names_fresh_file(target) and
                     (k in RECORD_KINDS or k in REPLACING_KINDS) and
                     (k == "close" or e != "EINTR")]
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


def symbols(path, which):
    """Global symbols of an object or a program (`which`: nm's
    --defined-only or --undefined-only)."""
    out = subprocess.run(["nm", which, "-P", path], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    # A line is "NAME TYPE [VALUE SIZE]".
    words = [line.split() for line in out.splitlines()
             if line and not line.endswith(":")]
    return {w[0] for w in words if w[1] in "UTDBRVW"}


def core_calls(core_library):
    """The C library calls that kestrova_core makes."""
    return (symbols(core_library, "--undefined-only") -
            symbols(core_library, "--defined-only"))


def unwrapped_calls(program, core_library):
    """C library calls of kestrova_core that can fail but are not wrapped."""
    wrapped = {s[len("__wrap_"):] for s in symbols(program, "--defined-only")
               if s.startswith("__wrap_")}
    called = core_calls(core_library)
    return sorted(s for s in called
                  if s not in wrapped and s not in NOT_WRAPPED and
                  not s.startswith(IGNORED_PREFIXES)), sorted(wrapped)


def thread_sanitized(program):
    """Whether the program carries ThreadSanitizer's runtime."""
    out = subprocess.run(["nm", "--defined-only", "-P", program], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return any(line.split()[0] == "__tsan_init"
               for line in out.splitlines() if line.strip())


def self_test_problems(program, examples_scenario, template, workdir, base,
                       timeout, threaded, own_tables):
    """Shows that the shim counts and fails calls, so that a shim that no
    longer sees them cannot pass for one that finds no fault."""
    problems = []
    kinds = ["openat", "read", "write", "close", "opendir", "readdir",
             "fsync", "rename"]
    if threaded:
        kinds.append("pthread_create")  # the read-ahead runs in threads
        # each with descriptors of its own where the build takes them
        # (`own_tables`), but under ThreadSanitizer, which keeps one table
        # of them for the process.
        if own_tables and not thread_sanitized(program):
            kinds.append("close_range")
    for kind in kinds:
        if base.calls.get(kind, 0) == 0:
            problems.append("the run without a fault makes no %s call that "
                            "the shim sees" % kind)
    # Each target is found from what the call acts on: the path it is
    # given, the descriptor or the stream.
    # The new file beside the code file ends in the process id: "FRESH"
    # stands for it.
    cases = [("openat:1:ENOENT:20150107.txt", "examples/20150107.txt"),
             ("read:1:EIO:20150107.txt", "examples/20150107.txt"),
             ("write:1:EIO:<stdout>", "<stdout>"),
             ("write:1:ENOSPC:.kestrova.*", "FRESH"),
             ("close:1:EIO:.kestrova.*", "FRESH"),
             ("fsync:1:EIO", "FRESH"),
             ("rename:1:EIO", "FRESH"),
             ("fsync:2:EIO", "."),  # the folder, once the rename is done
             ("unlink:1:EIO,fsync:1:EIO", "FRESH FRESH")]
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
    bad = run_program(program, examples_scenario, template,
                      os.path.join(workdir, "self-bad"), "read:x:EIO", timeout)
    if bad.status != 125 or b"fault shim" not in bad.stderr:
        problems.append("a malformed KESTROVA_FAULT is not refused")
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
    return problems


# ---------------------------------------------------------------------------
# The driver.
# ---------------------------------------------------------------------------

class Program:
    """One build of the program under test and its fault-free runs."""

    def __init__(self, label, path, threaded):
        self.label = label
        self.path = path
        self.threaded = threaded  # its count of calls may vary
        self.bases = {}  # scenario name -> Run without a fault


def per_file_cases(scenario, sequential_base, threaded_base):
    """Each call on one daily file, failed by its name: every call that
    either program made on it without a fault, and one more."""
    daily = {os.fsdecode(p) for p in scenario.files}
    counts = collections.Counter()
    for base in (sequential_base, threaded_base):
        for (kind, path), n in base.on_path.items():
            if kind in PER_FILE_ERRNOS and path in daily:
                counts[(kind, path)] = max(counts[(kind, path)], n)
    cases = []
    for (kind, path), n in sorted(counts.items()):
        for k in range(1, n + 2):
            for e in PER_FILE_ERRNOS[kind]:
                cases.append((scenario, kind, "%s:%d:%s:%s" % (kind, k, e,
                                                               path)))
    for path, data in sorted(scenario.files.items()):
        size = len(data)
        for at in sorted({b for b in READ_FAILURE_BYTES + (size // 2 + 1, size)
                          if 1 <= b <= size}):
            cases.append((scenario, "read_at", "read_at:%d:EIO:%s" %
                          (at, os.fsdecode(path))))
    return cases


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--sequential")
    parser.add_argument("--core-library")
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

    # A build without Linux's own calls takes no descriptor table of its
    # own (the portable preset): no close_range to see.
    own_tables = (opts.core_library is None or
                  "close_range" in core_calls(opts.core_library))
    if opts.core_library:
        missing, wrapped = unwrapped_calls(programs[0].path,
                                           opts.core_library)
        print("wrapped: " + " ".join(wrapped))
        for s in missing:
            failed_checks.append("kestrova_core calls %s, which the fault "
                                 "shim does not wrap" % s)

    all_scenarios = scenarios(opts.examples)
    chosen = [s for s in all_scenarios
              if opts.scenario in (None, s.name)]
    if not chosen:
        parser.error("no scenario %r" % opts.scenario)
    root = tempfile.mkdtemp(prefix="kestrova-faults-")
    try:
        templates = {}
        for s in all_scenarios:
            templates[s.name] = os.path.join(root, "template-" + s.name)
            s.make(templates[s.name])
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
                counts = " ".join("%s %d" % (k, base.calls.get(k, 0))
                                  for k in KINDS if base.calls.get(k, 0))
                print("%s, %s: calls without a fault: %s" %
                      (program.label, s.name, counts))
            examples = all_scenarios[0]
            if opts.fault is None and examples in chosen:
                failed_checks += [
                    "%s, self-test: %s" % (program.label, p)
                    for p in self_test_problems(
                        program.path, examples, templates[examples.name],
                        os.path.join(root, "self-" + program.label),
                        program.bases[examples.name], opts.timeout,
                        program.threaded, own_tables)]
        if failed_checks:
            for c in failed_checks:
                print("FAILED " + c)
            return 1

        # (program, scenario, what is failed, KESTROVA_FAULT); a program
        # None: both, whose outputs must be the same.
        cases = []
        for program in programs:
            for s in chosen:
                if opts.fault is not None:
                    cases.append((program, s, "given", opts.fault))
                    continue
                if s.name == "large_folder":
                    cases += [(program, s, "listing", fault) for fault in
                              listing_cases(program.bases[s.name].calls)]
                if not s.every_call:
                    continue
                calls = program.bases[s.name].calls
                for kind in KINDS:
                    count = calls.get(kind, 0)
                    ns = range(1, count + 1)
                    if kind in FIRST_AND_LAST:
                        ns = sorted({n for n in (1, 2, count)
                                     if 1 <= n <= count})
                    for n in ns:
                        for e in KIND_ERRNOS.get(kind, ERRNOS):
                            cases.append((program, s, kind,
                                          "%s:%d:%s" % (kind, n, e)))
                # A full disk under the code file may show only when its
                # new file is closed, at the end: with a daily file that
                # cannot be opened as well, that close is on the path that
                # ends the run early (its buffer's write, where records
                # came before that file, is one of the writes failed above).
                fresh = os.fsdecode(FRESH_PREFIX) + "*"
                for n in range(1, calls.get("openat", 0) + 1):
                    cases.append((program, s, "openat+close",
                                  "openat:%d:EACCES,close:1:ENOSPC:%s" %
                                  (n, fresh)))
                # The calls made only once something failed: the removal
                # of the new file; and, where no new file can be made and
                # the code file is written in place, the search for its
                # last whole record after a failed write.
                for first in ("fsync:1:EIO", "rename:1:EIO",
                              "close:1:EIO:" + fresh):
                    cases.append((program, s, "then unlink",
                                  first + ",unlink:1:EIO"))
                # An earlier code file written in place is read whole and
                # emptied first; a failed write puts its bytes back, and
                # where that fails too, the file is left as told.
                code = os.fsdecode(s.code_file)
                in_place = "open:1:EACCES:" + fresh
                if s.old_code_file is not None:
                    cases.append((program, s, "in place, emptied",
                                  in_place + ",ftruncate:1:EIO"))
                # Earlier bytes to put back, where there were some.
                for then in ("", ",pwrite:1:EIO")[
                        :1 + (s.old_code_file is not None)]:
                    cases.append((program, s, "in place" + then.split(":")[0],
                                  "%s,write:1:ENOSPC:%s%s" %
                                  (in_place, code, then)))
        if len(programs) == 2 and opts.fault is None:
            # The folder's days are read as elsewhere: its faults are those
            # of its listing.
            for s in (s for s in chosen if s.name != "large_folder"):
                cases += [(None, s, "same: " + kind, fault)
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
            program, s, _, fault = cases[index]
            if program is not None:
                got = run_one(program, s, fault, index)
                base = program.bases[s.name]
                return got, base, problems_of(s, base, got, fault,
                                              opts.timeout, program.threaded)
            got = run_one(programs[0], s, fault, index)
            want = run_one(programs[1], s, fault, index)
            problems = []
            if got.outputs() != want.outputs():
                problems.append("the read-ahead's output is not the "
                                "sequential program's")
            if not want.injected and int(fault.split(":")[1]) <= (
                    programs[1].bases[s.name].on_path.get(
                        (fault.split(":")[0], fault.split(":", 3)[3]), 0)):
                problems.append("the sequential program made no such call")
            return got, want, problems

        runs = collections.Counter()
        failures = collections.Counter()
        groups = collections.defaultdict(list)
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            for (program, s, kind, fault), (got, base, problems) in zip(
                    cases, pool.map(one, range(len(cases)))):
                label = program.label if program is not None else "both"
                runs[(label, kind)] += 1
                if opts.fault is not None:
                    show_run(program, s, base, got, problems)
                if problems:
                    failures[(label, kind)] += 1
                target = ", ".join(i[3] for i in got.injected) or "?"
                for p in problems:
                    groups[(label, s.name, kind, p)].append((fault, target))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    elapsed = time.monotonic() - started
    print("%d cases with a fault in %.1f s (%d at once)" %
          (len(cases), elapsed, opts.jobs))
    for label, kind in sorted(runs):
        print("  %-10s %-20s %5d runs  %5d failed" %
              (label, kind, runs[(label, kind)], failures[(label, kind)]))
    if not groups:
        print("no fault lost anything in silence")
        return 0
    print("FAILED, by program, folder, kind of call and problem; to "
          "reproduce one:")
    print("  %s --program %s%s --scenario FOLDER --fault FAULT" %
          (sys.argv[0], opts.program,
           " --sequential " + opts.sequential if opts.sequential else ""))
    for (label, name, kind, problem), faults in sorted(groups.items()):
        print("[%s, %s] %s: %s (%d runs)" % (label, name, kind, problem,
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
