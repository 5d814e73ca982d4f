# What `cmake --install` puts where, and the packages CPack makes of it.
#
#   Linux    bin/tarvik                     launcher (the program must run from lib/tarvik)
#            lib/tarvik/tarvik              the program
#            lib/tarvik/libtarvik.so        the agent library, opened from the program's directory
#            share/applications/tarvik.desktop, share/icons/hicolor/scalable/apps/tarvik.svg
#   Windows  tarvik.exe, libtarvik.dll, the DLLs they need and the Qt runtime gathered by
#            windeployqt, all in the install root (the layout of the release zip); a MinGW
#            cross build gathers them from the import tables instead (windows_cross_deploy.cmake)
#
# The development console, the widget gallery, the tests and their fixtures are never installed.

if(WIN32)
  set(TARVIK_INSTALL_APPDIR .)
else()
  set(TARVIK_INSTALL_APPDIR lib/tarvik)
endif()

if(TARGET tarvik)
  # The agent library is opened by absolute path, so the installed program needs no run path,
  # and the build tree's must not travel into an installation.
  set_target_properties(tarvik PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH OFF)
  if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
    install(TARGETS tarvik RUNTIME DESTINATION ${TARVIK_INSTALL_APPDIR}
            RUNTIME_DEPENDENCY_SET tarvik_runtime)
  else()
    install(TARGETS tarvik RUNTIME DESTINATION ${TARVIK_INSTALL_APPDIR})
  endif()
endif()

# A Windows release packages the real agent library, built elsewhere and handed in by path; the
# stand-in built here (agent/) is for development and the tests only.
set(TARVIK_AGENT_DLL "" CACHE FILEPATH "The real libtarvik.dll a Windows release packages")
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/check_agent_dll.cmake)
endif()

if(WIN32 AND TARVIK_AGENT_DLL)
  install(FILES "${TARVIK_AGENT_DLL}" DESTINATION ${TARVIK_INSTALL_APPDIR} RENAME libtarvik.dll)
elseif(TARGET tarvik_agent)
  if(WIN32)
    # Only the DLL: its import library is of no use to anybody.
    install(FILES $<TARGET_FILE:tarvik_agent> DESTINATION ${TARVIK_INSTALL_APPDIR})
  else()
    install(TARGETS tarvik_agent LIBRARY DESTINATION ${TARVIK_INSTALL_APPDIR} NAMELINK_SKIP)
  endif()
endif()

# The files of a Windows installation that this project makes, one name a line: the programs and
# the agent library (a release's comes from its own build, also ours). A release signs exactly
# these (scripts/sign-windows-stage); the other DLLs are Qt's, QtKeychain's, QCoro's and the
# compiler's runtime, shipped as their makers built them.
if(WIN32)
  set(_own_files)
  foreach(_target tarvik tarvik-update)
    if(TARGET ${_target})
      list(APPEND _own_files "$<TARGET_FILE_NAME:${_target}>")
    endif()
  endforeach()
  if(TARVIK_AGENT_DLL OR TARGET tarvik_agent)
    list(APPEND _own_files libtarvik.dll)
  endif()
  list(JOIN _own_files "\n" _own_files)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/windows-signed-files.txt" CONTENT "${_own_files}\n")
endif()

if(NOT WIN32 AND NOT APPLE)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/linux/tarvik-launcher.sh
          DESTINATION bin RENAME tarvik)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/tarvik.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/app/tarvik.svg
          DESTINATION share/icons/hicolor/scalable/apps)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING AND TARGET tarvik)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_cross_deploy.cmake)
elseif(WIN32 AND TARGET tarvik)
  # The libraries that are not Qt's (QtKeychain, QCoro, ...) come from the package manager's
  # bin folder; windeployqt below adds Qt's plugins, which no import table names.
  set(_dll_dirs)
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND _dll_dirs "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin"
                          "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/debug/bin")
  endif()
  if(DEFINED QT6_INSTALL_PREFIX)
    list(APPEND _dll_dirs "${QT6_INSTALL_PREFIX}/bin")
  endif()
  install(RUNTIME_DEPENDENCY_SET tarvik_runtime
          DESTINATION ${TARVIK_INSTALL_APPDIR}
          DIRECTORIES ${_dll_dirs}
          PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
          POST_EXCLUDE_REGEXES "[Ss]ystem32/" "[Ss]ys[Ww][Oo][Ww]64/")

  if(TARGET Qt6::windeployqt)
    set(_windeployqt "$<TARGET_FILE:Qt6::windeployqt>")
  else()
    find_program(TARVIK_WINDEPLOYQT windeployqt
                 HINTS "${QT6_INSTALL_PREFIX}/bin" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin" REQUIRED)
    set(_windeployqt "${TARVIK_WINDEPLOYQT}")
  endif()
  # The compiler runtime comes from InstallRequiredSystemLibraries below as plain DLLs, rather
  # than as the redistributable's installer that windeployqt would add.
  install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TARVIK_INSTALL_APPDIR}\")
    execute_process(
      COMMAND \"${_windeployqt}\" --no-translations --no-compiler-runtime --no-opengl-sw
              --no-system-d3d-compiler --dir \"\${_root}\" \"\${_root}/tarvik.exe\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed (\${_rc})\")
    endif()")

  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${TARVIK_INSTALL_APPDIR})
  # The universal C runtime is part of every supported Windows (10 and later).
  set(CMAKE_INSTALL_UCRT_LIBRARIES OFF)
  include(InstallRequiredSystemLibraries)
endif()

set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR "${TARVIK_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "Tarvik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Tarvik relay service")
set(CPACK_PACKAGE_DESCRIPTION
    "Signs in to the Tarvik console, provisions this machine's node and starts and stops the relay agent.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # The name the update check offers for download. No folder inside: "Extract all" already
  # makes one named after the archive.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvik-windows-amd64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarvik developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # QtKeychain opens libsecret at run time, so no import table names it; without it the
  # credentials cannot be stored at all.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk")
endif()
include(CPack)
