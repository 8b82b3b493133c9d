#!/usr/bin/env python3
"""The guides proven by running them. Every command that README.md,
examples/README.md and the manual page show is run here with the built
program in a scratch folder that holds a copy of examples/, and what the
text says of it is checked; a command that this test cannot run (a build,
an install, the whole test suite) must be run by the script named for it in
ELSEWHERE, which must hold it. Each message of the tables of messages
(README.md, the zip's README.txt, the manual page) is made by a case of
MESSAGE_CASES that checks its text and what the entry says happens. The
recipes of "Reading CODE.CSV" run on a code file with accents in its label,
three-decimal prices and fields that pass the checks but are no numbers:
pandas, gnuplot and LibreOffice (skipped, with its reason, where
LibreOffice or openpyxl is missing, but failed where CI is set). The
zip's cmd commands and its gnuplot script run in
tests/windows/test_windows_zip.py.

    python3 tests/docs/test_guides.py --program build/release/kestrova \\
        [--fault-program build/release/tests/kestrova_fault_injected] [-v]
"""

import argparse
import glob
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from run_on_terminal import read_all  # noqa: E402
from test_e2e import date_label, field_message  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests"))
from skipped_tests import run_unit_tests  # noqa: E402


class Config:
    program = ""
    fault_program = ""


# Commands of README.md's shell blocks that need more than a scratch
# folder: each is run, as written, by the file named, which must hold it.
ELSEWHERE = {
    "tools/test_all.sh": (".ci/run", "exec tools/test_all.sh"),
    "cmake --preset release && cmake --build --preset release":
        ("tools/test_all.sh", "cmake --workflow --preset release"),
    "cmake --workflow --preset windows":
        ("tools/test_windows.sh", "cmake --workflow --preset windows"),
    "bench/run.sh --size full": ("tools/test_all.sh", "bench/run.sh --size"),
}
# Commands that change the machine itself: what they install is checked
# from the build tree instead.
INSTALLS = {
    "sudo dpkg -i build/release/kestrova_*_amd64.deb":
        "tools/test_package.sh unpacks that .deb and runs its kestrova",
    "sudo cmake --install build/release":
        "test_install_and_package_commands installs into a scratch folder",
    "cmake --preset release -DKESTROVA_BUILD_TESTS=OFF && "
    "cmake --build --preset release":
        "the release tree builds the same sources, with its tests",
}
# Run by test_install_and_package_commands, from the release tree.
PACKAGING = ["cpack --preset release"]


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


def fenced_blocks(text, language):
    """The lines of each ``` block of that language ("" for none) in a
    Markdown text."""
    blocks = []
    block = None  # the lines of the block at hand, or None between blocks
    for line in text.split("\n"):
        if block is None and line.startswith("```"):
            block = [] if line[3:] == language else False
        elif block is not None and line == "```":
            if block is not False:
                blocks.append(block)
            block = None
        elif block:
            block.append(line)
        elif block == []:
            block = [line]
    return blocks


def shell_commands(text, language="sh"):
    commands = []
    for block in fenced_blocks(text, language):
        for line in block:
            command = re.sub(r"\s+#.*$", "", line).strip()
            if command and not command.startswith("#"):
                commands.append(command)
    return commands


def manual_examples(manual):
    section = manual.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    return [line.replace("\\(aq", "'").replace("\\-", "-") for block in
            re.findall(r"^\.nf\n(.*?)^\.fi", section, re.M | re.S)
            for line in block.split("\n") if line]


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    assert lines[-1] == b"", data[-20:]
    return [line.split(b"\t") for line in lines[:-1]]


INCOHERENT_14 = field_message("opening", "examples/20150114.txt", 12)


class GuideFixture(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="kestrova-guides-")
        self.dir = self._tmp.name
        shutil.copytree(os.path.join(ROOT, "examples"),
                        os.path.join(self.dir, "examples"))
        shutil.copytree(os.path.join(ROOT, "examples"),
                        os.path.join(self.dir, "home", "cours"))
        for folder in ("bin", "build/release"):
            os.makedirs(os.path.join(self.dir, folder))
            os.symlink(os.path.abspath(Config.program),
                       os.path.join(self.dir, folder, "kestrova"))
        os.symlink(os.path.join(ROOT, "tools"),
                   os.path.join(self.dir, "tools"))

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def sh(self, command, cwd=None):
        env = dict(os.environ, PATH=self.path("bin") + ":" +
                   os.environ["PATH"], HOME=self.path("home"),
                   LC_ALL="C.UTF-8")
        return subprocess.run(["sh", "-c", command], cwd=cwd or self.dir,
                              env=env, capture_output=True, timeout=120)

    # What the guides say of each command that runs kestrova: its code
    # file, in the current folder, and its messages.
    def check_claim(self, command, proc):
        self.assertEqual(0, proc.returncode, (command, proc.stderr))
        if "410787 'examples/*.txt'" in command:
            days = records(self.path("410787.CSV"))
            self.assertEqual(19, len(days), command)
            self.assertNotIn(date_label(20150114), [d[2] for d in days])
            self.assertEqual(INCOHERENT_14, proc.stderr)
            self.assertIn(b"Fichiers 'liste.txt' ignor\xe9.", proc.stdout)
        elif "FR98GQ05W0WA 'examples/*.txt'" in command:
            self.assertEqual(20, len(records(self.path("FR98GQ05W0WA.CSV"))))
            self.assertEqual(b"", proc.stderr)
        elif '"$HOME/cours/2015*.txt"' in command:
            # The code file comes here, not beside the daily files.
            self.assertEqual(20, len(records(self.path("FR98GQ05W0WA.CSV"))))
            self.assertEqual([], glob.glob(self.path("home/cours/*.CSV")))
        else:
            self.fail("no claim is checked for %r" % command)

    def run_kestrova_command(self, command):
        # A quick start's build steps are ELSEWHERE's; the rest runs here.
        steps = command.split(" && ")
        while " && ".join(steps[:2]) in ELSEWHERE:
            steps = steps[2:]
        if steps[-1].startswith("cat "):
            self.check_claim(command, self.sh(" && ".join(steps[:-1])))
            shown = self.sh(steps[-1]).stdout
            self.assertEqual(read_bytes(self.path(steps[-1][4:])), shown)
        else:
            self.check_claim(command, self.sh(" && ".join(steps)))



