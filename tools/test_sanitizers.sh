#!/bin/sh
# Builds the whole test suite with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan, the fuzz harnesses included,
# and runs it: the unit tests, the end-to-end and fault tests (through the
# instrumented kestrova), and every committed fuzz input once. The first
# fault aborts its test, so any report fails the run. Warnings are errors
# here too, so clang's own warnings are held to as gcc's are.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== clang with address and undefined-behaviour sanitizers: all tests"
CC=clang CXX=clang++ cmake -S . -B build/asan -DKESTROVA_WERROR=ON \
  -DKESTROVA_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"
