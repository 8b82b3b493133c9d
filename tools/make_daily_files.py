#!/usr/bin/env python3
"""Write a folder of synthetic daily quote files.

One text file per trading day, named after the day as an eight-digit number
(YYYYMMDD.txt), holding one line per security:

    code;name;open;high;low;close;volume

  code    a 6-digit numeric code (100000..999999) or a fictional ISIN-like
          code: "FR" or "XX" followed by 10 upper-case letters and digits
  name    a fictional company name, upper case, may contain spaces
  prices  decimal comma, 2 or 3 decimals depending on the security, always
          low <= open, close <= high; the closing price follows a slow
          random walk from day to day
  volume  a plain integer

Every name and code is made up from syllables and random characters.

Dates: consecutive weekdays (Monday to Friday, no holidays) of the Gregorian
calendar, starting at --start (moved forward to the next Monday when it falls
on a week-end).  Large day counts simply run into the future: 100,000 trading
days from 20150105 end in the year 2398.  The names stay eight-digit numbers
and unique as long as the last day is not after 99991231 (about two million
trading days from 2015); a request that would go past it is refused.

With --extra the folder also gets liste.txt, the codes and names of the
securities (code;name per line), whose name is not a day.

The output depends only on the options: the same --seed gives the same bytes.
The quotes do not depend on --sep, --line-end, --target, --code-position,
--extra or the --bad-* options: two folders that differ only in those hold
the same prices and volumes (--target and --bad-code may rename one security,
and a --bad-* field is spoiled on its one day).

Performance: each file is assembled as one string and written with a single
write call; price texts are cached, and one batch of random bits drives a
whole line.  5,000 files x 1,500 lines (~0.5 GB) take about 15 to 25 s, and
100,000 one-line files about 5 to 7 s, mostly file creation.
"""

import argparse
import datetime
import os
import random
import sys
import time

SEPARATORS = {"semicolon": ";", "tab": "\t"}
LINE_ENDS = {"crlf": "\r\n", "lf": "\n"}

# Syllables and words for the made-up company names.
SYLLABLES = (
    "KRO", "VEL", "DRAN", "ZU", "THI", "MOR", "BLA", "QUE", "STRA", "NIV",
    "GOL", "PRE", "WEN", "FAL", "TRI", "ORK", "YS", "ELM", "KAV", "RUL",
    "SOV", "DEX", "MAU", "PLI", "GRE", "TAN", "JOR", "OLV", "BRI", "CUL",
    "NEP", "VOR", "SKA", "LIM", "HUR", "ZEN", "FIO", "TUR", "DAL", "EKS",
)
SUFFIXES = (
    " SA", " SA", " GROUPE", " GROUPE", " ET FILS", " INDUSTRIES", " HOLDING",
    " ENERGIE", " FINANCE", " IMMOBILIER", " MEDIA", " SYSTEMES",
    " DISTRIBUTION", " TECHNOLOGIES", " ET CIE", " INTL", " PARTICIPATIONS",
    " TELECOMMUNICATIONS", " AUTOMOBILES", " CONSTRUCTIONS",
)
ISIN_PREFIXES = ("FR", "FR", "FR", "XX")
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"

LAST_DAY = datetime.date(9999, 12, 31)
BAD_FIELDS = ("open", "high", "low", "close", "volume")


class PriceTexts(dict):
    """Cache of price texts for one number of decimals, each followed by the
    field separator: units of the last decimal -> '12,345;'."""

    def __init__(self, decimals, sep):
        super().__init__()
        self.decimals = decimals
        self.scale = 10 ** decimals
        self.sep = sep

    def __missing__(self, units):
        whole, frac = divmod(units, self.scale)
        text = "%d,%0*d%s" % (whole, self.decimals, frac, self.sep)
        self[units] = text
        return text


def leading_number(text):
    """Value of the leading decimal digits of a code (0 when there are none),
    with an optional sign, as a numeric code is compared."""
    t = text.lstrip(" \t\n\v\f\r")
    sign = 1
    if t[:1] in ("+", "-"):
        sign = -1 if t[0] == "-" else 1
        t = t[1:]
    digits = ""
    for ch in t:
        if not ch.isdigit() or not ch.isascii():
            break
        digits += ch
    value = sign * int(digits) if digits else 0
    return max(-2**31, min(2**31 - 1, value))


def parse_day(text):
    if len(text) != 8 or not text.isdigit():
        raise ValueError("expected an eight-digit day YYYYMMDD, got %r" % text)
    try:
        return datetime.date(int(text[:4]), int(text[4:6]), int(text[6:]))
    except ValueError:
        raise ValueError("%s is not a day of the calendar" % text) from None