class GuideTest(GuideFixture):
    def test_every_readme_shell_command_is_run(self):
        commands = shell_commands(read("README.md").decode())
        self.assertIn("tools/test_all.sh", commands)
        for command in commands:
            with self.subTest(command=command):
                if command in ELSEWHERE:
                    where, text = ELSEWHERE[command]
                    self.assertIn(text.encode(), read(where), command)
                elif command in INSTALLS or command in PACKAGING:
                    pass  # see INSTALLS and PACKAGING
                elif re.match(r"(\S*/)?kestrova |cmake .*&& build/release/"
                              r"kestrova ", command):
                    self.tearDown()
                    self.setUp()
                    self.run_kestrova_command(command)
                elif command.startswith(("gnuplot ", "soffice ")):
                    pass  # the recipes' own tests below
                else:
                    self.fail("no test runs %r" % command)

    def test_install_and_package_commands(self):
        tree = os.path.dirname(Config.program)
        if not os.path.samefile(tree, os.path.join(ROOT, "build", "release")):
            self.skipTest("the install and the package are the release tree's")
        # What `sudo cmake --install build/release` installs, in a scratch
        # folder: the program and the documents.
        proc = subprocess.run(["cmake", "--install", tree, "--prefix",
                               self.path("usr")], capture_output=True)
        self.assertEqual(0, proc.returncode, proc.stderr)
        for name in ("bin/kestrova", "share/man/man1/kestrova.1.gz",
                     "share/doc/kestrova/README.md"):
            self.assertTrue(os.path.isfile(self.path("usr", name)), name)
        # The example archive that the manual's EXAMPLES copy, and the
        # gnuplot script, as in the source tree.
        installed = self.path("usr", "share", "doc", "kestrova", "examples")
        names = sorted(n for n in os.listdir(os.path.join(ROOT, "examples"))
                       if n.endswith(".txt")) + ["plot_closing.gp"]
        self.assertEqual(22, len(names), names)
        self.assertEqual(sorted(names), sorted(os.listdir(installed)))
        for name in names:
            self.assertEqual(read(os.path.join("examples", name)),
                             read_bytes(os.path.join(installed, name)), name)
        for command in PACKAGING:
            proc = subprocess.run(command.split(), cwd=ROOT,
                                  capture_output=True, timeout=300)
            self.assertEqual(0, proc.returncode, proc.stderr)
        # The package that cpack said it made is the one that the install
        # command's pattern names (with the older ones of the tree, which
        # README says to remove first).
        made = re.findall(rb"package: (\S+\.deb) generated", proc.stdout)
        self.assertEqual(1, len(made), proc.stdout)
        (deb,) = [c for c in INSTALLS if c.startswith("sudo dpkg -i ")]
        matched = glob.glob(os.path.join(ROOT, deb.split()[-1]))
        self.assertIn(made[0].decode(), matched)

    def test_examples_readme_commands_give_its_table(self):
        text = read("examples/README.md").decode()
        commands = [line.strip() for line in text.split("\n")
                    if line.startswith("    build/release/kestrova ")]
        self.assertEqual(2, len(commands), text)
        for command in commands:
            with self.subTest(command=command):
                self.check_claim(command, self.sh(command))

    def test_examples_readme_regenerates_the_same_bytes(self):
        text = read("examples/README.md").decode()
        (command,) = [line.strip() for line in text.split("\n")
                      if "tools/make_daily_files.py" in line]
        out = self.path("again")
        os.mkdir(out)
        os.symlink(os.path.join(ROOT, "tools"), os.path.join(out, "tools"))
        proc = self.sh(command, cwd=out)
        self.assertEqual(0, proc.returncode, proc.stderr)
        made = sorted(os.listdir(os.path.join(out, "examples")))
        self.assertEqual(sorted(n for n in os.listdir(self.path("examples"))
                                if n.endswith(".txt")), made)
        for name in made:
            self.assertEqual(read_bytes(self.path("examples", name)),
                             read_bytes(os.path.join(out, "examples", name)),
                             name)

    def test_manual_examples_do_what_it_says(self):
        # The installed example archive is the source tree's examples/:
        # test_install_and_package_commands checks that, and
        # tools/test_package.sh runs these commands on the .deb's.
        installed = "/usr/share/doc/kestrova/examples"
        commands = manual_examples(read("doc/kestrova.1").decode())
        self.assertEqual(5, len(commands), commands)
        self.assertEqual("cp -r %s ." % installed, commands[0])
        shutil.rmtree(self.path("examples"))
        for command in commands:
            command = command.replace(installed,
                                      os.path.join(ROOT, "examples"))
            with self.subTest(command=command):
                if command.startswith("cp "):
                    self.assertEqual(0, self.sh(command).returncode)
                elif command.startswith("gnuplot "):
                    # After the first kestrova: 410787.CSV's 19 days.
                    days = gnuplot_points(self, command, os.path.join(
                        ROOT, "examples", "plot_closing.gp"))
                    self.assertEqual(19, len(days), days)
                    self.assertEqual("2015-01-05", days[0][0])
                    self.assertNotIn("2015-01-14", [d[0] for d in days])
                else:
                    self.check_claim(command, self.sh(command))

    def test_both_guides_give_the_import_steps(self):
        # Excel cannot be run here: its steps are checked as text, the same
        # in README.md and in the zip's README.txt (which writes the French
        # labels without accents), French labels beside English ones.
        def plain(text):
            text = unicodedata.normalize("NFKD", text.replace("\u203a", ">"))
            return " ".join("".join(c for c in text
                                    if not unicodedata.combining(c)).split())
        readme = read("README.md").decode()
        readme = readme.split("## Reading CODE.CSV", 1)[1].split("\n## ")[0]
        zip_readme = read("doc/README-windows.txt.in").decode()
        zip_readme = zip_readme.split("Reading CODE.CSV\n", 1)[1]
        zip_readme = zip_readme.split("\n\n\n", 1)[0]
        labels = [
            # Excel, with Power Query and with the Text Import Wizard.
            "Excel 2016", "Microsoft 365", "not tested",
            "Donnees > A partir d'un fichier texte/CSV (Data > From Text/CSV)",
            "Origine du fichier (File Origin): 1252 : Europe de l'Ouest "
            "(Windows) (1252: Western European (Windows))",
            "Delimiteur (Delimiter): Tabulation (Tab)",
            "Type de donnees (Data Type): Texte (Text)", "007",
            "Date : JMA (Date: DMY)",
            "Separateur decimal (Decimal separator)",
            # LibreOffice's dialog.
            "Jeu de caracteres (Character set)",
            "Separe par : Tabulation (Separated by: Tab)",
            "Date (JMA) (Date (DMY))", "Anglais (USA)",
            "1033 in place of 1036"]
        for guide, text in (("README.md", readme), ("README.txt", zip_readme)):
            with self.subTest(guide=guide):
                text = plain(text.replace("`", ""))
                self.assertEqual([], [l for l in labels if l not in text])
        # The same headless conversion, README.txt's with Windows' path.
        (command,) = [c for c in shell_commands(read("README.md").decode())
                      if c.startswith("soffice ")]
        (windows,) = [line.strip() for line in zip_readme.split("\n")
                      if "soffice.exe\" --headless" in line]
        self.assertEqual(command.split(" ", 1)[1],
                         windows.split("soffice.exe\" ", 1)[1])

    def test_a_run_shows_what_readme_shows(self):
        (block,) = [b for b in fenced_blocks(read("README.md").decode(), "")
                    if b[0].startswith("$ kestrova ")]
        os.makedirs(self.path("cours"))
        for day in ("20150821", "20150822"):
            with open(self.path("cours", day + ".txt"), "wb") as f:
                f.write(b"FR00AB12CD34;LIBELLE;12,5;13;12;12,8;150\r\n")
        with open(self.path("cours", "liste.txt"), "wb") as f:
            f.write(b"FR00AB12CD34;LIBELLE\r\n")
        # As the reader sees it: on a terminal that takes UTF-8.
        master, slave = pty.openpty()
        command = block[0][2:].replace("kestrova", Config.program, 1)
        proc = subprocess.Popen(["sh", "-c", command], cwd=self.dir,
                                stdout=slave, stderr=slave,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        os.close(slave)
        seen = read_all(master, 20).decode("utf-8").replace("\r\n", "\n")
        proc.wait(timeout=20)
        shown = seen.split("\n")
        self.assertEqual(block[1:3], shown[:2])
        self.assertEqual("... (six banner lines)", block[3])
        self.assertEqual(block[4:], shown[6:-1])
        self.assertEqual("", shown[-1])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def day_line(code, fields=b"LIBELLE;12,5;13;12;12,8;150"):
    return code + b";" + fields + b"\r\n"


class MessageTest(GuideFixture):
    """Each message of the guides' tables, made by a case that checks its
    text and what the entry says happens."""

    def run_tool(self, *args, program=None, env=None):
        proc = subprocess.run([program or Config.program] + list(args),
                              cwd=self.dir, capture_output=True, timeout=60,
                              env=dict(os.environ, **(env or {})))
        self.assertEqual(0, proc.returncode)
        return proc

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)) or self.dir,
                    exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def case_passed_over(self):
        # liste.txt, and a folder alone as the mask: passed over, and the
        # code file is made, empty for the folder.
        proc = self.run_tool("410787", "examples/*.txt")
        self.assertIn(b"Fichiers 'liste.txt' ignor\xe9.\n", proc.stdout)
        self.assertEqual(19, len(records(self.path("410787.CSV"))))
        proc = self.run_tool("410787", "examples")
        self.assertIn(b"Fichiers 'examples' ignor\xe9.\n", proc.stdout)
        self.assertEqual(b"", read_bytes(self.path("410787.CSV")))
        # A name that starts with a positive number is a day: a copy's
        # day comes twice, and 150108.txt is of the year 0015.
        shutil.copy(self.path("examples/20150106.txt"),
                    self.path("examples/20150106 (1).txt"))
        shutil.copy(self.path("examples/20150105.txt"),
                    self.path("examples/20150105 - Copie.txt"))
        shutil.copy(self.path("examples/20150108.txt"),
                    self.path("examples/150108.txt"))
        self.run_tool("410787", "examples/*.txt")
        dates = [r[2] for r in records(self.path("410787.CSV"))]
        self.assertEqual(date_label(150108), dates[0])
        self.assertEqual(2, dates.count(date_label(20150106)))
        self.assertEqual(2, dates.count(date_label(20150105)))

    def case_incoherent_field(self):
        proc = self.run_tool("410787", "examples/*.txt")
        self.assertEqual(INCOHERENT_14, proc.stderr)
        # The day is left out; the run goes on.
        self.assertNotIn(date_label(20150114),
                         [r[2] for r in records(self.path("410787.CSV"))])
        self.assertIn(b"20 fichiers trait\xe9s.", proc.stdout)

    def case_nothing_to_handle(self):
        for mask in ("examples/*.dat", "nowhere/*.txt", "examples/"):
            proc = self.run_tool("410787", mask)
            self.assertTrue(proc.stdout.endswith(
                b"Il n'y a aucun fichier a traiter!!!"), mask)
            self.assertEqual([], glob.glob(self.path("*.CSV")), mask)

    def case_not_created(self):
        earlier = (b"410787\tOLD\t" + date_label(20150102) +
                   b"\t1\t1\t1\t1\t1\r\n")
        # Its folder missing; the code file a folder; a read-only file.
        proc = self.run_tool("nulle/part", "examples/*.txt")
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur cr\xe9ation fichier 'nulle/part.CSV'."))
        os.mkdir(self.path("410787.CSV"))
        proc = self.run_tool("410787", "examples/*.txt")
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur cr\xe9ation fichier '410787.CSV'."))
        self.assertEqual([], os.listdir(self.path("410787.CSV")))
        os.rmdir(self.path("410787.CSV"))
        self.write("410787.CSV", earlier)
        os.chmod(self.path("410787.CSV"), 0o444)
        proc = self.run_tool("410787", "examples/*.txt")
        if os.geteuid() == 0:  # root writes it all the same
            self.assertEqual(19, len(records(self.path("410787.CSV"))))
        else:
            self.assertTrue(proc.stdout.endswith(
                b"\nErreur cr\xe9ation fichier '410787.CSV'."))
            self.assertEqual(earlier, read_bytes(self.path("410787.CSV")))

    def case_not_written(self):
        # A file-size limit: the write fails, the earlier file stays.
        import resource
        import signal
        earlier = (b"410787\tOLD\t" + date_label(20150102) +
                   b"\t1\t1\t1\t1\t1\r\n") * 3

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))

        self.write("410787.CSV", earlier)
        proc = subprocess.run([Config.program, "410787", "examples/*.txt"],
                              cwd=self.dir, capture_output=True,
                              preexec_fn=small_files, timeout=60)
        self.assertEqual(0, proc.returncode)
        self.assertIn(b"\nErreur \xe9criture fichier '410787.CSV'.",
                      proc.stdout)
        self.assertEqual(earlier, read_bytes(self.path("410787.CSV")))

    def case_want_of_memory(self):
        # A limit of the address space low enough that an allocation
        # fails, with many daily files: the earlier file stays.
        import resource
        with open(Config.program, "rb") as f:
            program = f.read()
            if b"__asan_init" in program or b"__tsan_init" in program:
                self.skipTest("a sanitizer's shadow memory passes any limit")
        earlier = (b"410787\tOLD\t" + date_label(20150102) +
                   b"\t1\t1\t1\t1\t1\r\n") * 3
        os.mkdir(self.path("many"))
        for i in range(30000):
            with open(self.path("many/%08d.txt" % (20000000 + i)), "wb") as f:
                f.write(b"410787;x;2;4;1;3;5\n")
        for limit_mib in range(40, 2, -2):
            self.write("410787.CSV", earlier)

            def limited():
                resource.setrlimit(resource.RLIMIT_AS,
                                   (limit_mib << 20, limit_mib << 20))
            proc = subprocess.run([Config.program, "410787", "many/*.txt"],
                                  cwd=self.dir, capture_output=True,
                                  preexec_fn=limited, timeout=60)
            if b"Erreur m\xe9moire" in proc.stdout:
                break
        self.assertEqual(0, proc.returncode)
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur m\xe9moire : le fichier du code reste tel qu'il "
            b"\xe9tait."), proc.stdout[-200:])
        self.assertEqual(earlier, read_bytes(self.path("410787.CSV")))

    def case_not_opened(self):
        # A folder named as a day, and a link to nothing: the run ends
        # there, and the records before it replace the code file.
        os.mkdir(self.path("examples/20150112"))
        os.symlink("nowhere", self.path("examples/20150120.txt.gone"))
        proc = self.run_tool("410787", "examples/2015*")
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur ouverture fichier 'examples/20150112'"))
        self.assertEqual(5, len(records(self.path("410787.CSV"))))
        os.rmdir(self.path("examples/20150112"))
        proc = self.run_tool("410787", "examples/2015*")
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur ouverture fichier 'examples/20150120.txt.gone'"))

    def case_not_read(self):
        os.remove(self.path("examples/20150112.txt"))
        os.symlink("/proc/self/mem", self.path("examples/20150112.txt"))
        proc = self.run_tool("410787", "examples/*.txt")
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur lecture fichier 'examples/20150112.txt'"))
        self.assertEqual(5, len(records(self.path("410787.CSV"))))

    def case_folder_not_read(self):
        if not Config.fault_program:
            self.skipTest("no --fault-program: a listing cannot be broken"
                          " here (ctest's guides_broken_listing runs it)")
        earlier = (b"410787\tOLD\t" + date_label(20150102) +
                   b"\t1\t1\t1\t1\t1\r\n")
        self.write("410787.CSV", earlier)
        proc = self.run_tool("410787", "examples/*.txt",
                             program=Config.fault_program,
                             env={"KESTROVA_FAULT": "listing.next:3:false"})
        self.assertTrue(proc.stdout.endswith(
            b"\nErreur lecture r\xe9pertoire 'examples'"), proc.stdout)
        self.assertEqual(earlier, read_bytes(self.path("410787.CSV")))

    def case_unknown_option(self):
        # An unquoted mask, as a Unix shell expands it.
        proc = self.sh("kestrova 410787 examples/*.txt")
        self.assertIn(b"Option 'examples/20150106.txt' inconnue!\n",
                      proc.stdout)
        self.assertTrue(proc.stdout.endswith(b"affiche cette aide.\n"))
        self.assertEqual([], glob.glob(self.path("*.CSV")))

    # Each message by the start of its text, without accents, as the
    # three guides write it, and its case.
    CASES = {
        "Fichiers '": case_passed_over,
        "Fichier '": case_incoherent_field,
        "Il n'y a aucun fichier a traiter": case_nothing_to_handle,
        "Erreur creation fichier": case_not_created,
        "Erreur ecriture fichier": case_not_written,
        "Erreur memoire : le fichier du code": case_want_of_memory,
        "Erreur ouverture fichier": case_not_opened,
        "Erreur lecture fichier": case_not_read,
        "Erreur lecture repertoire": case_folder_not_read,
        "Option '": case_unknown_option,
    }

    def test_each_message_of_the_guides_is_made_by_its_case(self):
        for key, case in self.CASES.items():
            with self.subTest(message=key):
                self.tearDown()
                self.setUp()
                case(self)

    def test_each_guide_lists_the_messages_that_have_cases(self):
        readme = read("README.md").decode()
        table = readme.split("## Messages, and what to do", 1)[1]
        table = table.split("\n## ", 1)[0]
        in_readme = [m for row in re.findall(r"^\| `(.*?)` ", table, re.M)
                     for m in [row]]
        in_readme += re.findall(r"`, `(Erreur lecture fichier)", table)
        zip_readme = read("doc/README-windows.txt.in").decode()
        section = zip_readme.split("Messages, and what to do", 1)[1]
        section = section.split("\n\n\n", 1)[0]
        in_zip = [line for line in section.split("\n")
                  if re.match(r"[A-Z][a-z]", line) and
                  not line.startswith("kestrova always")]
        manual = read("doc/kestrova.1").decode()
        section = manual.split(".SH MESSAGES", 1)[1].split("\n.SH ", 1)[0]
        in_manual = [m.replace("\\(aq", "'").replace("\\['e]", "e")
                     for m in re.findall(r"^\.TP\n\.B (.*)$", section, re.M)]
        in_manual.append("Fichier '")  # the section of standard error
        for guide, messages in (("README.md", in_readme),
                                ("README.txt", in_zip),
                                ("kestrova.1", in_manual)):
            plain = [m.replace("\xe9", "e") for m in messages]
            with self.subTest(guide=guide):
                unknown = [m for m in plain if not any(
                    m.startswith(key) for key in self.CASES)
                    and not m.startswith("Fichiers trait")]
                self.assertEqual([], unknown)
                missing = [key for key in self.CASES
                           if not any(m.startswith(key) for m in plain)]
                self.assertEqual([], missing)


