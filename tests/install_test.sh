#!/bin/sh
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere, and checks that the moved tree works on its own and carries both
# libraries of each ABI built (i386 and musl too, each loaded by its own
# loader with no line printed), its manual (with the version), copyright,
# changelog, completion and header, and that a host built against the header
# runs with and without the library;
# then builds the Debian package, checks its computed dependencies, and checks
# the tree it unpacks to the same way, stripped as it is.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d /tmp/slewtick-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# The probe's result outlives a later -DSLEWTICK_32BIT=OFF in the cache.
has32=$(sed -n 's/^SLEWTICK_COMPILER_HAS_M32:INTERNAL=//p' "$build/CMakeCache.txt")
if grep -q '^SLEWTICK_32BIT:[A-Z]*=OFF$' "$build/CMakeCache.txt"; then
    has32=0
fi
# The musl libraries, where the build made them (cmake/Musl.cmake).
hasmusl=0
if [ -f "$build/lib/x86_64-linux-musl/slewtick/libslewtick.so" ]; then
    hasmusl=1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
c_compiler=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cxx_compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
nm=$(sed -n 's/^CMAKE_NM:[A-Z]*=//p' "$build/CMakeCache.txt")
host_source="$(cd "$(dirname "$0")" && pwd)/hosts/header_host.c"

fail() { echo "FAIL: $*"; exit 1; }

# time() reads a coarser clock than date's clock_gettime(), which can be a
# second ahead of it: a time() read after a date +%s may be one less.