def trading_days(start, count):
    """Names (YYYYMMDD) of `count` consecutive weekdays from `start`."""
    too_many = ValueError("%d trading days from %s go past 99991231"
                          % (count, start.strftime("%Y%m%d")))
    if count > ((LAST_DAY - start).days + 1) * 5 // 7 + 2:
        raise too_many
    day = start
    while day.weekday() >= 5:
        if day == LAST_DAY:
            raise too_many
        day += datetime.timedelta(days=1)
    names = []
    one = datetime.timedelta(days=1)
    three = datetime.timedelta(days=3)
    wd = day.weekday()
    for i in range(count):
        names.append("%04d%02d%02d" % (day.year, day.month, day.day))
        if i == count - 1:
            break
        gap = 3 if wd == 4 else 1
        if (LAST_DAY - day).days < gap:
            raise too_many
        day += three if wd == 4 else one
        wd = 0 if wd == 4 else wd + 1
    return names


def make_word(rng, low, high):
    return "".join(rng.sample(SYLLABLES, rng.randint(low, high)))


def make_name(rng, used):
    while True:
        name = make_word(rng, 2, 3)
        if rng.random() < 0.9:
            name += " " + make_word(rng, 2, 3)
        name += rng.choice(SUFFIXES)
        if name not in used:
            used.add(name)
            return name


def make_isin(rng):
    # Two letters, two digits, then letters and digits mixed: FR00AB12CD34.
    return (rng.choice(ISIN_PREFIXES)
            + "".join(rng.choice("0123456789") for _ in range(2))
            + "".join(rng.choice(LETTERS) for _ in range(2))
            + "".join(rng.choice(ALNUM) for _ in range(6)))


