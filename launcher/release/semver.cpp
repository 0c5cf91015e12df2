/*
 * Parses a version text in one pass from left to right, writes a version back as text, and ranks
 * two versions. The parser holds the unread remainder as a view and each step cuts what it
 * consumed off the front, so the steps must run in the order of the grammar: three numbers,
 * pre-release, build. The first failure ends the parse, and its message goes up unchanged to the
 * caller. Comparison takes the fields in the same order and stops at the first that differs.
 */
#include "launcher/release/semver.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tarv::launcher {
namespace {

// Names the piece being read for the messages; `identifiers` also picks its leading-zero rule by
// it.
enum class Part { Major, Minor, Patch, PreRelease, Build };

std::string_view part_name(Part part) {
    switch (part) {
        case Part::Major: return "major version number";
        case Part::Minor: return "minor version number";
        case Part::Patch: return "patch version number";
        case Part::PreRelease: return "pre-release identifier";
        case Part::Build: return "build metadata";
    }
    return "";
}

// The character at the start of `rest` in single quotes, escaped so that the
// message stays on one line.
std::string quoted_char(std::string_view rest) {
    // `rest` must not be empty. The unsigned cast keeps bytes from 0x80 up positive, which the
    // range tests below depend on where `char` is signed.
    const auto c = static_cast<unsigned char>(rest.front());
    switch (c) {
        case '\0': return "'\\0'";
        case '\t': return "'\\t'";
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        default: break;
    }
    if (c < 0x20 || c == 0x7F) return fmt::format("'\\u{{{:x}}}'", c);
    // The first byte of a UTF-8 sequence tells its length, so a character of several bytes is
    // quoted whole: 0xC3 takes two bytes, 0xE2 three. A sequence cut short by the end of the text
    // gives the bytes that are there.
    std::size_t len = 1;
    if (c >= 0xF0) {
        len = 4;
    } else if (c >= 0xE0) {
        len = 3;
    } else if (c >= 0xC0) {
        len = 2;
    }
    return fmt::format("'{}'", rest.substr(0, std::min(len, rest.size())));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty text too; `identifiers` refuses an empty identifier before it asks.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

class Parser {
public:
    explicit Parser(std::string_view text) : rest_(text) {}

    Result<Version> run() {
        if (rest_.empty()) return fail("empty string, expected a semver version");
        Version v;
        auto major = number(Part::Major);
        if (!major) return fail(major.error());
        v.major = *major;
        if (auto dot = expect_dot(Part::Major); !dot) return fail(dot.error());
        auto minor = number(Part::Minor);
        if (!minor) return fail(minor.error());
        v.minor = *minor;
        if (auto dot = expect_dot(Part::Minor); !dot) return fail(dot.error());
        auto patch = number(Part::Patch);
        if (!patch) return fail(patch.error());
        v.patch = *patch;

        // Remembers the last part read, so that leftover text is reported against it: "1.2.3x"
        // names the 'x' after the patch number, while "1.2.3-a_b" reports an unexpected character
        // in the pre-release identifier.
        Part last = Part::Patch;
        if (!rest_.empty() && rest_.front() == '-') {
            rest_.remove_prefix(1);
            auto ids = identifiers(Part::PreRelease);
            if (!ids) return fail(ids.error());
            v.pre_release = std::move(*ids);
            last = Part::PreRelease;
        }
        // Tested after the pre-release, so a "-" behind the "+" belongs to the build metadata:
        // "1.2.3+a-b" has no pre-release and the single build identifier "a-b".
        if (!rest_.empty() && rest_.front() == '+') {
            rest_.remove_prefix(1);
            auto ids = identifiers(Part::Build);
            if (!ids) return fail(ids.error());
            v.build = std::move(*ids);
            last = Part::Build;
        }
        if (!rest_.empty()) {
            if (last == Part::Patch) {
                return fail(fmt::format("unexpected character {} after {}", quoted_char(rest_), part_name(last)));
            }
            return fail(fmt::format("unexpected character in {}", part_name(last)));
        }
        return v;
    }

private:
    Result<std::uint64_t> number(Part part) {
        if (rest_.empty()) return fail(fmt::format("unexpected end of input while parsing {}", part_name(part)));
        if (!is_digit(rest_.front())) {
            return fail(fmt::format("unexpected character {} while parsing {}", quoted_char(rest_), part_name(part)));
        }
        // A lone zero is a valid number; a zero with another digit behind it is not, so "0.1.0"
        // passes and "01.1.0" fails.
        if (rest_.front() == '0' && rest_.size() > 1 && is_digit(rest_[1])) {
            return fail(fmt::format("invalid leading zero in {}", part_name(part)));
        }
        std::uint64_t value = 0;
        constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
        while (!rest_.empty() && is_digit(rest_.front())) {
            const auto digit = static_cast<std::uint64_t>(rest_.front() - '0');
            // Tests before multiplying, since unsigned overflow would wrap silently. With
            // 1844674407370955161 read so far, a 5 gives exactly the maximum and passes, while a 6
            // lowers the limit to 1844674407370955160 and fails.
            if (value > (MAX - digit) / 10) {
                return fail(fmt::format("value of {} exceeds u64::MAX", part_name(part)));
            }
            value = value * 10 + digit;
            rest_.remove_prefix(1);
        }
        return value;
    }

    // Consumes the dot that must follow the major and minor numbers; "1.2" ends here with an
    // unexpected end of input, reported for the minor number.
    Status expect_dot(Part after) {
        if (rest_.empty()) return fail(fmt::format("unexpected end of input while parsing {}", part_name(after)));
        if (rest_.front() != '.') {
            return fail(fmt::format("unexpected character {} after {}", quoted_char(rest_), part_name(after)));
        }
        rest_.remove_prefix(1);
        return {};
    }

    // Dot-separated identifiers up to a "+" (pre-release only), the end, or a
    // character that no identifier may hold.
    Result<std::vector<std::string>> identifiers(Part part) {
        std::vector<std::string> out;
        for (;;) {
            std::size_t len = 0;
            while (len < rest_.size() && is_identifier_char(rest_[len])) ++len;
            const std::string_view id = rest_.substr(0, len);
            if (id.empty()) {
                // Nothing between a separator and the next one or the end
                // ("1.2.3-", "1.2.3-a.", "1.2.3+") is an empty segment.
                if (rest_.empty() || rest_.front() == '.' || rest_.front() == '+') {
                    return fail(fmt::format("empty identifier segment in {}", part_name(part)));
                }
                return fail(fmt::format("unexpected character in {}", part_name(part)));
            }
            // Only pre-release identifiers made up wholly of digits may not start with a zero:
            // "1.0.0-01" fails, while "1.0.0-0a" and "1.0.0+01" pass.
            if (part == Part::PreRelease && id.size() > 1 && id.front() == '0' && all_digits(id)) {
                return fail(fmt::format("invalid leading zero in {}", part_name(part)));
            }
            out.emplace_back(id);
            rest_.remove_prefix(len);
            // Whatever is not a dot stays unread for `run` to judge. After a dot the loop demands
            // another identifier, which is how "1.2.3-a." fails.
            if (rest_.empty() || rest_.front() != '.') return out;
            rest_.remove_prefix(1);
        }
    }

    std::string_view rest_;
};

// Two all-digit texts by numeric value, without overflow.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Zero in any spelling becomes the empty text, so "0" and "000" compare equal.
    const auto strip = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length,
    // character order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Numeric identifiers rank below the others and compare by value; in build
// metadata, equal values with more leading zeros rank higher, so that no two
// different texts compare equal.
enum class LeadingZeros { ignored, counted };

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         LeadingZeros zeros) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const bool an = all_digits(a[i]);
        const bool bn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn) {
            c = compare_numeric(a[i], b[i]);
            // Build "1" and "01" have the same value; the shorter one ranks lower.
            if (c == 0 && zeros == LeadingZeros::counted) c = a[i].size() <=> b[i].size();
        } else if (an != bn) {
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    // The shared identifiers are all equal here, so the longer list wins: "alpha" is below
    // "alpha.1".
    return a.size() <=> b.size();
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The operands are swapped on purpose: for 1.0.0 against 1.0.0-rc this compares 1 with 0 and
    // gives greater. Two empty lists are equal.
    if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above any
    return compare_identifiers(a, b, LeadingZeros::ignored);
}

