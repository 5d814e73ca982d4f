# Toolchain for the windows-cross preset: MinGW-w64 with a cross-built Qt prefix.
# The prefix comes from the cache variable TARVIK_MINGW_PREFIX, else the environment variable
# of the same name, else the cache folder that scripts/test-windows unpacks the toolchain
# archive into (the archive is unpacked there by this file when it lies beside the project).
# Without any of them, scripts/build-windows-toolchain builds a prefix from the sources.
if(NOT TARVIK_MINGW_PREFIX)
  if(DEFINED ENV{TARVIK_MINGW_PREFIX} AND NOT "$ENV{TARVIK_MINGW_PREFIX}" STREQUAL "")
    set(TARVIK_MINGW_PREFIX "$ENV{TARVIK_MINGW_PREFIX}")
  else()
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(_tarvik_cache "$ENV{XDG_CACHE_HOME}/tarvik")
    else()
      set(_tarvik_cache "$ENV{HOME}/.cache/tarvik")
    endif()
    set(TARVIK_MINGW_PREFIX "${_tarvik_cache}/mingw-qt6")
    get_filename_component(_tarvik_archive
      "${CMAKE_CURRENT_LIST_DIR}/../../shared/windows-cross/tarvik-mingw-qt6.4.2.tar.xz" ABSOLUTE)
    if(NOT EXISTS "${TARVIK_MINGW_PREFIX}/.complete" AND EXISTS "${_tarvik_archive}")
      # Unpack beside the final place and rename, so an interrupted unpack leaves no half prefix.
      string(RANDOM LENGTH 8 _tag)
      set(_tmp "${_tarvik_cache}/unpack-${_tag}")
      file(ARCHIVE_EXTRACT INPUT "${_tarvik_archive}" DESTINATION "${_tmp}")
      file(TOUCH "${_tmp}/mingw-qt6/.complete")
      file(REMOVE_RECURSE "${TARVIK_MINGW_PREFIX}")
      file(RENAME "${_tmp}/mingw-qt6" "${TARVIK_MINGW_PREFIX}")
      file(REMOVE_RECURSE "${_tmp}")
    endif()
  endif()
  set(TARVIK_MINGW_PREFIX "${TARVIK_MINGW_PREFIX}" CACHE PATH "MinGW-w64 cross prefix with Qt 6")
endif()
# pkg-config finds the prefix's libraries (libsodium), never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TARVIK_MINGW_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
# try_compile projects see neither our cache nor our defaults: hand the prefix on.
set(ENV{TARVIK_MINGW_PREFIX} "${TARVIK_MINGW_PREFIX}")

set(_tarvik_qt_toolchain "${TARVIK_MINGW_PREFIX}/lib/cmake/Qt6/qt.toolchain.cmake")
if(NOT EXISTS "${_tarvik_qt_toolchain}")
  message(FATAL_ERROR "No MinGW-w64 Qt prefix at ${TARVIK_MINGW_PREFIX}: set TARVIK_MINGW_PREFIX, "
                      "or build one with scripts/build-windows-toolchain")
endif()
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt 6 (moc, rcc, uic)")
endif()
include("${_tarvik_qt_toolchain}")
