# Warnings are strict for our own targets only; third-party code keeps its own.
function(tarv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# True in `out` when the file stem `stem` (without `tail`, such as "_test")
# names another platform's file.
function(tarv_other_platform out stem tail)
  set(other FALSE)
  foreach(sfx IN LISTS TARV_OTHER_SUFFIXES)
    if(stem MATCHES "_${sfx}${tail}$")
      set(other TRUE)
    endif()
  endforeach()
  set(${out} ${other} PARENT_SCOPE)
endfunction()

# Collects the portable sources of a folder plus the files of this platform
# (`name_win32.cpp`, `name_posix.cpp`, `name_x11.cpp`), so platform choice lives
# in the build and never in #ifdef forests.
function(tarv_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(picked "")
  foreach(src IN LISTS all)
    get_filename_component(stem "${src}" NAME_WE)
    tarv_other_platform(other "${stem}" "")
    if(other OR stem MATCHES "^main$|_main$")
      continue()
    endif()
    list(APPEND picked "${src}")
  endforeach()
  set(${out} "${picked}" PARENT_SCOPE)
endfunction()

# Embeds a binary file with the assembler's .incbin: a generated C array of a
# 27 MB map would cost minutes of compile time. Defines `<symbol>` and
# `<symbol>_end` with C linkage.
function(tarv_embed target symbol file)
  # Named by the target too: two libraries may embed other files under one
  # symbol (the packed and the unpacked map).
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${target}_${symbol}.S")
  if(WIN32)
    set(section ".section .rdata,\"dr\"")
    set(trailer "")
  else()
    set(section ".section .rodata")
    set(trailer ".section .note.GNU-stack,\"\",@progbits")
  endif()
  file(CONFIGURE OUTPUT "${asm}" CONTENT
"${section}
.global ${symbol}
.global ${symbol}_end
.balign 16
${symbol}:
.incbin \"${file}\"
${symbol}_end:
.byte 0
${trailer}
" @ONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()

# A static library from a folder's portable and platform sources.
function(tarv_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  tarv_sources(srcs "${dir}")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  tarv_warnings(${name})
endfunction()

# One GoogleTest executable from the `*_test.cpp` files of a test folder (plus
# those of this platform). Natively each test case is its own ctest entry so
# `ctest -R` finds it; a cross build runs the whole executable as one entry,
# since every entry would otherwise start Wine anew.
# Files named in HOST_ONLY need the Linux host (its process runner, the
# stand-in service, local servers) and are left out of a cross build. The
# folders named in SUBDIRS (those of a program's rooms) add their tests.
function(tarv_gtest name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA_SOURCES;PROPERTIES;HOST_ONLY;SUBDIRS" ${ARGN})
  set(patterns "${dir}/*_test.cpp")
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND patterns "${dir}/${sub}/*_test.cpp")
  endforeach()
  file(GLOB all CONFIGURE_DEPENDS ${patterns})
  set(picked "")
  foreach(src IN LISTS all)
    get_filename_component(stem "${src}" NAME_WE)
    tarv_other_platform(other "${stem}" "_test")
    get_filename_component(file_name "${src}" NAME)
    if(other OR (CMAKE_CROSSCOMPILING AND file_name IN_LIST ARG_HOST_ONLY))
      continue()
    endif()
    list(APPEND picked "${src}")
  endforeach()
  if(NOT picked)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  add_executable(${name} ${picked} ${ARG_EXTRA_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    TARV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TARV_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  tarv_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()
