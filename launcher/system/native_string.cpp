/*
 * Builds native arguments from ASCII character by character, and compares the two forms the same
 * way.
 */
#include "launcher/system/native_string.hpp"

#include <cstdint>

namespace tarv::launcher {

NativeString native_from_ascii(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

bool native_equals(const NativeString& arg, std::string_view ascii) {
    if (arg.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        // Compared at full width, so U+0141 does not pass for 'A' (0x41).
        if (static_cast<std::uint32_t>(arg[i]) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
}

}  // namespace tarv::launcher
