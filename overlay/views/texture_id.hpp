#pragma once

#include <cstdint>

namespace tarv {

// A GPU texture as the shell hands it out and the views draw it; 0 is none.
using TextureId = std::uint64_t;

}  // namespace tarv
