/*
 * Refuses both requests with one shared reason, touching neither the window nor an X connection,
 * so callers get a failure value here.
 */
#include "overlay/native/capture_exclusion.hpp"

namespace tarv {
namespace {

constexpr const char* NO_SUCH_THING =
    "X11 lets no program keep its window out of other programs' screen captures (in OBS, capture the game's "
    "window instead of the screen)";

}  // namespace

Status capture_exclusion_available() { return fail(NO_SUCH_THING); }

Status exclude_from_capture(const NativeWindow&) { return fail(NO_SUCH_THING); }

}  // namespace tarv
