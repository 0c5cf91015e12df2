/*
 * Converts between UTF-8, UTF-16 and code points with plain arithmetic. UTF-8 input goes through
 * one strict decoder, which moves the index past a valid sequence or by one byte past a bad one;
 * the loops that leave the increment to it therefore still end. Strict functions report its
 * failure, while lossy ones put U+FFFD in place of the bad byte. A single UTF-16 reader serves
 * both the strict and the lossy conversion through a flag.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace tarv {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one scalar value at `i`; advances `i` past it. Returns nullopt and
// advances by one byte on an invalid sequence (overlong forms, surrogates and
// values above U+10FFFF are invalid).
std::optional<char32_t> decode_one(std::string_view s, std::size_t& i) {
    // `i` must be below `s.size()`: this first read has no range check of its own.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest value that needs this length, which is how overlong forms are
        // caught below: C0 80 decodes to 0, under 0x80.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte (80 to BF) or F8 to FF cannot start a sequence.
        ++i;
        return std::nullopt;
    }
    // The sequence is cut off by the end of the input; checking here keeps the loop below inside
    // the string.
    if (i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: in E2 41 42 one byte is bad and "AB" survives.
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

// Encodes without checking: a surrogate or a value above U+10FFFF would come out as bytes that the
// decoder above rejects, so callers must pass a scalar value.
void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> from_utf16(std::u16string_view text, bool lossy) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits. For D83D DE00, 0x3D << 10 is 0xF400; adding
            // 0x200 and 0x10000 gives U+1F600.
            put_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate without a low one after it lands here too. Only the one unit is
            // consumed, so the next is read normally.
            if (!lossy) return std::nullopt;
            put_utf8(out, REPLACEMENT);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
    std::size_t next = i;
    return decode_one(bytes, next) ? next - i : 0;
}

std::optional<CodePointAt> utf8_code_point_at(std::string_view bytes, std::size_t i) {
    std::size_t next = i;
    const auto code_point = decode_one(bytes, next);
    if (!code_point) return std::nullopt;
    return CodePointAt{*code_point, next - i};
}

void append_utf8(std::string& out, char32_t code_point) { put_utf8(out, code_point); }

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (!decode_one(bytes, i)) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        put_utf8(out, decode_one(bytes, i).value_or(REPLACEMENT));
    }
    return out;
}

std::string text_excerpt(std::string_view bytes, std::size_t max_bytes) {
    std::string out;
    std::string one;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = decode_one(bytes, i).value_or(REPLACEMENT);
        // This happens before the length is measured because the replacement can be shorter:
        // U+0085 takes two bytes, a space one.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = U' ';
        one.clear();
        put_utf8(one, cp);
        // Testing before appending keeps characters whole. The three bytes of the ellipsis come on
        // top of the limit: "abcde" with `max_bytes` 4 gives "abcd…", 7 bytes.
        if (out.size() + one.size() > max_bytes) {
            out += "\xE2\x80\xA6";  // …
            return out;
        }
        out += one;
    }
    return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // UTF-16 needs no more units than UTF-8 has bytes, so this capacity is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = decode_one(text, i);
        if (!cp) return std::nullopt;
        if (*cp >= 0x10000) {
            // The reverse of the pairing in `from_utf16`: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D and lower bits 0x200 give D83D DE00.
            const char32_t v = *cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(*cp);
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) { return from_utf16(text, false); }

// The dereference relies on lossy mode having no path that returns nullopt; keep it so when
// changing `from_utf16`.
std::string utf16_to_utf8_lossy(std::u16string_view text) { return *from_utf16(text, true); }

namespace {

// A template so that only the branch of this platform's character type is
// instantiated.
template <typename Char>
std::string native_text(std::basic_string_view<Char> value) {
    if constexpr (sizeof(Char) == 1) {
        return lossy_utf8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    } else {
        static_assert(sizeof(Char) == 2, "wide native strings are UTF-16");
        return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
    }
}

}  // namespace

std::string native_to_text(const std::filesystem::path::string_type& value) {
    return native_text(std::basic_string_view<std::filesystem::path::value_type>(value));
}

}  // namespace tarv
