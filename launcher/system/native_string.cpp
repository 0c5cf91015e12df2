#include "launcher/system/native_string.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace tarv::launcher {

NativeString native_from_ascii(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

bool native_equals(const NativeString& arg, std::string_view ascii) {
    if (arg.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (static_cast<std::uint32_t>(arg[i]) != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
}

namespace {

// A template so that only the branch of this platform's character type is
// instantiated.
template <typename Char>
std::string to_text(std::basic_string_view<Char> value) {
    if constexpr (sizeof(Char) == 1) {
        return lossy_utf8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    } else {
        static_assert(sizeof(Char) == 2, "wide native strings are UTF-16");
        return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
    }
}

}  // namespace

std::string native_to_text(const NativeString& value) {
    return to_text(std::basic_string_view<NativeString::value_type>(value));
}

std::string display_path(const std::filesystem::path& path) { return native_to_text(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarv::launcher
