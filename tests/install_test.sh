#!/bin/sh
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere, and checks that the moved tree works on its own; then builds the
# Debian package and checks the tree it unpacks to the same way.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d /tmp/slewtick-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
has32=$(sed -n 's/^SLEWTICK_COMPILER_HAS_M32:INTERNAL=//p' "$build/CMakeCache.txt")

fail() { echo "FAIL: $*"; exit 1; }

check_tree() {
    prefix=$1
    for file in bin/slewtick "$multiarch/slewtick/libslewtick.so" share/man/man1/slewtick.1; do
        [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
    done
    [ "$has32" != 1 ] || [ -f "$prefix/lib32/slewtick/libslewtick.so" ] || fail "no 32-bit library in $prefix"

    before=$(date +%s)
    shifted=$("$prefix/bin/slewtick" +1d perl -e 'print time')
    after=$(date +%s)
    [ "$shifted" -ge $((before + 86400)) ] && [ "$shifted" -le $((after + 86400)) ] ||
        fail "$prefix: shifted time $shifted is not a day after $before"

    preload=$("$prefix/bin/slewtick" 5 sh -c 'printf %s "$LD_PRELOAD"')
    case $preload in
        "$prefix"/*) ;;
        *) fail "$prefix: LD_PRELOAD=$preload points outside the tree" ;;
    esac
    if command -v man >/dev/null 2>&1; then
        MANWIDTH=80 man -l "$prefix/share/man/man1/slewtick.1" 2>/dev/null | grep -q 'EXIT STATUS' ||
            fail "$prefix: the manual page does not render"
    fi
    echo "ok: $prefix"
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
check_tree "$work/moved"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
package=$(ls "$work"/package/*.deb)
dpkg-deb --field "$package" Package Version Architecture Depends
dpkg-deb --extract "$package" "$work/unpacked"
check_tree "$work/unpacked/usr"
