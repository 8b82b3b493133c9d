#!/usr/bin/env python3
"""The Linux build and the Windows build, side by side on the same folders.

Each scenario lays out the same daily files in two fresh folders, runs the
Linux kestrova in one and kestrova.exe under wine in the other, and requires
the same outcome: the same files afterwards, byte for byte (the code file
above all), and the same console output, except that every line feed of the
Windows console is CR LF. Each scenario also checks a little of what it
expects, so that two runs that fail alike cannot pass.

Masks are compared only where Wine 8 and Windows select alike. Wine takes
'?' for exactly one character and a final "*." for "*"; Windows takes '?'
for one character other than a dot, or none before a dot or the end, and
"*." for the names without an extension, and the Linux build follows
Windows. So "*." is left out, and so is every mask whose '?' could meet a
dot or the end of a name in its folder.

    python3 tests/cross_check/test_cross_check.py \
        --linux build/release/kestrova --windows build/windows/kestrova.exe \
        [--wine wine] [--no-symlinks] [-v]

WINEPREFIX and WINEDEBUG come from the environment (WINEDEBUG defaults to
-all). Every other argument goes to unittest.
"""

import argparse
import os
import random
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
from skipped_tests import run_unit_tests  # noqa: E402

# The console texts and the record's date, as the end-to-end suite spells
# them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from test_e2e import date_label, field_message  # noqa: E402

CODE = "FR00AB12CD34"
QUOTE = ["LIBELLE", "12,5", "13", "12", "12,8", "150"]
DIRECTORY = object()  # a value in a layout: make a folder of that name


def line(code=CODE, *fields, sep=";", end="\n"):
    return (sep.join([code] + list(fields or QUOTE)) + end).encode("ascii")


def bad(**changes):
    """QUOTE with some fields replaced: name, opening, ..., volume."""
    names = ["name", "opening", "highest", "lowest", "closing", "volume"]
    fields = dict(zip(names, QUOTE))
    fields.update(changes)
    return [fields[n] for n in names]


class Config:
    linux = []
    windows = []
    no_symlinks = False


def lay_out(root, layout):
    for name, data in layout.items():
        path = os.path.join(root, name)
        if data is DIRECTORY:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):  # a symbolic link to that target
            os.symlink(data, path)
        else:
            with open(path, "wb") as f:
                f.write(data)


