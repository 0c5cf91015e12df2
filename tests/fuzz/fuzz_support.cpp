/*
 * Supplies the checks that fuzz targets share: a broken property is printed and ends the process,
 * which a fuzzer records as a crash. Error texts are tested for form and for a position that
 * exists in the input. For accepted input, nlohmann/json gives a second reading, and JsonView
 * compares kept values with it, treating absent keys and null alike. The verdict and the nesting
 * depth help a target decide whether a refusal was justified.
 */
#include "tests/fuzz/fuzz_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace tarv::fuzz {

void violated(const char* file, int line, const char* condition, std::string_view detail) {
    // A string_view has no terminating NUL, so the length is passed as the precision, which printf
    // takes as an int.
    std::fprintf(stderr, "%s:%d: property broken: %s\n  %.*s\n", file, line, condition, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// Keeps empty pieces, so the result has one piece more than there are separators: "a,,b" gives
// "a", "" and "b", and empty input gives one empty piece.
std::vector<std::string> split(std::string_view input, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto at = input.find(separator);
        pieces.emplace_back(input.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        input.remove_prefix(at + 1);
    }
}

void require_positioned_error(std::string_view error, std::string_view text) {
    FUZZ_REQUIRE(is_one_line(error), error);
    FUZZ_REQUIRE(is_valid_utf8(error), error);
    // Searches from the end because the message may quote input that contains the same words. A
    // position above 0 means that some message comes before it.
    const auto at = error.rfind(" at line ");
    FUZZ_REQUIRE(at != std::string_view::npos && at > 0, error);

    std::string_view rest = error.substr(at + 9);
    const auto number = [&]() -> std::uint64_t {
        std::uint64_t value = 0;
        std::size_t digits = 0;
        // Nineteen digits stay below 10^19 and so fit 64 bits without overflow. A twentieth digit
        // stays in rest and fails the check that follows the number.
        while (digits < rest.size() && digits < 19 && rest[digits] >= '0' && rest[digits] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
            ++digits;
        }
        // Refuses leading zeros, such as "07"; a lone "0" passes here but fails the check for at
        // least 1 below.
        FUZZ_REQUIRE(digits > 0 && (digits == 1 || rest[0] != '0'), error);
        rest.remove_prefix(digits);
        return value;
    };
    const std::uint64_t line = number();
    FUZZ_REQUIRE(rest.starts_with(" column "), error);
    rest.remove_prefix(8);
    const std::uint64_t column = number();
    FUZZ_REQUIRE(rest.empty(), error);
    FUZZ_REQUIRE(line >= 1 && column >= 1, error);

    std::size_t line_start = 0;
    for (std::uint64_t l = 1; l < line; ++l) {
        const auto newline = text.find('\n', line_start);
        FUZZ_REQUIRE(newline != std::string_view::npos, error);
        line_start = newline + 1;
    }
    // On the last line find gives npos, the largest size, and min turns it into the end of the
    // text.
    const auto line_end = std::min(text.find('\n', line_start), text.size());
    FUZZ_REQUIRE(column <= line_end - line_start + 1, error);
}

namespace {
// Stands in for absent members and elements. Its static lifetime lets a view point at it although
// no document owns it.
const nlohmann::json NULL_VALUE;
}

bool JsonView::is_null() const { return value_->is_null(); }
bool JsonView::is_object() const { return value_->is_object(); }
// Objects count as 0 here, although nlohmann would give their number of members; element() relies
// on this to index arrays only.
std::size_t JsonView::size() const { return value_->is_array() ? value_->size() : 0; }

JsonView JsonView::member(const char* key) const {
    // Gives a null view instead of failing, so lookups can be chained without checking each step.
    if (!value_->is_object()) return {document_, &NULL_VALUE};
    const auto it = value_->find(key);
    return {document_, it == value_->end() ? &NULL_VALUE : &*it};
}

JsonView JsonView::element(std::size_t index) const {
    return {document_, index < size() ? &(*value_)[index] : &NULL_VALUE};
}

bool JsonView::same_bool(bool kept) const { return value_->is_boolean() && value_->get<bool>() == kept; }

bool JsonView::same_text(const std::optional<std::string>& kept) const {
    // Nothing kept agrees with an explicit null and with an absent key, as member() returns null
    // for both.
    if (!kept) return value_->is_null();
    return value_->is_string() && value_->get_ref<const std::string&>() == *kept;
}

bool JsonView::same_unsigned(const std::optional<std::uint64_t>& kept) const {
    if (!kept) return value_->is_null();
    if (value_->is_number_unsigned()) return value_->get<std::uint64_t>() == *kept;
    // nlohmann reads "-0" as a signed zero.
    return value_->is_number_integer() && value_->get<std::int64_t>() == 0 && *kept == 0;
}

bool JsonView::same_float(const std::optional<float>& kept) const {
    if (!kept) return value_->is_null();
    if (!value_->is_number()) return false;
    const auto other = static_cast<float>(value_->get<double>());
    // Going from decimal to double to float rounds twice and can land one step away from direct
    // rounding, so an adjacent float is accepted too.
    return *kept == other || std::nextafter(*kept, other) == other;
}

bool JsonView::same_value(const nlohmann::json& kept) const { return *value_ == kept; }

namespace {

// Accepts every event and remembers why parsing stopped; no exceptions, which
// cost more than the parse itself on inputs that are mostly not JSON.
struct VerdictSax : nlohmann::json_sax<nlohmann::json> {
    int error_id = 0;

    // Returning true tells the parser to go on; only parse_error returns false.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
        error_id = e.id;
        return false;
    }
};

}  // namespace

// Parsing stops at the first error, so Unrepresentable says nothing about the text after the
// number: "[1e400" gets that verdict although its bracket is never closed.
Verdict independent_verdict(std::string_view text) {
    VerdictSax sax;
    if (nlohmann::json::sax_parse(text, &sax)) return Verdict::Json;
    // 406: a number that does not fit a double.
    return sax.error_id == 406 ? Verdict::Unrepresentable : Verdict::NotJson;
}

// For text the reader under test has accepted: a syntax error here is a disagreement between the
// two and aborts. Numbers too large for a double give nullopt, as there is nothing to compare
// with. The view shares ownership of the document, so it remains valid after the return.
std::optional<JsonView> independent_reading(std::string_view text) {
    try {
        auto document = std::make_shared<const nlohmann::json>(nlohmann::json::parse(text));
        // Taken before the move below, which leaves document empty.
        const nlohmann::json* root = document.get();
        return JsonView(std::move(document), root);
    } catch (const nlohmann::json::out_of_range&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception& e) {
        violated(__FILE__, __LINE__, "accepted text is JSON", e.what());
    }
}

// Counts brackets outside strings and doesn't check that they match: {"a": "[", "b": [1]} gives 2.
std::size_t nesting_depth(std::string_view json_text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            // Skips the escaped character, so that \" doesn't end the string.
            if (c == '\\') ++i;
            if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace tarv::fuzz
