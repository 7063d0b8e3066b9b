# The Debian package of the app (CPack): `cpack -G DEB` in a configured build folder makes
# kestrim-auth_<version>_<arch>.deb with the program, its desktop entry, AppStream description,
# icon and polkit action under /usr. The sync service and the developer tools are not in it.
#
# Shared libraries the program links are found by dpkg-shlibdeps (package dpkg-dev). The QML
# modules it imports, and Qt's plug-ins, are loaded at run time and found by nothing: they are
# listed here, one package per module the app's QML imports. Keep the list in step with the
# imports (tests/app/check_package.cmake reads them back out of the package).

set(CPACK_PACKAGE_NAME kestrim-auth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrim")
# Whoever builds the package for a distribution puts their own name here.
set(KESTRIM_DEB_MAINTAINER "The Kestrim developers <developers@kestrim.io>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${KESTRIM_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Two-factor authentication codes on the desktop")
# One string: set() with several would make a list, joined with ";" in the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A vault of accounts kept in the system's secure credential store, the current and next\n"
       "TOTP code of each with a countdown, one-click copy, and optional encrypted cloud sync.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kestrim.io/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the app's own install rules (component "app"), not the sync service's.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};app;/")
# cpack packs what is built and never starts a build itself (with the Makefile generators it would
# otherwise build every target of the project first): build kestrim-auth, then run cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(KESTRIM_DEB_QML_MODULES
    qml6-module-qtqml                 # QtQml (Connections, Binding, Timer)
    qml6-module-qtqml-models          # QtQml.Models (the lists' delegates)
    qml6-module-qtqml-workerscript    # QtQml.WorkerScript (a dependency of QtQuick)
    qml6-module-qtquick               # QtQuick
    qml6-module-qtquick-window        # QtQuick.Window
    qml6-module-qtquick-templates     # QtQuick.Templates
    qml6-module-qtquick-controls      # QtQuick.Controls.Basic
    qml6-module-qtquick-layouts       # QtQuick.Layouts
    qml6-module-qtquick-dialogs       # QtQuick.Dialogs
    # Qt's own file dialog, used where the desktop offers no native one, lists folders with it.
    qml6-module-qt-labs-folderlistmodel)
string(REPLACE ";" ", " qml_depends "${KESTRIM_DEB_QML_MODULES}")
# libqt6svg6: the SVG image and icon plug-ins (the window's icon, service logos).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${qml_depends}, libqt6svg6")
# A Secret Service provider keeps the vault; polkit asks who the user is at the unlock gate;
# DejaVu Sans Mono is the codes' font; a platform theme gives the desktop's own file dialogs.
# Each is usually there on a desktop already.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | kwalletmanager | keepassxc, polkitd, fonts-dejavu-core, qt6-wayland, \
qt6-gtk-platformtheme | qt6-xdgdesktopportal-platformtheme")

include(CPack)
