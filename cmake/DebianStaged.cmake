# Run by cpack on the staged tree of the Debian package, before it is packed:
# computes Depends and Suggests with dpkg-shlibdeps and adds the lintian overrides.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The i386 libraries are loaded only into i386 programs, which bring their own
# libc, so what they need is suggested, and so is musl for the musl ones; everything else the package runs, the
# command and the native library, is depended on. CPack's own
# CPACK_DEBIAN_PACKAGE_SHLIBDEPS would make libc6-i386 a Depends.
set(native "")
set(i386 "")
set(musl OFF)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${prefix}/*")
foreach(file IN LISTS staged)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  file(RELATIVE_PATH staged_path "${prefix}" "${file}")
  list(FIND CPACK_SLEWTICK_I386_LIBRARIES "${staged_path}" i386_index)
  list(FIND CPACK_SLEWTICK_MUSL_LIBRARIES "${staged_path}" musl_index)
  if(musl_index GREATER_EQUAL 0)
    set(musl ON)
  elseif(i386_index GREATER_EQUAL 0)
    list(APPEND i386 -dSuggests "${file}")
  else()
    list(APPEND native "${file}")
  endif()
endforeach()

find_program(SLEWTICK_SHLIBDEPS dpkg-shlibdeps)
if(NOT SLEWTICK_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is needed to compute the package's Depends: install dpkg-dev")
endif()
# dpkg-shlibdeps wants a control file in its working directory and a DEBIAN
# directory above the files it reads, as in a package being built.
file(MAKE_DIRECTORY "${root}/DEBIAN" "${root}/debian")
file(TOUCH "${root}/debian/control")
execute_process(
  COMMAND "${SLEWTICK_SHLIBDEPS}" -O -dDepends ${native} ${i386}
  WORKING_DIRECTORY "${root}"
  OUTPUT_VARIABLE substvars
  ERROR_VARIABLE shlibdeps_errors
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${root}/DEBIAN" "${root}/debian")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibdeps_errors}")
endif()
if(substvars MATCHES "shlibs:Depends=([^\n]*)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
if(substvars MATCHES "shlibs:Suggests=([^\n]*)")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${CMAKE_MATCH_1}")
endif()
if(musl)
  if(CPACK_DEBIAN_PACKAGE_SUGGESTS)
    string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", musl")
  else()
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "musl")
  endif()
endif()

# Each part of the overrides speaks of the i386 or the musl libraries alone;
# lintian reports an override that silences nothing.
set(overrides "")
if(i386)
  file(READ "${CPACK_SLEWTICK_LINTIAN_OVERRIDES_I386}" part)
  string(APPEND overrides "${part}")
endif()
if(musl)
  file(READ "${CPACK_SLEWTICK_LINTIAN_OVERRIDES_MUSL}" part)
  string(APPEND overrides "${part}")
endif()
if(overrides)
  file(MAKE_DIRECTORY "${prefix}/share/lintian/overrides")
  file(WRITE "${prefix}/share/lintian/overrides/slewtick" "${overrides}")
  file(CHMOD "${prefix}/share/lintian/overrides/slewtick" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
