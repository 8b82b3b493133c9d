#!/usr/bin/env python3
"""The guides' tables of the last lines on a terminal: each line that a
run's summary may say has its entry in the zip's README.txt ("The last
lines on the console", ASCII, accents left out) and in README.md (the
table under "A run"). The lines are those that tests/e2e/test_terminal.py
checks against the program on a pseudo-terminal, so a line that the
program says and a guide lacks, or words otherwise, fails here.

    python3 tests/docs/test_summary_table.py [-v]
"""

import os
import re
import sys
import unicodedata
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import test_terminal as terminal  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests"))
from skipped_tests import run_unit_tests  # noqa: E402

# The reasons after which a run stopped, each a line of its own in the
# guides; "fichier introuvable" and an open's I/O error are told as a read's
# is, and only the unit tests of the summary reach them.
STOP_REASONS = [terminal.FOLDER, terminal.NOT_OPENED, terminal.NOT_READ,
                terminal.DENIED, terminal.LINK_TO_NOWHERE,
                terminal.DEVICE_ERROR,
                b"ouverture impossible (fichier introuvable).",
                b"ouverture impossible (erreur d'entr\xe9e-sortie)."]


def summary_lines():
    """(name, text) of every line a summary may say, as str."""
    lines = []
    for name, pattern in terminal.SUMMARY_LINES.items():
        text = pattern.decode("cp1252").lstrip("\n")
        if name == "stopped at":
            for reason in STOP_REASONS:
                lines.append((name + ": " + reason.decode("cp1252"),
                              text.replace(": %s",
                                           ": " + reason.decode("cp1252"))))
        else:
            lines.append((name, text))
    return lines


def line_pattern(text):
    """A regular expression for a summary line: a quoted name is any name,
    a count any number."""
    parts = re.split(r"(%s|%d)", text)
    regex = ""
    for part in parts:
        if part == "%s":
            regex += r"[^']+"
        elif part == "%d":
            regex += r"\d+"
        else:
            regex += re.escape(part)
    return re.compile("^" + regex + "$")


def without_accents(text):
    return "".join(c for c in unicodedata.normalize("NFKD", text)
                   if not unicodedata.combining(c))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def zip_readme_entries():
    """The message lines of README.txt's section, each with its
    continuation lines (two spaces) joined."""
    text = read("doc/README-windows.txt.in")
    section = text.split("The last lines on the console\n", 1)[1]
    section = section.split("\n\n\n", 1)[0]
    # Its underline and its opening paragraph, then the entries.
    entries_text = "\n\n".join(section.split("\n\n")[2:])
    entries = []
    for line in entries_text.split("\n"):
        if line.startswith("  ") and not line.startswith("    "):
            if entries:
                entries[-1] += " " + line.strip()
        elif line and not line.startswith(" "):
            entries.append(line)
    return entries


def readme_md_entries():
    """The lines that README.md's table of last lines quotes."""
    text = read("README.md")
    table = text.split("| last lines on a terminal |", 1)[1]
    table = table.split("\n\n", 1)[0]
    entries = []
    for row in table.split("\n")[2:]:
        first_cell = row.split(" | ", 1)[0]
        entries += re.findall(r"`([^`]+)`", first_cell)
    return entries


class SummaryTableTest(unittest.TestCase):
    def check(self, entries, plain):
        self.assertTrue(entries)
        lines = summary_lines()
        for name, text in lines:
            if plain:
                text = without_accents(text)
            pattern = line_pattern(text)
            with self.subTest(name):
                self.assertTrue(any(pattern.match(e) for e in entries),
                                (text, entries))
        # And no entry that the program never says, or says otherwise.
        for entry in entries:
            with self.subTest(entry=entry):
                self.assertTrue(any(line_pattern(
                    without_accents(t) if plain else t).match(entry)
                    for _, t in lines), entry)

    def test_readme_txt_has_a_line_for_each_summary_case(self):
        entries = zip_readme_entries()
        self.assertTrue(all(e.isascii() for e in entries))
        self.check(entries, plain=True)

    def test_readme_md_has_a_line_for_each_summary_case(self):
        self.check(readme_md_entries(), plain=False)

    def test_each_line_is_shown_by_a_terminal_case(self):
        source = read("tests/e2e/test_terminal.py")
        for name in terminal.SUMMARY_LINES:
            constant = [k for k, v in vars(terminal).items()
                        if v is terminal.SUMMARY_LINES[name]][0]
            with self.subTest(name):
                uses = len(re.findall(r"\b%s\b" % constant, source))
                self.assertGreater(uses, 2, constant)  # defined, listed, used


if __name__ == "__main__":
    run_unit_tests(sys.argv[1:])
