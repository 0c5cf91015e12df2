#pragma once
// Our configuration of Dear ImGui.

// 32-bit ImWchar: the dinosaur emoji U+1F996 lies outside the Basic
// Multilingual Plane.
#define IMGUI_USE_WCHAR32

#define IMGUI_DISABLE_OBSOLETE_FUNCTIONS
#define IMGUI_DISABLE_DEMO_WINDOWS
#define IMGUI_DISABLE_DEBUG_TOOLS
