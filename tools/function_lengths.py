#!/usr/bin/env python3
"""Lists the functions defined in the C++ sources of each FOLDER by length,
longest first: the lines from a definition's first line to its closing
brace, blank and comment lines included. Tests (*_test.cc) aside. With
--over N, only those over N lines, and the status is 1 where there is one.

    python3 tools/function_lengths.py [--over N] FOLDER...

It reads braces, not the language: for the files that a Linux build
compiles, clang-tidy's readability-function-size ranks them alike (it
counts the body alone: the lines here less the signature's and one).
Windows' files are read here too."""
import pathlib
import re
import sys


def blank_out(text):
    """The text with comments, strings and preprocessor lines blanked,
    newlines kept, so that braces and line numbers can be trusted."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and text[i:].lstrip(" \t").startswith("#"):
            j = i
            while j < n and text[j] != "\n":
                j = j + 2 if text[j] == "\\" and j + 1 < n else j + 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = re.match(r'R"([^(]*)\(', text[i:i + 20])
        if m:
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (j + 1 - i))
            i = j + 1
            continue
        out.append(c)
        at_line_start = c == "\n" or (at_line_start and c in " \t")
        i += 1
    return "".join(out)


def functions(path):
    """(name, first line, lines) of each function defined in `path`."""
    text = blank_out(path.read_text(encoding="latin-1"))
    found = []
    depth = 0
    open_blocks = []  # for each open brace: whether it counts as depth
    statement_start = 0
    body = None  # (name, start offset, depth at open) of the function in
    for i, c in enumerate(text):
        if c == ";" and depth == 0:
            statement_start = i + 1
        elif c == "{":
            head = text[statement_start:i]
            counts = True
            if depth == 0 and body is None:
                if re.search(r"\b(namespace|extern)\b", head):
                    counts = False
                elif (re.search(r"\)\s*(const|noexcept|override|\s)*$", head)
                      and not re.search(r"=\s*\[", head)):
                    name = re.search(r"([\w:~]+)\s*\([^()]*(\([^()]*\))*[^()]*\)"
                                     r"\s*(const|noexcept|override|\s)*$", head)
                    body = (name.group(1) if name else "?",
                            statement_start + len(head) - len(head.lstrip()))
            open_blocks.append(counts)
            if counts:
                depth += 1
        elif c == "}":
            counts = open_blocks.pop() if open_blocks else True
            if counts:
                depth -= 1
            if depth == 0:
                statement_start = i + 1
                if body is not None and counts:
                    first = text.count("\n", 0, body[1]) + 1
                    last = text.count("\n", 0, i) + 1
                    found.append((body[0], first, last - first + 1))
                    body = None
    return found


def main(argv):
    over = 0
    if argv[:1] == ["--over"]:
        over, argv = int(argv[1]), argv[2:]
    rows = []
    for folder in argv:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix not in (".cc", ".h") or path.stem.endswith("_test"):
                continue
            for name, first, lines in functions(path):
                rows.append((lines, f"{path}:{first}", name))
    rows.sort(key=lambda r: (-r[0], r[1]))
    shown = [r for r in rows if r[0] > over]
    for lines, where, name in shown:
        print(f"{lines:5d}  {where}  {name}")
    return 1 if over and shown else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
