#!/bin/sh
# Builds and runs every test of the project, installing the Debian packages
# that are missing first. The trees are those of CMakePresets.json, each in
# build/<preset>.
set -eu
cd "$(dirname "$0")/.."

tools/install_deps.sh

# Every suite appends the tests that it skipped, with their reasons, to
# this file (tests/skipped_tests.py, tests/unit_tests_main.cc); the list
# ends the output, passed or failed, so that no skip goes unseen.
mkdir -p build
KESTROVA_SKIPPED_TESTS="$PWD/build/skipped-tests.txt"
export KESTROVA_SKIPPED_TESTS
: >"$KESTROVA_SKIPPED_TESTS"
list_skipped_tests() {
  count=$(wc -l <"$KESTROVA_SKIPPED_TESTS")
  if [ "$count" -eq 0 ]; then
    echo "== skipped tests: none"
  else
    echo "== skipped tests: $count (suite in its build tree: test: reason)"
    sort "$KESTROVA_SKIPPED_TESTS"
  fi
}
trap list_skipped_tests EXIT

echo "== Linux build (build/release): unit and end-to-end tests"
cmake --workflow --preset release

echo "== Linux Debug build (build/debug): the same tests, unoptimised"
cmake --workflow --preset debug

echo "== POSIX build without Linux's own calls (build/portable): the same tests"
cmake --workflow --preset portable

echo "== Windows build under wine, and the cross-check with the Linux build"
tools/test_windows.sh build/release

echo "== Manual page, Debian package and Windows zip"
tools/test_package.sh build/release build/windows

echo "== clang with ASan and UBSan, then with TSan: every test"
tools/test_sanitizers.sh

echo "== fuzzers: 60 s each from the committed corpora, five at once"
fuzz/run_fuzzers.sh 60 5

echo "== benchmarks, end to end on tiny archives (figures not checked)"
bench/run.sh --size tiny --kestrova build/release/kestrova
cmake --preset bench >/dev/null
cmake --build --preset bench
build/bench/bench/kestrova_bench --benchmark_min_time=0.01 >/dev/null
