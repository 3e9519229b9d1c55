# Cross build for 32-bit ARM glibc with software floating point
# (arm-linux-gnueabi, Debian's armel) with clang; its programs run here
# under qemu-arm-static.
set(slewtick_triple arm-linux-gnueabi)
set(slewtick_processor arm)
# clang takes ARMv4T for this triple; Debian's armel is ARMv5TE, as its libc
# says (readelf -A: Tag_CPU_arch: v5TE).
set(CMAKE_C_FLAGS_INIT "-march=armv5te")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te")
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
