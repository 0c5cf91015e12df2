#pragma once
// UTF-8 checks and UTF-16 conversion. Portable so the Windows text paths are
// tested on every platform.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarv {

bool is_valid_utf8(std::string_view bytes);

// Length of the UTF-8 sequence at `i`, or 0 when it is not the shortest
// encoding of a Unicode scalar value.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// The code point of the sequence at `i` and its length, when a valid one
// starts there.
struct CodePointAt {
    char32_t code_point;
    std::size_t length;
};
std::optional<CodePointAt> utf8_code_point_at(std::string_view bytes, std::size_t i);

void append_utf8(std::string& out, char32_t code_point);

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The start of outside text for one line of a message: invalid sequences
// become U+FFFD, control characters (line breaks included) spaces, and text
// beyond `max_bytes` is cut at a character boundary and replaced by "…".
// Reads no further than it keeps.
std::string text_excerpt(std::string_view bytes, std::size_t max_bytes);

// Fails on invalid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Fails on unpaired surrogates (such text is not valid Unicode).
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// A path's or an argument's text as the system holds it (bytes on Linux,
// UTF-16 on Windows) as UTF-8; whatever is not valid Unicode becomes U+FFFD.
std::string native_to_text(const std::filesystem::path::string_type& value);

// How a path appears inside messages.
inline std::string display_path(const std::filesystem::path& path) { return native_to_text(path.native()); }

// A path named by UTF-8 text (never the Windows ANSI code page).
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarv
