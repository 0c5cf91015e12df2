// Version texts come from the manifest, "version.json" and the command line.
// Input: up to three texts separated by the byte 0xFF, which no text can hold
// (a manifest's strings are valid UTF-8, arguments are made so). Each that parses prints back as
// itself; each that fails gives one of the parser's message forms; parsed
// values order consistently.

#include <algorithm>
#include <array>
#include <tuple>

#include "launcher/release/semver.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using tarv::launcher::Version;

constexpr std::array<std::string_view, 5> PARTS = {"major version number", "minor version number",
                                                   "patch version number", "pre-release identifier", "build metadata"};

bool ends_with_part(std::string_view message, std::string_view before_part) {
    return std::any_of(PARTS.begin(), PARTS.end(), [&](std::string_view part) {
        return message.size() > part.size() && message.ends_with(part) &&
               message.substr(0, message.size() - part.size()).ends_with(before_part);
    });
}

bool is_parser_message(std::string_view m) {
    if (m == "empty string, expected a semver version") return true;
    if (m.starts_with("unexpected end of input while parsing ")) return ends_with_part(m, " parsing ");
    if (m.starts_with("invalid leading zero in ") || m.starts_with("empty identifier segment in ") ||
        m.starts_with("unexpected character in ")) {
        return ends_with_part(m, " in ");
    }
    if (m.starts_with("value of ")) return m.ends_with(" exceeds u64::MAX");
    // "unexpected character 'c' while parsing {part}" or "... 'c' after {part}"
    if (!m.starts_with("unexpected character '")) return false;
    return ends_with_part(m, "' while parsing ") || ends_with_part(m, "' after ");
}

bool core_less(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarv::launcher::canonical_text;
    using tarv::launcher::compare_versions;
    const std::string_view input = tarv::fuzz::as_text(data, size);
    auto texts = tarv::fuzz::split(input, '\xFF');
    if (texts.size() > 3) texts.resize(3);

    std::vector<Version> versions;
    for (const std::string& text : texts) {
        const std::string_view stripped = tarv::launcher::strip_version_prefix(text);
        FUZZ_REQUIRE(text.ends_with(stripped) && !stripped.starts_with('v'), text);
        FUZZ_REQUIRE(text.substr(0, text.size() - stripped.size()).find_first_not_of('v') == std::string::npos, text);

        auto parsed = tarv::launcher::parse_version(text);
        if (!parsed) {
            FUZZ_REQUIRE(is_parser_message(parsed.error()), parsed.error());
            // Versions arrive as text (manifest strings are checked, arguments
            // made valid), and the message about one goes to the log as a line.
            if (tarv::is_valid_utf8(text)) {
                FUZZ_REQUIRE(tarv::fuzz::is_one_line(parsed.error()), parsed.error());
                FUZZ_REQUIRE(tarv::is_valid_utf8(parsed.error()), parsed.error());
            }
            continue;
        }
        FUZZ_REQUIRE(canonical_text(*parsed) == text, canonical_text(*parsed));
        FUZZ_REQUIRE(compare_versions(*parsed, *parsed) == 0, text);
        versions.push_back(std::move(*parsed));
    }

    for (const Version& a : versions) {
        for (const Version& b : versions) {
            const auto ab = compare_versions(a, b);
            const auto ba = compare_versions(b, a);
            const std::string both = canonical_text(a) + " vs " + canonical_text(b);
            FUZZ_REQUIRE((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), both);
            // Build metadata breaks the last tie, so only identical texts are equal.
            FUZZ_REQUIRE((ab == 0) == (canonical_text(a) == canonical_text(b)), both);
            if (core_less(a, b)) FUZZ_REQUIRE(ab < 0, both);
            if (!core_less(a, b) && !core_less(b, a) && !a.pre_release.empty() && b.pre_release.empty()) {
                FUZZ_REQUIRE(ab < 0, both);
            }
            for (const Version& c : versions) {
                if (ab <= 0 && compare_versions(b, c) <= 0) {
                    FUZZ_REQUIRE(compare_versions(a, c) <= 0, both + " vs " + canonical_text(c));
                }
            }
        }
    }
    return 0;
}
