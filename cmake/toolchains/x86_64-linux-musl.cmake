# Build for x86_64 musl (as on Alpine) with gcc and Debian's musl-tools: the
# compiler driver takes musl's headers, start files and libc from the specs
# file that musl-gcc uses. musl comes with no C++ library, so only what needs
# none (the library and the tests' C programs) is built here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-musl)

set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# -nostdinc++ keeps the glibc build's C++ headers out, so that nothing here
# can come to depend on a C++ library that musl programs do not have.
set(CMAKE_C_FLAGS_INIT "-specs ${musl_specs}")
set(CMAKE_CXX_FLAGS_INIT "-specs ${musl_specs} -nostdinc++")
# (CMake passes the compile flags to the link too, so the specs need no
# linker flag of their own.)
# The C++ driver would link the glibc build's libstdc++ into test programs;
# compile-only checks keep the compiler tests honest.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl /usr/include/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
