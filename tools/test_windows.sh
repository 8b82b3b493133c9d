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

# One prefix under the build tree and one server for every wine run. The
# first run starts wine's own services; started here, with no pipe of a test
# to hold open, they cost the tests nothing.
WINEPREFIX="$root/$build/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=d
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
# The server needs the prefix's folder to exist; wineboot then fills it.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1

echo "== Windows build: unit and end-to-end tests under wine"
ctest --preset windows

if [ -n "$linux" ]; then
  echo "== Cross-check: the Linux and the Windows program on the same folders"
  cmake -S . -B "$linux" -DKESTROVA_WINDOWS_BUILD_DIR="$root/$build" >/dev/null
  ctest --test-dir "$linux" --output-on-failure --no-tests=error \
    -R '^cross_check$'
fi
