# Cross build for 64-bit IBM Z glibc (s390x-linux-gnu, Debian's s390x), the
# big-endian one, with clang; its programs run here under qemu-s390x-static.
set(slewtick_triple s390x-linux-gnu)
set(slewtick_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
