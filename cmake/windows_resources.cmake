# The Windows identity of tarvik.exe: its icon (every size Windows asks for, drawn at build time
# from the app's one SVG), its version (the project's) and its application manifest, compiled
# into the executable as resources.
#
# The icon needs rsvg-convert (librsvg2-bin) and icotool (icoutils); scripts/test-windows
# installs both.

find_program(TARVIK_RSVG_CONVERT rsvg-convert)
find_program(TARVIK_ICOTOOL icotool)

function(tarvik_add_windows_resources target)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/windows-resources")
  set(_svg "${CMAKE_SOURCE_DIR}/resources/app/tarvik.svg")
  set(_ico "${_out}/tarvik.ico")
  set(TARVIK_MANIFEST "${_out}/tarvik.exe.manifest")
  if(NOT TARVIK_RSVG_CONVERT OR NOT TARVIK_ICOTOOL)
    # The Debian cross build (what CI and the release use) must have the icon; a native
    # Windows build without the two tools goes on without it.
    set(_hint "The Windows icon is drawn with rsvg-convert and icotool: install librsvg2-bin and "
              "icoutils (scripts/bootstrap librsvg2-bin icoutils)")
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR ${_hint})
    endif()
    message(WARNING ${_hint} "; building tarvik.exe without its icon")
    set(TARVIK_RC_ICON "")
    set(_icon_dep "")
  else()
    # Small sizes as bitmaps (what every shell reads), 256 px as PNG (as Windows itself stores it).
    set(_pngs)
    set(_commands)
    foreach(_size 16 20 24 32 40 48 64 96 128 256)
      set(_png "${_out}/tarvik-${_size}.png")
      list(APPEND _pngs "${_png}")
      list(APPEND _commands COMMAND "${TARVIK_RSVG_CONVERT}" -w ${_size} -h ${_size} -o "${_png}" "${_svg}")
    endforeach()
    list(POP_BACK _pngs _big)
    add_custom_command(
      OUTPUT "${_ico}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_out}"
      ${_commands}
      COMMAND "${TARVIK_ICOTOOL}" -c -o "${_ico}" ${_pngs} "--raw=${_big}"
      DEPENDS "${_svg}"
      COMMENT "Drawing the Windows icon from tarvik.svg"
      VERBATIM)
    set(TARVIK_RC_ICON "1 ICON \"${_ico}\"")
    set(_icon_dep "${_ico}")
    target_sources(${target} PRIVATE "${_ico}")
  endif()

  # Windows versions have four numbers; the project's has three.
  set(TARVIK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TARVIK_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  string(TIMESTAMP _year "%Y" UTC)
  set(TARVIK_COPYRIGHT "Copyright (C) ${_year} ${TARVIK_PUBLISHER}")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/tarvik.exe.manifest" "${TARVIK_MANIFEST}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/tarvik.rc.in" "${_out}/tarvik.rc" @ONLY)
  target_sources(${target} PRIVATE "${_out}/tarvik.rc")
  # The resource compiler does not see the icon as an input of its own.
  set_source_files_properties("${_out}/tarvik.rc" PROPERTIES OBJECT_DEPENDS "${_icon_dep};${TARVIK_MANIFEST}")
endfunction()