def make_securities(rng, count, isin_share):
    """List of [code, name, decimals, start_units, step, floor, volume_base].
    Numeric codes have distinct values, ISIN-like codes are distinct."""
    used_codes = set()
    used_values = set()
    used_names = set()
    secs = []
    for _ in range(count):
        if rng.random() < isin_share:
            while True:
                code = make_isin(rng)
                if code not in used_codes:
                    break
        else:
            while True:
                value = rng.randrange(100000, 1000000)
                if value not in used_values:
                    break
            used_values.add(value)
            code = str(value)
        used_codes.add(code)
        name = make_name(rng, used_names)
        # Price level (log-uniform) and the number of decimals shown.
        level = 10 ** rng.uniform(0.3, 3.0)          # about 2 to 1000
        decimals = 3 if level < 10 or rng.random() < 0.2 else 2
        units = max(int(level * 10 ** decimals), 100)
        step = max(units // 2500, 1)                  # a tick of the walk
        floor = max(units // 6, 16 * step + 1)        # closes stay between
                                                      # floor and 6 x start
        volume_base = int(10 ** rng.uniform(3.0, 6.5))
        secs.append([code, name, decimals, units, step, floor, volume_base])
    return secs


def put_codes(secs, wanted):
    """Make sure each wanted code is the code of one security.  A code that
    is not there yet takes the place of a generated one: of the one with the
    same numeric value if there is such a one (so that no two lines match
    the same numeric code), otherwise of the first one not already taken."""
    kept = set()
    for code in wanted:
        codes = [s[0] for s in secs]
        if code in codes:
            kept.add(codes.index(code))
            continue
        value = leading_number(code)
        same = [i for i, c in enumerate(codes)
                if value and leading_number(c) == value and i not in kept]
        i = same[0] if same else min(set(range(len(secs))) - kept)
        secs[i][0] = code
        kept.add(i)


def four_decimals(units, decimals, low, high):
    """Price text with four decimals, close to `units` and, when the range
    allows it, still between `low` and `high` (all in units of the last
    decimal of `decimals`)."""
    f = 10 ** (4 - decimals)
    four, lo4, hi4 = units * f, low * f, high * f
    cand = four - 7 if four - 7 >= lo4 else four + 7
    if cand > hi4 and four - 7 > 0:
        cand = four - 7
    whole, frac = divmod(cand, 10000)
    return "%d,%04d" % (whole, frac)


def spoil_line(line, sep, eol, decimals, field):
    """The same quote line with one incoherent field: a price with four
    decimals, or a volume with a decimal part."""
    f = line[:len(line) - len(eol)].split(sep)
    o, hi, lo, c = (int(x.replace(",", "")) for x in f[2:6])
    if field == "open":
        f[2] = four_decimals(o, decimals, lo, hi)
    elif field == "high":
        f[3] = four_decimals(hi, decimals, max(o, c), hi + 1)
    elif field == "low":
        f[4] = four_decimals(lo, decimals, lo - 1, min(o, c))
    elif field == "close":
        f[5] = four_decimals(c, decimals, lo, hi)
    else:
        f[6] += ",5"
    return sep.join(f) + eol


def build_parser():
    p = argparse.ArgumentParser(
        prog="make_daily_files.py",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Write a folder of synthetic daily quote files "
                    "(YYYYMMDD.txt, one line per security: code;name;open;"
                    "high;low;close;volume).",
        epilog="""\
dates:
  Consecutive weekdays from --start (a week-end start moves to the next
  Monday), no holidays.  Large counts run into future years (100,000 days
  from 20150105 end in 2398); names stay unique eight-digit numbers, and a
  count that would pass 99991231 is refused.

codes:
  Numeric codes are 6 digits (100000..999999), all with distinct values;
  ISIN-like codes are "FR" or "XX" + 10 letters/digits.  --target and
  --bad-code may name any code without ';', TAB or spaces: when it is not
  one of the generated codes it replaces one of them (same count of lines).

examples:
  %(prog)s --out /tmp/big --days 5000 --securities 1500
  %(prog)s --out /tmp/one --days 100000 --securities 1
  %(prog)s --out /tmp/pos --days 200 --securities 800 \\
      --target 120270 --code-position last
  %(prog)s --out examples --seed 1 --days 20 --securities 12 --extra \\
      --bad-day 20150114 --bad-code 410787
""")
    p.add_argument("--out", required=True, metavar="DIR",
                   help="output folder (created if needed; files of the same "
                        "names are overwritten, others are left alone)")
    p.add_argument("--days", type=int, default=20, metavar="N",
                   help="number of trading days, one file each (default 20)")
    p.add_argument("--start", default="20150105", metavar="YYYYMMDD",
                   help="first trading day (default 20150105)")
    p.add_argument("--securities", type=int, default=12, metavar="N",
                   help="number of securities, one line each per file "
                        "(default 12)")
    p.add_argument("--seed", type=int, default=1,
                   help="seed of the random generator (default 1)")
    p.add_argument("--sep", choices=sorted(SEPARATORS), default="semicolon",
                   help="field separator (default semicolon)")
    p.add_argument("--line-end", choices=sorted(LINE_ENDS), default="crlf",
                   help="line end (default crlf)")
    p.add_argument("--isin-share", type=float, default=0.5, metavar="F",
                   help="share of ISIN-like codes among the generated "
                        "securities, 0..1 (default 0.5)")
    p.add_argument("--target", metavar="CODE",
                   help="a security that --code-position places; included in "
                        "every file (default: the first generated security)")
    p.add_argument("--code-position", choices=("first", "last", "random"),
                   help="put the target on the first line, the last line or "
                        "a random line of every file; the other securities "
                        "keep one fixed shuffled order in all files "
                        "(default: the target stays in that order too)")
    p.add_argument("--extra", action="store_true",
                   help="also write liste.txt (codes and names, two fields "
                        "per line), an entry whose name is not a day")
    p.add_argument("--bad-day", metavar="YYYYMMDD",
                   help="on this trading day write an incoherent field for "
                        "--bad-code")
    p.add_argument("--bad-code", metavar="CODE",
                   help="the security whose line is spoiled on --bad-day")
    p.add_argument("--bad-field", choices=BAD_FIELDS, default="open",
                   help="field that is spoiled: a price gets four decimals "
                        "(e.g. 12,3456), the volume gets a decimal part "
                        "(e.g. 1500,5) (default open)")
    p.add_argument("--verbose", action="store_true",
                   help="print a summary and the time taken")
    return p


def check_code(parser, option, code):
    if not code or any(ch in code for ch in ";\t \r\n"):
        parser.error("%s: a code must be non-empty, without ';', TAB or "
                     "spaces" % option)
    if not code.isascii() or not code.isprintable():
        parser.error("%s: a code must be printable ASCII" % option)


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    t0 = time.perf_counter()

    if args.days < 1:
        parser.error("--days must be at least 1")
    if args.securities < 1:
        parser.error("--securities must be at least 1")
    if not 0.0 <= args.isin_share <= 1.0:
        parser.error("--isin-share must be between 0 and 1")
    if (args.bad_day is None) != (args.bad_code is None):
        parser.error("--bad-day and --bad-code go together")
    for option, code in (("--target", args.target),
                         ("--bad-code", args.bad_code)):
        if code is not None:
            check_code(parser, option, code)
    try:
        start = parse_day(args.start)
        days = trading_days(start, args.days)
    except ValueError as exc:
        parser.error(str(exc))
    bad_index = None
    if args.bad_day is not None:
        try:
            bad_index = days.index(args.bad_day)
        except ValueError:
            parser.error("--bad-day %s is not one of the generated trading "
                         "days (%s..%s, weekdays)"
                         % (args.bad_day, days[0], days[-1]))

    sep = SEPARATORS[args.sep]
    eol = LINE_ENDS[args.line_end]
    rng = random.Random(args.seed)

    # Securities.  A code asked for on the command line that is not among
    # the generated ones takes the place of one of them (see put_codes), so
    # the number of lines stays --securities.
    special = []
    for code in (args.target, args.bad_code):
        if code is not None and code not in special:
            special.append(code)
    if len(special) > args.securities:
        parser.error("--target and --bad-code differ: need --securities >= 2")
    secs = make_securities(rng, args.securities, args.isin_share)
    put_codes(secs, special)
    codes = [s[0] for s in secs]
    target = args.target if args.target is not None else codes[0]
    target_index = codes.index(target)

    # One fixed shuffled order of the lines, used by every file.  The walk
    # always runs in this order, so the quotes do not depend on where the
    # target is put.
    order = list(range(len(secs)))
    rng.shuffle(order)
    position = args.code_position
    t = order.index(target_index)
    b = order.index(codes.index(args.bad_code)) if bad_index is not None \
        else None
    pos_rng = random.Random("%d:position" % args.seed)

    # Per-security state, in line order: [prefix, texts, step, floor,
    # ceiling, volume base, last close], prices in units of the last
    # decimal shown.
    caches = {2: PriceTexts(2, sep), 3: PriceTexts(3, sep)}
    walk = []
    for i in order:
        code, name, dec, units, step, floor, vbase = secs[i]
        walk.append([code + sep + name + sep, caches[dec], step, floor,
                     units * 6, vbase, units])

    os.makedirs(args.out, exist_ok=True)
    out_dir = args.out
    total_bytes = 0
    n = len(walk)
    getbits = rng.getrandbits

    for day_no, day in enumerate(days):
        parts = []
        append = parts.append
        for st in walk:
            prefix, texts, step, floor, ceil, vbase, p = st
            # 32 random bits drive the line: the close moves by a - b ticks
            # (a, b in 0..31, so no drift), the open differs from the last
            # close by c - d ticks (0..7 each), the high and the low reach
            # 0..15 ticks beyond them, and the volume is 40..295/256 of the
            # security's usual volume.
            r = getbits(32)
            c = p + ((r & 31) - ((r >> 5) & 31)) * step
            if c < floor:
                c = floor + floor - c
            elif c > ceil:
                c = ceil + ceil - c
            o = p + (((r >> 10) & 7) - ((r >> 13) & 7)) * step
            if o < floor:
                o = floor
            if o > c:
                hi = o + ((r >> 16) & 15) * step
                lo = c - ((r >> 20) & 15) * step
            else:
                hi = c + ((r >> 16) & 15) * step
                lo = o - ((r >> 20) & 15) * step
            st[6] = c
            append(f"{prefix}{texts[o]}{texts[hi]}{texts[lo]}{texts[c]}"
                   f"{(vbase * ((r >> 24) + 40)) >> 8}{eol}")
        if day_no == bad_index:
            parts[b] = spoil_line(parts[b], sep, eol, walk[b][1].decimals,
                                  args.bad_field)
        if position is not None:
            line = parts[t]
            if position == "first":
                if t:
                    parts = [line] + parts[:t] + parts[t + 1:]
            elif position == "last":
                if t != n - 1:
                    parts = parts[:t] + parts[t + 1:] + [line]
            else:
                k = pos_rng.randrange(n)
                rest = parts[:t] + parts[t + 1:]
                parts = rest[:k] + [line] + rest[k:]
        data = "".join(parts).encode("ascii")
        with open(os.path.join(out_dir, day + ".txt"), "wb") as f:
            f.write(data)
        total_bytes += len(data)

    if args.extra:
        listing = "".join("%s%s%s%s" % (s_[0], sep, s_[1], eol)
                          for s_ in secs).encode("ascii")
        with open(os.path.join(out_dir, "liste.txt"), "wb") as f:
            f.write(listing)

    if args.verbose:
        elapsed = time.perf_counter() - t0
        print("wrote %d daily files %s..%s in %s (%d lines per file, %.1f MB)"
              % (len(days), days[0], days[-1], out_dir, len(secs),
                 total_bytes / 1e6))
        where = position or "in the shuffled order"
        print("target %s (%s), line: %s" % (target, secs[target_index][1],
                                             where))
        if bad_index is not None:
            print("incoherent %s for %s on %s" % (args.bad_field,
                                                  args.bad_code, args.bad_day))
        if args.extra:
            print("also wrote liste.txt")
        print("%.2f s" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
