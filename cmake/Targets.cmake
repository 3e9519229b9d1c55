# Which parts of the project the target can have beside the library: the
# command needs a C++ library (musl's toolchain has none), and the benchmark
# runs its programs under valgrind, so only in a native build. Sets
# SLEWTICK_BUILD_COMMAND and SLEWTICK_BUILD_BENCH with their summaries.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
  #include <string>
  int main() { return static_cast<int>(std::string("slewtick").size()); }
]] SLEWTICK_HAVE_CXX_LIBRARY)
unset(CMAKE_REQUIRED_QUIET)
if(SLEWTICK_HAVE_CXX_LIBRARY)
  set(SLEWTICK_BUILD_COMMAND ON)
  set(SLEWTICK_COMMAND_SUMMARY "on")
else()
  set(SLEWTICK_BUILD_COMMAND OFF)
  set(SLEWTICK_COMMAND_SUMMARY "off (no C++ library for this target; the library alone is enough: see the README)")
endif()

if(CMAKE_CROSSCOMPILING)
  set(SLEWTICK_BUILD_BENCH OFF)
  set(SLEWTICK_BENCH_SUMMARY "off (cross build)")
else()
  set(SLEWTICK_BUILD_BENCH ON)
  set(SLEWTICK_BENCH_SUMMARY "on (cmake --build <dir> --target bench)")
endif()
