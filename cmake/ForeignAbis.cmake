# The library, the tests' host programs and the fixture clock built for other
# ABIs than the native one, each in a build tree of its own below abi/ with
# the toolchain file for it, so that the native preload tests run the same
# table of cases there: under qemu-user for the other machines (aarch64,
# armhf, armel, mips64el, ppc64el, s390x, riscv64), directly (through musl's
# loader) for musl. Sets SLEWTICK_ABI_ROWS, the rows for the preload tests,
# and SLEWTICK_ABI_TARGETS, the sub-builds, and adds a summary line for each.
include(ExternalProject)

set(SLEWTICK_FOREIGN_ABIS "AUTO" CACHE STRING
    "Build and test the library for the other Debian machines and musl too: AUTO, ON or OFF")
set_property(CACHE SLEWTICK_FOREIGN_ABIS PROPERTY STRINGS AUTO ON OFF)

set(SLEWTICK_ABI_ROWS "")
set(SLEWTICK_ABI_TARGETS "")
set(abi_skipped "")

find_program(SLEWTICK_CLANG clang)
find_program(SLEWTICK_QEMU_AARCH64 qemu-aarch64-static)
find_program(SLEWTICK_QEMU_ARM qemu-arm-static)
find_program(SLEWTICK_QEMU_MIPS64EL qemu-mips64el-static)
find_program(SLEWTICK_QEMU_PPC64LE qemu-ppc64le-static)
find_program(SLEWTICK_QEMU_S390X qemu-s390x-static)
find_program(SLEWTICK_QEMU_RISCV64 qemu-riscv64-static)

