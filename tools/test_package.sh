#!/bin/sh
# Checks what a user installs: the manual page renders cleanly, and the
# .deb built from a Linux tree unpacks into a working kestrova that writes
# the same code file as the binary of the build tree.
# Given a Windows tree too, checks its zip: kestrova.exe and the README.
# Usage: tools/test_package.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#        (build/release by default; e.g. build/release build/windows)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
windows=${2:-}
root=$(pwd)

echo "== manual page"
warnings=$(groff -man -ww -z doc/kestrova.1 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warnings:"; echo "$warnings"; exit 1
fi
MANWIDTH=80 man -l doc/kestrova.1 >/dev/null 2>"$build/man.err" || {
  cat "$build/man.err"; exit 1; }
if [ -s "$build/man.err" ]; then cat "$build/man.err"; exit 1; fi

echo "== Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$build/kestrova_1.2_amd64.deb"
[ -f "$deb" ] || { echo "missing $deb"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || {
  echo "Depends not computed"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/kestrova usr/share/man/man1/kestrova.1 \
         usr/share/doc/kestrova/README.md usr/share/doc/kestrova/LICENSE; do
  [ -e "$scratch/root/$f" ] || { echo "package lacks $f"; exit 1; }
done

mkdir "$scratch/installed" "$scratch/built"
(cd "$scratch/installed" &&
 "$scratch/root/usr/bin/kestrova" 410787 "$root/examples/*.txt" \
   >stdout 2>stderr)
(cd "$scratch/built" &&
 "$root/$build/kestrova" 410787 "$root/examples/*.txt" >stdout 2>stderr)
cmp "$scratch/installed/410787.CSV" "$scratch/built/410787.CSV"
cmp "$scratch/installed/stdout" "$scratch/built/stdout"
cmp "$scratch/installed/stderr" "$scratch/built/stderr"
[ "$(wc -l <"$scratch/installed/410787.CSV")" -eq 19 ] || {
  echo "unexpected record count"; exit 1; }
echo "package OK: $deb"

if [ -n "$windows" ]; then
  echo "== Windows zip"
  (cd "$windows" && cpack -G ZIP >/dev/null)
  zip="$windows/kestrova-1.2-win64.zip"
  [ -f "$zip" ] || { echo "missing $zip"; exit 1; }
  python3 - "$zip" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for wanted in ("kestrova.exe", "README.md", "LICENSE"):
    if not any(n.split("/")[-1] == wanted for n in names):
        sys.exit("zip lacks %s: %s" % (wanted, names))
PY
  echo "package OK: $zip"
fi
