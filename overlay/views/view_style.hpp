#pragma once
// The style colours the views rely on.

namespace tarv {

// Needs the context.
void install_view_style();

}  // namespace tarv
