#!/bin/sh
# Checks that a built libslewtick is a polite guest: it exports exactly the
# given names, unversioned, needs nothing beyond libc (and libdl), brings no
# C++ runtime and runs nothing at load or unload.
# Usage: check_object.sh LIBRARY NAME...
set -u
library=$1
shift
status=0
fail() { echo "FAIL: $library: $*"; status=1; }

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[ "$exported" = "$wanted" ] || fail "exports '$exported', wanted '$wanted'"

# A version node would make time time@@NODE, which no longer stands in for a
# program's time@GLIBC_... reference.
case $exported in *@*) fail "exports versioned names: $exported" ;; esac

needed=$(readelf -dW "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for object in $needed; do
    case $object in
        libc.so.6 | libdl.so.2) ;;
        *) fail "needs $object" ;;
    esac
done

if readelf -dW "$library" | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
    fail "runs code at load or unload"
fi

undefined=$(nm -D --undefined-only "$library" | awk '{print $2}')
for symbol in $undefined; do
    case $symbol in
        *@GLIBCXX* | *@CXXABI* | *@GCC_* | _Unwind* | __cxa* | __gxx* | _Z*)
            fail "uses the C++ runtime: $symbol" ;;
        malloc@* | calloc@* | realloc@* | free@* | pthread_mutex*)
            fail "allocates or locks: $symbol" ;;
    esac
done

[ $status -eq 0 ] && echo "ok: $library exports $exported; needs $needed"
exit $status
