#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: fuzz/corpus/<fuzzer>/<seed>.

Each seed is a small input that takes its harness down one path: a typical
daily file, long lines cut at 499 characters, CR LF, 0x1A, NUL, bad fields,
masks and command lines. The bytes depend on nothing but this script, so
running it again rewrites the same files; inputs added by hand (findings
kept as regression inputs) are left alone.

    python3 fuzz/make_corpus.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CODE = b"FR00AB12CD34"
LINE = CODE + b";LIBELLE;12,5;13;12;12,8;150"


def scan(line_buffer=0, block=0, day=0, chunk=0, code=CODE, data=b"",
         handed=0):
    """Input of the scan fuzzer: setup bytes, the code, the file's bytes.
    line_buffer 0 is 500 bytes, n > 0 is n + 2 (at most 65); block, day and
    handed (the bytes read ahead) pick from the harness's tables (0 to 3,
    handed 0 to 7); chunk 0 reads all it can."""
    first = 0 if line_buffer == 0 else 0x80 | (line_buffer - 2)
    return (bytes([first, block | day << 2, chunk, len(code) | handed << 5])
            + code + data)


SCAN = {
    "typical": scan(data=b"123;AUTRE;1;2;3;4;5\r\n" + LINE + b"\r\n"
                    b"FR00ZZ99ZZ99;Z;1;2;3;4;5\r\n"),
    "numeric_code": scan(code=b"123", data=b"12;A;1;1;1;1;1\n"
                         b"00123B;B;1.5;2;1;1,5;10\n"),
    "separators_mixed": scan(data=b"\t;" + CODE + b"\t\t;;L;12,5\t13;12;12,8;"
                             b"150;extra\r\r\n"),
    "long_line_pieces": scan(data=b"x" * 600 + b"\r\n" + b"y" * 498 + b"\r\n"
                             + b"z" * 499 + b"\n" + LINE + b"\n"),
    "code_after_499": scan(data=b"w" * 499 + LINE + b"\n"),
    "crlf_at_block_edge": scan(line_buffer=6, block=0, chunk=1,
                               code=b"AB", data=b"ab\r\ncdefg\r\nAB;x;1;2;3;4"
                               b";5\r\n"),
    "lone_cr": scan(line_buffer=10, block=1, chunk=3,
                    data=b"a\rb\r\r\n" + LINE + b"\r"),
    "ctrl_z": scan(block=2, data=b"A;1\n\x1a" + LINE + b"\n"),
    "cr_before_ctrl_z": scan(line_buffer=4, data=b"ab\r\x1a\n"),
    "nul_in_line": scan(data=CODE + b"\0junk;x\n" + LINE + b"\0;9;9\n"),
    "bad_opening": scan(data=LINE.replace(b"12,5", b"12,3456") + b"\n"),
    "bad_volume": scan(day=1, data=b"\n\n" + LINE.replace(b"150", b"150.0")
                       + b"\n"),
    "two_marks": scan(day=2, data=LINE.replace(b";13;", b";1.2.3;") + b"\n"),
    "missing_fields": scan(day=3, data=CODE + b";LIBELLE;1;2\n"),
    "only_separators": scan(data=b";\t;;\t\n" * 20 + b"\t;"),
    "empty_code": scan(code=b"", data=b"x;y\n;\n"),
    "minus_one": scan(code=b"-1", data=b"-1;M;-1,5;1-5;n/d;-;1 500\n"),
    "thirty_digits": scan(code=b"1" * 30, data=b"2147483647;C;" +
                          b";".join([b"9" * 30] * 5) + b"\n"),
    # Bytes read ahead, handed over with a line cut across their end, a CR
    # LF pair split by it, and a 0x1A among them.
    "read_ahead_cut_line": scan(handed=5, data=b"x" * 90 + b"\r\n" + LINE
                                + b"\r\n"),
    "read_ahead_split_pair": scan(line_buffer=6, chunk=2, handed=4,
                                  code=b"AB", data=b"abcdef\r\nAB;x;1;2;3;"
                                  b"4;5\n"),
    "read_ahead_ctrl_z": scan(block=3, handed=7, data=LINE.replace(
        b"LIBELLE", b"L\x1aE") + b"\n" + LINE + b"\n"),
}

