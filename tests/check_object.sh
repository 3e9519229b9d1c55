#!/bin/sh
# Checks that a built libslewtick is a polite guest: it exports exactly the
# given names, unversioned, needs nothing beyond libc (and libdl), imports
# nothing but the few libc functions it is known to call (so no allocator, no
# lock, no C++ runtime can slip in), and runs nothing at load or unload.
# Works on the library of any ABI. Usage: check_object.sh [--report] LIBRARY NAME...
# --report holds the report library to its own list instead, and lets it run
# one constructor at load (which reads its settings and registers its exit
# and fork handlers) and one destructor at exit.
set -u
report=no
# check_object.sh --wallclock LIBRARY NAME... holds the wall-clock library to
# its own list.
wallclock=no
if [ "$1" = "--report" ]; then
    report=yes
    shift
elif [ "$1" = "--wallclock" ]; then
    wallclock=yes
    shift
fi
library=$1
shift
status=0
fail() { echo "FAIL: $library: $*"; status=1; }

# What the library uses, on every libc it is built for: the environment
# (__environ, the variable getenv() reads, which the linker may record under
# libc's other names for it: environ, and musl's _environ and ___environ);
# the loader's lookup of the next time() and the loaded object that defines
# it (dladdr1 on glibc, dl_iterate_phdr on musl), whose symbol table the copy
# test reads rather than make a lookup that fails; dlerror, to clear what a lookup that found nothing left; the
# platform clock when no time() follows the library; the secure-execution
# flag; and errno.
allowed_imports="__environ environ _environ ___environ __errno_location dladdr1 dl_iterate_phdr dlerror dlsym getauxval gettimeofday syscall"
# The report library: the loader's lookup of each next definition (dlsym,
# dlerror), and at load the objects that define the first time() and
# clock_gettime() (dladdr), and on 32-bit glibc the extents of the wall-clock
# library's reads (dladdr1); errno, which it keeps for the caller; its
# settings (getenv), read once; the offset at each call (__environ and libc's
# other names for it, as above); whose counts they are (getpid); the
# secure-execution flag (getauxval); standard error recognised by its inode
# (fstat, on glibc fstat64, and glibc's older names for them, __fxstat and
# __fxstat64); the objects loaded with the program (dl_iterate_phdr), whose
# exit handlers stay until exit; the key whose destructor gives a thread's
# slot back as the thread ends (pthread_key_create, pthread_setspecific, and
# pthread_key_delete where its value could allocate); libc's fork handlers (__register_atfork; its exit handlers
# are registered through the next __cxa_atexit, which it defines); SIGPIPE
# held back around the line's write and a raised one taken back
# (pthread_sigmask, sigemptyset, sigaddset, sigismember, sigpending,
# sigtimedwait); the line's file (open, write, close, and fcntl, which lets
# the write wait where the open did not; fcntl64 on 32-bit glibc; lseek and
# ftruncate, or their 64-bit forms, which take back a line cut short), a
# pipe's room (ioctl) and a socket's send that does not wait (send); and the
# program's path in it (readlink); and the compiler's own calls that clear a
# block (memset), as in the line's buffer.
if [ $report = yes ]; then
    allowed_imports="__errno_location dlsym dlerror dladdr1 dl_iterate_phdr getenv __environ environ _environ ___environ dladdr getpid getauxval fstat fstat64 __fxstat __fxstat64 pthread_sigmask sigemptyset sigaddset sigismember sigpending sigtimedwait pthread_key_create pthread_key_delete pthread_setspecific __register_atfork open fcntl fcntl64 ioctl send write close lseek lseek64 ftruncate ftruncate64 readlink memset"
fi

# The wall-clock library: the environment, the offset's variable read at
# every call (__environ and libc's other names for it, as above); the
# loaded objects whose symbol tables give each next definition (dladdr1 on
# glibc, dl_iterate_phdr where there is none); the secure-execution flag and
# the vDSO's address (getauxval); the C library that runs, whose condition
# variables keep their clock in their own way (confstr); errno; the records
# of timers (getpid, whose they are; mmap and munmap, a block of records
# past the first); and the clock of a timer descriptor the records do not
# know, which only the kernel's fdinfo entry for it says, read through
# system calls, which are no cancellation points (syscall).
if [ $wallclock = yes ]; then
    # memcpy and memset: the copies of the NTP interface's structures, which
    # some compilers make as calls; neither allocates nor locks, and both
    # are async-signal-safe.
    allowed_imports="__environ environ _environ ___environ __errno_location dladdr1 dl_iterate_phdr getauxval confstr getpid mmap munmap syscall memcpy memset"
fi

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
[ "$exported" = "$wanted" ] || fail "exports '$exported', wanted '$wanted'"

# A version node would make time time@@NODE, which no longer stands in for a
# program's time@GLIBC_... reference.
case $exported in *@*) fail "exports versioned names: $exported" ;; esac

needed=$(readelf -dW "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for object in $needed; do
    case $object in
        libc.so.6 | libdl.so.2 | libc.so) ;;
        *) fail "needs $object" ;;
    esac
done

if [ $report = yes ]; then
    if readelf -dW "$library" | grep -E '\((INIT|PREINIT_ARRAY|FINI)\)'; then
        fail "runs code at load or exit otherwise than its one constructor and destructor"
    fi
    for array in INIT_ARRAYSZ FINI_ARRAYSZ; do
        if ! readelf -dW "$library" | grep -q "($array).* 8 (bytes)\\|($array).* 4 (bytes)"; then
            fail "has no single $array entry"
        fi
    done
    if ! readelf -dW "$library" | grep -q '(FLAGS_1).*NODELETE'; then
        fail "may be unloaded while libc holds its exit handlers"
    fi
elif readelf -dW "$library" | grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
    fail "runs code at load or unload"
fi

imported=$(nm -D --undefined-only "$library" | awk '{print $2}' | sed 's/@.*//' | sort -u)
for symbol in $imported; do
    case " $allowed_imports " in
        *" $symbol "*) ;;
        *) fail "imports $symbol, which is not on the list of what the library calls" ;;
    esac
done

[ $status -eq 0 ] && echo "ok: $library exports $exported; needs $needed; imports" $imported
exit $status
