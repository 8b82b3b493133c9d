#!/bin/sh
# Installs, with apt-get, the Debian packages that the build and the tests
# need and that this machine lacks. Does nothing when all are there.
set -eu

need=""
want() {  # want PACKAGE TEST...: PACKAGE is needed unless TEST succeeds
  package=$1
  shift
  "$@" >/dev/null 2>&1 || need="$need $package"
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
want cmake command -v cmake
want g++ command -v g++
want python3 command -v python3
want libgtest-dev test -f /usr/include/gtest/gtest.h
# The code file's tests: the mode that each file is created with.
want strace command -v strace
# The code file's tests: access ACLs on the earlier code file.
want acl command -v setfacl
# The code file's tests: a btrfs loop image, for No_COW (chattr +C).
want btrfs-progs command -v mkfs.btrfs
# The terminal tests: a Latin-1 locale made with localedef from its charmap.
want locales test -f /usr/share/i18n/charmaps/ISO-8859-1.gz
# The manual page check and the Debian package.
want groff command -v groff
want man-db command -v man
want dpkg-dev command -v dpkg-shlibdeps
want file command -v file
want lintian command -v lintian
# The guides' recipes for reading a code file (tests/docs/test_guides.py).
want python3-pandas sh -c 'python3 -c "import pandas" || /usr/bin/python3 -c "import pandas"'
want gnuplot-nox command -v gnuplot
# Its LibreOffice recipe, converted headless and read back with openpyxl
# (about 190 MB installed): CI fails that test where they are missing.
want libreoffice-calc-nogui command -v soffice
want python3-openpyxl sh -c 'python3 -c "import openpyxl" || /usr/bin/python3 -c "import openpyxl"'
# The sanitizer build and the fuzzers.
want clang command -v clang++
want libclang-rt-14-dev sh -c 'test -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)"'
# The benchmarks: bench/run.sh and the micro-benchmarks of bench/.
want hyperfine command -v hyperfine
want mawk command -v mawk
want gawk command -v gawk
want ripgrep command -v rg
want time test -x /usr/bin/time
want valgrind command -v valgrind
want libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
# The simulated share of bench/run.sh (bench/share_fs.cc): libfuse 3.
want fuse3 command -v fusermount3
want libfuse3-dev test -f /usr/include/fuse3/fuse_lowlevel.h
want pkg-config command -v pkg-config
# The Windows program: cross compiler, wine, GoogleTest sources.
want g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
want wine command -v wine
want wine64 installed wine64
want googletest test -d /usr/src/googletest/googletest
# The Windows code file's tests: Ctrl-C typed into wine's cmd on a terminal.
want tmux command -v tmux

[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$need (run as root to install them)" >&2
  exit 1
fi
echo "installing:$need"
apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
