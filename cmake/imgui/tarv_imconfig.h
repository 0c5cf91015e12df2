#pragma once
// Our configuration of Dear ImGui.

// 32-bit ImWchar: the dinosaur emoji U+1F996 lies outside the Basic
// Multilingual Plane.
#define IMGUI_USE_WCHAR32

#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_DEMO_WINDOWS
#define IMGUI_DISABLE_DEBUG_TOOLS

// ImGui's asserts check its own invariants and its callers' use of it. In the
// builds the tests run (debug, sanitizers, fuzzing) a failed one ends the
// process, so a test sees it. In the programs players run it is reported once
// on standard error and the frame goes on: a cosmetic fault in one draw call
// must not close the overlay over the game. Which one is the build's choice
// (OVERLAY_IMGUI_ASSERTS); docs/decisions.md says why.
namespace tarv {
void imgui_assert_failed(const char* expression, const char* file, int line);
}
#ifdef __FILE_NAME__
#define TARV_IMGUI_FILE __FILE_NAME__
#else
#define TARV_IMGUI_FILE __FILE__
#endif
#define IM_ASSERT(expression) \
    ((expression) ? (void)0 : ::tarv::imgui_assert_failed(#expression, TARV_IMGUI_FILE, __LINE__))
