#pragma once
// Failures are values: one human-readable line that already carries its context.

#include <expected>
#include <string>

namespace tarv {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarv
