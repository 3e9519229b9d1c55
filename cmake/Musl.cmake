# The libraries built for x86_64 musl programs too, where Debian's musl-tools
# is installed, in a tree of their own (abi/x86_64-linux-musl) and staged in
# lib/x86_64-linux-musl/slewtick/. glibc's loaders expand the $LIB of the
# command's LD_PRELOAD entries; musl's reads them as written, and finds these
# libraries through the link "$LIB" -> lib/x86_64-linux-musl in the prefix.
# Sets SLEWTICK_HAVE_MUSL, SLEWTICK_MUSL_LIBDIR and SLEWTICK_MUSL_SUMMARY.
include(ExternalProject)

set(SLEWTICK_MUSL "AUTO" CACHE STRING "Build the libraries for x86_64 musl programs too: AUTO, ON or OFF")
set_property(CACHE SLEWTICK_MUSL PROPERTY STRINGS AUTO ON OFF)
set(SLEWTICK_HAVE_MUSL OFF)
set(SLEWTICK_MUSL_LIBDIR "lib/x86_64-linux-musl")

if(SLEWTICK_MUSL STREQUAL "OFF")
  set(SLEWTICK_MUSL_SUMMARY "off (SLEWTICK_MUSL=OFF)")
elseif(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(SLEWTICK_MUSL_SUMMARY "off (not a native x86_64 build)")
elseif(SLEWTICK_SANITIZE OR SLEWTICK_FUZZ)
  # The plain build tests it.
  set(SLEWTICK_MUSL_SUMMARY "off (sanitizer or fuzzing build)")
elseif(NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}" OR NOT SLEWTICK_INSTALL_LIBDIR32 STREQUAL "lib32")
  # Only the $LIB entries leave musl's loader a path of its own.
  set(SLEWTICK_MUSL_SUMMARY "off (the library directories are not those the loader's \$LIB names)")
elseif(NOT EXISTS /usr/lib/x86_64-linux-musl/musl-gcc.specs OR NOT EXISTS /lib/ld-musl-x86_64.so.1)
  if(SLEWTICK_MUSL STREQUAL "ON")
    message(FATAL_ERROR "SLEWTICK_MUSL=ON but musl-tools is not installed")
  endif()
  set(SLEWTICK_MUSL_SUMMARY "off (needs musl-tools; musl programs are not served)")
else()
  set(SLEWTICK_HAVE_MUSL ON)
  set(SLEWTICK_MUSL_SUMMARY "on (built in abi/x86_64-linux-musl, for lib/x86_64-linux-musl/slewtick)")
  set(musl_tree "${PROJECT_BINARY_DIR}/abi/x86_64-linux-musl")
  set(musl_staged "${PROJECT_BINARY_DIR}/${SLEWTICK_MUSL_LIBDIR}/slewtick")
  set(musl_libraries libslewtick.so libslewtick-wallclock.so libslewtick-report.so)
  set(musl_built "")
  set(SLEWTICK_MUSL_FILES "")
  foreach(name IN LISTS musl_libraries)
    list(APPEND musl_built "${musl_tree}/${SLEWTICK_MUSL_LIBDIR}/slewtick/${name}")
    list(APPEND SLEWTICK_MUSL_FILES "${musl_staged}/${name}")
  endforeach()
  set(musl_testing ON)
  if(DEFINED BUILD_TESTING AND NOT BUILD_TESTING)
    set(musl_testing OFF)
  endif()
  ExternalProject_Add(abi_x86_64-linux-musl
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${musl_tree}"
    CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/x86_64-linux-musl.cmake"
               "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}" "-DBUILD_TESTING=${musl_testing}"
    # Staged where the installed tree has them, so that the build tree runs
    # musl programs as an installed one does.
    INSTALL_COMMAND "${CMAKE_COMMAND}" -E make_directory "${musl_staged}"
            COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${musl_built} "${musl_staged}"
    BUILD_ALWAYS ON
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  # Relative, so that the tree can move.
  file(CREATE_LINK "${SLEWTICK_MUSL_LIBDIR}" "${PROJECT_BINARY_DIR}/$LIB" SYMBOLIC)
  install(FILES ${SLEWTICK_MUSL_FILES} DESTINATION "${SLEWTICK_MUSL_LIBDIR}/slewtick")
  # Stripped as install(TARGETS) strips the other libraries, for a package.
  foreach(name IN LISTS musl_libraries)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SLEWTICK_MUSL_LIBDIR}/slewtick/${name}\")
    endif()")
  endforeach()
  # install(FILES) copies a symbolic link as a link.
  install(FILES "${PROJECT_BINARY_DIR}/$LIB" DESTINATION .)
endif()
