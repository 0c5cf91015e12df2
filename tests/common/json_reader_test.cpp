/*
 * Checks the JSON reader from the outside: text goes in, and either a filled value or an exact
 * error text with line and column comes out. Most tests read into Probe through the PROBE table,
 * which covers required, defaulted and optional fields, while read_any reads free-form values with
 * no declared shape. Successful reads are compared field by field and failures by their full
 * message, so a change of wording or position breaks a test. The last tests cover nesting depth,
 * exact numbers and a folder of conformance files.
 */
#include "common/json_reader.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarv {
namespace {

// One record with every kind of field the reader offers.
struct Probe {
    std::uint64_t count = 0;
    bool flag = false;
    std::optional<std::string> label;
    std::optional<float> ratio;
    // Starts non-empty so that a test can tell a default left alone from a list that was read as
    // empty.
    std::vector<std::string> tags{"preset"};
    nlohmann::json extra;
    std::optional<std::uint32_t> small;
};

// Binds each key to a member and a field kind. A missing required key is an error, a missing
// defaulted key leaves the member's initializer in place, and an optional key may be missing or
// null. The name given first is what errors print, as in "expected struct Probe".
const json::Record<Probe> PROBE{"struct Probe",
                                {
                                    json::required("count", &Probe::count),
                                    json::defaulted("flag", &Probe::flag),
                                    json::optional("label", &Probe::label),
                                    json::optional("ratio", &Probe::ratio),
                                    json::defaulted("tags", &Probe::tags, json::sequence_of<std::string>()),
                                    json::defaulted("extra", &Probe::extra),
                                    json::optional("small", &Probe::small),
                                }};

Result<Probe> read_probe(std::string_view text) { return json::read_document<Probe>(text, PROBE); }

// Reads with no record around the value, so the top level may be an array or a scalar, and nesting
// depth counts from the first bracket of the text.
Result<nlohmann::json> read_any(std::string_view text) {
    return json::read_document<nlohmann::json>(text, json::value<nlohmann::json>());
}

TEST(JsonReader, ReadsEveryKindOfField) {
    // 4294967295 is the largest value the 32-bit field can hold; one more is an error in the table
    // of problems below. 0.5 is exact in binary, so the float can be compared directly.
    const auto probe = read_probe(R"({"count": 7, "flag": true, "label": "a", "ratio": 0.5,
        "tags": ["x", "y"], "extra": {"k": [1, -2, 2.5, "s", null]}, "small": 4294967295})");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->count, 7u);
    EXPECT_TRUE(probe->flag);
    EXPECT_EQ(probe->label, "a");
    EXPECT_EQ(probe->ratio, 0.5f);
    EXPECT_EQ(probe->tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(probe->extra, nlohmann::json::parse(R"({"k": [1, -2, 2.5, "s", null]})"));
    EXPECT_EQ(probe->small, 4294967295u);
}

TEST(JsonReader, MissingAndNullFollowTheFieldKind) {
    // Only the required key is present, so every other member must keep the value its initializer
    // gave it.
    const auto bare = read_probe(R"({"count": 1})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->flag);
    EXPECT_EQ(bare->label, std::nullopt);
    EXPECT_EQ(bare->tags, std::vector<std::string>{"preset"});
    EXPECT_TRUE(bare->extra.is_null());

    // Neither flag nor tags appears here, because null is refused for both; the table of problems
    // below has those cases. The extra field is defaulted too, but takes null as an ordinary JSON
    // value.
    const auto nulls = read_probe(R"({"count": 1, "label": null, "ratio": null, "extra": null, "small": null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_EQ(nulls->label, std::nullopt);
    EXPECT_EQ(nulls->ratio, std::nullopt);
    EXPECT_EQ(nulls->small, std::nullopt);
}

TEST(JsonReader, SkipsUndeclaredKeysWhateverTheirValue) {
    // Keys are matched with case, so "Count" is undeclared and its 4 must not replace the 3. The
    // skipped values include nested containers, an escape and a negative exponent, and whitespace
    // surrounds the document on both ends.
    const auto probe = read_probe(
        "\r\n\t {\"zz\": {\"a\": [1, {\"b\": null}], \"c\": \"\\u00e9\"}, \"count\": 3, \"Count\": 4,"
        " \"yy\": [[], {}], \"xx\": -1.5e-3, \"ww\": false} \n");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->count, 3u);
}

struct NumberCase {
    std::string_view literal;
    float ratio;
};

// Near 259410 neighbouring floats lie 1/64 apart, so -259410.479 falls between -259410.46875 and
// -259410.484375. The second is closer, about 0.005 away against 0.010, and must be the result.
// 3.4028235e38 is the largest finite float and must not be reported as out of range.
TEST(JsonReader, FloatFieldsKeepTheNearestSinglePrecisionValue) {
    const NumberCase cases[] = {
        {"-259410.479", -259410.484375f},
        {"1", 1.0f},
        {"-0", -0.0f},
        {"0.98", 0.98f},
        {"3.4028235e38", 3.4028235e38f},
        {"1e-50", 0.0f},  // below the smallest float: rounds to zero
        {"123456789012345678901234567890", 123456789012345678901234567890.0f},
    };
    for (const auto& c : cases) {
        // Doubled braces are literal braces to fmt, and the single pair takes the literal: "0.98"
        // gives {"count": 0, "ratio": 0.98}.
        const auto probe = read_probe(fmt::format(R"({{"count": 0, "ratio": {}}})", c.literal));
        ASSERT_TRUE(probe) << c.literal << ": " << probe.error();
        EXPECT_EQ(probe->ratio, c.ratio) << c.literal;
    }
}

TEST(JsonReader, UnsignedFieldsTakeNonNegativeIntegersOnly) {
    // "-0" is accepted as zero although it has a sign, while "-1" is refused. The last literal is
    // 2^64 - 1, the top of the range.
    for (const auto& [literal, value] :
         {std::pair<std::string_view, std::uint64_t>{"0", 0}, {"-0", 0}, {"18446744073709551615", UINT64_MAX}}) {
        const auto probe = read_probe(fmt::format(R"({{"count": {}}})", literal));
        ASSERT_TRUE(probe) << literal << ": " << probe.error();
        EXPECT_EQ(probe->count, value);
    }
}

TEST(JsonReader, DecodesStringEscapesAndKeepsRawUtf8) {
    const auto probe = read_probe(R"({"count": 0, "label": "q\"b\\s\/\b\f\n\r\t\u00e9\u0000\ud83e\udd96 raw é🦖"})");
    ASSERT_TRUE(probe) << probe.error();
    // The NUL is added as a separate char because a std::string built from a plain literal stops
    // at the first NUL.
    EXPECT_EQ(*probe->label,
              std::string("q\"b\\s/\b\f\n\r\t\xC3\xA9") + '\0' + "\xF0\x9F\xA6\x96 raw \xC3\xA9\xF0\x9F\xA6\x96");
}

// The error is compared in full, position included; what only labels the case when it fails.
struct ErrorCase {
    const char* what;
    std::string_view input;
    std::string_view error;
};

TEST(JsonReader, ReportsTheFirstProblemWithItsPosition) {
    // Lines and columns start at 1. A wrong type points at the first character of the value, a
    // duplicate at the opening quote of the second key, and a missing field at the closing brace:
    // {"flag": true} is 14 characters long, hence column 14. Input that ends early is reported one
    // past its end, so the 11 characters of {"count": 1 give column 12. A bad escape points at its
    // backslash.
    const ErrorCase cases[] = {
        {"missing required", R"({"flag": true})", "missing field `count` at line 1 column 14"},
        {"duplicate", R"({"count": 1, "count": 2})", "duplicate field `count` at line 1 column 14"},
        {"null in defaulted", R"({"count": 1, "flag": null})",
         "invalid type: null, expected a boolean at line 1 column 22"},
        {"null sequence", R"({"count": 1, "tags": null})",
         "invalid type: null, expected a sequence at line 1 column 22"},
        {"wrong element", R"({"count": 1, "tags": ["a", 2]})",
         "invalid type: integer `2`, expected a string at line 1 column 28"},
        {"number as text", R"({"count": 1, "label": 5})",
         "invalid type: integer `5`, expected a string at line 1 column 23"},
        {"text as number", R"({"count": "1"})",
         "invalid type: string, expected an unsigned integer at line 1 column 11"},
        {"negative", R"({"count": -1})",
         "invalid type: integer `-1`, expected an unsigned integer at line 1 column 11"},
        {"fraction", R"({"count": 1.5})",
         "invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 11"},
        {"exponent", R"({"count": 1e3})",
         "invalid type: floating point `1e3`, expected an unsigned integer at line 1 column 11"},
        {"u64 overflow", R"({"count": 18446744073709551616})",
         "integer `18446744073709551616` out of range, expected an unsigned integer up to 18446744073709551615 "
         "at line 1 column 11"},
        {"u32 overflow", R"({"count": 0, "small": 4294967296})",
         "integer `4294967296` out of range, expected an unsigned 32-bit integer up to 4294967295 at line 1 column "
         "23"},
        {"float overflow", R"({"count": 0, "ratio": -1e39})",
         "number `-1e39` out of range for a float at line 1 column 23"},
        {"bool as float", R"({"count": 0, "ratio": true})",
         "invalid type: boolean `true`, expected a float at line 1 column 23"},
        {"not an object", R"("count")", "invalid type: string, expected struct Probe at line 1 column 1"},
        {"array record", "\n  [1]", "invalid type: sequence, expected struct Probe at line 2 column 3"},
        {"object as text", R"({"count": 0, "label": {}})", "invalid type: map, expected a string at line 1 column 23"},
        {"second value", R"({"count": 1} {})", "trailing characters at line 1 column 14"},
        {"not json", "<!DOCTYPE html>", "expected value at line 1 column 1"},
        {"bad literal", R"({"count": 1, "flag": nul})", "expected value at line 1 column 22"},
        {"empty", "", "unexpected end of input at line 1 column 1"},
        {"cut short", R"({"count": 1)", "unexpected end of input at line 1 column 12"},
        {"trailing comma", R"({"count": 1,})", "trailing comma at line 1 column 13"},
        {"missing colon", R"({"count" 1})", "expected `:` at line 1 column 10"},
        {"missing comma", R"({"count": 1 "flag": true})", "expected `,` or `}` at line 1 column 13"},
        {"bare key", R"({count: 1})", "key must be a string at line 1 column 2"},
        {"leading zero", R"({"count": 01})", "invalid number: leading zero at line 1 column 12"},
        {"bad skipped value", R"({"count": 1, "zz": [1,]})", "trailing comma at line 1 column 23"},
        {"later line", "{\n  \"count\": 1,\n  \"flag\": \"yes\"\n}",
         "invalid type: string, expected a boolean at line 3 column 11"},
        {"lone high surrogate", R"({"count": 0, "label": "a\ud800"})",
         "unpaired surrogate in \\u escape at line 1 column 25"},
        {"lone low surrogate", R"({"count": 0, "label": "\udc00\ud800"})",
         "unpaired surrogate in \\u escape at line 1 column 24"},
        {"short \\u", R"({"count": 0, "label": "\u12"})", "invalid \\u escape at line 1 column 24"},
        {"unknown escape", R"({"count": 0, "label": "\x"})", "invalid escape in string at line 1 column 24"},
        {"raw control", "{\"count\": 0, \"label\": \"a\tb\"}", "control character in string at line 1 column 25"},
        {"invalid UTF-8", "{\"count\": 0, \"label\": \"a\xFF\"}", "invalid UTF-8 in string at line 1 column 25"},
        {"overlong UTF-8", "{\"count\": 0, \"label\": \"\xC0\xAF\"}", "invalid UTF-8 in string at line 1 column 24"},
        {"encoded surrogate", "{\"count\": 0, \"label\": \"\xED\xA0\x80\"}",
         "invalid UTF-8 in string at line 1 column 24"},
        {"invalid UTF-8 in skipped key", "{\"count\": 0, \"\xFE\": 1}", "invalid UTF-8 in string at line 1 column 15"},
    };
    for (const auto& c : cases) {
        const auto probe = read_probe(c.input);
        // Has to stop the test here, since error() below is meaningful only for a failed read.
        ASSERT_FALSE(probe) << c.what;
        EXPECT_EQ(probe.error(), c.error) << c.what;
    }
}

// nested(3) gives "[[[]]]": balanced, valid JSON whose only notable feature is its depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, LimitsNestingWithoutRecursingIntoTheWholeInput) {
    // Tests both sides of the limit: 128 levels are read, and the 129th opening bracket is the one
    // reported, hence column 129.
    EXPECT_TRUE(read_any(nested(json::MAX_DEPTH)));
    const auto too_deep = read_any(nested(json::MAX_DEPTH + 1));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "arrays and objects nested more than 128 deep at line 1 column 129");

    // Never closed, so it would be refused in any case; what matters is that the reader returns an
    // error instead of using up the stack on 100,000 levels.
    const std::string open(100000, '[');
    EXPECT_FALSE(read_any(open));
    // Skipped values and record fields count toward the same limit.
    EXPECT_FALSE(read_probe(R"({"count": 1, "zz": )" + open));
    // A declared free-form field, unlike the undeclared "zz" above, which is skipped rather than
    // kept.
    EXPECT_FALSE(read_probe(R"({"count": 1, "extra": )" + open));
    EXPECT_FALSE(read_probe(R"({"count": 1, "zz": )" + std::string(100000, '{')));
}

