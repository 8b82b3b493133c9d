#!/bin/sh
# Whole-run benchmarks: kestrova beside the read floor (16 readers at once
# of every byte, wc -l, cat, head),
# beside the sequential build of itself (no read-ahead threads) and beside
# what a user would write instead (mawk, gawk, rg), on synthetic archives
# of daily files made in a temporary folder; then its peak memory (GNU
# time) and its instruction count (valgrind). Prints a table of medians and
# ratios, and the CPU time beside the sequential build's. The commands of a
# case are timed side by side in the same hyperfine rounds, page cache
# warm; then, where the page cache may be dropped (root, and
# /proc/sys/vm/drop_caches writable), the cold cases: each run after the
# cache is dropped, kestrova, the sequential build and 16 readers at once
# (bench/read_files.cc through xargs -P16, the floor of the disk) taking
# turns. The big archive is also timed beside the program that writes its
# code file in place (the target kestrova_in_place), as kestrova did before
# it replaced the code file whole: the cost of the sync and the rename.
# Then, where /dev/fuse is usable, the share cases: the archives
# mirrored by a FUSE file system whose every round trip waits 200 us or
# 1 ms (bench/share_fs.cc), kestrova, the sequential build and 16 and 64
# readers at once taking turns. A missed target is reported, not fatal: the script fails only
# when something does not run or kestrova's records differ from awk's.
#
#   bench/run.sh [--size tiny|small|full] [--kestrova PROGRAM]
#                [--sequential PROGRAM] [--in-place PROGRAM] [--data DIR]
#
#   --size     tiny: a few files, two timed runs each (CI: it still works);
#              small: 500 daily files and 10,000 one-line files;
#              full (default): 5,000 daily files of 1,500 lines (about
#              0.5 GB, CR LF, ';') and 100,000 one-line files, the archives
#              the targets are stated for, and one daily file of 2 GB.
#   --kestrova the program to measure; by default it is built in
#              build/release (the release preset).
#   --sequential  the program without read-ahead threads; by default built
#              in build/sequential (the sequential preset).
#   --in-place the program that writes its code file in place; by default
#              the target kestrova_in_place, built in build/release.
#   --data     make the archives in DIR and keep them there (made again
#              only when missing), instead of a temporary folder.
#
# Needs python3 and the generator tools/make_daily_files.py; measures with
# hyperfine, mawk, gawk, rg (ripgrep), /usr/bin/time (GNU time), valgrind
# and libfuse 3 (fuse3, libfuse3-dev) where installed, and says what it
# skips.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
size=full
kestrova=
sequential=
in_place=
data=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=${2:?--size needs a value}; shift 2 ;;
    --kestrova) kestrova=${2:?--kestrova needs a program}; shift 2 ;;
    --sequential) sequential=${2:?--sequential needs a program}; shift 2 ;;
    --in-place) in_place=${2:?--in-place needs a program}; shift 2 ;;
    --data) data=${2:?--data needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

# days x securities of the big archive, one-line files; then hyperfine's
# rounds of each case, timed runs of each command in a round, warm-ups,
# and the rounds of a cold case (one run of each command each).
# A round times its commands one after the other; three rounds spread a
# change in the machine's load over all of them.
case $size in
  tiny) days=20; securities=200; many=500; rounds=1; runs=2; warmup=0
    cold_rounds=1 ;;
  small) days=500; securities=1500; many=10000; rounds=3; runs=5; warmup=2
    cold_rounds=3 ;;
  full) days=5000; securities=1500; many=100000; rounds=3; runs=5; warmup=2
    cold_rounds=5 ;;
  *) echo "run.sh: --size is tiny, small or full" >&2; exit 2 ;;
esac
textual=FR00AB12CD34  # an ISIN, put on the last line of every daily file
numeric=120270        # a Sicovam code, the same in the numeric archive

export LC_ALL=C  # byte order and no locale work in the shell's globs

