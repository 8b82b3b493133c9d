#!/bin/sh
# Builds the fuzzers in the tree of the asan preset (clang, build/asan, the
# tree whose tests run each committed input once) and runs each one for
# SECONDS from its committed corpus, JOBS at a time (default 1). New inputs
# go to build/asan/fuzz/corpus/<fuzzer>, never to the committed corpus; a
# finding is kept as build/asan/fuzz/findings/<fuzzer>-crash-<hash> (or
# leak-, timeout-, oom-). Exits non-zero when any fuzzer finds something.
#
#   fuzz/run_fuzzers.sh 60        # CI: about five minutes in all
#   fuzz/run_fuzzers.sh 600 5     # a longer local run, five at once
#
# Each fuzzer's final statistics (-print_final_stats=1) end its log,
# build/asan/fuzz/logs/<fuzzer>.log; a summary line per fuzzer is printed.
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 SECONDS [JOBS]" >&2
  exit 2
fi
seconds=$1
jobs=${2:-1}
fuzzers="scan scaled_decimal date_label wildcard command_line"
build=build/asan/fuzz

cmake --preset asan >/dev/null
for f in $fuzzers; do targets="${targets:-} --target ${f}_fuzzer"; done
# shellcheck disable=SC2086
cmake --build --preset asan $targets

mkdir -p "$build/findings" "$build/logs"
# Findings of earlier runs stay where they are; only this run's count.
start="$build/logs/.started"
touch "$start"
# Longest input of each fuzzer: a daily file must reach past a 500-byte
# read, a day number is 4 bytes.
max_len() {
  case $1 in
    scan) echo 16384 ;;
    date_label) echo 4 ;;
    command_line) echo 512 ;;
    *) echo 256 ;;
  esac
}

run_one() {
  f=$1
  mkdir -p "$build/corpus/$f"
  if "$build/${f}_fuzzer" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$(max_len "$f")" -dict=fuzz/daily.dict \
      -print_final_stats=1 -artifact_prefix="$build/findings/$f-" \
      "$build/corpus/$f" "fuzz/corpus/$f" >"$build/logs/$f.log" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$f.log")
  echo "$f: $status, ${runs:-?} executions in ${seconds} s"
  [ "$status" = ok ]
}

failed=0
running=0
pids=""
for f in $fuzzers; do
  run_one "$f" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || failed=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || failed=1; done

found=$(find "$build/findings" -type f -newer "$start")
if [ -n "$found" ]; then
  echo "findings:"
  echo "$found"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults: see $build/logs/ and $build/findings/" >&2
  exit 1
fi
echo "no findings"
