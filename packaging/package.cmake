# Installing and the Debian package. Included last from the top-level
# CMakeLists.txt, so that every install() rule of the tree is known here.

# The install components of this build, for the test that installs to a
# temporary prefix: all but the transliteration library, whose path is fixed
# (outside any prefix) and which that test must not write.
get_cmake_property(_hk_components COMPONENTS)
list(REMOVE_ITEM _hk_components glyphfold)
string(REPLACE ";" "\n" _hk_components_text "${_hk_components}")
file(WRITE "${CMAKE_BINARY_DIR}/install-components.txt" "${_hk_components_text}\n")

# `cpack -G DEB` in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (see
# `make package`). One package: modules, transliteration library, gconv
# module, hkconv, libhkiconv, header, pkg-config file, man pages.
set(HK_GCONV_DIR "/usr/${CMAKE_INSTALL_LIBDIR}/gconv")
configure_file("${CMAKE_CURRENT_LIST_DIR}/postinst.in" "${CMAKE_BINARY_DIR}/debian/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/postrm.in" "${CMAKE_BINARY_DIR}/debian/postrm" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/triggers.in" "${CMAKE_BINARY_DIR}/debian/triggers" @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hkiconv)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "hkiconv maintainers <hkiconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Big5-HKSCS-2008 conversion modules and the hkconv converter")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "iconv-style conversion modules between Unicode (UTF-8, UCS-4BE) and\nBig5-HKSCS-2008, the host library libhkiconv with its header and\npkg-config file, the command-line converter hkconv, and, where built,\nthe transliteration library and the glibc gconv module.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The transliteration library's path is absolute; DESTDIR staging keeps it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/debian/postinst;${CMAKE_BINARY_DIR}/debian/postrm;${CMAKE_BINARY_DIR}/debian/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
