#!/bin/sh
# Checks what a user installs: the manual page renders cleanly, and the
# .deb built from a Linux tree passes lintian without an error or a warning,
# is named after its version, carries a changelog whose first entry is that
# version, and unpacks into a working kestrova that writes the same code
# file as the binary of the build tree; it carries the example archive and
# plot_closing.gp in /usr/share/doc/kestrova/examples/, on which the
# manual's EXAMPLES run as written.
# Given a Windows tree too, checks its zip: kestrova.exe, its notes in CR LF
# (README.txt in ASCII), CHANGELOG.txt starting at the zip's version, and
# the example archive with plot_closing.gp in CR LF (the Windows tree's
# ctest test windows_zip runs the zip's quick start under wine).
# Usage: tools/test_package.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#        (build/release by default; e.g. build/release build/windows)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
windows=${2:-}
root=$(pwd)

# The version that CMake gave the packages of a build tree.
package_version() {
  sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"
}
# The first heading a changelog of that version must have: the release's,
# or "## Unreleased" for the changes after it (VERSION+unreleased).
first_heading() {
  case $1 in
    *+unreleased) echo "## Unreleased" ;;
    *) echo "## $1 - " ;;
  esac
}
version=$(package_version "$build")
[ -n "$version" ] || { echo "no package version in $build"; exit 1; }

echo "== manual page"
head -n1 doc/kestrova.1 | grep -qF "\"kestrova ${version%+unreleased}\"" || {
  echo "doc/kestrova.1 does not name kestrova ${version%+unreleased}"; exit 1; }
warnings=$(groff -man -ww -z doc/kestrova.1 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warnings:"; echo "$warnings"; exit 1
fi
MANWIDTH=80 man -l doc/kestrova.1 >/dev/null 2>"$build/man.err" || {
  cat "$build/man.err"; exit 1; }
if [ -s "$build/man.err" ]; then cat "$build/man.err"; exit 1; fi

echo "== Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$build/kestrova_${version}_amd64.deb"
[ -f "$deb" ] || { echo "missing $deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || {
  echo "$deb: Version is not $version"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || {
  echo "Depends not computed"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/kestrova usr/share/man/man1/kestrova.1.gz \
         usr/share/doc/kestrova/README.md usr/share/doc/kestrova/copyright \
         usr/share/doc/kestrova/changelog.gz; do
  [ -e "$scratch/root/$f" ] || { echo "package lacks $f"; exit 1; }
done
# Informational tags (the hardening flags Debian's own builds add) are no
# fault; an error or a warning is. lintian says on standard error that it
# runs as root: that is no finding either.
lintian --fail-on error,warning "$deb" 2>"$scratch/lintian.err" || {
  cat "$scratch/lintian.err"; echo "lintian finds faults in $deb"; exit 1; }
grep -v '^running with root privileges' "$scratch/lintian.err" >&2 || true
zcat "$scratch/root/usr/share/man/man1/kestrova.1.gz" | cmp - doc/kestrova.1
first_entry=$(zcat "$scratch/root/usr/share/doc/kestrova/changelog.gz" |
              head -n1)
case $first_entry in
  "kestrova ($version) "*) ;;
  *) echo "the changelog starts with '$first_entry', not with $version"
     exit 1 ;;
esac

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

# The example archive, byte for byte, and nothing else in its folder.
docs=$scratch/root/usr/share/doc/kestrova
expected=$( (cd examples && ls -- *.txt plot_closing.gp) | sort)
[ "$(cd "$docs/examples" && ls | sort)" = "$expected" ] || {
  echo "the package's examples/ is not the example archive:"
  ls "$docs/examples"; exit 1; }
for f in $expected; do
  cmp "examples/$f" "$docs/examples/$f"
done
# The manual's EXAMPLES, as written, with the package's paths and program:
# each code file as the manual says, and the chart drawn.
mkdir "$scratch/manual" "$scratch/manual/home"
cp -r examples "$scratch/manual/home/cours"
sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^\.nf$/,/^\.fi$/p}' doc/kestrova.1 |
  grep -v '^\.[nf][fi]$' | sed "s/\\\\(aq/'/g; s/\\\\-/-/g" |
  sed "s|/usr/share/doc/kestrova|$docs|g" >"$scratch/manual/examples.sh"
grep -q "^cp -r $docs/examples \.$" "$scratch/manual/examples.sh" || {
  echo "the manual's EXAMPLES do not copy the package's examples:"
  cat "$scratch/manual/examples.sh"; exit 1; }
(cd "$scratch/manual" &&
 HOME="$scratch/manual/home" PATH="$scratch/root/usr/bin:$PATH" \
   sh -e examples.sh >stdout 2>stderr) || {
  cat "$scratch/manual/stderr"; echo "the manual's EXAMPLES fail"; exit 1; }
[ "$(wc -l <"$scratch/manual/410787.CSV")" -eq 19 ] &&
  [ "$(wc -l <"$scratch/manual/FR98GQ05W0WA.CSV")" -eq 20 ] &&
  [ "$(head -c 4 "$scratch/manual/410787.png" | tail -c 3)" = PNG ] || {
  echo "the manual's EXAMPLES do not make what it says"; exit 1; }
echo "package OK: $deb"

if [ -n "$windows" ]; then
  echo "== Windows zip"
  (cd "$windows" && cpack -G ZIP >/dev/null)
  windows_version=$(package_version "$windows")
  [ "$windows_version" = "$version" ] || {
    echo "the Windows tree packages $windows_version, the Linux one $version"
    exit 1; }
  zip="$windows/kestrova-$version-win64.zip"
  [ -f "$zip" ] || { echo "missing $zip"; exit 1; }
  python3 - "$zip" examples "$(first_heading "$version")" <<'PY'
import os, re, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
first_heading = sys.argv[3]
# Members by their path below the zip's one top folder.
members = {n.split("/", 1)[1]: n for n in archive.namelist()
           if "/" in n and not n.endswith("/")}
wanted = ["kestrova.exe", "README.txt", "LICENSE.txt", "CHANGELOG.txt"]
wanted += ["examples/" + f for f in sorted(os.listdir(sys.argv[2]))
           if f.endswith(".txt")]
wanted += ["examples/plot_closing.gp"]
for name in wanted:
    if name not in members:
        sys.exit("zip lacks %s: %s" % (name, sorted(members)))
for name in wanted[1:]:
    text = archive.read(members[name])
    if re.search(rb"(?<!\r)\n", text) or not text.endswith(b"\r\n"):
        sys.exit("%s: not every line ends in CR LF" % name)
readme = archive.read(members["README.txt"])
if any(byte > 0x7E or (byte < 0x20 and byte not in b"\r\n") for byte in readme):
    sys.exit("README.txt: not plain ASCII")
headings = [line for line in archive.read(members["CHANGELOG.txt"])
            .decode("utf-8").split("\r\n") if line.startswith("## ")]
if not headings or not headings[0].startswith(first_heading):
    sys.exit("CHANGELOG.txt starts with %r, not %r"
             % (headings[:1], first_heading))
for name in wanted[4:]:
    with open(os.path.join(sys.argv[2], name.split("/")[1]), "rb") as f:
        source = f.read()
    if name.endswith(".gp"):  # in CR LF in the zip, as the notes
        source = source.replace(b"\n", b"\r\n")
    if archive.read(members[name]) != source:
        sys.exit("%s differs from the example archive" % name)
if sorted(members) != sorted(wanted):
    sys.exit("zip holds more than it should: %s"
             % sorted(set(members) - set(wanted)))
PY
  echo "package OK: $zip"
fi
