# Installing Brenvik on Linux (cmake --install) and its Debian package
# (cpack -G DEB from the release preset). The Windows build installs its own
# way; nothing below the application id applies to it.

# The application id names the desktop entry, the icon and the program's
# windows (their Wayland app id); the generated header carries it and the
# entry's text to the code.
set(BRENVIK_APP_ID app.brenvik.Brenvik)
set(BRENVIK_DESKTOP_FILE ${CMAKE_SOURCE_DIR}/assets/${BRENVIK_APP_ID}.desktop)

# The autostart code writes the installed entry itself (with Exec naming the
# running program), so the two never drift apart.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRENVIK_DESKTOP_FILE})
file(READ ${BRENVIK_DESKTOP_FILE} BRENVIK_DESKTOP_ENTRY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/desktop_entry.h.in ${CMAKE_BINARY_DIR}/generated/brenvik/desktop_entry.h @ONLY)

if(WIN32 OR APPLE)
  return()
endif()

include(GNUInstallDirs)


install(TARGETS brenvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BRENVIK_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/hicolor/${size}x${size}/apps/${BRENVIK_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/hicolor/scalable/apps/${BRENVIK_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Brenvik has no licence yet; the copyright file says so (a Debian package
# must have one).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/tools/package/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvik)

# A Debian package's changelog, compressed as Debian's tools do it. Its
# newest entry is this release: a version raised in CMakeLists.txt without an
# entry of its own stops the configuration here.
set(BRENVIK_CHANGELOG ${CMAKE_SOURCE_DIR}/tools/package/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BRENVIK_CHANGELOG})
file(STRINGS ${BRENVIK_CHANGELOG} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^brenvik \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "tools/package/changelog begins with '${changelog_top}', not an entry for "
                      "brenvik ${PROJECT_VERSION} (the project's version); add one")
endif()
set(BRENVIK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(
  OUTPUT ${BRENVIK_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND gzip -9nc ${BRENVIK_CHANGELOG} > ${BRENVIK_CHANGELOG_GZ}
  DEPENDS ${BRENVIK_CHANGELOG}
  COMMENT "Compressing the package changelog")
add_custom_target(brenvik_changelog ALL DEPENDS ${BRENVIK_CHANGELOG_GZ})
install(FILES ${BRENVIK_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenvik)

# ---- The Debian package --------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${BRENVIK_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "Brenvik support <support@brenvik.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sends accounting voucher notifications as WhatsApp messages")
set(CPACK_PACKAGE_DESCRIPTION
    "Brenvik watches the folders an accounting package exports vouchers into and\n"
    "sends a WhatsApp message, with the exported PDF when there is one, for every\n"
    "notification file, through a WhatsApp HTTP gateway.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.brenvik.app")
# The libraries come from what the binary links; the rest it needs at run
# time: the system's trusted roots for HTTPS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# Emoji in the window's buttons and texts, and a font for the rest.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