# A C string literal for the generated table.
function(slewtick_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# slewtick_abi_row(<name> <tree> <multiarch> <host> <time bits> <launcher> <skip reason>)
macro(slewtick_abi_row name tree multiarch host time_bits launcher reason)
  if("${reason}" STREQUAL "")
    set(row_library "${tree}/lib/${multiarch}/slewtick/libslewtick.so")
    set(row_fixture "${tree}/tests/libfixture_clock.so")
    set(row_host "${tree}/tests/${host}")
    set(row_errno "${tree}/tests/errno_numbers")
    set(row_command "${tree}/bin/slewtick")
  else()
    set(row_library "")
    set(row_fixture "")
    set(row_host "")
    set(row_errno "")
    set(row_command "")
  endif()
  slewtick_c_string(q_name "${name}")
  slewtick_c_string(q_library "${row_library}")
  slewtick_c_string(q_fixture "${row_fixture}")
  slewtick_c_string(q_host "${row_host}")
  slewtick_c_string(q_errno "${row_errno}")
  slewtick_c_string(q_command "${row_command}")
  slewtick_c_string(q_launcher "${launcher}")
  slewtick_c_string(q_reason "${reason}")
  string(APPEND SLEWTICK_ABI_ROWS
    "    {${q_name}, ${q_library}, ${q_fixture}, ${q_host}, ${q_errno}, ${time_bits}, ${q_launcher}, ${q_command}, ${q_reason}},\n")
endmacro()

# slewtick_foreign_abi(<label> <triple> <how it runs> <launcher> <missing tools>
#                      [<row name> <time bits> <host program>]...)
function(slewtick_foreign_abi label triple how launcher missing)
  set(tree "${PROJECT_BINARY_DIR}/abi/${triple}")
  if(missing)
    set(reason "${triple}: ${missing}")
    slewtick_summary("${label}" "skipped (${missing})")
    set(abi_skipped "${reason}" PARENT_SCOPE)
  else()
    set(reason "")
    slewtick_summary("${label}" "on (built in abi/${triple}, run ${how})")
  endif()
  # cmake/Musl.cmake builds musl's tree for the libraries a run preloads.
  if(NOT missing AND NOT TARGET abi_${triple})
    ExternalProject_Add(abi_${triple}
      SOURCE_DIR "${PROJECT_SOURCE_DIR}"
      BINARY_DIR "${tree}"
      CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${triple}.cmake"
                 "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      # The sub-build's own summary and compiler lines would bury the
      # native build's output; its logs stay in the sub-build's tree.
      LOG_CONFIGURE ON
      LOG_BUILD ON
      LOG_OUTPUT_ON_FAILURE ON)
  endif()
  if(NOT missing)
    list(APPEND SLEWTICK_ABI_TARGETS abi_${triple})
  endif()
  set(rows ${ARGN})
  while(rows)
    list(POP_FRONT rows name time_bits host)
    slewtick_abi_row("${name}" "${tree}" "${triple}" "${host}" "${time_bits}" "${launcher}" "${reason}")
  endwhile()
  set(SLEWTICK_ABI_ROWS "${SLEWTICK_ABI_ROWS}" PARENT_SCOPE)
  set(SLEWTICK_ABI_TARGETS "${SLEWTICK_ABI_TARGETS}" PARENT_SCOPE)
endfunction()

# What each ABI built with clang and a Debian cross sysroot needs, as an
# install hint naming the packages; empty when all is there.
# slewtick_missing_for_cross(<out> <triple> <Debian architecture> <qemu variable> <qemu package>)
function(slewtick_missing_for_cross out triple arch qemu qemu_package)
  set(missing "")
  if(NOT SLEWTICK_CLANG)
    list(APPEND missing "clang")
  endif()
  if(NOT EXISTS "/usr/${triple}/include/stdio.h")
    list(APPEND missing "libc6-dev-${arch}-cross, libgcc-12-dev-${arch}-cross, libstdc++-12-dev-${arch}-cross")
  endif()
  if(NOT EXISTS "/usr/bin/${triple}-ld")
    list(APPEND missing "binutils-${triple}")
  endif()
  if(NOT ${qemu})
    list(APPEND missing "${qemu_package}")
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    set(missing "needs ${missing}")
  endif()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

set(native_x86_64 OFF)
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(native_x86_64 ON)
endif()

if(SLEWTICK_FOREIGN_ABIS STREQUAL "OFF" OR SLEWTICK_SANITIZE OR SLEWTICK_FUZZ OR NOT native_x86_64)
  if(SLEWTICK_FOREIGN_ABIS STREQUAL "OFF")
    set(why "SLEWTICK_FOREIGN_ABIS=OFF")
  elseif(NOT native_x86_64)
    set(why "not a native x86_64 build")
  else()
    set(why "they run in the plain build")
  endif()
  slewtick_summary("other ABIs" "off (${why})")
  # A sanitizer build leaves the rows out rather than skip each of them: the
  # plain build runs them.
  if(NOT SLEWTICK_SANITIZE AND NOT SLEWTICK_FUZZ)
    foreach(row IN ITEMS aarch64 armhf armhf_time64 armel armel_time64 mips64el ppc64el s390x riscv64 musl_x86_64)
      slewtick_abi_row("${row}" "" "" "" 0 "" "not built here: ${why}")
    endforeach()
  endif()
else()
  slewtick_missing_for_cross(missing aarch64-linux-gnu arm64 SLEWTICK_QEMU_AARCH64 qemu-user-static)
  slewtick_foreign_abi("aarch64" aarch64-linux-gnu "under qemu-aarch64-static" "${SLEWTICK_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu" "${missing}"
                       aarch64 64 time_host)
  slewtick_missing_for_cross(missing arm-linux-gnueabihf armhf SLEWTICK_QEMU_ARM qemu-user-static)
  slewtick_foreign_abi("armhf, armhf time64" arm-linux-gnueabihf "under qemu-arm-static" "${SLEWTICK_QEMU_ARM};-L;/usr/arm-linux-gnueabihf" "${missing}"
                       armhf 32 time_host armhf_time64 64 time_host_time64)
  slewtick_missing_for_cross(missing arm-linux-gnueabi armel SLEWTICK_QEMU_ARM qemu-user-static)
  slewtick_foreign_abi("armel, armel time64" arm-linux-gnueabi "under qemu-arm-static" "${SLEWTICK_QEMU_ARM};-L;/usr/arm-linux-gnueabi" "${missing}"
                       armel 32 time_host armel_time64 64 time_host_time64)
  # The 64-bit machines, one row each: Debian's name for it (the row's),
  # the triple, and qemu's name.
  foreach(machine IN ITEMS "mips64el|mips64el-linux-gnuabi64|mips64el"
                           "ppc64el|powerpc64le-linux-gnu|ppc64le"
                           "s390x|s390x-linux-gnu|s390x"
                           "riscv64|riscv64-linux-gnu|riscv64")
    string(REPLACE "|" ";" machine "${machine}")
    list(GET machine 0 row)
    list(GET machine 1 triple)
    list(GET machine 2 qemu_name)
    string(TOUPPER "${qemu_name}" qemu)
    slewtick_missing_for_cross(missing ${triple} ${row} SLEWTICK_QEMU_${qemu} qemu-user-static)
    slewtick_foreign_abi("${row}" ${triple} "under qemu-${qemu_name}-static" "${SLEWTICK_QEMU_${qemu}};-L;/usr/${triple}" "${missing}"
                         ${row} 64 time_host)
  endforeach()
  set(missing "")
  if(NOT SLEWTICK_HAVE_MUSL)
    string(REGEX REPLACE "^off \\((.*)\\)$" "\\1" missing "${SLEWTICK_MUSL_SUMMARY}")
  endif()
  slewtick_foreign_abi("musl x86_64" x86_64-linux-musl "by musl's loader" "" "${missing}" musl_x86_64 64 time_host)
  if(SLEWTICK_FOREIGN_ABIS STREQUAL "ON" AND abi_skipped)
    message(FATAL_ERROR "SLEWTICK_FOREIGN_ABIS=ON, but ${abi_skipped}")
  endif()
endif()
