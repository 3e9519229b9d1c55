# A Debian package of the installed tree: cpack -G DEB in the build tree. It
# is meant to pass lintian with no error or warning.
set(SLEWTICK_PACKAGE_CONTACT "The slewtick developers <slewtick@example.org>" CACHE STRING
    "Maintainer of the Debian package: set it to your own name and address when you publish the package")

set(CPACK_PACKAGE_NAME slewtick)
set(CPACK_PACKAGE_VENDOR "The slewtick developers")
set(CPACK_PACKAGE_CONTACT "${SLEWTICK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# CPack prefixes each line with the one blank of a Debian paragraph and puts
# the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "slewtick runs a program with two small libraries preloaded that answer its
wall-clock reads (time(), clock_gettime(), gettimeofday(), timespec_get(),
ftime(), the NTP reads) with the real time shifted by a chosen offset, and
translate the absolute deadlines it waits for, to see how the program
behaves on another day: a certificate past its expiry, a date past 2038, the
job that runs on the first of the month. The system clock is not touched.
Static programs, Go programs and raw system calls are run in syscall mode,
where a tracer answers the clock's system calls. --explain says whether a
program's clocks will be shifted, and --report counts which ones a run read.
.
64-bit, 32-bit and musl programs are served alike. A host program that may
run with or without the library includes <slewtick.h>, which declares the
library's init_slewtick() and get_libc() as weak references: there is
nothing to link against.")
# The header stays in this package: with nothing to link against (no .so
# link, no static library), a -dev package would hold that one file.

# Depends and Suggests are computed from the staged files by
# cmake/DebianStaged.cmake, which also adds the lintian overrides. CPack hands
# the script only the variables whose names start with CPACK_.
set(CPACK_SLEWTICK_I386_LIBRARIES "")
if(SLEWTICK_HAVE_32BIT)
  # The clock library and the wall-clock and report libraries beside it.
  set(CPACK_SLEWTICK_I386_LIBRARIES "${SLEWTICK_INSTALL_LIBDIR32}/slewtick/libslewtick.so"
                                    "${SLEWTICK_INSTALL_LIBDIR32}/slewtick/libslewtick-wallclock.so"
                                    "${SLEWTICK_INSTALL_LIBDIR32}/slewtick/libslewtick-report.so")
endif()
# The musl libraries, loaded only into musl programs, whose libc (Debian's
# musl) dpkg-shlibdeps knows nothing of: that package is suggested by name.
set(CPACK_SLEWTICK_MUSL_LIBRARIES "")
if(SLEWTICK_HAVE_MUSL)
  set(CPACK_SLEWTICK_MUSL_LIBRARIES "${SLEWTICK_MUSL_LIBDIR}/slewtick/libslewtick.so"
                                    "${SLEWTICK_MUSL_LIBDIR}/slewtick/libslewtick-wallclock.so"
                                    "${SLEWTICK_MUSL_LIBDIR}/slewtick/libslewtick-report.so")
endif()
set(CPACK_SLEWTICK_LINTIAN_OVERRIDES_I386 "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-i386")
set(CPACK_SLEWTICK_LINTIAN_OVERRIDES_MUSL "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-musl")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianStaged.cmake")
include(CPack)
