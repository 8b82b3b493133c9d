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

echo "== Manual page and Debian package"
tools/test_package.sh build/linux
