# Cross build for 64-bit ARM glibc (aarch64-linux-gnu) with clang; its
# programs run here under qemu-aarch64-static.
set(slewtick_triple aarch64-linux-gnu)
set(slewtick_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
