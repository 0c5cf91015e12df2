# Every dependency comes from Debian: binary packages on Linux, and on Windows
# static libraries cross-built from Debian's source packages into a prefix
# (see scripts/windows-deps and cmake/toolchain-mingw64.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)

# HTTP goes through `tarv::curl`, PNG decoding through `PkgConfig::SPNG` and
# zstd through `tarv::zstd` on both platforms.
if(WIN32)
  find_package(glfw3 3.3 REQUIRED)
  set(TARV_GLFW glfw)
  set(TARV_GL_LIBS opengl32)

  # The prefix's static archives by full path: a library search would prefer
  # an import library of a DLL, and the programs must stay single files.
  function(tarv_prefix_archive var path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${path} is missing: run ./scripts/windows-deps")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
  endfunction()
  set(prefix_lib "${OVERLAY_WINDOWS_PREFIX}/lib")
  # MinGW's own zlib; find_package(ZLIB) would pick libz.dll.a.
  tarv_prefix_archive(TARV_ZLIB_ARCHIVE "${TARV_MINGW_SYSROOT}/lib/libz.a")
  tarv_prefix_archive(spng_archive "${prefix_lib}/libspng_static.a")
  tarv_prefix_archive(curl_archive "${prefix_lib}/libcurl.a")
  tarv_prefix_archive(zstd_archive "${prefix_lib}/libzstd.a")

  add_library(tarv::zstd INTERFACE IMPORTED)
  target_include_directories(tarv::zstd INTERFACE "${OVERLAY_WINDOWS_PREFIX}/include")
  target_link_libraries(tarv::zstd INTERFACE "${zstd_archive}")

  add_library(PkgConfig::SPNG INTERFACE IMPORTED)
  target_include_directories(PkgConfig::SPNG INTERFACE "${OVERLAY_WINDOWS_PREFIX}/include")
  target_compile_definitions(PkgConfig::SPNG INTERFACE SPNG_STATIC)
  target_link_libraries(PkgConfig::SPNG INTERFACE "${spng_archive}" "${TARV_ZLIB_ARCHIVE}")

  # Order matters for static archives: each library before what it uses.
  # TLS is the system's: curl loads Schannel's SSPI (secur32.dll) itself at
  # run time and checks certificates with crypt32.
  add_library(tarv::curl INTERFACE IMPORTED)
  target_include_directories(tarv::curl INTERFACE "${OVERLAY_WINDOWS_PREFIX}/include")
  target_compile_definitions(tarv::curl INTERFACE CURL_STATICLIB)
  target_link_libraries(tarv::curl INTERFACE
    "${curl_archive}" "${TARV_ZLIB_ARCHIVE}" ws2_32 winmm bcrypt advapi32 crypt32)
  foreach(var prefix_lib spng_archive curl_archive zstd_archive)
    unset(${var})
  endforeach()
else()
  pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3>=3.3)
  set(TARV_GLFW PkgConfig::GLFW3)
  set(OpenGL_GL_PREFERENCE GLVND)
  find_package(OpenGL REQUIRED)
  find_package(X11 REQUIRED)
  set(TARV_GL_LIBS OpenGL::GL)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
  add_library(tarv::curl INTERFACE IMPORTED)
  target_link_libraries(tarv::curl INTERFACE PkgConfig::CURL)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd>=1.5)
  add_library(tarv::zstd INTERFACE IMPORTED)
  target_link_libraries(tarv::zstd INTERFACE PkgConfig::ZSTD)
endif()

# Dear ImGui, compiled from Debian's source package with our own config.
if(NOT EXISTS "${OVERLAY_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui sources not found in ${OVERLAY_IMGUI_DIR}; run ./scripts/setup first")
endif()
add_library(imgui STATIC
  "${OVERLAY_IMGUI_DIR}/imgui.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_draw.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_tables.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_widgets.cpp"
  "${CMAKE_SOURCE_DIR}/cmake/imgui/tarv_imgui_assert.cpp")
target_include_directories(imgui SYSTEM PUBLIC "${OVERLAY_IMGUI_DIR}" "${CMAKE_SOURCE_DIR}/cmake/imgui")
target_compile_definitions(imgui PUBLIC IMGUI_USER_CONFIG="tarv_imconfig.h")
if(OVERLAY_IMGUI_ASSERTS STREQUAL "fatal")
  target_compile_definitions(imgui PRIVATE TARV_IMGUI_ASSERTS_FATAL)
elseif(NOT OVERLAY_IMGUI_ASSERTS STREQUAL "report")
  message(FATAL_ERROR "OVERLAY_IMGUI_ASSERTS must be fatal or report, not '${OVERLAY_IMGUI_ASSERTS}'")
endif()
# Third-party code keeps its own warnings out of our build log.
target_compile_options(imgui PRIVATE -w)

# The GLFW + OpenGL 3 backends, apart so headless code (tests, benchmarks) can
# use ImGui without a window.
add_library(imgui_backends STATIC
  "${OVERLAY_IMGUI_DIR}/backends/imgui_impl_glfw.cpp"
  "${OVERLAY_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp")
target_include_directories(imgui_backends SYSTEM PUBLIC "${OVERLAY_IMGUI_DIR}/backends")
target_compile_options(imgui_backends PRIVATE -w)
# ImGui 1.86's OpenGL loader declares its table of 54 entry points as an
# array of 53 inside a union that has room for all 54: harmless, but the
# bounds sanitizer stops there in every sanitizer build.
set_source_files_properties("${OVERLAY_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp" PROPERTIES
  COMPILE_OPTIONS "$<$<NOT:$<BOOL:${WIN32}>>:-fno-sanitize=bounds>")
target_link_libraries(imgui_backends PUBLIC imgui ${TARV_GLFW} ${TARV_GL_LIBS} ${CMAKE_DL_LIBS})

if(OVERLAY_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OVERLAY_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
