# Windows x64 with Debian's MinGW-w64 (posix threads: std::thread and
# std::mutex need them). Libraries come from the prefix that
# scripts/windows-deps cross-builds; hand it in as OVERLAY_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARV_MINGW_TRIPLE x86_64-w64-mingw32)
set(TARV_MINGW_SYSROOT /usr/${TARV_MINGW_TRIPLE})
set(CMAKE_C_COMPILER   ${TARV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${TARV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER  ${TARV_MINGW_TRIPLE}-windres)

# Cached so that a re-run of CMake started by the build finds it without the
# environment; try_compile projects read this file again and get it passed on.
if(NOT OVERLAY_WINDOWS_PREFIX AND DEFINED ENV{OVERLAY_WINDOWS_PREFIX})
  set(OVERLAY_WINDOWS_PREFIX "$ENV{OVERLAY_WINDOWS_PREFIX}" CACHE PATH
    "Static Windows libraries cross-built by scripts/windows-deps" FORCE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OVERLAY_WINDOWS_PREFIX)
# New package versions mean a new prefix (the old one is removed): package
# folders that CMake cached inside the old one must be looked up again.
if(TARV_LAST_WINDOWS_PREFIX AND NOT TARV_LAST_WINDOWS_PREFIX STREQUAL OVERLAY_WINDOWS_PREFIX)
  get_cmake_property(tarv_cached CACHE_VARIABLES)
  foreach(var IN LISTS tarv_cached)
    string(FIND "${${var}}" "${TARV_LAST_WINDOWS_PREFIX}/" at)
    if(at EQUAL 0)
      unset(${var} CACHE)
    endif()
  endforeach()
endif()
set(TARV_LAST_WINDOWS_PREFIX "${OVERLAY_WINDOWS_PREFIX}" CACHE INTERNAL "")
if(NOT OVERLAY_WINDOWS_PREFIX OR NOT IS_DIRECTORY "${OVERLAY_WINDOWS_PREFIX}")
  message(FATAL_ERROR
    "no Windows dependency prefix (OVERLAY_WINDOWS_PREFIX='${OVERLAY_WINDOWS_PREFIX}'): "
    "run ./scripts/windows-deps and pass the prefix it prints as -DOVERLAY_WINDOWS_PREFIX=...")
endif()

set(CMAKE_FIND_ROOT_PATH "${OVERLAY_WINDOWS_PREFIX}" "${TARV_MINGW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand the host's Linux libraries to a Windows link.
set(ENV{PKG_CONFIG_LIBDIR} "${OVERLAY_WINDOWS_PREFIX}/lib/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# One self-contained .exe each: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test executables under Wine, in a private prefix inside the
# build folder.
get_filename_component(TARV_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARV_WINE_RUN};--prefix;${CMAKE_BINARY_DIR}/wineprefix")
