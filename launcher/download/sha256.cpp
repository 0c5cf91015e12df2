/*
 * Compares and formats digests apart from either platform's hash code. A comparison trims the
 * expected text and then folds ASCII case on both sides. For a whole buffer, sha256_hex goes
 * through create, update and finish_hex in that order, and the first error ends it.
 */
#include "launcher/download/sha256.hpp"

#include "common/utf8.hpp"

namespace tarv::launcher {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        const auto cp = utf8_code_point_at(s, 0);
        if (!cp || !is_white_space(cp->code_point)) break;
        s.remove_prefix(cp->length);
    }
    for (;;) {
        if (s.empty()) return s;
        // Steps back over at most three continuation bytes to where the last code point may begin:
        // for a text ending in C2 A0 (U+00A0), from A0 to C2.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto cp = utf8_code_point_at(s, start);
        // A code point that stops short of the end means stray bytes follow it, and trimming ends
        // there.
        if (!cp || start + cp->length != s.size() || !is_white_space(cp->code_point)) break;
        s.remove_suffix(cp->length);
    }
    return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim_digest(std::string_view expected) { return trim_white_space(expected); }

bool digests_match(std::string_view computed_hex, std::string_view expected) {
    expected = trim_digest(expected);
    // Equal lengths also keep the index into computed_hex within bounds.
    if (expected.size() != computed_hex.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (ascii_lower(expected[i]) != ascii_lower(computed_hex[i])) return false;
    }
    return true;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(sha.error());
    if (auto updated = sha->update(bytes); !updated) return std::unexpected(updated.error());
    return sha->finish_hex();
}

std::string lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        // High half first: 0xAF gives "af".
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 0xF];
    }
    return hex;
}

}  // namespace tarv::launcher
