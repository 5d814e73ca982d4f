# Builds the Windows installer (tarvik.wxs) from an installed tree with wixl:
#   cmake -DSTAGING=<installed tree> -DVERSION=<x.y.z> -DICON=<tarvik.ico> -DOUTPUT=<file.msi>
#         [-DPUBLISHER=<name>] [-DWIXL=<wixl>] -P make_msi.cmake
# Every file of the tree is installed, in the same folders; nothing else is looked at, so the
# package holds exactly the files of the zip made from the same tree.
cmake_minimum_required(VERSION 3.25)

foreach(_var STAGING VERSION ICON OUTPUT)
  if(NOT ${_var})
    message(FATAL_ERROR "make_msi: -D${_var}=... is required")
  endif()
endforeach()
if(NOT PUBLISHER)
  set(PUBLISHER "Tarvik developers")
endif()
if(NOT WIXL)
  find_program(WIXL wixl)
  if(NOT WIXL)
    message(FATAL_ERROR "make_msi: wixl not found: install wixl (scripts/bootstrap wixl)")
  endif()
endif()
# Windows Installer compares three numbers, the first two up to 255, the third up to 65535.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
   OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "make_msi: '${VERSION}' is not a version an installer can compare "
                      "(major.minor.patch, at most 255.255.65535)")
endif()
if(NOT EXISTS "${STAGING}/tarvik.exe")
  message(FATAL_ERROR "make_msi: ${STAGING} holds no tarvik.exe")
endif()

# The same for every version: how Windows knows that one Tarvik replaces another.
set(UPGRADE_CODE "5C4B9054-D3AA-457B-8929-D74B8C73D4C8")
# One product code per version, the same on every rebuild of it: installing a rebuild over the
# installed version is then refused as the product already installed, instead of ending as a
# second entry beside it.
string(UUID PRODUCT_CODE NAMESPACE "${UPGRADE_CODE}" NAME "Tarvik ${VERSION}" TYPE SHA1 UPPER)

function(_xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Identifiers from the path: the same file gets the same one in every build. The component's
# own GUID is left to wixl ("*"), which derives it from the installed path.
function(_id prefix path out)
  string(MD5 _hash "${path}")
  string(SUBSTRING "${_hash}" 0 24 _hash)
  set(${out} "${prefix}${_hash}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${STAGING}" "${STAGING}/*")
list(SORT _files)
set(_dirs)
foreach(_file IN LISTS _files)
  get_filename_component(_dir "${_file}" DIRECTORY)
  list(APPEND _dirs "${_dir}")
endforeach()
list(REMOVE_DUPLICATES _dirs)

# The tree below INSTALLDIR as nested elements: `dir` is relative ("" for the top).
function(_emit dir indent out)
  set(_xml "")
  foreach(_file IN LISTS _files)
    get_filename_component(_parent "${_file}" DIRECTORY)
    if(_parent STREQUAL dir)
      _id(c "${_file}" _cid)
      _id(f "${_file}" _fid)
      # wixl takes sources relative to its working folder, the root.
      file(RELATIVE_PATH _source / "${STAGING}/${_file}")
      _xml_escape("${_source}" _source)
      string(APPEND _xml "${indent}<Component Id=\"${_cid}\" Guid=\"*\" Win64=\"yes\">\n"
                         "${indent}  <File Id=\"${_fid}\" Source=\"${_source}\" KeyPath=\"yes\" />\n"
                         "${indent}</Component>\n")
    endif()
  endforeach()
  foreach(_sub IN LISTS _dirs)
    get_filename_component(_parent "${_sub}" DIRECTORY)
    if(NOT _sub STREQUAL "" AND _parent STREQUAL dir)
      _id(d "${_sub}" _did)
      get_filename_component(_name "${_sub}" NAME)
      _xml_escape("${_name}" _name)
      _emit("${_sub}" "${indent}  " _inner)
      string(APPEND _xml "${indent}<Directory Id=\"${_did}\" Name=\"${_name}\">\n${_inner}"
                         "${indent}</Directory>\n")
    endif()
  endforeach()
  set(${out} "${_xml}" PARENT_SCOPE)
endfunction()

set(_refs "")
foreach(_file IN LISTS _files)
  _id(c "${_file}" _cid)
  string(APPEND _refs "      <ComponentRef Id=\"${_cid}\" />\n")
endforeach()
_emit("" "      " _tree)

get_filename_component(_out_dir "${OUTPUT}" DIRECTORY)
get_filename_component(_out_name "${OUTPUT}" NAME_WE)
set(_fragment "${_out_dir}/${_out_name}-files.wxs")
file(WRITE "${_fragment}" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Fragment>
    <DirectoryRef Id=\"INSTALLDIR\">
${_tree}    </DirectoryRef>
    <ComponentGroup Id=\"TarvikFiles\">
${_refs}    </ComponentGroup>
  </Fragment>
</Wix>
")

file(REMOVE "${OUTPUT}")
file(RELATIVE_PATH _icon / "${ICON}")
execute_process(
  COMMAND "${WIXL}" -a x64 -o "${OUTPUT}"
          -D "Version=${VERSION}" -D "ProductCode=${PRODUCT_CODE}" -D "UpgradeCode=${UPGRADE_CODE}"
          -D "Publisher=${PUBLISHER}" -D "Icon=${_icon}"
          "${CMAKE_CURRENT_LIST_DIR}/tarvik.wxs" "${_fragment}"
  WORKING_DIRECTORY /
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
# wixl reports some mistakes as warnings and still writes a package: any "CRITICAL" fails.
if(NOT _rc EQUAL 0 OR NOT EXISTS "${OUTPUT}" OR _log MATCHES "CRITICAL|WARNING")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "make_msi: wixl failed (${_rc}):\n${_log}")
endif()
file(REMOVE "${_fragment}")
message(STATUS "make_msi: ${OUTPUT} (Tarvik ${VERSION}, product {${PRODUCT_CODE}})")
