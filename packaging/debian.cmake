# A Debian package of what `cmake --install` puts in place: `cpack -G DEB` in the build folder.
# The shared libraries the program links are declared by dpkg-shlibdeps; what it starts or
# talks to at run time without linking it is declared by hand below.
set(CPACK_PACKAGE_NAME pocketwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pocketwell")
set(CPACK_PACKAGE_CONTACT "Pocketwell developers <dev@pocketwell.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private clipboard history, sealed on this computer")
set(CPACK_PACKAGE_DESCRIPTION
  "Keeps a private history of copied text and images, encrypted with AES-256-GCM under a key \
kept in the Secret Service keyring; a window opened with Ctrl+Alt+V searches, pins and copies \
entries back.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The Qt platform plugins (X11 ships with libqt6gui6, Wayland apart), the SVG icon loader,
# and a Secret Service provider on the session bus for the history key.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, qt6-wayland")
# The preview's snapshot photographs the window with ImageMagick's import.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "imagemagick")
include(CPack)
