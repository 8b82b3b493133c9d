#!/usr/bin/env python3
"""End-to-end tests of kestrova: run the built program in fresh folders.

Each test writes a few daily quote files into a temporary folder, runs the
program there and compares standard output, standard error, the exit status
and the code file byte for byte. Console texts are Windows-1252 bytes, so the
comparisons are on bytes, never on decoded text.

    python3 tests/e2e/test_e2e.py --program build/release/kestrova \
        [-v] [Test.name]
    python3 tests/e2e/test_e2e.py --program "wine kestrova.exe" \
        --crlf-console --no-symlinks

The program is a command prefix (split like a shell line); KESTROVA_PROGRAM
gives it when --program is absent. --crlf-console reads CR LF on the console
as LF (a Windows build). --no-symlinks skips the tests that need symbolic
links or /dev/full. --wine-masks skips the
masks that Wine 8 reads its own way: it takes '?' for exactly one character
and drops the dot of a final '*.', where Windows takes '?' for one character
other than a dot, or none before a dot, and '*.' for the names without an
extension. Every other argument goes to unittest.
"""

import argparse
import contextlib
import functools
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
from skipped_tests import run_unit_tests  # noqa: E402

# ---------------------------------------------------------------------------
# Console texts, byte for byte (Windows-1252: 0xE9 is 'e' acute). This block
# is the only place where they are spelled out.
# ---------------------------------------------------------------------------

BANNER = (
    b"*********************************************************************\n"
    b"*      Utilitaire d'extraction de cours pour une valeur donnee      *\n"
    b"*           Traite les fichiers recuperes sur :                     *\n"
    b"*                   http://www.korvennik.fr                         *\n"
    b"*                  Version 1.2 - 22.08.2015                         *\n"
    b"*********************************************************************\n"
)

HELP = (
    b"\n  Usage :"
    b"\n    kestrova <Code Sicovam ou ISIN>"
    b" <Masque de fichiers a traiter> [-?]"
    b"\n      avec :"
    b"\n    Code Sicovam ou ISIN = code sicovam pour lequel on souhaite"
    b" reconstituer un"
    b"\n                           fichier de cours."
    b"\n    Fichiers de cours quotidiens .txt r\xe9cup\xe9r\xe9s sur"
    b" 'Korvennik'."
    b"\n      -? affiche cette aide."
    b"\n"
)

UNKNOWN_OPTION = b"Option '%s' inconnue!\n"
NOTHING_TO_DO = b"Il n'y a aucun fichier a traiter!!!"
PASSED_OVER = b"Fichiers '%s' ignor\xe9.\n"
HEADING = b"\nFichiers trait\xe9s :"
LISTED_NAME = b"\n  %s"
COUNT = b"\n%d fichiers trait\xe9s."
CANNOT_CREATE = b"\nErreur cr\xe9ation fichier '%s'."
CANNOT_OPEN = b"\nErreur ouverture fichier '%s'"
CANNOT_WRITE = b"\nErreur \xe9criture fichier '%s'."
CANNOT_READ = b"\nErreur lecture fichier '%s'"
CANNOT_LIST = b"\nErreur lecture r\xe9pertoire '%s'"

# Standard error: one message per daily file whose matching line fails.
FIELD_MESSAGES = {
    "opening": b"Fichier '%s', Ligne %ld : cours d'ouverture incoherent.\n",
    "highest": b"Fichier '%s', Ligne %ld : cours le plus haut incoherent.\n",
    "lowest": b"Fichier '%s', Ligne %ld : cours le plus bas incoherent.\n",
    "closing": b"Fichier '%s', Ligne %ld : cours de cloture incoherent.\n",
    "volume": b"Fichier '%s', Ligne %ld : volume incoherent.\n",
}

FALLBACK_LABEL = b"??.??.????"


def date_label(number):
    """The record's date made from `number`, the first eight digits of a
    daily file's name (YYYYMMDD): DD.MM.YYYY, the number padded with '0'
    on the left to eight digits. The suites' one spelling of it."""
    digits = b"%08d" % number
    return digits[6:8] + b"." + digits[4:6] + b"." + digits[:4]

# A typo in the banner would make every test fail for the wrong reason.
assert all(len(line) == 69 for line in BANNER.split(b"\n")[:-1]), BANNER
assert BANNER.count(b"\n") == 6

# ---------------------------------------------------------------------------
# Expected output, assembled from the texts above.
# ---------------------------------------------------------------------------


def b(text):
    """Bytes of an ASCII str (names, codes, masks given as str)."""
    return text.encode("ascii") if isinstance(text, str) else text


def passed_over(*names):
    return b"".join(PASSED_OVER % b(n) for n in names)


def listing(names, count=True):
    """The heading, the handled names and, at the normal end, the count."""
    out = HEADING + b"".join(LISTED_NAME % b(n) for n in names)
    if count:
        out += COUNT % len(names)
    return out


def run_output(names, skipped=()):
    """Standard output of a run that reaches its count."""
    return BANNER + passed_over(*skipped) + listing(names)


def field_message(kind, path, line_number):
    return FIELD_MESSAGES[kind] % (b(path), line_number)


# A daily file's line: seven fields. The code file's record: the first two
# fields, the date label, the five prices and volume, TAB-joined, CR LF.
CODE = "FR00AB12CD34"
QUOTE = (b"LIBELLE", b"12,5", b"13", b"12", b"12,8", b"150")


