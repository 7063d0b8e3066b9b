# Installs the build into a fresh folder and checks that every file a desktop needs is where
# the desktop looks for it. Run by ctest: cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path
    bin/kestrim-auth
    share/applications/io.kestrim.auth.desktop
    share/metainfo/io.kestrim.auth.metainfo.xml
    share/icons/hicolor/scalable/apps/io.kestrim.auth.svg
    share/polkit-1/actions/io.kestrim.auth.policy)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
