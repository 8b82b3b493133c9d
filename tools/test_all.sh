#!/bin/sh
# Builds and runs every test of the project, installing the Debian packages
# that are missing first. Build trees go under build/.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

tools/install_deps.sh

echo "== Linux build: unit and end-to-end tests"
cmake -S . -B build/linux -DKESTROVA_WERROR=ON
cmake --build build/linux -j"$jobs"
ctest --test-dir build/linux --output-on-failure -j"$jobs"

echo "== Windows build under wine, and the cross-check with the Linux build"
tools/test_windows.sh build/linux

echo "== Manual page, Debian package and Windows zip"
tools/test_package.sh build/linux build/windows

echo "== clang with ASan and UBSan, then with TSan: every test"
tools/test_sanitizers.sh

echo "== fuzzers: 60 s each from the committed corpora, five at once"
fuzz/run_fuzzers.sh 60 5

echo "== benchmarks, end to end on tiny archives (figures not checked)"
bench/run.sh --size tiny --kestrova build/linux/kestrova
cmake -S . -B build/bench-micro -DKESTROVA_BUILD_BENCHMARKS=ON \
  -DKESTROVA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench-micro -j"$jobs"
build/bench-micro/bench/kestrova_bench --benchmark_min_time=0.01 >/dev/null