# The program given, made an absolute path, or the preset's build of it,
# made now: program_path GIVEN PRESET WHAT [TARGET].
program_path() {
  program=$1
  target=${4:-kestrova}
  if [ -z "$program" ]; then
    echo "== building $3 (Release) in build/$2" >&2
    (cd "$repo" && cmake --preset "$2" >/dev/null &&
     cmake --build --preset "$2" --target "$target" >/dev/null) || exit 1
    program=$repo/build/$2/$target
  fi
  case $program in
    */*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;;
    *) program=$(command -v "$program" || true) ;;
  esac
  [ -x "$program" ] || { echo "run.sh: no $3 program" >&2; exit 1; }
  echo "$program"
}
kestrova=$(program_path "$kestrova" release kestrova)
sequential=$(program_path "$sequential" sequential "sequential kestrova")
in_place=$(program_path "$in_place" release "in-place kestrova" \
  kestrova_in_place)

if [ -n "$data" ]; then
  mkdir -p "$data"
  work=$(cd "$data" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
fi
cd "$work"

# The reader of the cold floor, built here from its one source file.
${CXX:-c++} -O2 -o read_files "$repo/bench/read_files.cc"

have() { command -v "$1" >/dev/null 2>&1; }
skipped=
skip() {  # skip WHAT: said at the end
  skipped="$skipped$1
"
}

# make_archive FOLDER GENERATOR-OPTIONS...: once per folder and size
make_archive() {
  folder=$1
  shift
  stamp="$folder.made"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$*" ]; then return; fi
  rm -rf "$folder" "$stamp"
  echo "== making $folder: $*"
  python3 "$repo/tools/make_daily_files.py" --out "$folder" "$@" >/dev/null
  echo "$*" >"$stamp"
}
make_archive last --days $days --securities $securities --target $textual \
  --code-position last
make_archive numeric --days $days --securities $securities --target $numeric \
  --code-position last
make_archive many --days $many --securities 1
# 100,000 names exceed what one command line takes: wc, head and awk get
# them through xargs, from a list made once (no enumeration in the timing).
(cd many && printf 'many/%s\0' *.txt) >many.list
first_day=$(cd last && printf '%s\n' *.txt | head -n1)
first_code=$(head -n1 "last/$first_day" | cut -d';' -f1)
many_code=$(head -n1 "many/$(cd many && printf '%s\n' *.txt | head -n1)" |
  cut -d';' -f1)

awk_script=$repo/bench/extract.awk
rg_pattern() { printf "%s" "^[\\t;]*$1[\\t;]"; }

# The records must be those of the awk one-liner: the same extraction.
"$kestrova" $textual 'last/*.txt' >/dev/null
for tool in mawk gawk; do
  have $tool || continue
  $tool -v code=$textual -f "$awk_script" last/*.txt >awk.csv
  if ! cmp -s "$textual.CSV" awk.csv; then
    echo "run.sh: kestrova's records differ from $tool's (last/)" >&2
    exit 1
  fi
done

# time_case NAME [PREPARE]: the commands given by add, timed together by
# hyperfine, round R into NAME.R.json; their labels go to NAME.labels, one
# a line. With PREPARE (a cold case), that command runs before each timed
# run, and each round is one run of each command: they take turns.
time_case() {
  name=$1
  prepare=${2:-}
  echo "== timing: $name"
  printf '%s\n' "$labels" >"$name.labels"
  set --
  while IFS= read -r command; do set -- "$@" "$command"; done <<EOF
$commands
EOF
  if have hyperfine; then
    rm -f "$name".*.json
    if [ -n "$prepare" ]; then
      set -- --prepare "$prepare" --runs 1 "$@"
      case_rounds=$cold_rounds
    else
      set -- --warmup $warmup --runs $runs "$@"
      case_rounds=$rounds
    fi
    for round in $(seq $case_rounds); do
      hyperfine --style basic --export-json "$name.$round.json" "$@" \
        >"$name.log" 2>&1 || {
        cat "$name.log" >&2
        echo "run.sh: a command of '$name' failed" >&2
        exit 1
      }
    done
  else
    for command in "$@"; do
      sh -c "$command" >/dev/null || {
        echo "run.sh: '$command' failed" >&2
        exit 1
      }
    done
  fi
  labels=
  commands=
}

labels=
commands=
add() {  # add LABEL COMMAND: one more command for the next time_case
  labels="$labels${labels:+
}$1"
  commands="$commands${commands:+
}$2"
}

awk_cmd() {  # awk_cmd AWK CODE FILES
  echo "$1 -v code=$2 -f $awk_script $3 >awk.csv"
}

# The parallel floor of a warm run: 16 readers at once reading every byte,
# each of an even share of the files (start-up paid 16 times, not once for
# each 200 files).
(cd last && printf 'last/%s\0' *.txt) >last.list
warm16() {  # warm16 LIST COUNT
  echo "xargs -0 -a $1 -P16 -n $(( ($2 + 15) / 16 )) ./read_files"
}

add kestrova "$kestrova $textual 'last/*.txt'"
add sequential "$sequential $textual 'last/*.txt'"
add "in place" "$in_place $textual 'last/*.txt'"
add "16 readers" "$(warm16 last.list $days)"
add "wc -l" "wc -l last/*.txt"
add cat "cat last/*.txt >/dev/null"
have mawk && add mawk "$(awk_cmd mawk $textual 'last/*.txt')"
have gawk && add gawk "$(awk_cmd gawk $textual 'last/*.txt')"
have rg && add "rg -j1 -m1" "rg -j1 -m1 -N '$(rg_pattern $textual)' last/*.txt"
time_case last

add kestrova "$kestrova $first_code 'last/*.txt'"
add sequential "$sequential $first_code 'last/*.txt'"
add "16 readers" "$(warm16 last.list $days)"
add "head -q -n1" "head -q -n1 last/*.txt"
have mawk && add mawk "$(awk_cmd mawk "$first_code" 'last/*.txt')"
have gawk && add gawk "$(awk_cmd gawk "$first_code" 'last/*.txt')"
have rg && add "rg -j1 -m1" \
  "rg -j1 -m1 -N '$(rg_pattern "$first_code")' last/*.txt"
time_case first

add kestrova "$kestrova $many_code 'many/*.txt'"
add sequential "$sequential $many_code 'many/*.txt'"
add "16 readers" "$(warm16 many.list $many)"
add "head -q -n1" "xargs -0 -a many.list head -q -n1"
have mawk && add mawk "xargs -0 -a many.list $(awk_cmd mawk "$many_code" '')"
have gawk && add gawk "xargs -0 -a many.list $(awk_cmd gawk "$many_code" '')"
time_case many

add "kestrova numeric" "$kestrova $numeric 'numeric/*.txt'"
add "kestrova textual" "$kestrova $textual 'last/*.txt'"
time_case numeric

# Cold cases: the page cache, the names and the inodes dropped before each
# run, so that every open and read waits on the disk. 16 readers of 200
# files each (the floor) read every byte.
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  drop="sync; echo 3 >/proc/sys/vm/drop_caches"
  floor16() { echo "xargs -0 -a $1 -P16 -n 200 ./read_files"; }
  add kestrova "$kestrova $textual 'last/*.txt'"
  add sequential "$sequential $textual 'last/*.txt'"
  add "16 readers" "$(floor16 last.list)"
  time_case cold_last "$drop"
  add kestrova "$kestrova $first_code 'last/*.txt'"
  add sequential "$sequential $first_code 'last/*.txt'"
  time_case cold_first "$drop"
  add kestrova "$kestrova $many_code 'many/*.txt'"
  add sequential "$sequential $many_code 'many/*.txt'"
  add "16 readers" "$(floor16 many.list)"
  time_case cold_many "$drop"
else
  skip "the cold cases: the page cache may not be dropped here (root and a writable /proc/sys/vm/drop_caches are needed)"
fi

# Share cases: the archives mirrored by bench/share_fs.cc, a FUSE file
# system whose every lookup, open, read and readdir waits 200 us or 1 ms,
# nothing cached by the kernel. Its folder holds links to 1,000 files of
# the big archive and 10,000 of the many-files one (fewer below --size
# full); 16 and 64 readers at once (bench/read_files.cc through xargs -P)
# read every byte. Each round runs each command once, in turn.
share_peaks=
if [ ! -c /dev/fuse ] || ! have fusermount3 || ! pkg-config --exists fuse3; then
  skip "the share cases: they need /dev/fuse, fusermount3 and libfuse 3 (Debian: fuse3, libfuse3-dev)"
elif ! ${CXX:-c++} -O2 -o share_fs "$repo/bench/share_fs.cc" \
    $(pkg-config --cflags --libs fuse3) -pthread; then
  echo "run.sh: bench/share_fs.cc does not build" >&2
  exit 1
else
  case $size in
    tiny) share_big=$days; share_many=100 ;;
    *) share_big=$((days < 1000 ? days : 1000))
      share_many=$((many < 10000 ? many : 10000)) ;;
  esac
  rm -rf shared
  mkdir -p shared/big shared/many mnt
  (cd last && printf '%s\n' *.txt | head -n $share_big |
    xargs ln -t ../shared/big)
  (cd many && printf '%s\n' *.txt | head -n $share_many |
    xargs ln -t ../shared/many)
  (cd shared/big && printf '%s\0' *.txt) >share_big.list
  (cd shared/many && printf '%s\0' *.txt) >share_many.list
  share_pid=
  unmount_share() {
    [ -n "$share_pid" ] || return 0
    fusermount3 -u "$work/mnt" 2>/dev/null || true
    wait "$share_pid" 2>/dev/null || true
    share_pid=
  }
  trap 'unmount_share; rm -rf "$work"' EXIT
  [ -z "$data" ] || trap 'unmount_share' EXIT
  # readers N FOLDER COUNT: N readers at once in mnt/FOLDER, as kestrova
  # opens its files there, the files shared out evenly
  readers() {
    echo "cd mnt/$2 && xargs -0 -a ../../share_$2.list -P$1 -n $(( ($3 + $1 - 1) / $1 )) ../../read_files"
  }
  now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
  for delay in 200 1000; do
    rm -f share.ready
    ./share_fs $delay shared mnt >share.ready 2>share.log &
    share_pid=$!
    for _ in $(seq 100); do
      grep -q ready share.ready && break
      kill -0 $share_pid 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q ready share.ready; then
      cat share.log >&2
      unmount_share
      skip "the share cases: /dev/fuse is not usable here (the simulated share did not mount)"
      break
    fi
    # Nothing may be cached between passes, and many lookups of one
    # directory wait at once: a second pass of 64 readers as slow as the
    # first, or the share's figures are the kernel's.
    pass="$(readers 64 big $share_big)"
    start=$(now_ms); sh -c "$pass"; first=$(($(now_ms) - start))
    start=$(now_ms); sh -c "$pass"; second=$(($(now_ms) - start))
    if [ $((second * 2)) -lt $first ]; then
      echo "run.sh: the share's second pass took $second ms, its first $first ms: something caches it" >&2
      exit 1
    fi
    add kestrova "$kestrova $textual 'mnt/big/*.txt'"
    add sequential "$sequential $textual 'mnt/big/*.txt'"
    add "16 readers" "$(readers 16 big $share_big)"
    add "64 readers" "$(readers 64 big $share_big)"
    time_case share_last_$delay true
    add kestrova "$kestrova $first_code 'mnt/big/*.txt'"
    add sequential "$sequential $first_code 'mnt/big/*.txt'"
    add "16 readers" "$(readers 16 big $share_big)"
    add "64 readers" "$(readers 64 big $share_big)"
    time_case share_first_$delay true
    add kestrova "$kestrova $many_code 'mnt/many/*.txt'"
    add sequential "$sequential $many_code 'mnt/many/*.txt'"
    add "16 readers" "$(readers 16 many $share_many)"
    add "64 readers" "$(readers 64 many $share_many)"
    time_case share_many_$delay true
    if [ $delay = 1000 ] && /usr/bin/time -f '%M' true >/dev/null 2>&1; then
      for mask in big many; do
        code=$textual
        [ $mask = many ] && code=$many_code
        /usr/bin/time -f '%M' -o peak.txt "$kestrova" "$code" \
          "mnt/$mask/*.txt" >/dev/null
        share_peaks="$share_peaks share_$mask=$(cat peak.txt)"
      done
    fi
    unmount_share
  done
fi

for tool in mawk gawk rg; do have $tool || skip "$tool"; done
have hyperfine || skip "hyperfine: commands run once, no times"

# Peak resident memory in KiB of one kestrova run: peak CODE MASK
peak() {
  /usr/bin/time -f '%M' -o peak.txt "$kestrova" "$1" "$2" >/dev/null
  cat peak.txt
}
memory=$share_peaks
if /usr/bin/time -f '%M' true >/dev/null 2>&1; then
  mkdir -p one
  cp "last/$first_day" one/
  memory="$memory one_file=$(peak $textual 'one/*.txt') many=$(peak "$many_code" 'many/*.txt')"
  if [ "$size" = full ]; then
    # One daily file of 2 GB: the first one's lines but the last, again and
    # again, then the wanted line, so that every byte is read.
    if [ ! -f huge/20150105.txt ]; then
      echo "== making huge/20150105.txt (2 GB)"
      mkdir -p huge
      head -n -1 "last/$first_day" >piece.txt
      for _ in $(seq 100); do cat piece.txt; done >chunk.txt
      for _ in $(seq 200); do cat chunk.txt; done >huge/20150105.txt
      tail -n 1 "last/$first_day" >>huge/20150105.txt
      rm -f piece.txt chunk.txt
    fi
    memory="$memory huge_file=$(peak $textual 'huge/*.txt')"
  fi
else
  skip "GNU time (/usr/bin/time): no peak memory"
fi

instructions=
if have valgrind; then
  # 250 daily files of 1,500 lines, the code on the last line (at --size
  # tiny, the tiny archive instead).
  if [ "$size" = tiny ]; then
    cg_mask='last/*.txt'
  else
    make_archive year --days 250 --securities 1500 --target $textual \
      --code-position last
    cg_mask='year/*.txt'
  fi
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
    "$kestrova" $textual "$cg_mask" >/dev/null 2>callgrind.log
  instructions=$(sed -n 's/.*Collected : *//p' callgrind.log)
else
  skip "valgrind: no instruction count"
fi

python3 - "$size" "$memory" "$instructions" <<'EOF'
import glob, json, statistics, sys

size, memory, instructions = sys.argv[1:4]

def results(case):
    """A case's commands, kestrova's first, each as its label and its
    hyperfine results of every round; None for a case that did not run."""
    rounds = sorted(glob.glob(case + ".*.json"))
    if not rounds:
        return None
    with open(case + ".labels") as f:
        labels = f.read().splitlines()
    per_command = [[] for _ in labels]
    for name in rounds:
        with open(name) as f:
            for i, result in enumerate(json.load(f)["results"]):
                per_command[i].append(result)
    return list(zip(labels, per_command))

def timed(commands):
    """Each command's label and the median of all its timed runs."""
    return [(label, statistics.median(t for r in rs for t in r["times"]))
            for label, rs in commands]

def cpu(commands):
    """Mean CPU seconds (user and system) of each command, by label."""
    return {label: statistics.mean(r["user"] + r["system"] for r in rs)
            for label, rs in commands}

# Per case, the targets: kestrova's median over that command's at most.
cases = [
    ("last", "big archive, code on the last line",
     {"16 readers": 1.5, "wc -l": 0.6, "mawk": 0.08}),
    ("first", "big archive, code on the first line",
     {"sequential": 1.0, "head -q -n1": 1.2}),
    ("many", "many-files archive", {"16 readers": 2.0, "head -q -n1": 0.7}),
    ("numeric", "numeric code on the last line", {"kestrova textual": 1.3}),
    ("cold_last", "cold: big archive, code last", {"16 readers": 1.3}),
    ("cold_first", "cold: big archive, code first", {"sequential": 0.5}),
    ("cold_many", "cold: many-files archive", {"16 readers": 1.3}),
]
for delay, shown in (("200", "200 us"), ("1000", "1 ms")):
    cases += [
        ("share_last_" + delay, "share %s: big, code last" % shown,
         {"64 readers": 1.3}),
        ("share_first_" + delay, "share %s: big, code first" % shown,
         {"64 readers": 1.3}),
        ("share_many_" + delay, "share %s: one-line files" % shown,
         {"64 readers": 1.3}),
    ]
print()
if size != "full":
    print("(--size %s: start-up weighs more; the targets are stated for "
          "--size full)" % size)
print("%-36s %-17s %9s %10s %12s" % ("case", "command", "median s",
                                     "kestrova/", "target"))
ran = [(title, targets, results(case)) for case, title, targets in cases]
ran = [(title, targets, commands) for title, targets, commands in ran
       if commands is not None]
for title, targets, commands in ran:
    rows = timed(commands)
    m = [median for _, median in rows]
    for i, (label, median) in enumerate(rows):
        ratio = target = ""
        if i > 0:
            ratio = "%.3f" % (m[0] / median)
            if label in targets and size == "full":
                met = m[0] / median <= targets[label]
                target = "<= %g %s" % (targets[label], "met" if met else "MISSED")
        print("%-36s %-17s %9.3f %10s %12s" % (title if i == 0 else "", label,
                                               median, ratio, target))
spent = [(title, cpu(commands)) for title, _, commands in ran]
spent = [(title, c) for title, c in spent if "sequential" in c]
if spent:
    print()
    print("CPU time (user + system, mean s): kestrova beside the sequential "
          "build (targets: x1.3 at most on the big archive, code last, x1.6 "
          "on the many-files archive, x2 on the share)")
    for title, c in spent:
        print("  %-36s %7.3f %7.3f  x%.2f" % (
            title, c["kestrova"], c["sequential"],
            c["kestrova"] / c["sequential"]))
if memory:
    peaks = dict(item.split("=") for item in memory.split())
    print()
    for name, kib in peaks.items():
        print("peak memory, %-10s %8.2f MiB" % (name, int(kib) / 1024.0))
    print("  targets: <= 16 MiB with 100,000 names (many, at --size full) "
          "and with 64 or more files in flight (share_big, share_many: the "
          "share at 1 ms); the same peak for one 2 GB daily file "
          "(huge_file) as for one small one")
if instructions:
    n = int(instructions.replace(",", ""))
    print()
    print("instructions (callgrind), %s: %d (%.1f million; target <= 45 "
          "million for 250 x 1,500 lines)" %
          ("tiny archive" if size == "tiny" else "250 files x 1,500 lines",
           n, n / 1e6))
EOF

if [ -n "$skipped" ]; then
  echo
  echo "skipped:"
  printf '%s' "$skipped" | sed 's/^/  /'
fi
echo
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "kestrova: $kestrova; sequential: $sequential; in place: $in_place"
echo "archives: $work${data:+ (kept)}"
