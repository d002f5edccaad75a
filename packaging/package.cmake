# Installing and the Debian packages. Included last from the top-level
# CMakeLists.txt, so that every install() rule of the tree is known here.

# `cpack -G DEB` in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr (see
# `make package`), one package per group of install components:
#   hkiconv         the default component (modules, hkconv, libhkiconv.so.1,
#                   hkconv(1)), glyphfold and gconv
#   libhkiconv-dev  "dev": header, pkg-config file, libhkiconv.so, hkiconv(3)
#   python3-hkscs2008  "python": the Python codec, when it is built
# A component no group names gets a package of its own.
set(HK_GCONV_DIR "/usr/${CMAKE_INSTALL_LIBDIR}/gconv")
configure_file("${CMAKE_CURRENT_LIST_DIR}/postinst.in" "${CMAKE_BINARY_DIR}/debian/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/postrm.in" "${CMAKE_BINARY_DIR}/debian/postrm" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/triggers.in" "${CMAKE_BINARY_DIR}/debian/triggers" @ONLY)

# The address lintian sees in the control files and the changelog; a
# placeholder (example.org) until the project has a list of its own.
set(HK_DEB_MAINTAINER "hkiconv maintainers <hkiconv@example.org>" CACHE STRING "Maintainer of the Debian packages")

# What Debian wants in every package's documentation directory (the copyright
# file, the compressed changelog: changelog.gz, as the package is native) and
# the lintian overrides: packaged only, never part of a plain `cmake --install`.
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.in" "${CMAKE_BINARY_DIR}/debian/changelog" @ONLY)
set(_hk_deb_doc "${CMAKE_BINARY_DIR}/debian/changelog.gz")
add_custom_command(OUTPUT "${_hk_deb_doc}"
  COMMAND gzip -9nc "${CMAKE_BINARY_DIR}/debian/changelog" > "${_hk_deb_doc}"
  DEPENDS "${CMAKE_BINARY_DIR}/debian/changelog" VERBATIM)
add_custom_target(hk_deb_doc ALL DEPENDS "${_hk_deb_doc}")
set(_hk_deb_packages hkiconv libhkiconv-dev)
if(TARGET hk_python)
  list(APPEND _hk_deb_packages python3-hkscs2008)
endif()
foreach(pkg ${_hk_deb_packages})
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${_hk_deb_doc}" DESTINATION share/doc/${pkg}
          COMPONENT deb_${pkg} EXCLUDE_FROM_ALL)
endforeach()
install(FILES "${CMAKE_CURRENT_LIST_DIR}/hkiconv.lintian-overrides" DESTINATION share/lintian/overrides
        RENAME hkiconv COMPONENT deb_hkiconv EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hkiconv)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${HK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file, so that a program linked with libhkiconv.so.1 depends on
# this version of hkiconv or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Binaries stripped. (CPack 3.25's -dbgsym packages list their files under the
# staging path in md5sums, which lintian rejects, so there are none.)
set(CPACK_STRIP_FILES ON)
# The transliteration library's path is absolute; DESTDIR staging keeps it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
foreach(component Unspecified glyphfold gconv deb_hkiconv)
  string(TOUPPER "${component}" _hk_c)
  set(CPACK_COMPONENT_${_hk_c}_GROUP runtime)
endforeach()
set(CPACK_COMPONENT_DEV_GROUP dev)
set(CPACK_COMPONENT_DEB_LIBHKICONV-DEV_GROUP dev)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME hkiconv)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# First line the summary, then the paragraph (CPack indents it).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Big5-HKSCS-2008 conversion modules and the hkconv converter\niconv-style conversion modules between Unicode (UTF-8, UCS-4BE) and\nBig5-HKSCS-2008, the host library libhkiconv that loads them, the\ncommand-line converter hkconv, the transliteration library glyphfold\nand the module for the C library's iconv (gconv), so that iconv(1) and\niconv(3) know BIG5-HKSCS2008.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/debian/postinst;${CMAKE_BINARY_DIR}/debian/postrm;${CMAKE_BINARY_DIR}/debian/triggers")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libhkiconv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "hkiconv (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "development files for libhkiconv (Big5-HKSCS-2008 conversion)\nThe header hkiconv.h, the pkg-config file, the link library and the\nmanual page hkiconv(3), for building programs that convert to and from\nBig5-HKSCS-2008 through libhkiconv.")

if(TARGET hk_python)
  set(CPACK_COMPONENT_PYTHON_GROUP python)
  set(CPACK_COMPONENT_DEB_PYTHON3-HKSCS2008_GROUP python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-hkscs2008)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for one interpreter version; transliteration
  # needs the library of the runtime package.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${HK_PYTHON_VERSION}~), python3 (<< ${HK_PYTHON_NEXT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "hkiconv (= ${PROJECT_VERSION})")
  # hkscs2008.cluster runs hkconv on Dask workers.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python codec big5-hkscs-2008\nThe codec big5-hkscs-2008 for str.encode, bytes.decode and open(), found\nwithout an import (hkscs2008.pth), with every errors= handler, the lossless\nhex round trip and transliteration through the transliteration library of\nhkiconv; hkscs2008.cluster converts trees with hkconv on a Dask cluster.")
endif()
include(CPack)
