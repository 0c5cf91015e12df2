#pragma once
// What the fuzz targets share. A broken property prints what broke and aborts,
// so libFuzzer keeps the input as a crash file that replays it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/utf8.hpp"

namespace tarv::fuzz {

[[noreturn]] void violated(const char* file, int line, const char* condition, std::string_view detail);

#define FUZZ_REQUIRE(condition, detail) \
    ((condition) ? void() : ::tarv::fuzz::violated(__FILE__, __LINE__, #condition, (detail)))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Lists (arguments, environment values) travel as pieces separated by a byte
// that none of them can hold; the empty input is one empty piece.
std::vector<std::string> split(std::string_view input, char separator);
inline std::vector<std::string> split_nul(std::string_view input) { return split(input, '\0'); }

inline bool is_one_line(std::string_view text) {
    return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos;
}

// A JSON reader's failure: one line of valid UTF-8, a description, then
// " at line L column C" (from 1, the column in bytes) pointing into the text or
// just past the end of a line.
void require_positioned_error(std::string_view error, std::string_view text);

// A value of an independent reading of the same text (nlohmann), for
// comparing what a record reader kept. A missing member reads as null, which
// optional fields treat alike.
class JsonView {
public:
    bool is_null() const;
    bool is_object() const;
    std::size_t size() const;  // of an array; 0 otherwise
    JsonView member(const char* key) const;
    JsonView element(std::size_t index) const;

    bool same_bool(bool kept) const;
    bool same_text(const std::optional<std::string>& kept) const;
    bool same_unsigned(const std::optional<std::uint64_t>& kept) const;
    // nlohmann goes through double, which can round a second time on the way
    // to float, so one step either way is the same number.
    bool same_float(const std::optional<float>& kept) const;
    bool same_value(const nlohmann::json& kept) const;

private:
    friend std::optional<JsonView> independent_reading(std::string_view text);
    JsonView(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* value)
        : document_(std::move(document)), value_(value) {}

    std::shared_ptr<const nlohmann::json> document_;
    const nlohmann::json* value_;  // within document_
};

// What nlohmann makes of a text: one JSON value, not JSON, or JSON with a
// number that no double holds (which it refuses, saying nothing about the
// grammar).
enum class Verdict { Json, NotJson, Unrepresentable };
Verdict independent_verdict(std::string_view text);

// Absent when nlohmann cannot hold the text's numbers (a double overflows),
// which says nothing about the grammar. Text that is not JSON at all breaks
// the property "a reader accepts only JSON" here.
std::optional<JsonView> independent_reading(std::string_view text);

// How deep arrays and objects nest in a JSON text that is known to be valid.
std::size_t nesting_depth(std::string_view json_text);

}  // namespace tarv::fuzz
