#!/usr/bin/env python3
"""The Windows program as a Windows user has it, under wine.

- The console: kestrova runs with standard output and standard error on a
  console screen buffer whose output code page is 850 (a French Windows),
  then 437 (a US one), and the cells read back must show the texts' own
  characters ('é', U+00E9) and the names' own ('Ω'). console_cells does
  the running and the reading; write_bytes, which writes Windows-1252 bytes
  with WriteFile, shows that the same reading catches bytes that the
  console decodes with its code page.
- Drive-relative masks (X:name): a batch file sets a drive's current folder
  apart from the working folder, which holds decoys of the same names.
- Names outside the ANSI code page (1252 under wine's C locale): a daily
  file, a mask's folder and a code outside it; redirected output gives
  each name best-fitted, as the ANSI functions would, and the files open.
- Long paths: a mask and a code file name of more than 300 characters.

    python3 tests/windows/test_windows.py --program "wine kestrova.exe" \\
        --console-cells console_cells.exe --write-bytes write_bytes.exe [-v]

The program is a command prefix (split like a shell line) whose last word
is kestrova.exe; the words before it start a Windows program (wine and its
environment). Wine gives a program a console only on a terminal, so each
console run has a pseudo-terminal for its standard input. Every other
argument goes to unittest.
"""

import argparse
import os
import pty
import shlex
import shutil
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
from test_e2e import FIELD_MESSAGES, date_label, field_message  # noqa: E402

LINE = b";LIBELLE;12,5;13;12;12,8;150\n"
INCOHERENT = b";LIBELLE;12,5;13,0,1;12;12,8;150\n"


def field_row(kind, path, line_number):
    """A field message as a console row shows it, the path in its own
    characters."""
    return FIELD_MESSAGES[kind].decode("cp1252").rstrip("\n") % (
        path, line_number)


def redirected_field_message(kind, path, line_number):
    """A field message as redirected standard error gets it: CR LF."""
    return field_message(kind, path, line_number).replace(b"\n", b"\r\n")


def record(code, day):
    return b"\t".join([code, b"LIBELLE", day, b"12,5", b"13", b"12",
                       b"12,8", b"150"]) + b"\r\n"


class Config:
    wine = []        # the words that start a Windows program
    kestrova = ""    # kestrova.exe, a Linux path
    console_cells = ""
    write_bytes = ""


