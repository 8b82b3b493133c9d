#!/usr/bin/env python3
"""ARCHITECTURE.md against the tree: every path it names exists, and it
names every source file of src/.

    python3 tests/docs/test_architecture_paths.py [--root DIR]
    python3 tests/docs/test_architecture_paths.py --list [--root DIR]

--list prints, without the unit tests, each path named that does not exist
(with its line) and each source file that is not named, then the source
files and where each is named.

What the text names, word by word (a word is a run of letters, digits and
_ . / * - + < >, after `{a,b}` forms are expanded: name.{h,cc} is name.h
and name.cc; dots that end a sentence are no part of it):

- A path: a word with a '/' whose first component is a folder or file at
  the top of the tree (src/run/run.cc, tests/e2e/, .ci/run). It must exist
  there. Words under build/ (build trees), absolute paths (/dev/shm) and
  placeholders (build/<preset>) are passed over.
- A file name: a word without '/' that starts with a letter and ends in
  .cc, .h, .py, .sh, .cmake, .json, .md, .in or .1 (text_reader.h,
  kestrova.1). Some file of that name must exist in the tree, or be one
  that CMake configures into generated/ (kestrova_version.h).
- Either may hold '*' (src/*/*_test.cc, platform_*.cc): it must match at
  least one file, but it names none of them.

A source file of src/ (each .cc and .h) is named when the text gives its
path, or its file name alone. The text says that each .cc has its .h and,
where it has logic, its _test.cc beside it; so NAME.h is also named when
NAME.cc is, and NAME_test.cc when NAME.cc or NAME.h is. A header or a test
file of no such .cc (a platform header, a test of several files) must be
named itself.
"""

import argparse
import fnmatch
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
from skipped_tests import run_unit_tests  # noqa: E402

FILE_NAME_ENDINGS = (".cc", ".h", ".py", ".sh", ".cmake", ".json", ".md",
                     ".in", ".1")
SKIPPED_FOLDERS = {".git", "build"}


class Config:
    root = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def expand_braces(text):
    """name.{h,cc} -> name.h name.cc, one level of braces per word."""
    def expand(match):
        head, choices, tail = match.group(1), match.group(2), match.group(3)
        return " ".join(head + choice + tail for choice in choices.split(","))
    return re.sub(r"([\w./-]*)\{([\w.,]+)\}([\w./-]*)", expand, text)


def named_words(text):
    """(line number, word) of each path or file name the text names."""
    found = []
    for number, line in enumerate(text.split("\n"), 1):
        for word in re.findall(r"[\w./*+<>-]+", expand_braces(line)):
            word = word.rstrip(".")
            if word:
                found.append((number, word))
    return found


class Tree:
    """The files of a checkout, by path from its root and by file name."""

    def __init__(self, root):
        self.root = root
        self.paths = set()
        self.folders = set()
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders if d not in SKIPPED_FOLDERS]
            relative = os.path.relpath(folder, root).replace(os.sep, "/")
            prefix = "" if relative == "." else relative + "/"
            if prefix:
                self.folders.add(relative)
            for name in files:
                self.paths.add(prefix + name)
        self.names = {path.rsplit("/", 1)[-1] for path in self.paths}
        self.top = {path.split("/", 1)[0] for path in self.paths}
        self.generated = set()
        for path in self.paths:
            if path.endswith(".cmake") or path.endswith("CMakeLists.txt"):
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    self.generated.update(re.findall(
                        r"generated/([\w.]+)\b", f.read()))

    def sources(self):
        return sorted(p for p in self.paths if p.startswith("src/")
                      and (p.endswith(".cc") or p.endswith(".h")))

    def path_exists(self, path):
        path = path.rstrip("/")
        if "*" in path:
            return any(fnmatch.fnmatchcase(p, path) for p in self.paths)
        return path in self.paths or path in self.folders

    def name_exists(self, name):
        if "*" in name:
            return any(fnmatch.fnmatchcase(n, name) for n in self.names)
        return name in self.names or name in self.generated


def check(text, tree):
    """(absent, unnamed, named_at): the named paths that do not exist as
    (line, word); the source files not named; for each source file the
    lines that name it."""
    absent = []
    named_paths = {}
    named_names = {}
    for number, word in named_words(text):
        if "/" in word:
            if (word.startswith("/") or "<" in word or ">" in word
                    or word.split("/", 1)[0] not in tree.top
                    or word.split("/", 1)[0] in SKIPPED_FOLDERS):
                continue
            if not tree.path_exists(word):
                absent.append((number, word))
            elif "*" not in word:
                named_paths.setdefault(word.rstrip("/"), []).append(number)
        elif (re.match(r"[A-Za-z]", word)
              and word.endswith(FILE_NAME_ENDINGS)):
            if not tree.name_exists(word):
                absent.append((number, word))
            elif "*" not in word:
                named_names.setdefault(word, []).append(number)
    named_at = {}
    for source in tree.sources():
        name = source.rsplit("/", 1)[-1]
        named_at[source] = sorted(set(named_paths.get(source, [])
                                      + named_names.get(name, [])))
    for source in tree.sources():
        if source.endswith(".h") and not named_at[source]:
            named_at[source] = named_at.get(source[:-2] + ".cc", [])
    for source in tree.sources():
        if source.endswith("_test.cc") and not named_at[source]:
            stem = source[:-len("_test.cc")]
            named_at[source] = sorted(set(named_at.get(stem + ".cc", [])
                                          + named_at.get(stem + ".h", [])))
    unnamed = [s for s in tree.sources() if not named_at[s]]
    return absent, unnamed, named_at