TEST(JsonReader, FreeFormValuesKeepNumbersExact) {
    // Integers stay integers as long as they fit 64 bits, signed or unsigned. An exponent makes
    // 1e2 a float despite its whole value. 18446744073709551616 is 2^64, one too many for an
    // unsigned integer, so it becomes a double, which holds that power of two exactly. 1e-400 is
    // too small for a double and turns into zero.
    const auto value = read_any(R"([18446744073709551615, -9223372036854775808, -0, 1e2, 18446744073709551616, 1e-400,
        {"a": 1, "a": 2}])");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)[0].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ((*value)[1].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*value)[2].is_number_integer());
    EXPECT_TRUE((*value)[3].is_number_float());
    EXPECT_EQ((*value)[4].get<double>(), 18446744073709551616.0);
    EXPECT_EQ((*value)[5].get<double>(), 0.0);
    EXPECT_EQ((*value)[6], nlohmann::json({{"a", 2}}));  // the last duplicate wins

    // Too large is treated differently from too small: an error, not an infinity.
    const auto huge = read_any("[1e400]");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "number `1e400` out of range at line 1 column 2");
}

// The public JSON conformance suite: y_ must be accepted, n_ refused, i_ may
// go either way; nothing may crash or hang.
TEST(JsonReader, ConformanceSuite) {
    const std::filesystem::path folder = TARV_SOURCE_DIR "/tests/data/JSONTestSuite/test_parsing";
    // Stops with a clear message; the directory iterator below would throw on a folder that
    // doesn't exist.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << "the suite belongs in the checkout: " << folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Binary mode keeps the bytes as they are on disk, without newline translation. An empty
        // file just leaves the stream's string empty, which is a valid input for the reader.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const auto value = read_any(bytes.str());
        if (name.starts_with("y_")) {
            EXPECT_TRUE(value) << name << ": " << value.error();
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(value) << name << " was accepted";
        }
        // Files starting with i_ are counted as well; for them it is enough that the read
        // returned.
        ++files;
    }
    // Keeps an empty or partial folder from passing without having tested much.
    EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace tarv
