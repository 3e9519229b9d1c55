# What the clang cross builds share; the toolchain file of each target sets
# slewtick_triple and slewtick_processor, then includes this. clang with
# Debian's cross sysroot (libc6-dev-*-cross, libgcc-12-dev-*-cross,
# libstdc++-12-dev-*-cross, binutils-<triple>) can be installed beside
# gcc-multilib, unlike Debian's cross gcc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${slewtick_processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${slewtick_triple})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${slewtick_triple})
set(CMAKE_CXX_COMPILER_TARGET ${slewtick_triple})

set(CMAKE_FIND_ROOT_PATH /usr/${slewtick_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How the build's own programs (the tests' host programs) are started here.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${slewtick_processor}-static -L /usr/${slewtick_triple})