def snapshot(root):
    """Every entry below root: relative path -> bytes, or None for a folder
    or a link (what a link points at is not the program's doing)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path) or os.path.isdir(path):
                found[key] = None
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


def run(program, args, cwd, merged):
    proc = subprocess.run(
        program + args, cwd=cwd, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT if merged else subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr or b""


class CrossCheckTest(unittest.TestCase):
    maxDiff = None

    def check(self, layout, args, merged=False, records=None, messages=0,
              passed_over=(), listed=None):
        """Runs both builds; compares them; checks the expectations on the
        Linux run: the number of records in CODE.CSV (None: no code file),
        of lines on standard error, the passed-over and the listed names."""
        results = []
        for program in (Config.linux, Config.windows):
            with tempfile.TemporaryDirectory(prefix="kestrova-cross-") as d:
                lay_out(d, layout)
                status, out, err = run(program, args, d, merged)
                results.append((status, out, err, snapshot(d)))
        (l_status, l_out, l_err, l_files), (w_status, w_out, w_err,
                                              w_files) = results
        self.assertEqual((l_status, w_status), (0, 0),
                         "exit status; Windows' stderr: %r" % w_err[-500:])
        self.assertNotIn(b"\r\n", l_out + l_err)
        self.assertEqual(w_out, l_out.replace(b"\n", b"\r\n"), "stdout")
        self.assertEqual(w_err, l_err.replace(b"\n", b"\r\n"), "stderr")
        self.assertEqual(w_files, l_files, "files after the run")

        self.assertTrue(l_out.startswith(b"*" * 69 + b"\n"), l_out)
        csv = l_files.get(args[0] + ".CSV") if args else None
        if records is None:
            self.assertIsNone(csv, "no code file expected")
        else:
            self.assertIsNotNone(csv, "code file expected")
            self.assertEqual(csv.count(b"\r\n"), records, csv)
        if not merged:
            self.assertEqual(l_err.count(b"\n"), messages, l_err)
        for name in passed_over:
            self.assertIn(b"Fichiers '%s' ignor\xe9.\n" % name.encode(), l_out)
        if listed is not None:
            heading = b"\nFichiers trait\xe9s :"
            self.assertIn(heading, l_out)
            tail = l_out.split(heading, 1)[1]
            shown = [part.split(b"\n")[0].decode() for part in
                     tail.split(b"\n  ")[1:]]
            self.assertEqual(shown, listed)
        return l_out, l_err, csv

    def test_typical_run(self):
        layout = {
            "20150821.txt": line("FR0000000001", "AUTRE SA", "1,5", "1,6",
                                 "1,4", "1,55", "1000") +
            line(CODE, "LIBELLE", "12,1", "12,9", "11,8", "12,5", "120"),
            "20150822.txt": line() + line("FR0000000001"),
            "liste.txt": line(),
        }
        _, _, csv = self.check(layout, [CODE, "*.txt"], records=2,
                               passed_over=["liste.txt"],
                               listed=["20150821.txt", "20150822.txt"])
        self.assertTrue(csv.endswith(b"\t" + date_label(20150822) +
                                     b"\t12,5\t13\t12\t12,8\t150"
                                     b"\r\n"), csv)

    def test_passed_over_entries_in_mixed_case_with_dots(self):
        names = ["B.txt", "liste.txt", "_x.txt", "a.txt", "A.txt", "Z.txt",
                 "0.txt", "-5.txt", "notes", ".cache", "20150822.TXT",
                 "20150822.txt", "9.txt", "2015.08.22.txt", "2015-08-22.txt"]
        random.Random(6).shuffle(names)  # creation order is not list order
        layout = {n: line(CODE, n.upper().replace(".", "_"), *QUOTE[1:])
                  for n in names}
        layout["2015"] = DIRECTORY  # taken, and ends the run when reached
        # "?.txt" stays: no name here has an empty stem or a dot where its
        # '?' falls, the only names whose selection Wine reads otherwise.
        for mask in ["*", "*.*", "*.TXT", "?.txt", "x.*"]:
            with self.subTest(mask=mask):
                self.check(layout, ["0", mask],
                           records=None if mask == "x.*" else 0)
        out, _, _ = self.check(
            layout, [CODE, "*"], records=0,
            passed_over=[".", "..", ".cache", "-5.txt", "0.txt", "A.txt",
                         "a.txt", "B.txt", "liste.txt", "notes", "Z.txt",
                         "_x.txt"],
            listed=["2015"])
        self.assertTrue(out.endswith(b"\nErreur ouverture fichier '2015'"))
        # Without the folder, every daily file in byte order of the names.
        del layout["2015"]
        self.check(layout, [CODE, "*.txt"], records=5,
                   listed=["2015-08-22.txt", "2015.08.22.txt", "20150822.TXT",
                           "20150822.txt", "9.txt"])

    def test_ordering_of_many_days(self):
        rng = random.Random(2015)
        days = sorted({"%04d%02d%02d.txt" % (rng.randrange(1990, 2030),
                                             rng.randrange(1, 13),
                                             rng.randrange(1, 29))
                       for _ in range(60)})
        shuffled = days[:]
        rng.shuffle(shuffled)
        layout = {}
        for i, name in enumerate(shuffled):
            layout[name] = (line("AUTRE") * (i % 3) +
                            line(CODE, "JOUR%d" % i, "%d,5" % i, "13", "12",
                                 "12,8", str(100 + i), sep="\t", end="\r\n"))
        layout["cours/20150822.txt"] = line()
        self.check(layout, [CODE, "*.txt"], records=len(days), listed=days)
        self.check(layout, [CODE, "cours\\*.txt"], records=1,
                   listed=["20150822.txt"])

    def test_all_five_field_messages(self):
        layout = {
            "sub/20150801.txt": line("AUTRE") + line(CODE,
                                                     *bad(opening="12,3456")),
            "sub/20150802.txt": line(CODE, *bad(highest="1.2.3")),
            "sub/20150803.txt": b"\n\n" + line(CODE, *bad(lowest="1,2345")),
            "sub/20150804.txt": line(CODE, *bad(closing="12,8,0")),
            "sub/20150805.txt": b"X" * 1200 + b"\n" +
            line(CODE, *bad(volume="150.0")),
            "sub/20150806.txt": line(),
            "sub/20150807.txt": line(CODE, "LIBELLE", "12,5"),
        }
        _, err, _ = self.check(layout, [CODE, "sub/*.txt"], records=1,
                               messages=6)
        for kind, day, line_number in [
                ("opening", "20150801", 2), ("highest", "20150802", 1),
                ("lowest", "20150803", 3), ("closing", "20150804", 1),
                ("volume", "20150805", 4), ("highest", "20150807", 1)]:
            self.assertIn(field_message(kind, "sub/%s.txt" % day,
                                        line_number), err)
        # A backslash mask is quoted as typed by both programs, unmapped.
        _, err, _ = self.check(layout, [CODE, "sub\\*.txt"], records=1,
                               messages=6)
        self.assertIn(b"Fichier 'sub\\20150801.txt', Ligne 2", err)
        # On one stream, each message follows the name of its file.
        out, _, _ = self.check(layout, [CODE, "sub/*.txt"], merged=True,
                               records=1)
        self.assertIn(b"\n  20150801.txtFichier 'sub/20150801.txt'", out)

    def test_command_line_and_masks_without_a_daily_file(self):
        layout = {"20150822.txt": line(), "liste.txt": b""}
        self.check(layout, [])
        self.check(layout, ["-?", "*.txt"])
        out, _, _ = self.check(layout, [CODE, "*.txt", "x"])
        self.assertIn(b"Option 'x' inconnue!\n", out)
        for mask in ["*.csv", "nope/*.txt", "nope\\*.txt", "20150822.txt/*"]:
            with self.subTest(mask=mask):
                out, _, _ = self.check(layout, [CODE, mask])
                self.assertTrue(out.endswith(b"aucun fichier a traiter!!!"))
        self.check(layout, [CODE, "20150822.TXT"], records=1,
                   listed=["20150822.txt"])

    def test_text_mode_bytes_and_long_lines(self):
        good = line()
        layout = {
            "20150801.txt": line("AUTRE") + b"\x1a" + good,
            "20150802.txt": good[:-1] + b"\x1a9999\n",
            "20150803.txt": b"\x00" + line(CODE, "CACHE", *QUOTE[1:]) + good,
            "20150804.txt": line(CODE, "LI\rBELLE", *QUOTE[1:], end="\r\r\n"),
            "20150805.txt": b"X" * 498 + b"\r\n" + b"Y" * 499 + b"\n" +
            line(CODE, *bad(opening="1,2345")),
            "20150806.txt": b"A" * 499 + good,
            "20150807.txt": CODE.encode() + b";SOCI\xc9T\xc9 \x80;12,5;13;12"
            b";12,8;150\n",
        }
        self.check(layout, [CODE, "*.txt"], records=5, messages=1)

    def test_numeric_codes_and_separators(self):
        layout = {
            "20150821.txt": b"\t;123\t;X;2;4;1;3;5\n",
            "20150822.txt": b"00123;X;1,5;2.25;3;4;5 000\n",
            "20150823.txt": b"123B\tX\t2\t4\t1\t3\t5\r\n",
            "20150824.txt": b"1234;X;2;4;1;3;5\n",
        }
        self.check(layout, ["123", "*.txt"], records=3)
        self.check(layout, ["99999999999", "*.txt"], records=0)
        self.check(layout, ["-1", "*.txt"], records=0)

    def test_code_file_on_a_full_device(self):
        if Config.no_symlinks:
            self.skipTest("symbolic links and /dev/full not available")
        layout = {"20150821.txt": line(), "20150822.txt": line(),
                  CODE + ".CSV": "/dev/full"}
        out, _, _ = self.check(layout, [CODE, "*.txt"])
        self.assertTrue(out.endswith(b"\nErreur \xe9criture fichier '%s.CSV'."
                                     % CODE.encode()), out)


def command(text):
    """A command prefix; words naming existing relative paths are made
    absolute, since the programs run in temporary folders."""
    return [os.path.abspath(w) if not os.path.isabs(w) and os.path.exists(w)
            else w for w in shlex.split(text)]


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine", default="wine")
    parser.add_argument("--no-symlinks", action="store_true")
    opts, rest = parser.parse_known_args()
    os.environ.setdefault("WINEDEBUG", "-all")
    Config.linux = command(opts.linux)
    Config.windows = command(opts.wine) + command(opts.windows)
    Config.no_symlinks = opts.no_symlinks
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
