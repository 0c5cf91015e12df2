# Every dependency comes from Debian: binary packages on Linux, and on Windows
# static libraries cross-built from Debian's source packages into a prefix
# (see scripts/windows-deps and cmake/toolchain-mingw64.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)

if(WIN32)
  find_package(glfw3 3.3 REQUIRED)
  set(TARV_GLFW glfw)
  set(TARV_GL_LIBS opengl32)
else()
  pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3>=3.3)
  set(TARV_GLFW PkgConfig::GLFW3)
  set(OpenGL_GL_PREFERENCE GLVND)
  find_package(OpenGL REQUIRED)
  find_package(X11 REQUIRED)
  set(TARV_GL_LIBS OpenGL::GL)
endif()

pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)

# Dear ImGui, compiled from Debian's source package with our own config.
if(NOT EXISTS "${OVERLAY_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui sources not found in ${OVERLAY_IMGUI_DIR}; run ./scripts/setup first")
endif()
add_library(imgui STATIC
  "${OVERLAY_IMGUI_DIR}/imgui.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_draw.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_tables.cpp"
  "${OVERLAY_IMGUI_DIR}/imgui_widgets.cpp")
target_include_directories(imgui SYSTEM PUBLIC "${OVERLAY_IMGUI_DIR}" "${CMAKE_SOURCE_DIR}/cmake/imgui")
target_compile_definitions(imgui PUBLIC IMGUI_USER_CONFIG="tarv_imconfig.h")
# Third-party code keeps its own warnings out of our build log.
target_compile_options(imgui PRIVATE -w)

# The GLFW + OpenGL 3 backends, apart so headless code (tests, benchmarks) can
# use ImGui without a window.
add_library(imgui_backends STATIC
  "${OVERLAY_IMGUI_DIR}/backends/imgui_impl_glfw.cpp"
  "${OVERLAY_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp")
target_include_directories(imgui_backends SYSTEM PUBLIC "${OVERLAY_IMGUI_DIR}/backends")
target_compile_options(imgui_backends PRIVATE -w)
target_link_libraries(imgui_backends PUBLIC imgui ${TARV_GLFW} ${TARV_GL_LIBS} ${CMAKE_DL_LIBS})

if(OVERLAY_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OVERLAY_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
