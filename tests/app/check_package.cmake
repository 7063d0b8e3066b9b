cmake_minimum_required(VERSION 3.25)
# Builds the Debian package in a scratch folder and checks it as a user's system would see it:
# the files it installs, the packages it depends on (every QML module the app's QML imports
# among them), and that the packaged program starts. Run by ctest:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DVERSION=... -P check_package.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()
file(GLOB packages ${SCRATCH}/kestrim-auth_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one kestrim-auth package in ${SCRATCH}, found: ${packages}")
endif()
set(package ${packages})

# Contents: what a desktop needs, where it looks for it, and nothing of the sync service.
execute_process(COMMAND dpkg-deb -c ${package} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c failed: ${result}")
endif()
foreach(path
    usr/bin/kestrim-auth
    usr/share/applications/io.kestrim.auth.desktop
    usr/share/metainfo/io.kestrim.auth.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/io.kestrim.auth.svg
    usr/share/polkit-1/actions/io.kestrim.auth.policy
    usr/share/doc/kestrim-auth/copyright)
  string(REGEX MATCH " \\./${path}\n" found "${contents}")
  if(NOT found)
    message(FATAL_ERROR "not in the package: /${path}\n${contents}")
  endif()
endforeach()
string(REGEX MATCH "kestrim-sync" found "${contents}")
if(found)
  message(FATAL_ERROR "the sync service is in the app's package:\n${contents}")
endif()

# The description: the summary, then the long text as written, no list separators in it.
execute_process(COMMAND dpkg-deb -f ${package} Description OUTPUT_VARIABLE description
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(FIND "${description}" ";" at)
if(NOT at LESS 0 OR NOT description MATCHES "\n TOTP code of each")
  message(FATAL_ERROR "the package's description is garbled:\n${description}")
endif()

# Dependencies: the libraries the program links (found by dpkg-shlibdeps) and the QML modules
# its QML imports at run time (found by nothing but the list in cmake/packaging.cmake).
execute_process(COMMAND dpkg-deb -f ${package} Depends OUTPUT_VARIABLE depends
                RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -f failed: ${result}")
endif()
string(REGEX REPLACE " *\\([^)]*\\)" "" names "${depends}")
string(REGEX REPLACE " *[,|] *" ";" names "${names}")
foreach(required libc6 libqt6core6 libqt6gui6 libqt6qml6 libqt6quick6 libqt6dbus6
                 libqt6keychain1 libssl3 libqt6svg6)
  if(NOT required IN_LIST names)
    message(FATAL_ERROR "Depends lacks ${required}: ${depends}")
  endif()
endforeach()

# The Qt modules the app's QML imports, each with the package that holds it.
set(module_QtQuick qml6-module-qtquick)
set(module_QtQuick.Window qml6-module-qtquick-window)
set(module_QtQuick.Templates qml6-module-qtquick-templates)
set(module_QtQuick.Controls qml6-module-qtquick-controls)
set(module_QtQuick.Controls.Basic qml6-module-qtquick-controls)
set(module_QtQuick.Layouts qml6-module-qtquick-layouts)
set(module_QtQuick.Dialogs qml6-module-qtquick-dialogs)
set(module_QtQml qml6-module-qtqml)
set(module_QtQml.Models qml6-module-qtqml-models)
set(module_QtQml.WorkerScript qml6-module-qtqml-workerscript)
set(module_QtCore qml6-module-qtcore)
set(module_Qt.labs.settings qml6-module-qt-labs-settings)
set(module_Qt5Compat.GraphicalEffects qml6-module-qt5compat-graphicaleffects)
file(GLOB qml_files ${SOURCE_DIR}/app/qml/*.qml ${SOURCE_DIR}/ui/qml/*.qml ${SOURCE_DIR}/theme/*.qml)
set(imports)
foreach(qml ${qml_files})
  file(STRINGS ${qml} lines REGEX "^import +(Qt[A-Za-z0-9.]*)")
  foreach(line ${lines})
    string(REGEX REPLACE "^import +(Qt[A-Za-z0-9.]*).*" "\\1" module "${line}")
    list(APPEND imports ${module})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES imports)
if(NOT imports)
  message(FATAL_ERROR "no Qt imports found in the app's QML under ${SOURCE_DIR}")
endif()
foreach(module ${imports} QtQml QtQml.Models QtQml.WorkerScript)
  if(NOT DEFINED module_${module})
    message(FATAL_ERROR "the app's QML imports ${module}: which Debian package holds it? "
                        "Add it here and to cmake/packaging.cmake")
  endif()
  if(NOT module_${module} IN_LIST names)
    message(FATAL_ERROR "the app's QML imports ${module}, but Depends lacks ${module_${module}}: "
                        "${depends}")
  endif()
endforeach()

# Qt's own file dialog, where the desktop has no native one, cannot load without the folder model.
if("QtQuick.Dialogs" IN_LIST imports AND NOT "qml6-module-qt-labs-folderlistmodel" IN_LIST names)
  message(FATAL_ERROR "the app's QML imports QtQuick.Dialogs, but Depends lacks "
                      "qml6-module-qt-labs-folderlistmodel: ${depends}")
endif()

execute_process(COMMAND dpkg-deb -f ${package} Recommends OUTPUT_VARIABLE recommends
                OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(recommended gnome-keyring polkitd)
  string(FIND "${recommends}" "${recommended}" at)
  if(at LESS 0)
    message(FATAL_ERROR "Recommends lacks ${recommended}: ${recommends}")
  endif()
endforeach()

# The packaged program starts (with this machine's libraries) and knows its version.
execute_process(COMMAND dpkg-deb -x ${package} ${SCRATCH}/root RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        ${SCRATCH}/root/usr/bin/kestrim-auth --version
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the packaged kestrim-auth --version failed (${result}): ${output}${errors}")
endif()
string(FIND "${output}" "${VERSION}" at)
if(at LESS 0)
  message(FATAL_ERROR "the packaged kestrim-auth --version printed no ${VERSION}: ${output}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