def python_with(module):
    """A Python that imports the module: this one, or Debian's, whose
    packages (python3-pandas, python3-openpyxl) another Python lacks."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import " + module],
                capture_output=True).returncode == 0:
            return python
    return None


# A code file with accents in its label (0xC9 and 0x8C in Windows-1252)
# and three-decimal prices, one record per day: file name, opening price,
# closing price, volume. The fourth day's fields pass the checks but are
# no numbers, and the fifth day's file name is no day (month 13), so its
# date is ??.??.????.
RECIPE_LABEL = "SOCIÉTÉ ŒNOLOGIE"
RECIPE_DAYS = [("20150105", "78,911", "78,911", "1500"),
               ("20150106", "79,002", "79,002", "1500"),
               ("20150107", "80,5", "80,5", "1500"),
               ("20150108", "n/d", "1 500", "1 500"),
               ("20151399", "81", "81,25", "900")]
RECIPE_DATES = ["2015-01-05", "2015-01-06", "2015-01-07", "2015-01-08", None]
# The numbers that a reader should see: None where the field is no number.
RECIPE_OPENING = [78.911, 79.002, 80.5, None, 81.0]
RECIPE_CLOSING = [78.911, 79.002, 80.5, None, 81.25]
RECIPE_VOLUME = [1500, 1500, 1500, None, 900]


class RecipeTest(GuideFixture):
    def make_code_file(self, mark=","):
        """The code file of RECIPE_DAYS, its prices with that decimal
        mark."""
        for day, opening, closing, volume in RECIPE_DAYS:
            fields = ";".join([opening, "81,1", "78,005", closing])
            fields = fields.replace(",", mark) + ";" + volume
            with open(self.path(day + ".txt"), "wb") as f:
                f.write(day_line(b"410787", RECIPE_LABEL.encode("cp1252") +
                                 b";" + fields.encode()))
        proc = self.sh("kestrova 410787 '2015*.txt'")
        self.assertEqual((0, b""), (proc.returncode, proc.stderr))
        self.assertEqual(len(RECIPE_DAYS),
                         len(records(self.path("410787.CSV"))))

    def test_pandas_recipe_reads_numbers_and_dates(self):
        python = python_with("pandas")
        if python is None:
            self.fail("pandas is missing (Debian's python3-pandas)")
        (recipe,) = fenced_blocks(read("README.md").decode(), "python")
        report = "\n".join(recipe) + """
