#!/bin/sh
# Builds the Debian package and holds it to lintian: no error and no warning.
# The overrides it ships (cmake/lintian-overrides-*) carry their reasons.
# Usage: lintian_test.sh BUILD_DIR
set -eu
build=$1
if ! command -v lintian >/dev/null 2>&1; then
    echo "lintian is not installed (apt-get install lintian): the package is not checked"
    exit 77
fi
work=$(mktemp -d /tmp/slewtick-lintian-XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
package=$(ls "$work"/*.deb)
# Info tags are shown too, so that the log tells what is left. (With
# --show-overrides, --fail-on would count the overridden tags as well.)
lintian --allow-root --display-info --fail-on error,warning "$package"
echo "ok: lintian finds no error or warning in $(basename "$package")"
