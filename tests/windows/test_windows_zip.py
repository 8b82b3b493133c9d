#!/usr/bin/env python3
"""The Windows zip as a user gets it: made afresh by cpack, unpacked into a
fresh folder, and the quick start of its README.txt typed into cmd there;
its gnuplot script run on the quick start's code file by the Linux gnuplot.

    python3 tests/windows/test_windows_zip.py --cpack cpack \\
        --config build/windows/CPackConfig.cmake --emulator wine \\
        --examples examples

The commands come from README.txt itself, the cmd block of its quick start
minus its "cd /d" (the script runs from the unpacked folder instead); cmd
runs them from a batch file, so their quoting is cmd's own. The PowerShell
block must hold the same commands in PowerShell's spelling (wine has no
PowerShell to run them).
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
from skipped_tests import run_unit_tests  # noqa: E402

# The console texts and the record's date, as the end-to-end suite spells
# them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from test_e2e import date_label, field_message  # noqa: E402


class Config:
    cpack = "cpack"
    config = ""
    emulator = []
    examples = ""


def indented_block(lines, heading):
    """The lines indented by four spaces that follow the line `heading`,
    up to the first line that is not indented."""
    start = lines.index(heading) + 1
    while lines[start] == "":
        start += 1
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


class WindowsZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="kestrova_zip_")
        out = os.path.join(cls.scratch.name, "package")
        subprocess.run([Config.cpack, "-G", "ZIP", "--config", Config.config,
                        "-B", out], check=True, stdout=subprocess.DEVNULL)
        (cls.zip_path,) = glob.glob(os.path.join(out, "*.zip"))
        cls.unpacked = os.path.join(cls.scratch.name, "unpacked")
        with zipfile.ZipFile(cls.zip_path) as archive:
            archive.extractall(cls.unpacked)
        (top,) = os.listdir(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, top)
        with open(os.path.join(cls.folder, "README.txt"), "rb") as f:
            cls.readme = f.read()
        # Plain ASCII, which the test below checks byte by byte: Notepad
        # and `type` at any code page read it alike.
        cls.lines = cls.readme.decode("ascii", "replace").split("\r\n")
        cls.version = top.split("-")[1]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_in_cmd(self, commands):
        """Runs the commands as a batch file from the unpacked folder;
        returns (stdout, stderr) as bytes."""
        script = os.path.join(self.folder, "quick_start.cmd")
        with open(script, "wb") as f:
            f.write(b"@echo off\r\n")
            for command in commands:
                f.write(command.encode("ascii") + b"\r\n")
        try:
            proc = subprocess.run(Config.emulator + ["cmd", "/c",
                                                     "quick_start.cmd"],
                                  cwd=self.folder, capture_output=True,
                                  timeout=120)
        finally:
            os.remove(script)
        self.assertEqual(0, proc.returncode, proc.stderr)
        return proc.stdout, proc.stderr

    def remove_code_files(self):
        for path in glob.glob(os.path.join(self.folder, "*.CSV")):
            os.remove(path)

    def cmd_quick_start(self):
        block = indented_block(self.lines, "In cmd, from the unzipped folder:")
        self.assertTrue(block[0].startswith("cd /d "), block)
        return block[1:]

    def test_readme_is_ascii_crlf_text_that_names_the_version(self):
        self.assertIsNone(re.search(rb"(?<!\r)\n", self.readme))
        self.assertTrue(self.readme.endswith(b"\r\n"))
        printable = set(range(0x20, 0x7F)) | {0x0D, 0x0A}
        self.assertEqual([], [(i, b) for i, b in enumerate(self.readme)
                              if b not in printable][:5])
        self.assertEqual("kestrova %s for Windows" % self.version,
                         self.lines[0])
        self.assertEqual("=" * len(self.lines[0]), self.lines[1])
        self.assertIn("kestrova-%s-win64" % self.version, self.readme.decode())

    def test_changelog_starts_at_the_version_of_the_zip(self):
        with open(os.path.join(self.folder, "CHANGELOG.txt"), "rb") as f:
            changelog = f.read().decode("ascii")  # as README.txt
        self.assertIsNone(re.search(r"(?<!\r)\n", changelog))
        headings = [line for line in changelog.split("\r\n")
                    if line.startswith("## ")]
        if self.version.endswith("+unreleased"):
            self.assertEqual("## Unreleased", headings[0])
        else:
            self.assertRegex(headings[0], r"^## %s - \d{4}-\d\d-\d\d$"
                             % re.escape(self.version))

    def test_cmd_quick_start_writes_the_code_file_in_the_folder(self):
        commands = self.cmd_quick_start()
        self.assertEqual(['kestrova.exe 410787 "examples\\*.txt"',
                          "type 410787.CSV"], commands)
        self.remove_code_files()
        stdout, stderr = self.run_in_cmd(commands)
        with open(os.path.join(self.folder, "410787.CSV"), "rb") as f:
            records = f.read()
        self.assertEqual(19, records.count(b"\r\n"))
        self.assertTrue(records.startswith(
            b"410787\tDEXSKA TECHNOLOGIES\t" + date_label(20150105) + b"\t"),
            records[:60])
        self.assertNotIn(date_label(20150114), records)
        # The console as the README describes it, then `type`'s copy of
        # the code file.
        self.assertIn(b"Fichiers 'liste.txt' ignor\xe9.", stdout)
        self.assertIn(b"20 fichiers trait\xe9s.", stdout)
        self.assertTrue(stdout.endswith(records), stdout[-200:])
        self.assertIn(field_message("opening", "examples\\20150114.txt",
                                    12).replace(b"\n", b"\r\n"), stderr)
        self.remove_code_files()

    def test_every_cmd_example_runs_as_the_guides_say(self):
        # README.txt's commands and README.md's cmd block, from the
        # unpacked folder: kestrova on the PATH, a folder of daily files
        # in the user's own folder.
        readme_md = open(os.path.join(os.path.dirname(Config.examples),
                                      "README.md")).read()
        bat = re.findall(r"^```bat\n(.*?)^```", readme_md, re.M | re.S)
        # Each block of README.md as one batch, each command of README.txt
        # alone.
        batches = [[c for c in block.split("\n") if c] for block in bat]
        batches += [[line.strip()] for line in self.lines
                    if line.startswith("    kestrova ") and
                    "CODE" not in line]
        self.assertIn(['kestrova FR98GQ05W0WA '
                       '"%USERPROFILE%\\Quotes\\2015*.txt"'], batches)
        home = os.path.join(self.scratch.name, "home")
        for folder in ("cours", "Quotes"):
            shutil.copytree(Config.examples, os.path.join(home, folder),
                            dirs_exist_ok=True)
        for commands in batches:
            with self.subTest(commands=commands):
                self.remove_code_files()
                stdout, _ = self.run_in_cmd([
                    "set PATH=%CD%;%PATH%",
                    "set USERPROFILE=Z:" + home.replace("/", "\\")] +
                    commands)
                runs = [c.split()[1] for c in commands
                        if c.startswith("kestrova")]
                self.assertTrue(runs, commands)
                for code in runs:
                    days = 19 if code == "410787" else 20
                    with open(os.path.join(self.folder, code + ".CSV"),
                              "rb") as f:
                        self.assertEqual(days, f.read().count(b"\r\n"))
                self.assertEqual(len(runs),
                                 stdout.count(b"20 fichiers trait\xe9s."))
        self.remove_code_files()

    def test_single_quotes_in_cmd_select_nothing(self):
        # What the README warns of: cmd passes single quotes on.
        self.remove_code_files()
        stdout, _ = self.run_in_cmd(["kestrova.exe 410787 'examples\\*.txt'"])
        self.assertIn(b"Il n'y a aucun fichier a traiter!!!", stdout)
        self.assertEqual([], glob.glob(os.path.join(self.folder, "*.CSV")))

    def test_powershell_quick_start_is_the_same_commands(self):
        block = indented_block(self.lines,
                               "In PowerShell, from the unzipped folder:")
        cmd_block = indented_block(self.lines,
                                   "In cmd, from the unzipped folder:")
        commands = cmd_block[1:]
        self.assertEqual(cmd_block[0].replace("cd /d ", "cd "), block[0])
        self.assertEqual([".\\" + commands[0],
                          commands[1].replace("type ", "Get-Content ")],
                         block[1:])

    def test_unpacked_examples_are_the_example_archive(self):
        names = sorted(os.listdir(Config.examples))
        names = [n for n in names if n.endswith(".txt")] + ["plot_closing.gp"]
        self.assertEqual(names, sorted(os.listdir(
            os.path.join(self.folder, "examples"))))
        for name in names:
            with open(os.path.join(Config.examples, name), "rb") as f:
                source = f.read()
            if name.endswith(".gp"):  # in CR LF, as the notes
                source = source.replace(b"\n", b"\r\n")
            with open(os.path.join(self.folder, "examples", name), "rb") as f:
                self.assertEqual(source, f.read(), name)

    def test_gnuplot_script_draws_the_quick_starts_code_file(self):
        # README.txt's command on the zip's own copy of the script, in CR
        # LF, after the quick start. It is run by the Linux gnuplot:
        # gnuplot's Windows build is not at hand here.
        if shutil.which("gnuplot") is None:
            self.fail("gnuplot is missing (Debian's gnuplot-nox)")
        (command,) = [line[4:] for line in self.lines
                      if line.startswith("    gnuplot ")]
        self.assertEqual("gnuplot -e \"csv='410787.CSV'; png='410787.png'\" "
                         "examples\\plot_closing.gp", command)
        self.remove_code_files()
        self.run_in_cmd(self.cmd_quick_start()[:1])
        png = os.path.join(self.folder, "410787.png")
        try:
            argv = shlex.split(command.replace("\\", "/"))
            proc = subprocess.run(argv, cwd=self.folder, capture_output=True,
                                  timeout=60)
            self.assertEqual((0, b""), (proc.returncode, proc.stderr))
            with open(png, "rb") as f:
                self.assertTrue(f.read().startswith(b"\x89PNG\r\n\x1a\n"))
            # Its points, printed by the same script: the 19 closing prices
            # of the code file, as numbers.
            proc = subprocess.run(
                ["gnuplot", "-e", "csv='410787.CSV'; png='/dev/null'", "-e",
                 "load '%s'; set print '-'; set table $points; "
                 "set format x '%%Y-%%m-%%d'; plot csv using 3:(price(7)); "
                 "unset table; print $points" % argv[-1]],
                cwd=self.folder, capture_output=True, timeout=60)
            self.assertEqual((0, b""), (proc.returncode, proc.stderr))
            points = [line.replace('"', "").split()[:2] for line in
                      proc.stdout.decode().split("\n") if line.startswith('"')]
            with open(os.path.join(self.folder, "410787.CSV"), "rb") as f:
                closing = [r.split(b"\t")[6].decode()
                           for r in f.read().split(b"\r\n")[:-1]]
            self.assertEqual(19, len(points))
            self.assertEqual("2015-01-05", points[0][0])
            self.assertEqual([float(c.replace(",", ".")) for c in closing],
                             [float(y.replace(",", ".")) for _, y in points])
        finally:
            if os.path.exists(png):
                os.remove(png)
            self.remove_code_files()


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--examples", required=True)
    args, rest = parser.parse_known_args()
    Config.cpack = args.cpack
    Config.config = args.config
    Config.emulator = shlex.split(args.emulator)
    Config.examples = args.examples
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
