#!/usr/bin/env python3
"""kestrova at a terminal: the program runs in a pseudo-terminal.

On a terminal, output is presentation only: each message shows as it is
said, fixed texts come in UTF-8 when the locale's character set is UTF-8,
control characters of names show as '?', a run that wrote its code file
says what that file now holds (and where it holds nothing, or the run
ended early, why), the run ends with a line feed, and on the terminal of
both streams a field message has a line of its own.
Redirected output keeps its bytes exactly; the main suite checks those,
and the cases here that redirect one stream check it again.

    python3 tests/e2e/test_terminal.py --program build/release/kestrova [-v]

Linux only: the pseudo-terminal comes from Python's pty support.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

from run_on_terminal import read_all, read_some
from test_e2e import (BANNER, CANNOT_OPEN, CANNOT_READ, CANNOT_WRITE, COUNT,
                      FALLBACK_LABEL, HEADING, LISTED_NAME, PASSED_OVER,
                      QUOTE, Config, date_label, field_message, line,
                      listing, main, passed_over, record)

CODE = b"FR00AB12CD34"
DAYS = [b"20150821.txt", b"20150822.txt", b"20150823.txt", b"20150824.txt"]
LABELS = [date_label(int(day[:8])) for day in DAYS]
PATIENCE = 20  # seconds a wait may last before the test gives up

# What a terminal's run says at its end about the code file.
HOLDS = b"\nLe fichier '%s' contient %d enregistrements."
HOLDS_ONE = b"\nLe fichier '%s' contient 1 enregistrement."
HOLDS_NONE = b"\nLe fichier '%s' ne contient aucun enregistrement."
NOT_IN_ANY = b"\nLe code '%s' n'est dans aucun fichier trait\xe9."
AS_WRITTEN = (b"\nCe code est compar\xe9 tel qu'il est \xe9crit, "
              b"majuscules et minuscules comprises.")
NONE_LISTED = (b"\nAucun fichier quotidien n'a \xe9t\xe9 list\xe9 : "
               b"aucun nom ne commence par un nombre positif.")
ALL_INCOHERENT = b"\nChaque ligne du code '%s' a un champ incoh\xe9rent."
STOPPED_AT = b"\nLe traitement s'est arr\xeat\xe9 \xe0 '%s' : %s"
FOLDER = b"c'est un r\xe9pertoire."
NOT_OPENED = b"ouverture impossible."
NOT_READ = b"lecture impossible."
# The system's reason, after the open or the read that failed.
DENIED = b"ouverture impossible (permission refus\xe9e)."
LINK_TO_NOWHERE = b"ouverture impossible (lien vers un fichier introuvable)."
DEVICE_ERROR = b"lecture impossible (erreur d'entr\xe9e-sortie)."
NEVER_LOOKED_FOR = (b"\nLa valeur -1 du code '%s' n'est jamais cherch\xe9e : "
                    b"aucune ligne des fichiers quotidiens n'est lue.")
OTHER_SEPARATORS = (b" : les fichiers quotidiens semblent s\xe9parer leurs "
                    b"champs par un autre caract\xe8re que ceux que kestrova "
                    b"lit (TAB et ';').")
NO_SEPARATOR = (b"\nAucune ligne lue ne contient de TAB ni de ';'" +
                OTHER_SEPARATORS)
UNSEPARATED = (b"\nLes lignes du code '%s' ne contiennent ni TAB ni ';'" +
               OTHER_SEPARATORS)
CODE_INSIDE = (b"\nLe code '%s' figure dans des lignes, mais jamais comme "
               b"premier champ" + OTHER_SEPARATORS)
UNDATED_ONE = (b"\n1 enregistrement est dat\xe9 ??.??.???? : le nom de son "
               b"fichier, '%s', ne commence pas par une date AAAAMMJJ.")
UNDATED = (b"\n%d enregistrements sont dat\xe9s ??.??.???? : le nom de leur "
           b"fichier, comme '%s', ne commence pas par une date AAAAMMJJ.")
FOLDER_MASK = (b"\nLe masque '%s' est un r\xe9pertoire : pour lire ses "
               b"fichiers, donnez un motif, par exemple '%s'.")
# Every line that a summary may end with, for the guide's table
# (tests/docs/test_messages.py): each case below shows one.
SUMMARY_LINES = {
    "holds": HOLDS, "holds one": HOLDS_ONE, "holds none": HOLDS_NONE,
    "not in any": NOT_IN_ANY, "as written": AS_WRITTEN,
    "none listed": NONE_LISTED, "all incoherent": ALL_INCOHERENT,
    "stopped at": STOPPED_AT, "never looked for": NEVER_LOOKED_FOR,
    "no separator": NO_SEPARATOR, "unseparated": UNSEPARATED,
    "code inside": CODE_INSIDE, "undated one": UNDATED_ONE,
    "undated": UNDATED, "folder mask": FOLDER_MASK,
}


def holds(records, code=CODE):
    if records == 1:
        return HOLDS_ONE % (code + b".CSV")
    if records == 0:
        return HOLDS_NONE % (code + b".CSV")
    return HOLDS % (code + b".CSV", records)


def utf8(cp1252_bytes):
    return cp1252_bytes.decode("cp1252").encode("utf-8")


def stderr_through_dev_tty():
    """In the child: standard output's terminal becomes the controlling
    one, and standard error is that terminal again, opened as /dev/tty."""
    os.setsid()
    fcntl.ioctl(1, termios.TIOCSCTTY, 0)
    tty = os.open("/dev/tty", os.O_WRONLY)
    os.dup2(tty, 2)
    os.close(tty)


def latin1_locale(folder):
    """A folder for LOCPATH that holds fr_FR.ISO-8859-1, made with
    localedef, once the C library is seen to take it there (its charmap
    read back); None where it cannot be made."""
    locpath = os.path.join(folder, b"locales")
    os.makedirs(locpath, exist_ok=True)
    try:
        subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1",
                        os.path.join(locpath, b"fr_FR.ISO-8859-1")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        charmap = subprocess.run(
            ["locale", "charmap"], stdout=subprocess.PIPE, check=True,
            env=dict(os.environ, LOCPATH=locpath,
                     LC_ALL="fr_FR.ISO-8859-1")).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return locpath if charmap == b"ISO-8859-1" else None


def c1_controls(shown, is_utf8):
    """The C1 controls among the bytes that a terminal showed: bytes 0x80
    to 0x9F, or in UTF-8 U+0080 to U+009F and such bytes outside a
    character (which some terminals take as Latin-1)."""
    if not is_utf8:
        return [b for b in shown if 0x80 <= b <= 0x9F]
    text = shown.decode("utf-8", "surrogateescape")
    return [c for c in text if 0x80 <= ord(c) <= 0x9F or
            0xDC80 <= ord(c) <= 0xDC9F]


class Terminal:
    """The program on a pseudo-terminal: both streams, unless one of them
    is given a file, or standard error a terminal of its own (err_seen).
    The terminal turns each LF into CR LF; read() undoes it."""

    def __init__(self, args, cwd, locale, stdout_file=None, stderr_file=None,
                 stderr_as_dev_tty=False, stderr_own_terminal=False,
                 locpath=None, program=None, preexec_fn=None):
        self.master, slave = os.openpty()
        self.err_master = None
        if stderr_own_terminal:
            self.err_master, stderr_file = os.openpty()
        env = dict(os.environ, LC_ALL=locale)
        if locpath is not None:
            env["LOCPATH"] = locpath  # the C library's, for a made locale
        if stderr_as_dev_tty:
            preexec_fn = stderr_through_dev_tty
        self.proc = subprocess.Popen(
            (program or Config.program) + args, cwd=cwd, env=env,
            stdin=subprocess.DEVNULL,
            stdout=stdout_file if stdout_file is not None else slave,
            stderr=stderr_file if stderr_file is not None else slave,
            preexec_fn=preexec_fn)
        os.close(slave)
        if stderr_own_terminal:
            os.close(stderr_file)
        self.seen = b""
        self.err_seen = b""

    def read_until(self, wanted):
        """Reads until `wanted` has shown, and returns all shown so far."""
        deadline = time.monotonic() + PATIENCE
        while wanted not in self.seen.replace(b"\r\n", b"\n"):
            left = deadline - time.monotonic()
            data = read_some(self.master, left) if left > 0 else b""
            if not data:
                break
            self.seen += data
        return self.seen.replace(b"\r\n", b"\n")

    def read_to_end(self):
        self.seen += read_all(self.master, PATIENCE)
        status = self.proc.wait(timeout=PATIENCE)
        if self.err_master is not None:
            self.err_seen = read_all(self.err_master, PATIENCE).replace(
                b"\r\n", b"\n")
        return status, self.seen.replace(b"\r\n", b"\n")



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
        self.assertEqual(seen, BANNER + listing(DAYS) + holds(4) + b"\n")
        with open(self.path(CODE + b".CSV"), "rb") as f:
            self.assertEqual(f.read(), b"".join(record(l) for l in LABELS))

    def test_fixed_texts_follow_the_terminal_character_set(self):
        self.write(DAYS[0], line())
        self.write(b"liste.txt", b"")
        self.write(b"\xe9t\xe9.txt", b"")  # a name's bytes stay as they are
        redirected = (BANNER + PASSED_OVER % b"liste.txt" +
                      PASSED_OVER % b"\xe9t\xe9.txt" + listing(DAYS[:1]))
        for locale, expected in (("C", redirected + holds(1) + b"\n"),
                                 ("C.UTF-8",
                                  BANNER + utf8(PASSED_OVER) % b"liste.txt" +
                                  utf8(PASSED_OVER) % b"\xe9t\xe9.txt" +
                                  utf8(listing(DAYS[:1])) + holds(1) +
                                  b"\n")):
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
        self.assertEqual(seen, field_message("opening", DAYS[0], 1))
        with open(self.path(b"out"), "rb") as f:
            self.assertEqual(f.read(), BANNER + PASSED_OVER % b"\xe9.txt" +
                             listing(DAYS[:1]))

    def test_control_characters_of_names_show_as_question_marks(self):
        hostile = b"\x1b]0;owned\x07\x1b[2J\r.txt"
        self.write(hostile, b"")
        self.write(b"\xc2\x9b2J.txt", b"")  # CSI written as UTF-8
        for locale, shown in (("C", [b"?]0;owned??[2J?.txt",
                                     b"\xc2?2J.txt"]),
                              ("C.UTF-8", [b"?]0;owned??[2J?.txt",
                                           b"?2J.txt"])):
            with self.subTest(locale=locale):
                status, seen = Terminal([CODE, b"*.txt"], self.dir,
                                        locale).read_to_end()
                self.assertEqual(status, 0)
                passed = utf8(PASSED_OVER) if locale != "C" else PASSED_OVER
                ending = listing([]) + holds(0) + NONE_LISTED
                ending = utf8(ending) if locale != "C" else ending
                self.assertEqual(seen, BANNER + passed % shown[0] +
                                 passed % shown[1] + ending + b"\n")
        # Redirected, the name comes out as its bytes.
        proc = subprocess.run(Config.program + [CODE, b"*.txt"], cwd=self.dir,
                              stdout=subprocess.PIPE, check=True)
        self.assertIn(PASSED_OVER % hostile, proc.stdout)

    def test_no_c1_control_reaches_the_terminal_in_any_locale(self):
        # Each name, and how a terminal of one byte a character (C,
        # Latin-1) and a UTF-8 one show it: a C1 control (0x80 to 0x9F, or
        # U+0080 to U+009F in UTF-8) as '?', a character whose bytes lie in
        # that range as itself.
        names = [
            (b"\x9b2J.txt", b"?2J.txt", b"?2J.txt"),  # CSI, raw
            (b"\x9d0;TITLE\x9c.txt", b"?0;TITLE?.txt", b"?0;TITLE?.txt"),
            (b"\xc2\x9d0;T\xc2\x9c.txt", b"\xc2?0;T\xc2?.txt",
             b"?0;T?.txt"),  # OSC ... ST in UTF-8
            (b"\xc3\xa9t\xc3\xa9.txt", b"\xc3\xa9t\xc3\xa9.txt",
             b"\xc3\xa9t\xc3\xa9.txt"),  # \u00e9t\u00e9 in UTF-8
            (b"\xe2\x82\xac.txt", b"\xe2?\xac.txt",
             b"\xe2\x82\xac.txt"),  # the euro sign in UTF-8
            (b"\xe9t\xe9.txt", b"\xe9t\xe9.txt", b"\xe9t\xe9.txt"),
        ]
        for name, _, _ in names:
            self.write(name, b"")
        self.write(DAYS[0], line())
        locales = [("C", None, False), ("C.UTF-8", None, True)]
        latin1 = latin1_locale(self.dir)
        if latin1 is not None:
            locales.append(("fr_FR.ISO-8859-1", latin1, False))
        for locale, locpath, is_utf8 in locales:
            with self.subTest(locale=locale):
                tty = Terminal([CODE, b"*.txt"], self.dir, locale,
                               locpath=locpath)
                status, seen = tty.read_to_end()
                self.assertEqual(status, 0)
                passed = utf8(PASSED_OVER) if is_utf8 else PASSED_OVER
                shown = {passed % (u if is_utf8 else c) for _, c, u in names}
                heading = utf8(HEADING) if is_utf8 else HEADING
                lines = seen[len(BANNER):seen.index(heading)]
                self.assertEqual(
                    shown, {l + b"\n" for l in lines.split(b"\n")[:-1]})
                self.assertEqual(c1_controls(seen, is_utf8), [])
        if latin1 is None:
            self.skipTest("no Latin-1 locale could be made (localedef)")

    # Daily files of which some fail a check: the first three days, each
    # incoherent one with its opening price of four decimals.
    def write_days(self, incoherent):
        for day in DAYS[:3]:
            if day in incoherent:
                self.write(day, line(CODE, b"X", b"1,2345", b"1", b"1", b"1",
                                     b"1"))
            else:
                self.write(day, line())

    def test_on_one_terminal_a_message_has_a_line_of_its_own(self):
        # The message comes after its file's name; the line feed that the
        # next name or the count starts with ends it, so no line is blank.
        for incoherent in ([DAYS[1]], [DAYS[2]], DAYS[:2]):
            expected = BANNER + HEADING
            for day in DAYS[:3]:
                expected += LISTED_NAME % day
                if day in incoherent:
                    expected += b"\n" + field_message("opening", day, 1)[:-1]
            expected += COUNT % 3 + holds(3 - len(incoherent)) + b"\n"
            # Standard error on the same terminal: the same descriptor, or
            # the terminal opened again by another name.
            for dev_tty in (False, True):
                with self.subTest(incoherent=incoherent, dev_tty=dev_tty):
                    self.write_days(incoherent)
                    status, seen = Terminal([CODE, b"*.txt"], self.dir, "C",
                                            stderr_as_dev_tty=dev_tty
                                            ).read_to_end()
                    self.assertEqual(status, 0)
                    self.assertEqual(seen, expected)
                    self.assertNotIn(b"\n\n", seen[len(BANNER):])

    def test_streams_not_on_one_terminal_keep_their_texts(self):
        # One stream on the terminal and the other in a file, or each on a
        # terminal of its own: each shows what it shows alone, and the
        # file gets the bytes of a redirected run.
        self.write_days([DAYS[1]])
        message = field_message("opening", DAYS[1], 1)
        out = BANNER + listing(DAYS[:3])
        for redirected in ("stdout", "stderr", "neither"):
            with self.subTest(redirected=redirected):
                with open(self.path(b"file"), "wb") as file:
                    tty = Terminal(
                        [CODE, b"*.txt"], self.dir, "C",
                        stdout_file=file if redirected == "stdout" else None,
                        stderr_file=file if redirected == "stderr" else None,
                        stderr_own_terminal=redirected == "neither")
                    status, seen = tty.read_to_end()
                self.assertEqual(status, 0)
                with open(self.path(b"file"), "rb") as file:
                    in_file = file.read()
                if redirected == "stdout":
                    self.assertEqual((seen, in_file), (message, out))
                elif redirected == "stderr":
                    self.assertEqual((seen, in_file),
                                     (out + holds(2) + b"\n", message))
                else:
                    self.assertEqual((seen, tty.err_seen),
                                     (out + holds(2) + b"\n", message))

    def test_both_streams_in_one_pipe_keep_their_bytes(self):
        self.write_days([DAYS[1]])
        proc = subprocess.run(Config.program + [CODE, b"*.txt"], cwd=self.dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=True)
        self.assertEqual(proc.stdout, BANNER + HEADING +
                         LISTED_NAME % DAYS[0] + LISTED_NAME % DAYS[1] +
                         field_message("opening", DAYS[1], 1) +
                         LISTED_NAME % DAYS[2] + COUNT % 3)

    def test_help_ends_with_its_own_line_feed(self):
        status, seen = Terminal([b"-?"], self.dir, "C").read_to_end()
        self.assertEqual(status, 0)
        self.assertTrue(seen.startswith(BANNER), seen)
        self.assertTrue(seen.endswith(b"affiche cette aide.\n"), seen)


def dangling_link(path):
    os.symlink(b"nowhere/at/all", path)


def unreadable_file(path):
    # /proc/self/mem opens as a plain file; reading its first page, which
    # no process maps, fails with EIO.
    os.symlink(b"/proc/self/mem", path)


def full_disk(path):
    os.symlink(b"/dev/full", path)


def unreadable_to_the_run(path):
    # The run goes as a user that is not root where the tests run as root
    # (run_both_ways), since root reads any file.
    with open(path, "wb") as f:
        f.write(line())
    os.chmod(path, 0)


NOBODY = 65534  # the user and group that root's runs take for that case


def as_nobody():
    os.setgid(NOBODY)
    os.setgroups([])
    os.setuid(NOBODY)


class SummaryTest(TerminalTest):
    """The end of a run on a terminal: what the code file now holds, and
    why it holds nothing or the run ended early. Standard output alone is
    on the terminal here; each case's redirected run must give the same
    bytes without the summary and without the final line feed."""

    def run_both_ways(self, args, locale, not_root=False):
        """(redirected standard output, the terminal's standard output).
        not_root: a run as root goes as nobody, from a copy of the program
        that nobody may run, in a folder that nobody may write."""
        program, preexec = Config.program, None
        if not_root and os.geteuid() == 0:
            if len(Config.program) != 1:
                self.skipTest("the program runs through " +
                              str(Config.program[0]))
            copy = os.path.join(self.dir, b"kestrova-copy")
            shutil.copy(Config.program[0], copy)
            os.chmod(copy, 0o755)
            os.chmod(self.dir, 0o777)
            program, preexec = [copy], as_nobody
        proc = subprocess.run(program + args, cwd=self.dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True,
                              preexec_fn=preexec)
        with open(os.devnull, "wb") as null:
            status, seen = Terminal(args, self.dir, locale, stderr_file=null,
                                    program=program,
                                    preexec_fn=preexec).read_to_end()
        self.assertEqual(status, 0)
        return proc.stdout, seen

    def renew(self):
        self.tearDown()
        self.setUp()

    def make(self, files, odd_entries):
        for name, data in files:
            folder = os.path.dirname(self.path(name))
            os.makedirs(folder, exist_ok=True)
            self.write(name, data)
        for name, make_entry in odd_entries:
            make_entry(self.path(name))

    def test_the_summary_says_what_the_code_file_holds_and_why(self):
        lower = CODE.lower()
        incoherent = line(CODE, b"X", b"1,2345", b"1", b"1", b"1", b"1")
        two_days = [(DAYS[0], line()), (DAYS[2], line())]
        in_cours = [(b"cours/" + d, data) for d, data in two_days]
        code_file = CODE + b".CSV"
        cases = [
            # (what, files, odd entries and their makers, arguments,
            #  summary)
            ("a numeric code in no file", [(DAYS[0], line(b"410787"))], [],
             [b"41078", b"*.txt"], holds(0, b"41078") + NOT_IN_ANY % b"41078"),
            ("an ISIN in lower case", two_days, [], [lower, b"*.txt"],
             holds(0, lower) + NOT_IN_ANY % lower + AS_WRITTEN),
            ("no daily file listed", [(b"liste.txt", line())], [],
             [CODE, b"*.txt"], holds(0) + NONE_LISTED),
            ("a folder alone as the mask", [(b"cours/liste.txt", line())], [],
             [CODE, b"cours"],
             holds(0) + NONE_LISTED + FOLDER_MASK % (b"cours", b"cours/*.txt")),
            ("every line of the code incoherent", [(DAYS[0], incoherent)], [],
             [CODE, b"*.txt"], holds(0) + ALL_INCOHERENT % CODE),
            ("some lines incoherent", two_days + [(DAYS[1], incoherent)], [],
             [CODE, b"*.txt"], holds(2)),
            ("a folder named as a day ends the run", in_cours,
             [(b"cours/20150822", os.mkdir)], [CODE, b"cours/2015*"],
             holds(1) + STOPPED_AT % (b"cours/20150822", FOLDER)),
            ("a folder first: nothing before it", two_days,
             [(b"2015", os.mkdir)], [CODE, b"2015*"],
             holds(0) + STOPPED_AT % (b"2015", FOLDER)),
            ("a dangling link ends the run", two_days,
             [(DAYS[1], dangling_link)], [CODE, b"*.txt"],
             holds(1) + STOPPED_AT % (DAYS[1], LINK_TO_NOWHERE)),
            ("a read that fails ends the run", two_days,
             [(DAYS[1], unreadable_file)], [CODE, b"*.txt"],
             holds(1) + STOPPED_AT % (DAYS[1], DEVICE_ERROR)),
            # The records did not replace the code file: nothing is said of
            # what it holds.
            ("a code file that cannot be written", two_days,
             [(code_file, full_disk)], [CODE, b"*.txt"], b""),
            ("the same after a run that ended early", two_days,
             [(code_file, full_disk), (DAYS[1], os.mkdir)], [CODE, b"*.txt"],
             b""),
        ]
        for what, files, odd_entries, args, summary in cases:
            for locale in ("C", "C.UTF-8"):
                with self.subTest(what, locale=locale):
                    self.renew()
                    self.make(files, odd_entries)
                    redirected, seen = self.run_both_ways(args, locale)
                    if locale != "C":
                        redirected, summary_shown = (utf8(redirected),
                                                     utf8(summary))
                    else:
                        summary_shown = summary
                    self.assertEqual(seen, redirected + summary_shown + b"\n")
                    if summary == b"":
                        told = CANNOT_WRITE % code_file
                        if locale != "C":
                            told = utf8(told)
                        self.assertTrue(redirected.endswith(told),
                                        redirected[-80:])

    def test_the_summary_names_the_true_cause_and_guesses_as_guesses(self):
        comma = line(sep=b",")
        two_days = [(DAYS[0], line()), (DAYS[2], line())]
        six_comma_days = [(b"201501%02d.txt" % d, comma) for d in range(5, 11)]
        undated = [(b"2015-01-05.txt", line()), (b"2015-01-06.txt", line())]
        # A Sicovam code after an ISIN, in a file of commas with a header of
        # ';': the code is in the lines, never their first field.
        behind_isin = (b"Code;Sicovam;Nom\n" +
                       line(b"FR0000131104", b"410787", *QUOTE,
                            sep=b","))
        cases = [
            # (what, files, odd entries, arguments, redirected standard
            #  output, summary, records of the code file, not as root)
            ("the code -1, whose value is never looked for",
             [(DAYS[0], line(b"-1"))], [], [b"-1", b"*.txt"],
             BANNER + listing([DAYS[0]]),
             holds(0, b"-1") + NEVER_LOOKED_FOR % b"-1", b"", False),
            ("an ISIN in files of commas", [(DAYS[0], comma), (DAYS[1], comma)],
             [], [CODE, b"*.txt"], BANNER + listing(DAYS[:2]),
             holds(0) + NO_SEPARATOR, b"", False),
            ("six files of commas, read ahead", six_comma_days, [],
             [CODE, b"*.txt"],
             BANNER + listing([n for n, _ in six_comma_days]),
             holds(0) + NO_SEPARATOR, b"", False),
            ("a Sicovam code in files of spaces",
             [(DAYS[0], line(b"410787", sep=b" "))], [],
             [b"410787", b"*.txt"], BANNER + listing([DAYS[0]]),
             holds(0, b"410787") + UNSEPARATED % b"410787", b"", False),
            ("an ISIN inside lines of commas, a header of ';'",
             [(DAYS[0], b"Code;Nom\n" + comma)], [], [CODE, b"*.txt"],
             BANNER + listing([DAYS[0]]), holds(0) + CODE_INSIDE % CODE, b"",
             False),
            ("a Sicovam code behind an ISIN", [(DAYS[0], behind_isin)], [],
             [b"410787", b"*.txt"], BANNER + listing([DAYS[0]]),
             holds(0, b"410787") + CODE_INSIDE % b"410787", b"", False),
            ("names that start with a year but are no day", undated, [],
             [CODE, b"*.txt"], BANNER + listing([n for n, _ in undated]),
             holds(2) + UNDATED % (2, b"2015-01-05.txt"),
             record(FALLBACK_LABEL) * 2, False),
            ("one such name in a folder", [(b"c/2015-01-05.txt", line())], [],
             [CODE, b"c/*.txt"], BANNER + listing([b"2015-01-05.txt"]),
             holds(1) + UNDATED_ONE % b"c/2015-01-05.txt",
             record(FALLBACK_LABEL), False),
            ("a copy named after its day is dated",
             [(b"20150105 - Copie.txt", line())], [], [CODE, b"*.txt"],
             BANNER + listing([b"20150105 - Copie.txt"]), holds(1),
             record(date_label(20150105)), False),
            ("a file that the run may not read", two_days,
             [(DAYS[1], unreadable_to_the_run)], [CODE, b"*.txt"],
             BANNER + listing(DAYS[:2], count=False) + CANNOT_OPEN % DAYS[1],
             holds(1) + STOPPED_AT % (DAYS[1], DENIED), record(LABELS[0]),
             True),
            ("a folder named as a year as the mask",
             [(b"2015/20150105.txt", line())], [], [CODE, b"2015"],
             BANNER + listing([b"2015"], count=False) + CANNOT_OPEN % b"2015",
             holds(0) + STOPPED_AT % (b"2015", FOLDER) +
             FOLDER_MASK % (b"2015", b"2015/*.txt"), b"", False),
            ("a folder in a folder as the mask",
             [(b"data/cours/liste.txt", line())], [], [CODE, b"data/cours"],
             BANNER + passed_over(b"cours") + listing([]),
             holds(0) + NONE_LISTED +
             FOLDER_MASK % (b"data/cours", b"data/cours/*.txt"), b"", False),
            ("the same, with the mask's backslash",
             [(b"data/cours/liste.txt", line())], [], [CODE, b"data\\cours"],
             BANNER + passed_over(b"cours") + listing([]),
             holds(0) + NONE_LISTED +
             FOLDER_MASK % (b"data\\cours", b"data\\cours\\*.txt"), b"",
             False),
            ("a numeric code in no file, a volume of its value",
             [(DAYS[0], line(b"410787", *QUOTE[:-1], b"41078"))], [],
             [b"41078", b"*.txt"], BANNER + listing([DAYS[0]]),
             holds(0, b"41078") + NOT_IN_ANY % b"41078", b"", False),
            ("a pattern names no folder", [(b"liste.txt", line())], [],
             [CODE, b"list*"], BANNER + passed_over(b"liste.txt") + listing([]),
             holds(0) + NONE_LISTED, b"", False),
        ]
        for (what, files, odd_entries, args, out, summary, records,
             not_root) in cases:
            for locale in ("C", "C.UTF-8"):
                with self.subTest(what, locale=locale):
                    self.renew()
                    self.make(files, odd_entries)
                    redirected, seen = self.run_both_ways(args, locale,
                                                          not_root)
                    # The redirected twin keeps the program's bytes.
                    self.assertEqual(redirected, out)
                    with open(self.path(args[0] + b".CSV"), "rb") as f:
                        self.assertEqual(f.read(), records)
                    shown = out + summary
                    if locale != "C":
                        shown = utf8(shown)
                    self.assertEqual(seen, shown + b"\n")


if __name__ == "__main__":
    main()