DECIMAL = {  # selector byte: 0 is 3 decimals, 1 is 0 decimals
    "comma": b"\0" + b"12,345",
    "point": b"\0" + b"12.5",
    "four_decimals": b"\0" + b"12,3456",
    "two_marks": b"\0" + b"1.2.3",
    "mark_last": b"\0" + b"12.",
    "mark_first": b"\0" + b",5",
    "negative": b"\0" + b"-1,5",
    "minus_inside": b"\0" + b"1-5",
    "no_digit": b"\0" + b"n/d",
    "lone_minus": b"\0" + b"-",
    "volume": b"\1" + b"150",
    "volume_decimal": b"\1" + b"150.0",
    "volume_mark": b"\1" + b"150.",
    "volume_space": b"\1" + b"1 500",
    "wraps": b"\1" + b"-" + b"9" * 30,
}

DATE = {
    "day": 20150822, "day_not_checked": 20150231, "month_13": 20151322,
    "day_0": 20150800, "day_32": 20150832, "nine_digits": 201508221,
    "short": 1231, "minus_one": -1, "lowest": -2**31, "highest": 2**31 - 1,
}


def wildcard(pattern, name):
    return bytes([len(pattern)]) + pattern + name


WILDCARD = {
    "extension_any_case": wildcard(b"*.txt", b"20150822.TXT"),
    "dot_star_no_dot": wildcard(b"x.*", b"x"),
    "star_dot_star": wildcard(b"*.*", b"liste"),
    "question_none_before_dot": wildcard(b"2015082?.txt", b"2015082.txt"),
    "question_not_a_dot": wildcard(b"a?b", b"a.b"),
    "questions_at_the_end": wildcard(b"??.??", b"a.b"),
    "prefix": wildcard(b"2015*", b"20150822.txt"),
    "stars": wildcard(b"*a*b*c*", b"xaxbxcx"),
    "dots": wildcard(b"..", b"."),
    "order_upper": wildcard(b"_x.txt", b"liste.txt"),
    "order_case_only": wildcard(b"a.TXT", b"A.txt"),
    "trailing_dot": wildcard(b"x.txt.", b"x.txt"),
    "trailing_dot_space": wildcard(b"x.txt. .", b"x.TXT"),
    "no_extension": wildcard(b"*.", b"20150822.txt"),
    "no_extension_dots": wildcard(b"*.", b".."),
    "stars_then_dot": wildcard(b"****.", b"5"),
    "dot_before_question": wildcard(b"x.?", b"x"),
    "dots_only": wildcard(b". .", b"."),
}

COMMAND_LINE = {
    "typical": CODE + b"\0*.txt",
    "numeric": b"123\0*",
    "help": b"-?\0*.txt",
    "help_third": CODE + b"\0*\0-?",
    "unknown_option": CODE + b"\0*\0x",
    "question_third": CODE + b"\0*\0?",
    "subfolder": CODE + b"\0d/*",
    "backslash": CODE + b"\0d\\*.txt",
    # A backslash in the code is a byte of the code file's name, which
    # names no folder on Linux.
    "backslash_code": b"d\\_20150824.tx\0*.txt",
    "directory_in_list": CODE + b"\x002015*",
    "no_match": CODE + b"\0*.csv",
    "empty_code": b"\0*",
    "one_argument": b"?",
    "minus_one": b"-1\0*",
    "format_code": b"%s%n%x\0*.txt",
    "full_disk": b"FULL\0*.txt",
}


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main():
    write("scan", SCAN)
    write("scaled_decimal", DECIMAL)
    write("date_label", {k: struct.pack("<i", v) for k, v in DATE.items()})
    write("wildcard", WILDCARD)
    write("command_line", COMMAND_LINE)


if __name__ == "__main__":
    main()