def line(code=CODE, *fields, sep=b";"):
    return sep.join([b(code)] + [b(f) for f in (fields or QUOTE)]) + b"\n"


def record(label, code=CODE, *fields):
    fields = fields or QUOTE
    return b"\t".join([b(code), b(fields[0]), b(label)] +
                      [b(f) for f in fields[1:]]) + b"\r\n"


def quote_with(**changes):
    """QUOTE with some of its fields replaced, by name."""
    names = ("name", "opening", "highest", "lowest", "closing", "volume")
    values = dict(zip(names, QUOTE))
    values.update({k: b(v) for k, v in changes.items()})
    return tuple(values[n] for n in names)


# ---------------------------------------------------------------------------
# Running the program.
# ---------------------------------------------------------------------------


class Config:
    program = []
    crlf_console = False
    no_symlinks = False
    wine_masks = False
    # A build without Linux's own calls: no extended attribute, ACL or
    # inode flag is seen, so none is carried over to a new code file.
    no_attributes = False


class Workdir:
    """A fresh temporary folder: the program's working directory."""

    def __init__(self, test, path):
        self.test = test
        self.path = path

    def full(self, name):
        return os.path.join(self.path, name)

    def write_file(self, name, data):
        path = self.full(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def mkdir(self, name):
        os.makedirs(self.full(name))

    def read(self, name):
        with open(self.full(name), "rb") as f:
            return f.read()

    def entries(self):
        """Every path below the folder, relative, sorted."""
        found = []
        for root, dirs, files in os.walk(self.path):
            for n in dirs + files:
                found.append(os.path.relpath(os.path.join(root, n), self.path))
        return sorted(found)

    def run(self, *args):
        """Runs the program; returns (stdout, stderr). Exit status is 0."""
        proc = subprocess.run(Config.program + list(args), cwd=self.path,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30)
        self.test.assertEqual(proc.returncode, 0, "exit status; stderr: %r"
                              % proc.stderr[-500:])
        return console(proc.stdout), console(proc.stderr)

    def run_merged(self, *args):
        """Runs the program with both streams on one pipe."""
        proc = subprocess.run(Config.program + list(args), cwd=self.path,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=30)
        self.test.assertEqual(proc.returncode, 0, "exit status")
        return console(proc.stdout)


def console(data):
    return data.replace(b"\r\n", b"\n") if Config.crlf_console else data


def needs_symlinks(test):
    @functools.wraps(test)
    def wrapper(self, *a, **k):
        if Config.no_symlinks:
            self.skipTest("symbolic links and /dev/full not available")
        return test(self, *a, **k)
    return wrapper


class KestrovaTest(unittest.TestCase):
    maxDiff = None

    @contextlib.contextmanager
    def workdir(self):
        with tempfile.TemporaryDirectory(prefix="kestrova-e2e-") as d:
            yield Workdir(self, d)

    def assert_run(self, w, args, stdout, stderr=b"", code_file=None,
                   csv=None):
        """Runs and compares; csv None means no code file may appear."""
        before = w.entries()
        out, err = w.run(*args)
        self.assertEqual(out, stdout, "stdout")
        self.assertEqual(err, stderr, "stderr")
        if csv is None:
            self.assertEqual(w.entries(), before, "no file created")
        else:
            self.assertEqual(w.read(code_file), csv, "code file")


# ---------------------------------------------------------------------------
# The tests.
# ---------------------------------------------------------------------------


class TypicalRunTest(KestrovaTest):

    def test_two_days_and_a_list_file(self):
        with self.workdir() as w:
            w.write_file("20150821.txt",
                         line("FR0000000001", "AUTRE SA", "1,5", "1,6", "1,4",
                              "1,55", "1000") +
                         line(CODE, "LIBELLE", "12,1", "12,9", "11,8", "12,5",
                              "120"))
            w.write_file("20150822.txt", line() +
                         line("FR0000000001", "AUTRE SA", "1,6", "1,7", "1,5",
                              "1,65", "900"))
            w.write_file("liste.txt", line())
            self.assert_run(
                w, [CODE, "*.txt"],
                run_output(["20150821.txt", "20150822.txt"],
                           skipped=["liste.txt"]),
                code_file=CODE + ".CSV",
                csv=record(date_label(20150821), CODE, "LIBELLE", "12,1",
                           "12,9", "11,8", "12,5", "120") +
                record(date_label(20150822)))
            self.assertEqual(w.entries(), sorted(
                ["20150821.txt", "20150822.txt", "liste.txt", CODE + ".CSV"]))

    def test_existing_code_file_is_emptied_when_all_entries_are_passed_over(
            self):
        with self.workdir() as w:
            w.write_file("liste.txt", line())
            w.write_file("0.txt", line())
            w.write_file(CODE + ".CSV", b"old contents\r\n")
            self.assert_run(w, [CODE, "*.txt"],
                            run_output([], skipped=["0.txt", "liste.txt"]),
                            code_file=CODE + ".CSV", csv=b"")


class CommandLineTest(KestrovaTest):

    def test_help_and_unknown_options(self):
        help_only = BANNER + HELP
        cases = [
            ([], help_only),
            ([CODE], help_only),
            (["?"], help_only),
            (["?", "*.txt"], help_only),
            (["-?", "*.txt"], help_only),
            (["/?", "*.txt"], help_only),
            (["x?", "*.txt"], help_only),
            # The help request in the first argument is tested before the
            # option, so a bad third argument is never mentioned.
            (["-?", "*.txt", "x"], help_only),
            ([CODE, "*.txt", "-?"], help_only),
            ([CODE, "*.txt", "/?"], help_only),
            ([CODE, "*.txt", "-?x"], help_only),
            ([CODE, "*.txt", "x"], BANNER + UNKNOWN_OPTION % b"x" + HELP),
            ([CODE, "*.txt", "-x"], BANNER + UNKNOWN_OPTION % b"-x" + HELP),
            # A lone '?' has no second character: not a help request.
            ([CODE, "*.txt", "?"], BANNER + UNKNOWN_OPTION % b"?" + HELP),
            ([CODE, "*.txt", ""], BANNER + UNKNOWN_OPTION % b"" + HELP),
            # Arguments after the third are never looked at.
            ([CODE, "*.txt", "-?", "bogus"], help_only),
            ([CODE, "*.txt", "x", "-?"],
             BANNER + UNKNOWN_OPTION % b"x" + HELP),
        ]
        for args, stdout in cases:
            with self.subTest(args=args), self.workdir() as w:
                w.write_file("20150822.txt", line())
                w.write_file("liste.txt", line())
                # No message about liste.txt: no entry is looked at.
                self.assert_run(w, args, stdout)

    def test_empty_code_names_dot_csv_and_selects_no_line(self):
        with self.workdir() as w:
            w.write_file("20150822.txt", b";;\n" + line())
            self.assert_run(w, ["", "*.txt"], run_output(["20150822.txt"]),
                            code_file=".CSV", csv=b"")


class MaskTest(KestrovaTest):

    def test_mask_that_matches_nothing(self):
        for mask in ["*.csv", "nope/*.txt", "nope\\*.txt", "20150899.txt",
                     "20150822.txt/*", "?20150822.txt"]:
            with self.subTest(mask=mask), self.workdir() as w:
                w.write_file("20150822.txt", line())
                self.assert_run(w, [CODE, mask], BANNER + NOTHING_TO_DO)

    def test_wildcards_and_letter_case(self):
        # (mask, entries, passed over in enumeration order, kept and ordered)
        cases = [
            ("*.txt", ["20150822.TXT", "20150821.txt", "notes.md"],
             [], ["20150821.txt", "20150822.TXT"]),
            ("*.TXT", ["20150822.txt"], [], ["20150822.txt"]),
            ("x.*", ["x", "x.txt", "xy", "20150822"], ["x", "x.txt"], []),
            ("*.*", ["20150822", "20150823.txt"], [".", ".."],
             ["20150822", "20150823.txt"]),
            ("2015082?.txt", ["20150822.txt", "201508223.txt", "2015083.txt"],
             [], ["20150822.txt"]),
            ("2015*.txt", ["2015.txt", "20150822.txt", "2015.08.22.txt",
                           "2016.txt"],
             [], ["2015.08.22.txt", "2015.txt", "20150822.txt"]),
            ("20150822.TXT", ["20150822.txt", "20150823.txt"],
             [], ["20150822.txt"]),
        ]
        self.check_mask_cases(cases)

    def check_mask_cases(self, cases):
        """(mask, entries, passed over in enumeration order, kept in order):
        empty entries, so the code file is made and stays empty."""
        for mask, entries, skipped, kept in cases:
            with self.subTest(mask=mask), self.workdir() as w:
                for name in entries:
                    w.write_file(name, b"")
                self.assert_run(w, [CODE, mask], run_output(kept, skipped),
                                code_file=CODE + ".CSV", csv=b"")

    def test_question_marks_and_no_extension_as_windows_reads_them(self):
        if Config.wine_masks:
            self.skipTest("Wine 8 reads '?' and a final '*.' its own way")
        # (mask, entries, passed over in enumeration order, kept and ordered)
        cases = [
            ("2015082?.txt", ["20150822.txt", "2015082.txt", "201508223.txt"],
             [], ["2015082.txt", "20150822.txt"]),
            ("?.txt", ["9.txt", ".txt", "10.txt"], [".txt"], ["9.txt"]),
            ("20150822.t?", ["20150822.t", "20150822.tx", "20150822.txt"],
             [], ["20150822.t", "20150822.tx"]),
            ("2015?822.txt", ["2015.822.txt", "20150822.txt"], [],
             ["20150822.txt"]),
            ("*.", ["20150822", "20150823.txt", "notes"], [".", "..", "notes"],
             ["20150822"]),
        ]
        self.check_mask_cases(cases)

    def test_directory_prefix_opens_files_in_that_folder(self):
        # The code file is made in the working directory, never beside the
        # daily files; messages name a daily file by prefix and name.
        cases = [
            ("sub/*.txt", "sub", "sub/"),
            ("sub\\*.txt", "sub", "sub\\"),
            ("./sub/*.txt", "sub", "./sub/"),
            ("sub/inner/*.txt", "sub/inner", "sub/inner/"),
            ("sub\\inner/*.txt", "sub/inner", "sub\\inner/"),
        ]
        for mask, folder, prefix in cases:
            with self.subTest(mask=mask), self.workdir() as w:
                w.write_file(folder + "/20150821.txt", line())
                w.write_file(folder + "/20150822.txt",
                             line(CODE, *quote_with(opening="12,3456")))
                w.write_file(folder + "/liste.txt", b"")
                # Same names in the working directory, which must not be read.
                w.write_file("20150821.txt", line(CODE, "MAUVAIS", *QUOTE[1:]))
                w.write_file("20150822.txt", line())
                out, err = w.run(CODE, mask)
                self.assertEqual(
                    out, run_output(["20150821.txt", "20150822.txt"],
                                    skipped=["liste.txt"]))
                # The path is spelled as the mask spells it, on every
                # platform: only the OS is given '/' for '\\' on Linux.
                self.assertEqual(err, field_message(
                    "opening", prefix + "20150822.txt", 1))
                self.assertEqual(w.read(CODE + ".CSV"),
                                 record(date_label(20150821)))
                self.assertFalse(os.path.exists(w.full(folder + "/" + CODE +
                                                       ".CSV")))

    def test_absolute_mask(self):
        with self.workdir() as w:
            w.write_file("sub/20150822.txt",
                         line(CODE, *quote_with(volume="1,5")))
            folder = os.path.join(w.path, "sub")
            out, err = w.run(CODE, os.path.join(folder, "*.txt"))
            self.assertEqual(out, run_output(["20150822.txt"]))
            self.assertEqual(err, field_message(
                "volume", os.path.join(folder, "20150822.txt").encode(), 1))


class DailyFileListTest(KestrovaTest):

    def test_stems_that_are_not_positive_numbers_are_passed_over(self):
        with self.workdir() as w:
            w.write_file("liste.txt", line(CODE, "LISTE", *QUOTE[1:]))
            w.write_file("-5.txt", line(CODE, "MOINS5", *QUOTE[1:]))
            w.write_file("0.txt", line(CODE, "ZERO", *QUOTE[1:]))
            w.write_file("20150822", line(CODE, "SANSPOINT", *QUOTE[1:]))
            w.write_file("2015.08.22.txt", line(CODE, "POINTS", *QUOTE[1:]))
            w.write_file("2015-08-22.txt", line(CODE, "TIRETS", *QUOTE[1:]))
            w.write_file("1231.txt", line(CODE, "COURT", *QUOTE[1:]))
            # Enumeration: "." and "..", then by name with letters compared
            # as upper case. The list: byte order of the whole names.
            self.assert_run(
                w, [CODE, "*"],
                run_output(["1231.txt", "2015-08-22.txt", "2015.08.22.txt",
                            "20150822"],
                           skipped=[".", "..", "-5.txt", "0.txt",
                                    "liste.txt"]),
                code_file=CODE + ".CSV",
                csv=record(date_label(1231), CODE, "COURT", *QUOTE[1:]) +
                record(FALLBACK_LABEL, CODE, "TIRETS", *QUOTE[1:]) +
                record(FALLBACK_LABEL, CODE, "POINTS", *QUOTE[1:]) +
                record(date_label(20150822), CODE, "SANSPOINT", *QUOTE[1:]))

    def test_enumeration_order_of_passed_over_entries(self):
        with self.workdir() as w:
            names = ["B.txt", "liste.txt", "_x.txt", "a.txt", "A.txt",
                     "Z.txt"]
            for name in names:
                w.write_file(name, b"")
            self.assert_run(
                w, [CODE, "*.txt"],
                run_output([], skipped=["A.txt", "a.txt", "B.txt",
                                        "liste.txt", "Z.txt", "_x.txt"]),
                code_file=CODE + ".CSV", csv=b"")

    def test_list_is_in_byte_order_of_names_and_records_follow_it(self):
        with self.workdir() as w:
            w.write_file("9.txt", line(CODE, "NEUF", *QUOTE[1:]))
            w.write_file("20150822.txt", line(CODE, "MINUSC", *QUOTE[1:]))
            w.write_file("20150822.TXT", line(CODE, "MAJUSC", *QUOTE[1:]))
            w.write_file("20150821.txt", line(CODE, "VEILLE", *QUOTE[1:]))
            self.assert_run(
                w, [CODE, "*.txt"],
                run_output(["20150821.txt", "20150822.TXT", "20150822.txt",
                            "9.txt"]),
                code_file=CODE + ".CSV",
                csv=record(date_label(20150821), CODE, "VEILLE", *QUOTE[1:]) +
                record(date_label(20150822), CODE, "MAJUSC", *QUOTE[1:]) +
                record(date_label(20150822), CODE, "MINUSC", *QUOTE[1:]) +
                record(FALLBACK_LABEL, CODE, "NEUF", *QUOTE[1:]))

    def test_date_label_from_the_file_name(self):
        cases = [
            ("20150822.txt", date_label(20150822)),
            # The day is not checked against the month.
            ("20150231.txt", date_label(20150231)),
            ("20151322.txt", FALLBACK_LABEL),  # month 13
            ("20150800.txt", FALLBACK_LABEL),  # day 0
            ("20150832.txt", FALLBACK_LABEL),  # day 32
            ("201508221.txt", FALLBACK_LABEL),  # day 21, month 82
            # Tests on the last four digits, labelled from the first eight.
            ("100000101.txt", date_label(10000010)),
            ("2150822.txt", date_label(2150822)),  # short text padded with '0'
            ("1231.txt", date_label(1231)),
            ("815.txt", date_label(815)),
            ("2015.08.22.txt", FALLBACK_LABEL),  # 2015: month 20
            ("+20150822.txt", date_label(20150822)),
            ("99999990101.txt", FALLBACK_LABEL),  # clamped to 2147483647
            ("0" * 120 + "20150822.txt", date_label(20150822)),
        ]
        for name, label in cases:
            with self.subTest(name=name), self.workdir() as w:
                w.write_file(name, line())
                self.assert_run(w, [CODE, "*"],
                                run_output([name], skipped=[".", ".."]),
                                code_file=CODE + ".CSV", csv=record(label))


class MatchingTest(KestrovaTest):

    def test_textual_and_numeric_codes(self):
        # (code, first field of the only line, whether it matches)
        cases = [
            (CODE, CODE, True),
            ("fr00ab12cd34", CODE, False),
            ("ABC", "ABC ", False),
            ("0", "0", True),
            ("0", "00", False),
            ("0", "ABC", False),
            ("123", "123", True),
            ("123", "00123", True),
            ("123", "123B", True),
            ("123", " 123", True),
            ("123", "+123", True),
            ("123", "1234", False),
            ("123", "ABC", False),
            ("007", "7", True),
            ("007", "007", True),
            ("12AB", "12", True),
            ("12AB", "12XY", True),
            ("12AB", "1", False),
            ("-5", "-5", True),
            ("99999999999", "2147483647", True),
            ("99999999999", "3000000000", True),
            ("99999999999", "2147483646", False),
            ("-99999999999", "-2147483648", True),
            ("0" * 120 + "123", "123", True),  # long, still numeric
            ("FR" + "A" * 148, "FR" + "A" * 148, True),  # long textual
            ("FR" + "A" * 148, "FR" + "A" * 97, False),
        ]
        for code, field, matches in cases:
            with self.subTest(code=code, field=field), self.workdir() as w:
                w.write_file("20150822.txt", line(field))
                self.assert_run(
                    w, [code, "*.txt"], run_output(["20150822.txt"]),
                    code_file=code + ".CSV",
                    csv=(record(date_label(20150822), field) if matches
                         else b""))

    def test_separators_and_line_ends_give_the_same_record(self):
        quote = [CODE.encode()] + list(QUOTE)
        cases = {
            "semicolons": b";".join(quote) + b"\n",
            "tabs": b"\t".join(quote) + b"\n",
            "doubled": b";;".join(quote) + b"\n",
            "mixed": b"\t;".join(quote[:3]) + b";\t" + b"\t".join(quote[3:]) +
            b"\n",
            "leading tab": b"\t" + b";".join(quote) + b"\n",
            "leading separators": b";\t;" + b";".join(quote) + b"\n",
            "trailing separators": b";".join(quote) + b";\t\n",
            "CR LF": b";".join(quote) + b"\r\n",
            "CR at end of file": b";".join(quote) + b"\r",
            "several CRs": b";".join(quote) + b"\r\r\r\n",
            "no line feed": b";".join(quote),
            "fields after the seventh": b";".join(quote) + b";9;LIBRE\n",
        }
        for what, data in cases.items():
            with self.subTest(what), self.workdir() as w:
                w.write_file("20150822.txt", b"AUTRE;X;1;1;1;1;1\n" + data)
                self.assert_run(w, [CODE, "*.txt"],
                                run_output(["20150822.txt"]),
                                code_file=CODE + ".CSV",
                                csv=record(date_label(20150822)))

    def test_only_the_first_matching_line_is_used(self):
        with self.workdir() as w:
            w.write_file("20150821.txt",
                         line("AUTRE") +
                         line(CODE, "PREMIER", *QUOTE[1:]) +
                         line(CODE, "SECOND", *QUOTE[1:]))
            # A failing first match: later matches of the file are not read.
            w.write_file("20150822.txt",
                         line(CODE, *quote_with(opening="12,3456")) + line())
            self.assert_run(
                w, [CODE, "*.txt"],
                run_output(["20150821.txt", "20150822.txt"]),
                stderr=field_message("opening", "20150822.txt", 1),
                code_file=CODE + ".CSV",
                csv=record(date_label(20150821), CODE, "PREMIER", *QUOTE[1:]))

    def test_lines_without_fields_are_counted_and_passed_over(self):
        with self.workdir() as w:
            w.write_file("20150822.txt",
                         b"\n;;\t\n\r\n" +
                         line(CODE, *quote_with(lowest="1,2345")))
            self.assert_run(w, [CODE, "*.txt"], run_output(["20150822.txt"]),
                            stderr=field_message("lowest", "20150822.txt", 4),
                            code_file=CODE + ".CSV", csv=b"")

    def test_code_minus_one_reads_no_line(self):
        for code in ["-1", "-01", "-1X"]:
            with self.subTest(code=code), self.workdir() as w:
                w.write_file("20150822.txt",
                             line("-1", *quote_with(opening="12,3456")) +
                             line("-1"))
                self.assert_run(w, [code, "*.txt"],
                                run_output(["20150822.txt"]),
                                code_file=code + ".CSV", csv=b"")


class FieldCheckTest(KestrovaTest):

    def test_each_incoherent_field_is_reported_and_the_run_goes_on(self):
        bad = quote_with
        with self.workdir() as w:
            files = {
                "20150801.txt": line("AUTRE") +
                line(CODE, *bad(opening="12,3456")),
                "20150802.txt": line(CODE, *bad(highest="1.2.3")),
                "20150803.txt": b"\n\n" + line(CODE, *bad(lowest="1,2345")),
                "20150804.txt": line(CODE, *bad(closing="12,8,0")),
                "20150805.txt": line(CODE, *bad(volume="150.0")),
                "20150806.txt": line(),
                # Only the first failing field is reported.
                "20150807.txt": line(CODE, *bad(opening="1,2,3",
                                                 lowest="x.1234",
                                                 volume="1,5")),
            }
            for name, data in files.items():
                w.write_file("sub/" + name, data)
            self.assert_run(
                w, [CODE, "sub/*.txt"], run_output(sorted(files)),
                stderr=field_message("opening", "sub/20150801.txt", 2) +
                field_message("highest", "sub/20150802.txt", 1) +
                field_message("lowest", "sub/20150803.txt", 3) +
                field_message("closing", "sub/20150804.txt", 1) +
                field_message("volume", "sub/20150805.txt", 1) +
                field_message("opening", "sub/20150807.txt", 1),
                code_file=CODE + ".CSV", csv=record(date_label(20150806)))

    def test_decimal_forms(self):
        # (field, text, coherent?) with three decimals for prices, none for
        # the volume; a coherent line's record keeps the text as read.
        cases = [
            ("opening", "12,345", True),
            ("opening", "12.5", True),
            ("opening", "12.", True),
            ("opening", ",5", True),
            ("opening", "-1,5", True),
            ("opening", "1-5", True),
            ("opening", "n/d", True),
            ("opening", "-", True),
            ("opening", "+3", True),
            ("opening", "99999999999,999", True),  # wraps, still coherent
            ("opening", "12,3456", False),
            ("opening", "12,3450", False),
            ("opening", "1.2.3", False),
            ("opening", "1,2.3", False),
            ("highest", ",1234", False),
            ("closing", "1..2", False),
            ("volume", "150", True),
            ("volume", "150.", True),
            ("volume", "1 500", True),
            ("volume", "150.0", False),
            ("volume", "1,5", False),
        ]
        for field, text, coherent in cases:
            with self.subTest(field=field, text=text), self.workdir() as w:
                quote = quote_with(**{field: text})
                w.write_file("20150822.txt", line(CODE, *quote))
                self.assert_run(
                    w, [CODE, "*.txt"], run_output(["20150822.txt"]),
                    stderr=b"" if coherent else
                    field_message(field, "20150822.txt", 1),
                    code_file=CODE + ".CSV",
                    csv=record(date_label(20150822), CODE, *quote) if coherent
                    else b"")

    def test_missing_fields(self):
        # The first missing price or volume is the incoherent field.
        cases = [
            ((), "opening"),
            (("LIBELLE",), "opening"),
            (("LIBELLE", "12,5"), "highest"),
            (("LIBELLE", "12,5", "13"), "lowest"),
            (("LIBELLE", "12,5", "13", "12"), "closing"),
            (("LIBELLE", "12,5", "13", "12", "12,8"), "volume"),
            (("LIBELLE", "12,3456"), "opening"),
            (("LIBELLE", "12,5", "13,1234"), "highest"),
        ]
        for fields, kind in cases:
            with self.subTest(fields=fields), self.workdir() as w:
                w.write_file("20150822.txt", line("AUTRE") +
                             b";".join([b(CODE)] + [b(f) for f in fields]) +
                             b"\n")
                self.assert_run(w, [CODE, "*.txt"],
                                run_output(["20150822.txt"]),
                                stderr=field_message(kind, "20150822.txt", 2),
                                code_file=CODE + ".CSV", csv=b"")

    def test_message_follows_its_file_name_on_a_shared_stream(self):
        with self.workdir() as w:
            w.write_file("20150821.txt",
                         line(CODE, *quote_with(closing="1,2345")))
            w.write_file("20150822.txt", line())
            w.write_file("20150823.txt",
                         line(CODE, *quote_with(volume="1.5")))
            out = w.run_merged(CODE, "*.txt")
            self.assertEqual(
                out, BANNER + HEADING +
                LISTED_NAME % b"20150821.txt" +
                field_message("closing", "20150821.txt", 1) +
                LISTED_NAME % b"20150822.txt" +
                LISTED_NAME % b"20150823.txt" +
                field_message("volume", "20150823.txt", 1) +
                COUNT % 3)


class LineReadingTest(KestrovaTest):

    def test_long_lines_are_read_in_pieces_of_499_characters(self):
        # (bytes before the matching line, its expected line number)
        bad = line(CODE, *quote_with(opening="12,3456"))
        cases = [
            (b"X" * 498 + b"\n", 2),
            (b"X" * 499 + b"\n", 3),  # the line feed alone is a second read
            (b"X" * 997 + b"\n", 3),
            (b"X" * 998 + b"\n", 4),
            (b"X" * 1200 + b"\n", 4),
            (b"X" * 498 + b"\r\n", 2),  # CR LF reads as one line feed
            (b"X" * 1200 + b"\n" + b"Y" * 10 + b"\n", 5),
        ]
        for before, number in cases:
            with self.subTest(before=len(before), number=number), \
                    self.workdir() as w:
                w.write_file("20150822.txt", before + bad)
                self.assert_run(
                    w, [CODE, "*.txt"], run_output(["20150822.txt"]),
                    stderr=field_message("opening", "20150822.txt", number),
                    code_file=CODE + ".CSV", csv=b"")

    def test_piece_of_a_long_line_is_a_line_of_its_own(self):
        with self.workdir() as w:
            w.write_file("20150822.txt", b"A" * 499 + line())
            self.assert_run(w, [CODE, "*.txt"], run_output(["20150822.txt"]),
                            code_file=CODE + ".CSV",
                            csv=record(date_label(20150822)))

    def test_text_mode_bytes(self):
        good = line()
        # (what, file contents, expected code file, expected stderr)
        cases = [
            ("0x1A ends the file",
             line("AUTRE") + b"\x1a" + good, b"", b""),
            ("0x1A ends the last line",
             good[:-1] + b"\x1a9999\n" + line(CODE, "APRES", *QUOTE[1:]),
             record(date_label(20150822)), b""),
            ("NUL in the first field ends the text",
             b(CODE) + b"\x00;LIBELLE;12,5;13;12;12,8;150\n", b"",
             field_message("opening", "20150822.txt", 1)),
            ("NUL first makes an empty line",
             b"\x00" + line(CODE, "CACHE", *QUOTE[1:]) + good,
             record(date_label(20150822)), b""),
            ("NUL after the volume",
             good[:-1] + b"\x00;9\n", record(date_label(20150822)), b""),
            ("lone CR stays in a field",
             line(CODE, "LI\rBELLE", *QUOTE[1:]),
             record(date_label(20150822), CODE, "LI\rBELLE", *QUOTE[1:]), b""),
            ("high bytes are carried through",
             line(CODE, b"SOCI\xc9T\xc9 \x80", *QUOTE[1:]),
             record(date_label(20150822), CODE, b"SOCI\xc9T\xc9 \x80",
                    *QUOTE[1:]),
             b""),
        ]
        for what, data, csv, err in cases:
            with self.subTest(what), self.workdir() as w:
                w.write_file("20150822.txt", data)
                self.assert_run(w, [CODE, "*.txt"],
                                run_output(["20150822.txt"]), stderr=err,
                                code_file=CODE + ".CSV", csv=csv)


class UnopenableEntryTest(KestrovaTest):

    def test_directory_in_the_list_ends_the_run(self):
        cases = [(CODE, "*", ""), ("-1", "*", ""), (CODE, "sub/*", "sub/")]
        for code, mask, prefix in cases:
            with self.subTest(code=code, mask=mask), self.workdir() as w:
                w.write_file(prefix + "20150821.txt", line(CODE) + line("-1"))
                w.mkdir(prefix + "20150822")
                w.write_file(prefix + "20150823.txt", line(CODE) + line("-1"))
                csv = record(date_label(20150821)) if code == CODE else b""
                self.assert_run(
                    w, [code, mask],
                    BANNER + passed_over(".", "..") +
                    listing(["20150821.txt", "20150822"], count=False) +
                    CANNOT_OPEN % b(prefix + "20150822"),
                    code_file=code + ".CSV", csv=csv)

    @needs_symlinks
    def test_dangling_link_in_the_list_ends_the_run(self):
        with self.workdir() as w:
            w.write_file("20150821.txt", line())
            os.symlink("nowhere", w.full("20150822.txt"))
            w.write_file("20150823.txt", line())
            self.assert_run(
                w, [CODE, "*.txt"],
                BANNER + listing(["20150821.txt", "20150822.txt"],
                                 count=False) +
                CANNOT_OPEN % b"20150822.txt",
                code_file=CODE + ".CSV", csv=record(date_label(20150821)))


def own_descriptor_tables(program):
    """Whether the program's threads take descriptor tables of their own:
    a Linux build that calls close_range, but ThreadSanitizer's, which
    keeps one table."""
    try:
        symbols = subprocess.run(["nm", "-D", program[-1]],
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL).stdout
    except OSError:
        return False
    return b" close_range" in symbols and b"__tsan_init" not in symbols


class DescriptorTableTest(KestrovaTest):

    def thread_descriptors_outside(self, pid, folder):
        """What the process's threads but the main one hold open that is
        neither the daily folder nor a file in it: (thread, fd, target)."""
        found = []
        tasks = "/proc/%d/task" % pid
        for tid in os.listdir(tasks):
            if int(tid) == pid:
                continue
            fds = os.path.join(tasks, tid, "fd")
            try:
                for fd in os.listdir(fds):
                    target = os.readlink(os.path.join(fds, fd))
                    if target != folder and not target.startswith(
                            folder + "/"):
                        found.append((tid, fd, target))
            except FileNotFoundError:  # a thread that has ended meanwhile
                continue
        return found

    def test_threads_hold_no_standard_stream_nor_the_code_file(self):
        # A thread that a share holds in its open past the run's end would
        # keep every descriptor of its table open: the output's pipe would
        # see no end. Looked at while a thread waits on a FIFO of the list.
        if Config.crlf_console or not os.path.isdir("/proc/self/task"):
            self.skipTest("Linux's /proc only")
        if not own_descriptor_tables(Config.program):
            self.skipTest("the threads share the process's table here")
        days = ["201508%02d.txt" % d for d in range(21, 31)]
        with self.workdir() as w:
            for day in days:
                if day != days[1]:
                    w.write_file("days/" + day, line())
            fifo = w.full("days/" + days[1])
            os.mkfifo(fifo)
            proc = subprocess.Popen(Config.program + [CODE, "days/*.txt"],
                                    cwd=w.path, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                # A writer opens once a reader is in the FIFO's open; the
                # reader then waits in its read, as the run waits for it.
                deadline = time.monotonic() + 20
                writer = None
                while writer is None and time.monotonic() < deadline:
                    try:
                        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                    except OSError:
                        time.sleep(0.01)
                self.assertIsNotNone(writer, "no thread opened the FIFO")
                folder = os.path.realpath(w.full("days"))
                # A thread just started holds the process's table until it
                # takes its own: looked at again for a while.
                outside = None
                while outside != [] and time.monotonic() < deadline:
                    outside = self.thread_descriptors_outside(proc.pid,
                                                              folder)
                    time.sleep(0.05)
                self.assertGreater(len(os.listdir(
                    "/proc/%d/task" % proc.pid)), 1, "no thread")
                self.assertEqual([], outside)
                os.write(writer, line())
                os.close(writer)
                out, err = proc.communicate(timeout=30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.communicate()
            self.assertEqual(0, proc.returncode)
            self.assertEqual(BANNER + listing(days), out)
            self.assertEqual(b"", err)
            self.assertEqual(b"".join(
                record(date_label(20150800 + d)) for d in range(21, 31)),
                w.read(CODE + ".CSV"))


class CodeFileTest(KestrovaTest):

    def test_code_file_that_cannot_be_created(self):
        long_code = "C" * 300  # a file name longer than the system allows
        cases = [
            (CODE, lambda w: w.mkdir(CODE + ".CSV")),
            ("nodir/" + CODE, lambda w: None),
            (long_code, lambda w: None),
        ]
        for code, prepare in cases:
            with self.subTest(code=code[:20]), self.workdir() as w:
                w.write_file("20150822.txt", line(code))
                w.write_file("liste.txt", b"")
                prepare(w)
                self.assert_run(
                    w, [code, "*.txt"],
                    BANNER + passed_over("liste.txt") +
                    CANNOT_CREATE % b(code + ".CSV"))

    @needs_symlinks
    def test_failed_write_is_reported_and_ends_the_run(self):
        with self.workdir() as w:
            w.write_file("20150821.txt", line())
            w.write_file("20150822.txt", line())
            os.symlink("/dev/full", w.full(CODE + ".CSV"))
            out, err = w.run(CODE, "*.txt")
            self.assertEqual(err, b"")
            message = CANNOT_WRITE % b(CODE + ".CSV")
            self.assertTrue(out.endswith(message), out)
            # The failure shows at a record's write or at the final flush:
            # the listing stops there, and nothing follows the message.
            head = BANNER + HEADING + LISTED_NAME % b"20150821.txt"
            two = head + LISTED_NAME % b"20150822.txt"
            self.assertIn(out[:-len(message)], [head, two, two + COUNT % 2])

    def test_long_texts_are_kept_whole(self):
        # Names and paths over 259 characters, a stem of 200 digits, a
        # record over 239 characters: nothing is cut.
        folder = "d" * 100
        stem = "0" * 200 + "2015082"
        long_name = "L" * 300
        with self.workdir() as w:
            w.write_file(folder + "/" + stem + "2.txt",
                         line(CODE, long_name, *QUOTE[1:]))
            w.write_file(folder + "/" + stem + "3.txt",
                         line(CODE, *quote_with(highest="13,0001")))
            w.mkdir(folder + "/" + stem + "4")
            w.write_file(folder + "/" + stem + "5.txt", line())
            mask = folder + "/" + stem + "*"
            self.assertGreater(len(mask), 259)
            self.assert_run(
                w, [CODE, mask],
                BANNER + listing([stem + "2.txt", stem + "3.txt", stem + "4"],
                                 count=False) +
                CANNOT_OPEN % b(folder + "/" + stem + "4"),
                stderr=field_message("highest", folder + "/" + stem + "3.txt",
                                     1),
                code_file=CODE + ".CSV",
                csv=record(date_label(20150822), CODE, long_name, *QUOTE[1:]))

    def test_long_code_names_its_code_file_whole(self):
        code = "FR" + "A" * 148
        with self.workdir() as w:
            w.write_file("20150822.txt", line(code, "L" * 200, *QUOTE[1:]))
            self.assert_run(w, [code, "*.txt"], run_output(["20150822.txt"]),
                            code_file=code + ".CSV",
                            csv=record(date_label(20150822), code, "L" * 200,
                                       *QUOTE[1:]))
            self.assertEqual(sorted(w.entries()),
                             sorted(["20150822.txt", code + ".CSV"]))


# ---------------------------------------------------------------------------


def program_prefix(text):
    """The command prefix; words naming existing relative paths are made
    absolute, since the program runs in a temporary folder."""
    words = shlex.split(text)
    return [os.path.abspath(w) if not os.path.isabs(w) and os.path.exists(w)
            else w for w in words]


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", default=os.environ.get(
        "KESTROVA_PROGRAM"))
    parser.add_argument("--crlf-console", action="store_true")
    parser.add_argument("--no-symlinks", action="store_true")
    parser.add_argument("--wine-masks", action="store_true")
    parser.add_argument("--no-attributes", action="store_true")
    opts, rest = parser.parse_known_args()
    if not opts.program:
        here = os.path.dirname(os.path.abspath(__file__))
        opts.program = os.path.join(here, "..", "..", "build", "release",
                                    "kestrova")
    Config.program = program_prefix(opts.program)
    Config.crlf_console = opts.crlf_console
    Config.no_symlinks = opts.no_symlinks
    Config.wine_masks = opts.wine_masks
    Config.no_attributes = opts.no_attributes
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