def report(absent, unnamed):
    lines = []
    for number, word in absent:
        lines.append("ARCHITECTURE.md:%d: names %s, which does not exist"
                     % (number, word))
    for source in unnamed:
        lines.append("ARCHITECTURE.md does not name %s" % source)
    return "\n".join(lines)


class CheckRules(unittest.TestCase):
    """The rules above on a small tree of their own."""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.scratch = tempfile.TemporaryDirectory(prefix="kestrova_docs_")
        files = ["src/run/run.cc", "src/run/run.h", "src/common/x.cc",
                 "src/common/x.h", "src/common/x_test.cc",
                 "src/common/lone_test.cc", "src/common/y.cc",
                 "src/common/only.h",
                 "tools/test_all.sh", "CMakeLists.txt"]
        for path in files:
            full = os.path.join(cls.scratch.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                if path == "CMakeLists.txt":
                    f.write("configure_file(v.h.in generated/kestrova_v.h)\n")
        cls.tree = Tree(cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_absent_paths_and_names(self):
        cases = [
            ("`src/run/run.cc` and `tools/test_all.sh`.", []),
            ("the folder `src/common/`, `src/*/*_test.cc`", []),
            ("`kestrova_v.h`, made by CMake", []),
            ("`src/common/gone.h`", ["src/common/gone.h"]),
            ("`gone.cc`, then gone.py.", ["gone.cc", "gone.py"]),
            ("`src/*/*_fuzzer.cc`", ["src/*/*_fuzzer.cc"]),
            ("`src/common/z.{h,cc}`", ["src/common/z.h", "src/common/z.cc"]),
            # Not paths of the tree: build trees, placeholders, system
            # paths, words of prose, data names, the test suffix.
            ("`build/release/kestrova`, `build/<preset>`, `/dev/shm`, I/O,"
             " 20150821.txt, CODE.CSV, e.g. `_test.cc` and `.h`", []),
        ]
        for text, expected in cases:
            absent, _, _ = check(text, self.tree)
            self.assertEqual(expected, [word for _, word in absent], text)

    def test_source_files_named(self):
        everything = {"src/run/run.cc", "src/run/run.h", "src/common/x.cc",
                      "src/common/x.h", "src/common/x_test.cc",
                      "src/common/lone_test.cc", "src/common/y.cc",
                      "src/common/only.h"}
        cases = [
            # By path, by file name, by braces.
            ("`src/run/run.cc`, run.h, x.{h,cc}, lone_test.cc, y.cc, only.h.",
             set()),
            # A header and a test file are named with their .cc; those of
            # no .cc of their name must be named themselves.
            ("run.cc x.cc y.cc", {"src/common/lone_test.cc",
                                  "src/common/only.h"}),
            ("x.h", everything - {"src/common/x.h", "src/common/x_test.cc"}),
            # A pattern names nothing; a folder names nothing.
            ("`src/*/*.cc`, `src/common/`, `src/run/*.h`", everything),
        ]
        for text, expected in cases:
            _, unnamed, _ = check(text, self.tree)
            self.assertEqual(sorted(expected), unnamed, text)


class ArchitectureDocument(unittest.TestCase):
    def test_names_existing_paths_and_every_source_file(self):
        tree = Tree(Config.root)
        with open(os.path.join(Config.root, "ARCHITECTURE.md"),
                  encoding="utf-8") as f:
            absent, unnamed, _ = check(f.read(), tree)
        self.assertFalse(absent or unnamed,
                         "\n" + report(absent, unnamed)
                         + "\n(--list shows where each source file is named)")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--root", default=Config.root)
    parser.add_argument("--list", action="store_true")
    args, rest = parser.parse_known_args()
    Config.root = args.root
    if args.list:
        tree = Tree(Config.root)
        with open(os.path.join(Config.root, "ARCHITECTURE.md"),
                  encoding="utf-8") as f:
            absent, unnamed, named_at = check(f.read(), tree)
        text = report(absent, unnamed)
        print(text if text else "nothing absent, nothing left out")
        print()
        for source, lines in named_at.items():
            print("%-44s %s" % (source, " ".join(map(str, lines)) or "-"))
        sys.exit(1 if absent or unnamed else 0)
    run_unit_tests(rest)


if __name__ == "__main__":
    main()
