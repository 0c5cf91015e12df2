# What Windows reads from a program file before it runs a line of it: the
# version resource (Properties > Details, SmartScreen and antivirus programs),
# the application manifest (run level, DPI awareness, supported systems, long
# paths) and the icon. All of it is made from this folder at build time and
# stays byte-for-byte the same from one build to the next (docs/windows.md).

set(TARV_WINDOWS_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")
set(OVERLAY_COMPANY_NAME "Korvex" CACHE STRING "CompanyName in the Windows version resources")
set(OVERLAY_PRODUCT_NAME "Tarv Overlay" CACHE STRING "ProductName in the Windows version resources")

# The icon, drawn by ImageMagick from the shapes in cmake/windows/icon.py,
# once for both programs. Sizes: 16 to 48 for lists and the taskbar, 64 for
# larger views, 256 (stored as PNG) for Explorer's largest.
function(tarv_windows_icon out)
  set(icon "${CMAKE_BINARY_DIR}/windows-resources/tarv.ico")
  if(NOT TARGET tarv_windows_icon)
    find_program(TARV_IMAGEMAGICK_CONVERT convert)
    find_program(TARV_PYTHON3 python3)
    if(NOT TARV_IMAGEMAGICK_CONVERT OR NOT TARV_PYTHON3)
      message(FATAL_ERROR "ImageMagick's convert and python3 draw the Windows icon: run ./scripts/setup")
    endif()
    add_custom_command(OUTPUT "${icon}"
      COMMAND "${TARV_PYTHON3}" "${TARV_WINDOWS_RESOURCES_DIR}/icon.py" "${TARV_IMAGEMAGICK_CONVERT}" "${icon}"
      DEPENDS "${TARV_WINDOWS_RESOURCES_DIR}/icon.py"
      COMMENT "Drawing the Windows icon" VERBATIM)
    add_custom_target(tarv_windows_icon DEPENDS "${icon}")
  endif()
  set(${out} "${icon}" PARENT_SCOPE)
endfunction()

# Gives `target` (a Windows program) its resources; FileDescription is
# DESCRIPTION. Nothing happens in a build for another system.
function(tarv_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "tarv_windows_resources(${target}): DESCRIPTION is missing")
  endif()
  tarv_windows_icon(icon)

  # The four words of the fixed file version; a missing part counts as 0.
  set(words "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(value "${CMAKE_PROJECT_VERSION_${part}}")
    if(value STREQUAL "")
      set(value 0)
    endif()
    list(APPEND words "${value}")
  endforeach()
  list(JOIN words "," TARV_RC_VERSION_WORDS)
  set(TARV_RC_VERSION "${CMAKE_PROJECT_VERSION}")
  set(TARV_RC_NAME "${target}")
  set(TARV_RC_FILE_NAME "${target}.exe")
  set(TARV_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(TARV_RC_COMPANY "${OVERLAY_COMPANY_NAME}")
  set(TARV_RC_PRODUCT "${OVERLAY_PRODUCT_NAME}")
  set(TARV_RC_MANIFEST "${TARV_WINDOWS_RESOURCES_DIR}/program.manifest")
  set(TARV_RC_ICON "${icon}")
  foreach(text IN ITEMS TARV_RC_DESCRIPTION TARV_RC_COMPANY TARV_RC_PRODUCT)
    if("${${text}}" MATCHES "[\"\\\\]")
      message(FATAL_ERROR "${text} may hold no quote or backslash: '${${text}}'")
    endif()
  endforeach()

  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${TARV_WINDOWS_RESOURCES_DIR}/program.rc.in" "${rc}" @ONLY)
  # windres reports no dependencies, so the files the script reads are named here.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${TARV_RC_MANIFEST};${icon}")
  target_sources(${target} PRIVATE "${rc}")
  add_dependencies(${target} tarv_windows_icon)
endfunction()
