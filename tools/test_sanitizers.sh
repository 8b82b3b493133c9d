#!/bin/sh
# Builds the whole test suite with clang under the sanitizers and runs it:
# the unit tests, the end-to-end and fault tests (through the instrumented
# kestrova of the same tree) and, in the asan tree, every committed fuzz
# input once. The presets of CMakePresets.json give the trees:
#   asan  build/asan: AddressSanitizer and UndefinedBehaviorSanitizer, the
#         fuzz harnesses included;
#   tsan  build/tsan: ThreadSanitizer.
# The first report aborts its test (the options are those of the test
# presets), so any report fails the run. Warnings are errors here too, so
# clang's own warnings are held to as gcc's are.
# Usage: tools/test_sanitizers.sh [asan] [tsan]   (both by default)
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- asan tsan

# instrumented TREE SYMBOL: the tree's kestrova, the program that the
# end-to-end tests run, carries the sanitizer's runtime.
instrumented() {
  nm "build/$1/kestrova" | grep -q " T $2\$" || {
    echo "build/$1/kestrova lacks $2: not built with the sanitizer" >&2
    exit 1
  }
}

for preset in "$@"; do
  case $preset in
    asan)
      echo "== clang with address and undefined-behaviour sanitizers: all tests"
      cmake --preset asan
      cmake --build --preset asan
      instrumented asan __asan_init
      ctest --preset asan
      ;;
    tsan)
      echo "== clang with ThreadSanitizer: all tests"
      cmake --preset tsan
      cmake --build --preset tsan
      instrumented tsan __tsan_init
      # clang 14's TSan wants its shadow memory at fixed addresses, and dies
      # with "unexpected memory mapping" where the kernel randomises mmap
      # with more bits (vm.mmap_rnd_bits 32 on recent kernels). Without
      # address randomisation, which every process the tests start
      # inherits, the layout always fits; where setarch may not turn it off
      # (a container's seccomp), the suite runs as it is.
      no_aslr=
      if setarch -R true 2>/dev/null; then no_aslr="setarch -R"; fi
      $no_aslr ctest --preset tsan
      # Two cores interleave the read-ahead's threads otherwise than many:
      # its tests and the end-to-end suite once more, pinned to two.
      if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
        echo "== ThreadSanitizer on two cores: the read-ahead and end to end"
        $no_aslr taskset -c 0,1 ctest --preset tsan \
          -R 'HandOver|ThreadPlan|ReadAhead|DecideDailyFile|end_to_end|fault_tests'
      fi
      ;;
    *)
      echo "usage: $0 [asan] [tsan]" >&2
      exit 2
      ;;
  esac
done
