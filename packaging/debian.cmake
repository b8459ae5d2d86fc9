# The program's Debian package, made by `cmake --build build --target package`:
# build/palomir_<version>_amd64.deb with the program in /usr/bin, its menu entry and its icons
# in the hicolor theme. The self-update downloads and installs this package, and restarts
# the program from the path it installs (PALOMIR_INSTALLED_PROGRAM, src/app/gui.cmake).
string(JSON PALOMIR_VERSION GET "${PALOMIR_CONFIG_JSON}" version)
set(PALOMIR_PACKAGE_PREFIX /usr)
if(NOT "${PALOMIR_PACKAGE_PREFIX}/bin/palomir" STREQUAL "${PALOMIR_INSTALLED_PROGRAM}")
  message(FATAL_ERROR "the package installs the program elsewhere than it restarts into")
endif()

install(TARGETS palomir RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/palomir.desktop DESTINATION share/applications)
foreach(icon 32x32:32x32 128x128:128x128 128x128@2x:256x256)
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 source)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${source}.png
    DESTINATION share/icons/hicolor/${size}/apps RENAME palomir.png)
endforeach()

# /usr/share/doc/palomir: the machine-readable copyright file, naming the program's licence
# and those of the JavaScript the page bundles (web/dist.packages.json, written by the page's
# build), and the changelog, whose newest entry must be this version; and the manual page.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^palomir \\(${PALOMIR_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog's newest entry is not version ${PALOMIR_VERSION}")
endif()
find_program(NODE node REQUIRED)
set(PALOMIR_PACKAGE_DOC ${CMAKE_BINARY_DIR}/package-doc)
set(PALOMIR_BUNDLED_PACKAGES ${CMAKE_SOURCE_DIR}/web/dist.packages.json)
set(package_doc_inputs ${CMAKE_CURRENT_LIST_DIR}/copyright.mjs ${CMAKE_CURRENT_LIST_DIR}/changelog
  ${CMAKE_CURRENT_LIST_DIR}/palomir.1)
if(EXISTS ${PALOMIR_BUNDLED_PACKAGES})
  list(APPEND package_doc_inputs ${PALOMIR_BUNDLED_PACKAGES})
endif()
add_custom_command(
  OUTPUT ${PALOMIR_PACKAGE_DOC}/copyright ${PALOMIR_PACKAGE_DOC}/changelog.gz ${PALOMIR_PACKAGE_DOC}/palomir.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PALOMIR_PACKAGE_DOC}
  COMMAND ${NODE} ${CMAKE_CURRENT_LIST_DIR}/copyright.mjs ${CMAKE_SOURCE_DIR}/web
    ${PALOMIR_BUNDLED_PACKAGES} ${PALOMIR_PACKAGE_DOC}/copyright
  COMMAND gzip -9n < ${CMAKE_CURRENT_LIST_DIR}/changelog > ${PALOMIR_PACKAGE_DOC}/changelog.gz
  COMMAND gzip -9n < ${CMAKE_CURRENT_LIST_DIR}/palomir.1 > ${PALOMIR_PACKAGE_DOC}/palomir.1.gz
  DEPENDS ${package_doc_inputs}
  VERBATIM)
add_custom_target(package_doc ALL DEPENDS
  ${PALOMIR_PACKAGE_DOC}/copyright ${PALOMIR_PACKAGE_DOC}/changelog.gz ${PALOMIR_PACKAGE_DOC}/palomir.1.gz)
install(FILES ${PALOMIR_PACKAGE_DOC}/copyright ${PALOMIR_PACKAGE_DOC}/changelog.gz DESTINATION share/doc/palomir)
install(FILES ${PALOMIR_PACKAGE_DOC}/palomir.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palomir)
set(CPACK_PACKAGE_VERSION ${PALOMIR_VERSION})
set(CPACK_PACKAGE_VENDOR Velto)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file host for your phones and other computers")
# The long description as dpkg shows it: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION "Palomir 手机电脑辅助工具 signs in to the Palomir cloud service and serves
the folders you choose to your phones and other computers, directly over the
local network or through the cloud relay. It browses other computers' shared
folders, chats with devices and keeps itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${PALOMIR_PACKAGE_PREFIX})
# The program is packed stripped; its debug information goes into palomir-dbgsym (a .ddeb
# beside the .deb, packaging/dbgsym.cmake), so a user's crash can be traced.
set(CPACK_STRIP_FILES ON)
set(CPACK_PALOMIR_UNSTRIPPED_PROGRAM ${CMAKE_BINARY_DIR}/palomir) # where the build leaves it
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/dbgsym.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # palomir_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velto <support@velto.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PALOMIR_CLOUD_ORIGIN}")
# Dependencies come from the libraries the program links (dpkg-shlibdeps). libvips is opened
# at the first thumbnail instead of linked, so its package is named here: the one that holds
# the library the build opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(PALOMIR_VIPS_PACKAGE libvips42)
execute_process(COMMAND dpkg-query -S ${VIPS_LIBDIR}/${PALOMIR_VIPS_SONAME}
  OUTPUT_VARIABLE vips_owner ERROR_QUIET)
if(vips_owner MATCHES "^([^:,]+)")
  set(PALOMIR_VIPS_PACKAGE ${CMAKE_MATCH_1})
endif()
# The window is Chinese text throughout: without a CJK font every label would be boxes. The
# stylesheet names the two below; a colour emoji font draws the chat's emoji.
set(PALOMIR_CJK_FONTS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${PALOMIR_VIPS_PACKAGE}, ${PALOMIR_CJK_FONTS}")
# WebKitGTK plays videos in chat and customer service through GStreamer; updates install
# through sudo; files and links open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, sudo, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-plugins-bad")
include(CPack)