import json
import math
def numbers(column):
    return [None if math.isnan(v) else v for v in history[column]]
print(json.dumps({
    "types": {c: str(history[c].dtype) for c in history},
    "opening": numbers("opening"), "closing": numbers("closing"),
    "volume": numbers("volume"),
    "dates": [None if pd.isna(d) else str(d.date()) for d in history["date"]],
    "labels": list(history["label"]), "codes": list(history["code"])}))
"""
        for mark in (",", "."):
            with self.subTest(mark=mark):
                self.make_code_file(mark)
                proc = subprocess.run([python, "-c", report], cwd=self.dir,
                                      capture_output=True, timeout=120)
                self.assertEqual(0, proc.returncode, proc.stderr.decode())
                seen = json.loads(proc.stdout)
                for column in ("opening", "highest", "lowest", "closing"):
                    self.assertEqual("float64", seen["types"][column])
                self.assertEqual("datetime64[ns]", seen["types"]["date"])
                self.assertEqual(RECIPE_OPENING, seen["opening"])
                self.assertEqual(RECIPE_CLOSING, seen["closing"])
                self.assertEqual(RECIPE_VOLUME, seen["volume"])
                self.assertEqual(RECIPE_DATES, seen["dates"])
                self.assertEqual([RECIPE_LABEL] * 5, seen["labels"])
                self.assertEqual(["410787"] * 5, seen["codes"])

    def test_gnuplot_recipe_draws_the_closing_prices(self):
        if shutil.which("gnuplot") is None:
            self.fail("gnuplot is missing (Debian's gnuplot-nox)")
        script = read("examples/plot_closing.gp").decode()
        (recipe,) = fenced_blocks(read("README.md").decode(), "gnuplot")
        for line in filter(None, recipe):
            self.assertIn(line + "\n", script)
        (command,) = [c for c in shell_commands(read("README.md").decode())
                      if c.startswith("gnuplot ")]
        for mark in (",", "."):
            with self.subTest(mark=mark):
                self.make_code_file(mark)
                self.assertEqual(
                    gnuplot_points(self, command, "examples/plot_closing.gp"),
                    [["2015-01-05", 78.911], ["2015-01-06", 79.002],
                     ["2015-01-07", 80.5]])

    def test_libreoffice_recipe_reads_numbers_and_dates(self):
        soffice = shutil.which("soffice") or shutil.which("libreoffice")
        python = python_with("openpyxl")
        missing = [name for name, found in (
            ("LibreOffice (Debian's libreoffice-calc-nogui)", soffice),
            ("openpyxl (Debian's python3-openpyxl)", python)) if not found]
        if missing and "CI" in os.environ:
            self.fail("CI must run the LibreOffice recipe: missing " +
                      ", ".join(missing) + " (tools/install_deps.sh)")
        if missing:
            self.skipTest("missing " + ", ".join(missing))
        readme = read("README.md").decode()
        (command,) = [c for c in shell_commands(readme)
                      if c.startswith("soffice ")]
        self.assertIn(",1036\" --convert-to xlsx 410787.CSV", command)
        self.assertIn("`1033` in place of `1036`", readme)
        # French (1036) for a decimal comma, English (1033) for a point.
        # Under the French locale `1 500` is 1500 (a space between
        # thousands); `n/d`, and `1 500` under English, stay text.
        for mark, locale, spaced in ((",", "1036", ["number", 1500]),
                                     (".", "1033", ["text", "1 500"])):
            with self.subTest(locale=locale):
                self.tearDown()
                self.setUp()
                self.make_code_file(mark)
                # The guide's command, with a profile of its own so that
                # runs at once do not share one.
                run = command.replace(",1036\"", ",%s\"" % locale).replace(
                    "soffice ", "%s -env:UserInstallation=file://%s " %
                    (soffice, self.path("profile")), 1)
                proc = self.sh(run)
                self.assertEqual(0, proc.returncode, proc.stderr)
                cells = xlsx_cells(self, python, self.path("410787.xlsx"))
                expected = []
                for i, (_, opening, closing, volume) in enumerate(
                        RECIPE_DAYS):
                    row = [["text", "410787"], ["text", RECIPE_LABEL],
                           ["date", RECIPE_DATES[i]] if RECIPE_DATES[i]
                           else ["text", "??.??.????"],
                           ["number", RECIPE_OPENING[i]], ["number", 81.1],
                           ["number", 78.005], ["number", RECIPE_CLOSING[i]],
                           ["number", RECIPE_VOLUME[i]]]
                    if opening == "n/d":
                        row[3] = ["text", "n/d"]
                    if closing == "1 500":
                        row[6] = spaced
                    if volume == "1 500":
                        row[7] = spaced
                    expected.append(row)
                self.assertEqual(expected, cells)


def gnuplot_points(test, command, script):
    """Runs the command, which draws the code file 410787.CSV into
    410787.png with the script, then the script once more to print its
    points: [date, closing price] as the chart has them."""
    proc = test.sh(command)
    test.assertEqual((0, b""), (proc.returncode, proc.stderr))
    png = read_bytes(test.path("410787.png"))
    test.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
    printed = test.sh(
        "gnuplot -e \"csv='410787.CSV'; png='/dev/null'\" "
        "-e \"load '%s'; set print '-'; "
        "set table \\$points; set format x '%%Y-%%m-%%d'; "
        "plot csv using 3:(price(7)); unset table; print \\$points\""
        % script)
    test.assertEqual(b"", printed.stderr)
    return [[x, float(y.replace(",", "."))] for x, y in
            (line.replace('"', "").split()[:2] for line in
             printed.stdout.decode().split("\n") if line.startswith('"'))]


def xlsx_cells(test, python, path):
    """The cells of the xlsx file's first sheet, row by row, each as
    [kind, value]: ["number", 1.5], ["date", "2015-01-05"] or ["text",
    "n/d"] (read by openpyxl in that Python)."""
    proc = subprocess.run([python, "-c", r"""
import datetime, json, sys, openpyxl
def cell(value):
    if isinstance(value, datetime.datetime):
        return ["date", str(value.date())]
    if isinstance(value, (int, float)):
        return ["number", value]
    return ["text", value]
sheet = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[cell(v) for v in row]
                  for row in sheet.iter_rows(values_only=True)]))
""", path], capture_output=True, timeout=60)
    test.assertEqual(0, proc.returncode, proc.stderr.decode())
    return json.loads(proc.stdout)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--fault-program", default="")
    args, rest = parser.parse_known_args()
    Config.program = os.path.abspath(args.program)
    Config.fault_program = (os.path.abspath(args.fault_program)
                            if args.fault_program else "")
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
