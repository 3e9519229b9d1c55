# Cross build for 32-bit ARM glibc with hardware floating point
# (arm-linux-gnueabihf, Debian's armhf) with clang; its programs run here
# under qemu-arm-static.
set(slewtick_triple arm-linux-gnueabihf)
set(slewtick_processor arm)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
