#!/bin/sh
# Cross-builds the Windows console program (the windows preset: build/windows,
# mingw-w64) with its zip, and runs its unit and end-to-end tests under wine.
# Given a Linux build tree, it also runs the cross-check there: both
# programs on the same folders.
# Installs nothing: needs x86_64-w64-mingw32-g++-posix, wine and googletest.
# Usage: tools/test_windows.sh [LINUX_BUILD_DIR]   (e.g. build/release)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/windows
linux=${1:-}

for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "missing $tool (packages g++-mingw-w64-x86-64-posix, wine)"; exit 1; }
done

echo "== Windows build: kestrova.exe, its tests and its zip"
cmake --workflow --preset windows

# One prefix and one server for every wine run. The first run starts wine's
# own services; started here, with no pipe of a test to hold open, they cost
# the tests nothing. A new prefix takes some 700 MB of copied DLLs, more than
# a CI machine's disk may have left (wineboot then fails with 53, the low
# byte of STATUS_DLL_NOT_FOUND), so it lives on the RAM disk when there is
# one with room, reached through build/windows/wineprefix, where ctest and
# the cross-check look for it. It is made anew for each run and removed at
# the end.
WINEPREFIX="$root/$build/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=d
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
needed_kib=$((1024 * 1024))
free_kib() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }
rm -rf "$WINEPREFIX"
ram_prefix=""
trap 'wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX" ${ram_prefix:+"$ram_prefix"}' EXIT
trap 'exit 1' HUP INT TERM
if [ -d /dev/shm ] && [ "$(free_kib /dev/shm)" -ge "$needed_kib" ]; then
  ram_prefix=$(mktemp -d /dev/shm/kestrova-wineprefix.XXXXXX)
  ln -s "$ram_prefix" "$WINEPREFIX"
else
  # The server needs the prefix's folder to exist; wineboot then fills it.
  mkdir -p "$WINEPREFIX"
  free=$(free_kib "$WINEPREFIX")
  if [ "$free" -lt "$needed_kib" ]; then
    echo "wine needs about 1 GiB for its prefix; $build has" \
      "$((free / 1024)) MiB free"
    exit 1
  fi
fi
wineserver -p
status=0
setarch "$(uname -m)" -R wineboot -i </dev/null >"$build/wineboot.log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  echo "wineboot failed with status $status; its output:"
  cat "$build/wineboot.log"
  df -h "$WINEPREFIX/"
  exit 1
fi

echo "== Windows build: unit and end-to-end tests under wine"
ctest --preset windows

if [ -n "$linux" ]; then
  echo "== Cross-check: the Linux and the Windows program on the same folders"
  cmake -S . -B "$linux" -DKESTROVA_WINDOWS_BUILD_DIR="$root/$build" >/dev/null
  status=0
  ctest --test-dir "$linux" --output-on-failure --no-tests=error \
    -R '^cross_check$' || status=$?
  # The prefix goes at the end, so the Linux tree's own ctest runs leave the
  # cross-check out again rather than start wine on a new prefix.
  cmake -S . -B "$linux" -DKESTROVA_WINDOWS_BUILD_DIR= >/dev/null
  exit "$status"
fi
