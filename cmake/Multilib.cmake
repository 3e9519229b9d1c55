# Decides whether the i386 library can be built beside the native one: it
# needs a compiler, libc headers and start files for -m32 (Debian's
# g++-multilib and gcc-multilib). Sets SLEWTICK_HAVE_32BIT.
include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)

set(SLEWTICK_HAVE_32BIT OFF)
if(SLEWTICK_32BIT STREQUAL "OFF")
  set(SLEWTICK_32BIT_SUMMARY "off (SLEWTICK_32BIT=OFF)")
elseif(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # -m32 names i386 only beside an x86_64 compiler of the host's libc.
  if(SLEWTICK_32BIT STREQUAL "ON")
    message(FATAL_ERROR "SLEWTICK_32BIT=ON needs a native x86_64 build")
  endif()
  set(SLEWTICK_32BIT_SUMMARY "off (not a native x86_64 build)")
elseif(SLEWTICK_SANITIZE AND SLEWTICK_32BIT STREQUAL "AUTO")
  # ThreadSanitizer has no i386 runtime, and the 32-bit tests already run in
  # the plain build.
  set(SLEWTICK_32BIT_SUMMARY "off (sanitizer build)")
else()
  set(CMAKE_REQUIRED_FLAGS "-m32")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m32")
  set(CMAKE_REQUIRED_LIBRARIES ${CMAKE_DL_LIBS})
  set(CMAKE_REQUIRED_QUIET ON)
  # The probe compiles and links the library's own source, so that every
  # header it includes must be there for -m32 (g++-multilib alone lacks
  # asm/errno.h, which gcc-multilib brings), and a C program beside it, as
  # the tests' host programs are.
  check_cxx_source_compiles("
    #include \"${PROJECT_SOURCE_DIR}/src/libslewtick.cc\"
    int main() { return static_cast<int>(time(nullptr) & 1); }
  " SLEWTICK_COMPILER_HAS_M32)
  check_c_source_compiles([[
    #include <dlfcn.h>
    #include <stdio.h>
    #include <time.h>
    int main(void) { return printf("%p", dlsym(RTLD_DEFAULT, "time")) < 0; }
  ]] SLEWTICK_C_COMPILER_HAS_M32)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_LIBRARIES)
  unset(CMAKE_REQUIRED_QUIET)
  if(SLEWTICK_COMPILER_HAS_M32 AND SLEWTICK_C_COMPILER_HAS_M32)
    set(SLEWTICK_HAVE_32BIT ON)
    set(SLEWTICK_32BIT_SUMMARY "on")
  elseif(SLEWTICK_32BIT STREQUAL "ON")
    message(FATAL_ERROR "SLEWTICK_32BIT=ON but the compiler cannot build -m32 programs (install g++-multilib and gcc-multilib)")
  else()
    set(SLEWTICK_32BIT_SUMMARY "off (no complete -m32 toolchain: install g++-multilib and gcc-multilib; its tests are reported as skipped)")
  endif()
endif()
