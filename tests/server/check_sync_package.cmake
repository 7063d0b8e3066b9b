cmake_minimum_required(VERSION 3.25)
# Builds the sync service's Debian package in a scratch folder and checks it as an operator's
# system would see it: its files (and nothing of the app), its dependencies, its systemd unit
# (systemd-analyze verify, where systemd-analyze exists; systemd itself cannot run here), and
# the packaged program reading the packaged settings file. Run by ctest:
#   cmake -DBUILD_DIR=... -DSCRATCH=... -P check_sync_package.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackSyncConfig.cmake -B ${SCRATCH}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()
file(GLOB packages ${SCRATCH}/kestrim-sync_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one kestrim-sync package in ${SCRATCH}, found: ${packages}")
endif()
set(package ${packages})

execute_process(COMMAND dpkg-deb -c ${package} OUTPUT_VARIABLE contents)
foreach(entry
    "-rwxr-xr-x [^\n]* \\./usr/bin/kestrim-sync\n"
    " \\./usr/lib/systemd/system/kestrim-sync\\.service\n"
    " \\./usr/lib/sysusers\\.d/kestrim-sync\\.conf\n"
    "-rw------- [^\n]* \\./etc/kestrim-sync/kestrim-sync\\.env\n"
    " \\./usr/share/doc/kestrim-sync/copyright\n")
  if(NOT contents MATCHES "${entry}")
    message(FATAL_ERROR "not in the package as expected: ${entry}\n${contents}")
  endif()
endforeach()
if(contents MATCHES "kestrim-auth|io\\.kestrim\\.auth")
  message(FATAL_ERROR "the app is in the sync service's package:\n${contents}")
endif()

execute_process(COMMAND dpkg-deb -f ${package} Package Depends Section OUTPUT_VARIABLE fields)
foreach(expected "Package: kestrim-sync" "Section: net" "systemd" "libargon2-1" "libpq5"
                 "libsqlite3-0" "libcpp-httplib0")
  string(FIND "${fields}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the control fields lack ${expected}:\n${fields}")
  endif()
endforeach()
if(fields MATCHES "qml6|libqt6")
  message(FATAL_ERROR "the sync service's package depends on Qt:\n${fields}")
endif()
execute_process(COMMAND dpkg-deb -e ${package} ${SCRATCH}/control)
file(READ ${SCRATCH}/control/conffiles conffiles)
if(NOT conffiles STREQUAL "/etc/kestrim-sync/kestrim-sync.env\n")
  message(FATAL_ERROR "conffiles: ${conffiles}")
endif()

set(root ${SCRATCH}/root)
execute_process(COMMAND dpkg-deb -x ${package} ${root} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed: ${result}")
endif()

# The unit, with its program where the package was unpacked.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  file(READ ${root}/usr/lib/systemd/system/kestrim-sync.service unit)
  string(REPLACE "ExecStart=/usr/bin/kestrim-sync" "ExecStart=${root}/usr/bin/kestrim-sync"
         unit "${unit}")
  file(WRITE ${SCRATCH}/unit/kestrim-sync.service "${unit}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify ${SCRATCH}/unit/kestrim-sync.service
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The user exists once the package's postinst ran systemd-sysusers; not on this machine.
  string(REGEX REPLACE "[^\n]*[Uu]ser[^\n]*kestrim-sync[^\n]*\n?" "" problems "${output}")
  if(NOT result EQUAL 0 OR problems MATCHES "[A-Za-z]")
    message(FATAL_ERROR "systemd-analyze verify (${result}):\n${output}")
  endif()
else()
  message(STATUS "systemd-analyze not found: the unit is not verified")
endif()

# The packaged program takes the packaged settings (as the unit passes them) and opens its
# database: a setting it refused would exit 2.
file(STRINGS ${root}/etc/kestrim-sync/kestrim-sync.env lines REGEX "^KESTRIM_SYNC_[A-Z_]+=")
set(environment KESTRIM_SYNC_DATA_DIR=${SCRATCH}/state)
foreach(line IN LISTS lines)
  list(APPEND environment "${line}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
                        ${root}/usr/bin/kestrim-sync admin counts
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "accounts 0")
  message(FATAL_ERROR "the packaged program with the packaged settings (${result}):\n${output}")
endif()