// Unlike a pre-release, an empty list needs no special case: the size comparison puts 1.0.0 below
// 1.0.0+1.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return compare_identifiers(a, b, LeadingZeros::counted);
}

}  // namespace

std::string_view strip_version_prefix(std::string_view text) {
    // "vv1.2.3" gives "1.2.3"; a text of nothing but "v" gives an empty view, which
    // `parse_version` refuses. The result points into the caller's text.
    const auto first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The parser's view lasts for this call only; the returned version owns copies of its identifiers.
Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

// For a parsed version this gives back the very text that was parsed, since numbers with leading
// zeros are refused and identifiers are kept as written. `rollout_bucket` hashes this text, so a
// change of format would move installs to other buckets.
std::string canonical_text(const Version& version) {
    std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) out += fmt::format("-{}", fmt::join(version.pre_release, "."));
    if (!version.build.empty()) out += fmt::format("+{}", fmt::join(version.build, "."));
    return out;
}

// Two parsed versions are equal here only when their texts are the same. Build metadata counts, so
// 1.0.0+2 ranks above 1.0.0+1 for callers such as `choose_rollout`.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = compare_pre_release(a.pre_release, b.pre_release); c != 0) return c;
    return compare_build(a.build, b.build);
}

}  // namespace tarv::launcher
