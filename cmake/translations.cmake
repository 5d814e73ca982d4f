# Qt Linguist: lrelease turns translations/*.ts into .qm files at build time, and they are
# embedded as resources under :/i18n. lupdate keeps the .ts files current (target
# tarvik_lupdate). Only the two programs are needed (Debian's qt6-l10n-tools): Qt's own CMake
# functions for them come with qt6-tools-dev, which brings Designer, Assistant and libclang,
# and the MinGW prefix of the cross build has neither. A cross build runs the host's tools,
# found under QT_HOST_PATH like moc and rcc.
set(_tarvik_linguist_hints)
foreach(_root IN ITEMS "${QT_HOST_PATH}" "${QT6_INSTALL_PREFIX}" /usr)
  if(_root)
    list(APPEND _tarvik_linguist_hints "${_root}/lib/qt6/bin" "${_root}/libexec" "${_root}/bin")
  endif()
endforeach()
# A cross build's find_program looks inside its sysroot only unless told otherwise.
find_program(TARVIK_LRELEASE NAMES lrelease-qt6 lrelease HINTS ${_tarvik_linguist_hints}
             NO_CMAKE_FIND_ROOT_PATH)
find_program(TARVIK_LUPDATE NAMES lupdate-qt6 lupdate HINTS ${_tarvik_linguist_hints}
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVIK_LRELEASE)
  message(FATAL_ERROR "lrelease (Qt 6 Linguist tools) not found: install qt6-l10n-tools "
                      "(scripts/bootstrap does), or set TARVIK_LRELEASE")
endif()

set(TARVIK_TS_FILES ${CMAKE_SOURCE_DIR}/translations/tarvik_en.ts)

# Builds the .qm files of TARVIK_TS_FILES and embeds them in `target` under :/i18n.
function(tarvik_add_translations target)
  set(_qm_files)
  foreach(_ts IN LISTS TARVIK_TS_FILES)
    get_filename_component(_name "${_ts}" NAME_WE)
    set(_qm "${CMAKE_CURRENT_BINARY_DIR}/i18n/${_name}.qm")
    # lrelease does not make the output's folder, and only Ninja makes it for a rule's outputs.
    add_custom_command(
      OUTPUT "${_qm}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/i18n"
      COMMAND "${TARVIK_LRELEASE}" -silent "${_ts}" -qm "${_qm}"
      DEPENDS "${_ts}"
      COMMENT "Building ${_name}.qm"
      VERBATIM)
    list(APPEND _qm_files "${_qm}")
  endforeach()
  qt_add_resources(${target} tarvik_translations PREFIX /i18n BASE "${CMAKE_CURRENT_BINARY_DIR}/i18n"
                   FILES ${_qm_files})
endfunction()

# Rewrites the .ts files from the sources: new texts come in unfinished, vanished ones go.
# Without line numbers, so that moving code changes nothing in them.
if(TARVIK_LUPDATE)
  add_custom_target(tarvik_lupdate
    COMMAND "${TARVIK_LUPDATE}" -silent -locations none -no-obsolete -source-language zh_CN
            -target-language en "${CMAKE_SOURCE_DIR}/src" -ts ${TARVIK_TS_FILES}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    COMMENT "Updating the translation sources from src/"
    VERBATIM)
endif()