check_tree() {
    prefix=$1
    for file in bin/slewtick "$multiarch/slewtick/libslewtick.so" "$multiarch/slewtick/libslewtick-wallclock.so" \
        "$multiarch/slewtick/libslewtick-report.so" \
        share/man/man1/slewtick.1.gz share/doc/slewtick/copyright share/doc/slewtick/changelog.gz \
        share/bash-completion/completions/slewtick include/slewtick.h; do
        [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
    done
    if [ "$has32" = 1 ]; then
        for file in libslewtick.so libslewtick-wallclock.so libslewtick-report.so; do
            [ -f "$prefix/lib32/slewtick/$file" ] || fail "no 32-bit $file in $prefix"
        done
    fi

    if [ "$hasmusl" = 1 ]; then
        for file in libslewtick.so libslewtick-wallclock.so libslewtick-report.so; do
            [ -f "$prefix/lib/x86_64-linux-musl/slewtick/$file" ] || fail "no musl $file in $prefix"
        done
        [ "$(readlink "$prefix/\$LIB")" = lib/x86_64-linux-musl ] || fail "$prefix/\$LIB is not a link to lib/x86_64-linux-musl"
    fi
    # Each loader loads the tree's own build of each library and prints nothing.
    check_loaded "$prefix" "$build/tests/time_host" "$multiarch"
    if [ "$has32" = 1 ]; then
        check_loaded "$prefix" "$build/tests/time_host32" lib32
    fi
    if [ "$hasmusl" = 1 ]; then
        check_loaded "$prefix" "$build/abi/x86_64-linux-musl/tests/time_host" lib/x86_64-linux-musl
    fi

    before=$(date +%s)
    shifted=$("$prefix/bin/slewtick" +1d perl -e 'print time')
    after=$(date +%s)
    [ "$shifted" -ge $((before - 1 + 86400)) ] && [ "$shifted" -le $((after + 86400)) ] ||
        fail "$prefix: shifted time $shifted is not a day after $before"

    preload=$("$prefix/bin/slewtick" 5 sh -c 'printf %s "$LD_PRELOAD"')
    case $preload in
        "$prefix"/*) ;;
        *) fail "$prefix: LD_PRELOAD=$preload points outside the tree" ;;
    esac
    gzip -dc "$prefix/share/man/man1/slewtick.1.gz" | grep -q "^\.TH SLEWTICK 1 \"[^\"]*\" \"slewtick $version\"" ||
        fail "$prefix: the manual page's header does not carry the version $version"
    # bash-completion finds a command's completion by the command's name,
    # under each directory of XDG_DATA_DIRS.
    framework=/usr/share/bash-completion/bash_completion
    if [ -r "$framework" ]; then
        XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$work/none" \
            bash -c '. "$1" && __load_completion slewtick && complete -p slewtick' sh "$framework" |
            grep -q ' _slewtick slewtick$' || fail "$prefix: bash-completion does not load the completion installed there"
    fi
    if command -v man >/dev/null 2>&1; then
        MANWIDTH=80 man -l "$prefix/share/man/man1/slewtick.1.gz" 2>/dev/null | grep -q 'EXIT STATUS' ||
            fail "$prefix: the manual page does not render"
    fi
    for language in c c++; do
        check_header_host "$prefix" "$language" ""
        check_header_host "$prefix" "$language" -DHEADER_HOST_HIDDEN
    done
    echo "ok: $prefix"
}

# check_loaded PREFIX HOST LIBDIR: HOST run by the tree's command, with a
# report, loads the three libraries from PREFIX/LIBDIR/slewtick and its
# loader prints nothing.
check_loaded() {
    prefix=$1
    [ -x "$2" ] || return 0
    expected=$(for file in libslewtick.so libslewtick-wallclock.so libslewtick-report.so; do
        realpath "$prefix/$3/slewtick/$file"; done)
    loaded=$("$prefix/bin/slewtick" --report="$work/report.log" +1h "$2" objects 2>"$work/err" |
        sed -n 's/^object \(.*slewtick.*\)$/\1/p' | while read -r object; do realpath "$object"; done)
    [ "$loaded" = "$expected" ] || fail "$prefix: $2 loaded $loaded, not $expected"
    [ ! -s "$work/err" ] || fail "$prefix: $2 printed: $(cat "$work/err")"
}

# check_header_host PREFIX LANGUAGE FLAG: builds the host with the header
# installed under PREFIX, as C or C++ (and FLAG), and runs it without the
# library, then with it preloaded. The loader binds a preloaded definition to the host's weak
# reference only if the reference is a dynamic symbol of the host.
check_header_host() {
    prefix=$1
    language="$2${3:+ $3}"
    if [ "$2" = c ]; then compiler=$c_compiler; else compiler=$cxx_compiler; fi
    host="$work/header_host"
    "$compiler" -x "$2" $3 -Wall -Wextra -pedantic -Werror -I"$prefix/include" -o "$host" "$host_source" ||
        fail "$prefix: a $language host does not build against include/slewtick.h"
    "$nm" -D "$host" | grep -q ' w init_slewtick$' ||
        fail "$prefix: init_slewtick is not a weak dynamic symbol of a $language host"
    before=$(date +%s)
    alone=$(SLEWTICK_OFFSET=86400 "$host")
    preloaded=$(LD_PRELOAD="$prefix/$multiarch/slewtick/libslewtick.so" SLEWTICK_OFFSET=86400 "$host")
    after=$(date +%s)
    unshifted=$(printf '%s\n' "$alone" | sed -n 2p)
    [ "$(printf '%s\n' "$alone" | head -n 1)" = absent ] && [ "$unshifted" -ge $((before - 1)) ] &&
        [ "$unshifted" -le "$after" ] ||
        fail "$prefix: the $language host without the library printed: $alone"
    [ "$(printf '%s\n' "$preloaded" | head -n 1)" = "init_slewtick called" ] ||
        fail "$prefix: the $language host with the library preloaded printed: $preloaded"
    shifted=$(printf '%s\n' "$preloaded" | sed -n 2p)
    [ "$shifted" -ge $((before - 1 + 86400)) ] && [ "$shifted" -le $((after + 86400)) ] ||
        fail "$prefix: the $language host with the library preloaded read $shifted, not a day after $before"
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
check_tree "$work/moved"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
package=$(ls "$work"/package/*.deb)
dpkg-deb --field "$package" Package Version Architecture Depends Suggests
# Depends is computed from what the staged files need: the library and the
# command need libc at least. The i386 library's libc is only suggested.
dpkg-deb --field "$package" Depends | grep -q '^libc6 (>= ' || fail "the package does not depend on libc6"
if [ "$has32" = 1 ]; then
    dpkg-deb --field "$package" Suggests | grep -q 'libc6-i386' || fail "the package does not suggest libc6-i386"
    ! dpkg-deb --field "$package" Depends | grep -q 'libc6-i386' || fail "the package depends on libc6-i386"
fi
if [ "$hasmusl" = 1 ]; then
    dpkg-deb --field "$package" Suggests | grep -q 'musl' || fail "the package does not suggest musl"
fi
dpkg-deb --extract "$package" "$work/unpacked"
check_tree "$work/unpacked/usr"
