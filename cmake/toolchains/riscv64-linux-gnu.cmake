# Cross build for 64-bit RISC-V glibc (riscv64-linux-gnu, Debian's riscv64)
# with clang; its programs run here under qemu-riscv64-static.
set(slewtick_triple riscv64-linux-gnu)
set(slewtick_processor riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
