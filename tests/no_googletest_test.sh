#!/bin/sh
# Configures and builds the sources as a machine without GoogleTest would:
# configure must report the tests off rather than fail, and the command built
# must shift a real program, as the README's first command promises.
# Usage: no_googletest_test.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -eu
source_dir=$1
work=$(mktemp -d /tmp/slewtick-no-gtest-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$source_dir" -B "$work" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DSLEWTICK_32BIT=OFF \
    -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure failed without GoogleTest"; }
grep -E -- '-- +tests +off \(GoogleTest not found' "$work/configure.log" ||
    { cat "$work/configure.log"; fail "the configure summary does not say the tests are off"; }
cmake --build "$work" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build failed"; }

# perl's time() reads a coarser clock than date's, which may be a second
# ahead of it.
before=$(date +%s)
shifted=$("$work/bin/slewtick" +1d perl -e 'print time')
after=$(date +%s)
[ "$shifted" -ge $((before - 1 + 86400)) ] && [ "$shifted" -le $((after + 86400)) ] ||
    fail "shifted time $shifted is not a day after $before"
echo "ok: built and ran without GoogleTest"
