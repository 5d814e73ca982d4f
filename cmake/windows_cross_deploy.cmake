# Installing a MinGW-w64 cross build: CMake refuses RUNTIME_DEPENDENCY_SET when cross-compiling
# and the toolchain has no windeployqt, so the DLLs are gathered by reading import tables, the
# program's and recursively those of every DLL and plugin copied, from the Qt prefix and the
# compiler's runtime folders. Whatever none of them holds is left to Windows itself; the release
# zip's test checks that each of those is a system DLL.

find_program(TARVIK_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)

set(_dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
foreach(_runtime libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                  OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_found}" AND EXISTS "${_found}")
    get_filename_component(_dir "${_found}" DIRECTORY)
    list(APPEND _dll_dirs "${_dir}")
  else()
    message(FATAL_ERROR "The cross compiler does not know where ${_runtime} is")
  endif()
endforeach()

# Plugins no import table names: the windows platform, the styles, SVG images and icons, and TLS
# through the system's Schannel.
set(_plugin_root "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
file(GLOB _plugins "${_plugin_root}/platforms/qwindows.dll" "${_plugin_root}/styles/*.dll"
     "${_plugin_root}/imageformats/qsvg.dll" "${_plugin_root}/iconengines/qsvgicon.dll"
     "${_plugin_root}/tls/qschannelbackend.dll")
foreach(_needed platforms/qwindows.dll imageformats/qsvg.dll iconengines/qsvgicon.dll
                tls/qschannelbackend.dll)
  if(NOT EXISTS "${_plugin_root}/${_needed}")
    message(FATAL_ERROR "The Qt prefix lacks the plugin ${_needed}")
  endif()
endforeach()

install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TARVIK_INSTALL_APPDIR}\")
  set(_objdump \"${TARVIK_OBJDUMP}\")
  set(_strip \"${CMAKE_STRIP}\")
  set(_dll_dirs \"${_dll_dirs}\")
  set(_plugin_root \"${_plugin_root}\")
  set(_plugins \"${_plugins}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/windows_cross_gather.cmake\")
")
