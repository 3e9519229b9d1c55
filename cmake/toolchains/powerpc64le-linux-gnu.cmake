# Cross build for 64-bit little-endian POWER glibc (powerpc64le-linux-gnu,
# Debian's ppc64el) with clang; its programs run here under qemu-ppc64le-static.
set(slewtick_triple powerpc64le-linux-gnu)
set(slewtick_processor ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
