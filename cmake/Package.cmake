# A Debian package of the installed tree: cpack -G DEB in the build tree.
set(CPACK_PACKAGE_NAME slewtick)
set(CPACK_PACKAGE_VENDOR "slewtick developers")
set(CPACK_PACKAGE_CONTACT "slewtick developers <slewtick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
if(SLEWTICK_HAVE_32BIT)
  # The i386 library is only loaded into 32-bit programs, which bring their
  # own libc.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libc6-i386 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
 slewtick runs a program with a small library preloaded that answers every
 time() call with the real time shifted by a chosen offset, to see how the
 program behaves on another day. The system clock is not touched.")
include(CPack)