def windows_path(path):
    """The Windows spelling of a Linux path: wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def lay_out(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


class WindowsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrova_windows_")
        self.addCleanup(shutil.rmtree, self.dir)

    def run_program(self, words, cwd=None, stdin=subprocess.DEVNULL):
        proc = subprocess.run(Config.wine + words, cwd=cwd or self.dir,
                              stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return proc

    def run_kestrova(self, *args, cwd=None):
        """Redirected: returns (stdout, stderr), line ends as written."""
        proc = self.run_program([Config.kestrova] + list(args), cwd=cwd)
        self.assertEqual(0, proc.returncode)
        return proc.stdout, proc.stderr

    def console_rows(self, code_page, program, *args):
        """The rows that a console with that output code page shows after
        the program ran on it, the spaces that end each one cut."""
        cells = os.path.join(self.dir, "cells.txt")
        master, slave = pty.openpty()
        try:
            proc = self.run_program(
                [Config.console_cells, windows_path(cells), str(code_page),
                 windows_path(program)] + list(args), stdin=slave)
        finally:
            os.close(slave)
            os.close(master)
        self.assertNotEqual(100, proc.returncode, proc.stderr)
        with open(cells, "rb") as f:
            rows = f.read().decode("utf-8").split("\n")[:-1]  # each ends
        os.remove(cells)
        return rows


class ConsoleTest(WindowsTest):
    def test_accents_show_whatever_the_output_code_page(self):
        lay_out(self.dir, {"20150105.txt": b"410787" + LINE,
                           "20150106.txt": b"410787" + INCOHERENT,
                           "liste.txt": b"x\n"})
        # Each run's rows after the banner's six.
        runs = [
            (["410787", "*.txt"],
             ["Fichiers 'liste.txt' ignoré.", "", "Fichiers traités :",
              "  20150105.txt", "  20150106.txt",
              # Both streams on one console: the message on a line of its
              # own, and no blank line after it.
              field_row("highest", "20150106.txt", 1), "2 fichiers traités.",
              # What the code file now holds, said on a console only.
              "Le fichier '410787.CSV' contient 1 enregistrement.", ""]),
            (["nulle\\part", "2015*.txt"],
             ["", "Erreur création fichier 'nulle\\part.CSV'.", ""]),
            (["410787", "2015*"],
             ["", "Fichiers traités :", "  20150105.txt", "  20150106.txt",
              field_row("highest", "20150106.txt", 1), "  20150107",
              "Erreur ouverture fichier "
              "'20150107'", "Le fichier '410787.CSV' contient 1 "
              "enregistrement.", "Le traitement s'est arrêté à '20150107' "
              ": c'est un répertoire.", ""]),
        ]
        os.mkdir(os.path.join(self.dir, "20150107"))
        for code_page in (850, 437):
            for args, rows in runs:
                with self.subTest(code_page=code_page, args=args):
                    shown = self.console_rows(code_page, Config.kestrova,
                                              *args)
                    self.assertEqual(rows, shown[6:])

    def test_reading_the_cells_catches_bytes_that_the_console_decodes(self):
        # The fault itself: Windows-1252 bytes through WriteFile come out
        # in the console's code page, whatever Wine's C runtime would do.
        for code_page, shown in ((850, "20 fichiers traitÚs."),
                                 (437, "20 fichiers traitΘs.")):
            with self.subTest(code_page=code_page):
                self.assertEqual(
                    [shown, ""],
                    self.console_rows(code_page, Config.write_bytes))

    def test_names_and_paths_show_in_their_own_characters(self):
        lay_out(self.dir, {"Łódź/20150106_Ω.txt": b"410787" + LINE,
                           "Łódź/20150107.txt": b"410787" + INCOHERENT,
                           "Łódź/liste_é€.txt": b"x\n"})
        shown = self.console_rows(850, Config.kestrova, "410787",
                                  "Łódź\\*.txt")
        self.assertEqual(
            ["Fichiers 'liste_é€.txt' ignoré.", "", "Fichiers traités :",
             "  20150106_Ω.txt", "  20150107.txt",
             field_row("highest", "Łódź\\20150107.txt", 1),
             "2 fichiers traités.",
             "Le fichier '410787.CSV' contient 1 enregistrement.", ""],
            shown[6:])


class ConsoleControlTest(WindowsTest):
    def test_c1_controls_of_names_show_as_question_marks(self):
        # U+009D (OSC) and U+009C (ST) are controls on the console as in
        # UTF-8; the euro sign, 0x80 in Windows-1252, and Ý (U+00DD) are
        # characters, whatever their bytes.
        lay_out(self.dir, {"20150105.txt": b"410787" + LINE,
                           "liste_\u009d0;T\u009c.txt": b"x\n",
                           "liste_\u20ac\u00dd.txt": b"x\n"})
        shown = self.console_rows(850, Config.kestrova, "410787", "*.txt")
        self.assertEqual(
            sorted(["Fichiers 'liste_?0;T?.txt' ignoré.",
                    "Fichiers 'liste_€Ý.txt' ignoré."]), sorted(shown[6:8]))
        self.assertEqual(["", "Fichiers traités :", "  20150105.txt",
                          "1 fichiers traités.",
                          "Le fichier '410787.CSV' contient 1 enregistrement.",
                          ""], shown[8:])


class DriveRelativeMaskTest(WindowsTest):
    """The daily files lie in a drive's current folder, or below it; the
    working folder holds decoys of the same names, which must stay unread."""

    def run_batch(self, z_folder, work, mask):
        lay_out(self.dir, {"data/20150105.txt": b"410787;DONNEE" + LINE[8:],
                           "data/20150106.txt": b"410787" + INCOHERENT})
        batch = os.path.join(self.dir, "run.bat")
        out_csv = os.path.join(self.dir, "out.csv")
        decoy = "echo 410787;LEURRE;12,5;13;12;12,8;150> %s\n"
        with open(batch, "w", newline="\r\n") as f:
            f.write("@echo off\n"
                    "md %s 2>NUL\n"
                    "cd /d %s\n"  # Z:'s current folder
                    "cd /d %s\n" % (work, z_folder, work) +
                    decoy % "20150105.txt" + decoy % "20150106.txt" +
                    "%s 410787 %s\n"
                    "copy /y 410787.CSV %s >NUL\n"
                    "cd /d Z:\\\n"
                    "rd /s /q %s\n" % (windows_path(Config.kestrova), mask,
                                       windows_path(out_csv), work))
        proc = self.run_program(["cmd", "/c", windows_path(batch)])
        with open(out_csv, "rb") as f:
            return proc.stdout, proc.stderr, f.read()

    def test_a_drive_s_prefix_stays_in_front_of_each_path(self):
        data = windows_path(os.path.join(self.dir, "data"))
        on_c = "C:\\kestrova_drive_%d" % os.getpid()
        on_z = windows_path(os.path.join(self.dir, "work"))
        # Z:'s current folder, the working folder, the mask, and the path
        # of the second day in its message.
        cases = [
            (data, on_c, "Z:2015010*.txt", "Z:20150106.txt"),
            (windows_path(self.dir), on_c, "Z:data\\2015010*.txt",
             "Z:data\\20150106.txt"),
            # From the root of the working folder's drive.
            (on_z, on_z, data[2:] + "\\2015010*.txt",
             data[2:] + "\\20150106.txt"),
        ]
        for z_folder, work, mask, shown in cases:
            with self.subTest(mask=mask):
                out, err, csv = self.run_batch(z_folder, work, mask)
                self.assertIn(b"\r\n  20150105.txt\r\n  20150106.txt\r\n"
                              b"2 fichiers trait\xe9s.", out)
                self.assertEqual(
                    redirected_field_message("highest", shown.encode(), 1),
                    err)
                self.assertEqual(record(
                    b"410787", date_label(20150105)).replace(
                    b"LIBELLE", b"DONNEE"), csv)


class NamesOutsideTheAnsiCodePageTest(WindowsTest):
    def test_files_open_by_their_own_names_and_show_best_fitted(self):
        lay_out(self.dir, {"Łódź/20150106_Ω.txt": b"410787" + LINE,
                           "Łódź/20150107.txt": b"410787" + INCOHERENT,
                           "Łódź/20150108.txt": b"410787" + LINE,
                           "Łódź/liste_Ω.txt": b"x\n"})
        out, err = self.run_kestrova("410787", "Łódź\\*.txt")
        # Ł, ź and Ω best-fit to L, z and O; ó is a character of 1252.
        self.assertTrue(out.endswith(
            b"Fichiers 'liste_O.txt' ignor\xe9.\r\n"
            b"\r\nFichiers trait\xe9s :\r\n  20150106_O.txt\r\n"
            b"  20150107.txt\r\n  20150108.txt\r\n3 fichiers trait\xe9s."), out)
        self.assertEqual(redirected_field_message(
            "highest", b"L\xf3dz\\20150107.txt", 1), err)
        with open(os.path.join(self.dir, "410787.CSV"), "rb") as f:
            self.assertEqual(record(b"410787", date_label(20150106)) +
                             record(b"410787", date_label(20150108)), f.read())

    def test_the_code_file_takes_the_code_s_own_name(self):
        # The code is matched by its bytes (OX), the file named by its
        # own characters.
        lay_out(self.dir, {"20150106.txt": b"OX" + LINE})
        out, err = self.run_kestrova("ΩX", "*.txt")
        self.assertTrue(out.endswith(b"1 fichiers trait\xe9s."), out)
        self.assertEqual(b"", err)
        with open(os.path.join(self.dir, "ΩX.CSV"), "rb") as f:
            self.assertEqual(record(b"OX", date_label(20150106)), f.read())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "OX.CSV")))


class LongPathTest(WindowsTest):
    def test_a_mask_of_more_than_300_characters_finds_and_opens_its_files(self):
        folder = "\\".join(c * 100 for c in "def")
        lay_out(self.dir, {folder.replace("\\", "/") + "/20150106.txt":
                           b"410787" + LINE,
                           folder.replace("\\", "/") + "/20150107.txt":
                           b"410787" + INCOHERENT})
        for mask in (folder + "\\*.txt",
                     windows_path(self.dir) + "\\" + folder + "\\*.txt",
                     folder.replace("\\", "/") + "/../" + folder[-100:] +
                     "/*.txt"):
            with self.subTest(mask=mask[-30:]):
                self.assertGreater(len(mask), 300)
                out, err = self.run_kestrova("410787", mask)
                self.assertTrue(out.endswith(
                    b"  20150106.txt\r\n  20150107.txt\r\n"
                    b"2 fichiers trait\xe9s."), out)
                # The message spells the path as typed.
                shown = mask[:-len("*.txt")] + "20150107.txt"
                self.assertEqual(
                    redirected_field_message("highest", shown.encode(), 1),
                    err)
                with open(os.path.join(self.dir, "410787.CSV"), "rb") as f:
                    self.assertEqual(record(b"410787", date_label(20150106)),
                                     f.read())

    def test_a_code_file_name_of_more_than_300_characters_is_made(self):
        folder = "A" * 150
        code = folder + "\\" + "B" * 160
        os.makedirs(os.path.join(self.dir, folder))
        lay_out(self.dir, {"20150106.txt": code.encode() + LINE})
        out, err = self.run_kestrova(code, "*.txt")
        self.assertGreater(len(code + ".CSV"), 300)
        self.assertTrue(out.endswith(b"1 fichiers trait\xe9s."), out)
        self.assertEqual(b"", err)
        with open(os.path.join(self.dir, folder, "B" * 160 + ".CSV"),
                  "rb") as f:
            self.assertEqual(record(code.encode(), date_label(20150106)),
                             f.read())


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--console-cells", required=True)
    parser.add_argument("--write-bytes", required=True)
    opts, rest = parser.parse_known_args()
    words = shlex.split(opts.program)
    Config.wine = words[:-1]
    Config.kestrova = words[-1]
    Config.console_cells = opts.console_cells
    Config.write_bytes = opts.write_bytes
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
