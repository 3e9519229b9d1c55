# Cross build for 64-bit little-endian MIPS glibc (mips64el-linux-gnuabi64,
# Debian's mips64el) with clang; its programs run here under
# qemu-mips64el-static.
set(slewtick_triple mips64el-linux-gnuabi64)
set(slewtick_processor mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
