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
want cmake command -v cmake
want g++ command -v g++
want python3 command -v python3
want libgtest-dev test -f /usr/include/gtest/gtest.h
# The manual page check and the Debian package.
want groff command -v groff
want man-db command -v man
want dpkg-dev command -v dpkg-shlibdeps
want file command -v file

[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$need (run as root to install them)" >&2
  exit 1
fi
echo "installing:$need"
apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
