# Decides whether the i386 library can be built: it needs a compiler and C++
# headers for -m32 (Debian's g++-multilib). Sets SLEWTICK_HAVE_32BIT.
include(CheckCXXSourceCompiles)

if(SLEWTICK_SANITIZE)
  set(SLEWTICK_SANITIZE_SUMMARY "${SLEWTICK_SANITIZE}")
else()
  set(SLEWTICK_SANITIZE_SUMMARY "none")
endif()

set(SLEWTICK_HAVE_32BIT OFF)
if(SLEWTICK_32BIT STREQUAL "OFF")
  set(SLEWTICK_32BIT_SUMMARY "off (SLEWTICK_32BIT=OFF)")
elseif(SLEWTICK_SANITIZE AND SLEWTICK_32BIT STREQUAL "AUTO")
  # ThreadSanitizer has no i386 runtime, and the 32-bit tests already run in
  # the plain build.
  set(SLEWTICK_32BIT_SUMMARY "off (sanitizer build)")
else()
  set(CMAKE_REQUIRED_FLAGS "-m32")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m32")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <atomic>
    #include <time.h>
    int main() { std::atomic<int> a{0}; return static_cast<int>(time(nullptr) & a.load()); }
  ]] SLEWTICK_COMPILER_HAS_M32)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(SLEWTICK_COMPILER_HAS_M32)
    set(SLEWTICK_HAVE_32BIT ON)
    set(SLEWTICK_32BIT_SUMMARY "on")
  elseif(SLEWTICK_32BIT STREQUAL "ON")
    message(FATAL_ERROR "SLEWTICK_32BIT=ON but the compiler cannot build -m32 programs (install g++-multilib)")
  else()
    set(SLEWTICK_32BIT_SUMMARY "off (no -m32 toolchain: install g++-multilib; its tests are reported as skipped)")
  endif()
endif()
