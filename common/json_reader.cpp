/*
 * Parses one JSON text from left to right through the cursor pos_, storing values in the caller's
 * typed variables or in an nlohmann::json tree. A read looks at the first byte after the
 * whitespace; a mismatch goes to invalid_type, and fail_at turns the offset into a line and
 * column. Typed reads, skipping and free-form reads share scan_number and scan_string, so they
 * accept the same grammar. Containers go through read_members and read_elements, which call back
 * for each item and may recurse, with depth_ counting the open levels. Finish belongs after the
 * outermost value, since no read checks what follows it.
 */
#include "common/json_reader.hpp"

#include "common/utf8.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarv::json {

// The span of one scanned literal as offsets into text_, end exclusive. It carries no value: each
// caller converts the span to the type it needs.
struct Reader::Number {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool integer = true;  // neither fraction nor exponent
    // Set for any leading minus, "-0" included, so a caller that refuses negative numbers has to
    // let that literal through itself.
    bool negative = false;
};

namespace {

// ASCII digits only, whatever the locale, and defined for bytes above 0x7F, where std::isdigit on
// a negative char is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The four hex digits at `i`, when there are four.
std::optional<char32_t> hex4(std::string_view s, std::size_t i) {
    // The subtraction is unsigned, so `i` must not exceed s.size(). Both calls in scan_string pass
    // an offset just after a `u` they have already seen, which keeps to that.
    if (s.size() - i < 4) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = s[k];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 0xE, 0xE9.
        value = (value << 4) | static_cast<char32_t>(digit);
    }
    return value;
}

// from_chars only says "out of range"; a valid JSON number that no float or
// double holds is either huge (an error) or tiny (rounds to zero). The decimal
// exponent of its first significant digit tells which.
bool is_huge(std::string_view literal) {
    // Expects a non-empty literal that scan_number has accepted. That is why the steps below index
    // past the sign and the `e` without checking for the end.
    std::size_t i = literal.front() == '-' ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    const std::size_t int_begin = i;
    while (i < literal.size() && is_digit(literal[i])) ++i;
    for (std::size_t k = int_begin; k < i && !significant; ++k) {
        // The power of ten of the first nonzero integer digit: in "1234" it is at k = 0 with i =
        // 4, giving 3. Leading zeros are passed over, so "0.5" gets its magnitude from the
        // fraction.
        if (literal[k] != '0') magnitude = static_cast<long long>(i - k) - 1, significant = true;
    }
    if (i < literal.size() && literal[i] == '.') {
        const std::size_t frac_begin = ++i;
        for (; i < literal.size() && is_digit(literal[i]); ++i) {
            if (!significant && literal[i] != '0') {
                // The first nonzero fraction digit counts down from -1: in "0.004" it is two
                // places after frac_begin, giving -3.
                magnitude = -static_cast<long long>(i - frac_begin + 1), significant = true;
            }
        }
    }
    long long exponent = 0;
    if (i < literal.size()) {  // 'e' or 'E'
        ++i;
        const bool negative = literal[i] == '-';
        if (literal[i] == '-' || literal[i] == '+') ++i;
        for (; i < literal.size(); ++i) {
            // Stops growing at a billion, so an exponent of any length stays below ten billion and
            // cannot overflow long long.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // The two parts add up: "0.004e50" gives -3 + 50 = 47 and is huge, "12e-400" gives 1 - 400 =
    // -399 and is tiny. An all-zero literal is never huge, whatever its exponent.
    return significant && magnitude + exponent > 0;
}

// Numbers are quoted in messages; a megabyte of digits is not.
std::string shorten(std::string_view literal) {
    constexpr std::size_t LIMIT = 40;
    if (literal.size() <= LIMIT) return std::string(literal);
    // Cutting at a byte count cannot split a character here, because number literals are pure
    // ASCII.
    return fmt::format("{}…", literal.substr(0, LIMIT));
}

std::string describe_number(std::string_view literal, bool integer) {
    return fmt::format("{} `{}`", integer ? "integer" : "floating point", shorten(literal));
}

}  // namespace

// Takes just the four whitespace characters JSON allows. It stops at text_.size() at the latest,
// so text_.substr(pos_) is valid after it.
void Reader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++pos_;
    }
}

Status Reader::fail_at(std::size_t offset, std::string_view message) const {
    // Counted only here: errors are rare, reads are not.
    std::size_t line = 1;
    std::size_t line_start = 0;
    // The offset may equal the text's size, as it does for errors at the end of input, so the loop
    // is bounded by both.
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
        if (text_[i] == '\n') ++line, line_start = i + 1;
    }
    return fail(fmt::format("{} at line {} column {}", message, line, offset - line_start + 1));
}

// Record passes the offset of the key it has just met, so the position reported is that of the
// repeat, not of the first occurrence.
Status Reader::duplicate_field(std::string_view key, std::size_t key_offset) const {
    // The key is outside text (a skipped one can be anything): its escapes may
    // have decoded to line breaks.
    return fail_at(key_offset, fmt::format("duplicate field `{}`", text_excerpt(key, 64)));
}

Status Reader::missing_field(std::string_view key) const {
    // object_end_ is overwritten whenever an object closes, so this has to be called before
    // another object is read.
    return fail_at(object_end_, fmt::format("missing field `{}`", key));
}

Status Reader::enter(std::size_t offset) {
    // Checked before counting: 128 open levels are accepted and the 129th is refused. This also
    // bounds the recursion of skip_value and read_any on hostile or damaged nesting.
    if (depth_ >= MAX_DEPTH) {
        return fail_at(offset, fmt::format("arrays and objects nested more than {} deep", MAX_DEPTH));
    }
    // The matching decrement is in read_members and read_elements, on their successful exits. A
    // failure leaves the count raised, which is harmless because a failed reader is not used
    // again.
    ++depth_;
    return {};
}

Status Reader::finish() {
    skip_whitespace();
    if (pos_ != text_.size()) return fail_at(pos_, "trailing characters");
    return {};
}

// Called with pos_ on the first byte of the offending value, or at the end of the text. It tells a
// well-formed value of the wrong type from text that is no JSON value at all, which gets "expected
// value" instead.
Status Reader::invalid_type(std::string_view expectation) {
    if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
    std::string found;
    const std::string_view rest = text_.substr(pos_);
    switch (rest.front()) {
        case 'n':
            if (!rest.starts_with("null")) return fail_at(pos_, "expected value");
            found = "null";
            break;
        case 't':
            if (!rest.starts_with("true")) return fail_at(pos_, "expected value");
            found = "boolean `true`";
            break;
        case 'f':
            if (!rest.starts_with("false")) return fail_at(pos_, "expected value");
            found = "boolean `false`";
            break;
        case '"': found = "string"; break;
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            if (rest.front() != '-' && !is_digit(rest.front())) return fail_at(pos_, "expected value");
            // Scanned in full so that a malformed number such as "01" is reported as a syntax
            // error rather than as a wrong type.
            const auto number = scan_number(pos_);
            if (!number) return std::unexpected(number.error());
            found = describe_number(text_.substr(number->begin, number->end - number->begin), number->integer);
        }
    }
    return fail_at(pos_, fmt::format("invalid type: {}, expected {}", found, expectation));
}

// Checks the JSON number grammar from `start`, which must be inside the text, and leaves pos_
// alone; callers move it once the value is accepted. The scan ends at the first byte that cannot
// continue the number, so for "12]" the end is 2 and the bracket is left to the caller.
Result<Reader::Number> Reader::scan_number(std::size_t start) const {
    Number number{.begin = start};
    std::size_t i = start;
    const auto digit_at = [&](std::size_t k) { return k < text_.size() && is_digit(text_[k]); };
    if (text_[i] == '-') number.negative = true, ++i;
    if (!digit_at(i)) return std::unexpected(fail_at(i, "invalid number").error());
    if (text_[i] == '0') {
        ++i;
        // A zero must stand alone before the fraction or exponent: "0.5" passes, "05" fails at the
        // 5.
        if (digit_at(i)) return std::unexpected(fail_at(i, "invalid number: leading zero").error());
    } else {
        while (digit_at(i)) ++i;
    }
    if (i < text_.size() && text_[i] == '.') {
        number.integer = false;
        ++i;
        if (!digit_at(i)) return std::unexpected(fail_at(i, "invalid number").error());
        while (digit_at(i)) ++i;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        number.integer = false;
        ++i;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (!digit_at(i)) return std::unexpected(fail_at(i, "invalid number").error());
        while (digit_at(i)) ++i;
    }
    number.end = i;
    return number;
}

// Decodes into `out` by appending, so callers start with an empty string. With a null `out` the
// same checks run and nothing is stored, which is how skip_value uses it. pos_ moves only when the
// closing quote is found.
Status Reader::scan_string(std::string* out) {
    // pos_ is on the opening quote. Runs of plain bytes are copied at once.
    std::size_t i = pos_ + 1;
    // Start of the plain bytes not yet copied. Each escape flushes the run before it and restarts
    // it behind itself; otherwise the raw backslash sequence would be copied too.
    std::size_t run = i;
    const auto flush = [&] {
        if (out) out->append(text_.substr(run, i - run));
    };
    while (true) {
        if (i >= text_.size()) return fail_at(i, "unexpected end of input in string");
        // Unsigned, because where char is signed the bytes of a multi-byte character would be
        // negative and be taken for control characters below.
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"') {
            flush();
            pos_ = i + 1;
            return {};
        }
        if (c == '\\') {
            flush();
            const std::size_t escape = i;
            if (++i >= text_.size()) return fail_at(i, "unexpected end of input in string");
            char decoded = 0;
            switch (text_[i]) {
                case '"': decoded = '"'; break;
                case '\\': decoded = '\\'; break;
                case '/': decoded = '/'; break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                case 'u': {
                    auto cp = hex4(text_, i + 1);
                    if (!cp) return fail_at(escape, "invalid \\u escape");
                    // `i` was on the `u`, so five steps lead past it and its four digits.
                    i += 5;
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        const auto low = text_.substr(i).starts_with("\\u") ? hex4(text_, i + 2) : std::nullopt;
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return fail_at(escape, "unpaired surrogate in \\u escape");
                        }
                        cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        i += 6;
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        return fail_at(escape, "unpaired surrogate in \\u escape");
                    }
                    if (out) append_utf8(*out, *cp);
                    run = i;
                    // Goes on with the outer loop, past the push_back below, which serves the
                    // one-character escapes only.
                    continue;
                }
                default: return fail_at(escape, "invalid escape in string");
            }
            if (out) out->push_back(decoded);
            run = ++i;
            continue;
        }
        if (c < 0x20) return fail_at(i, "control character in string");
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text_, i);
        if (len == 0) return fail_at(i, "invalid UTF-8 in string");
        i += len;
    }
}

// Anything that does not begin with `n`, the end of input included, yields false with nothing but
// whitespace consumed, so the caller's next read meets the value and reports any error itself.
Result<bool> Reader::read_null() {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != 'n') return false;
    if (!text_.substr(pos_).starts_with("null")) return std::unexpected(fail_at(pos_, "expected value").error());
    pos_ += 4;
    return true;
}

Status Reader::read(bool& out) {
    skip_whitespace();
    // Only the prefix is compared: in "truex" the literal is accepted, and the `x` is refused by
    // whatever comes next, the enclosing container or finish.
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("true")) {
        out = true, pos_ += 4;
        return {};
    }
    if (rest.starts_with("false")) {
        out = false, pos_ += 5;
        return {};
    }
    return invalid_type("a boolean");
}

Status Reader::read(std::string& out) {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != '"') return invalid_type("a string");
    // Needed because scan_string appends. After a failure `out` may hold the part decoded so far.
    out.clear();
    return scan_string(&out);
}

// Shared by both unsigned widths, with `max` as the inclusive upper limit. `out` and pos_ change
// only on success, so the errors point at the start of the number.
Status Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expectation) {
    skip_whitespace();
    if (pos_ >= text_.size() || (text_[pos_] != '-' && !is_digit(text_[pos_]))) return invalid_type(expectation);
    const auto number = scan_number(pos_);
    if (!number) return std::unexpected(number.error());
    const std::string_view literal = text_.substr(number->begin, number->end - number->begin);
    // "-0" is zero, not a negative number.
    if (!number->integer || (number->negative && literal != "-0")) {
        return fail_at(
            pos_, fmt::format("invalid type: {}, expected {}", describe_number(literal, number->integer), expectation));
    }
    // from_chars takes no minus sign for an unsigned type.
    const std::string_view digits = number->negative ? literal.substr(1) : literal;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: from_chars leaves `value` at 0 when 64 bits overflow, while
    // 4294967296 converts without error but exceeds the 32-bit limit.
    if (ec == std::errc::result_out_of_range || value > max) {
        return fail_at(
            pos_, fmt::format("integer `{}` out of range, expected {} up to {}", shorten(literal), expectation, max));
    }
    out = value;
    pos_ = number->end;
    return {};
}

Status Reader::read(std::uint64_t& out) { return read_unsigned(out, UINT64_MAX, "an unsigned integer"); }

Status Reader::read(std::uint32_t& out) {
    std::uint64_t value = 0;
    auto status = read_unsigned(value, UINT32_MAX, "an unsigned 32-bit integer");
    if (status) out = static_cast<std::uint32_t>(value);
    return status;
}

Status Reader::read(float& out) {
    skip_whitespace();
    if (pos_ >= text_.size() || (text_[pos_] != '-' && !is_digit(text_[pos_]))) return invalid_type("a float");
    const auto number = scan_number(pos_);
    if (!number) return std::unexpected(number.error());
    const std::string_view literal = text_.substr(number->begin, number->end - number->begin);
    // Straight to float: rounding through a double first could miss the
    // nearest single-precision value.
    float value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (is_huge(literal))
            return fail_at(pos_, fmt::format("number `{}` out of range for a float", shorten(literal)));
        // The sign survives the rounding: "-1e-60" becomes -0.0f, while "1e39" has already failed
        // above as huge.
        value = number->negative ? -0.0f : 0.0f;
    } else if (ec != std::errc{} || end != literal.data() + literal.size()) {
        return fail_at(pos_, "invalid number");
    }
    out = value;
    pos_ = number->end;
    return {};
}

Status Reader::read(nlohmann::json& out) { return read_any(out); }

// The callback must leave pos_ just after the member's value, because the loop next expects a
// comma or the closing brace.
Status Reader::read_members(std::string_view expectation,
                            FunctionRef<Status(std::string_view key, std::size_t key_offset)> on_member) {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != '{') return invalid_type(expectation);
    if (auto status = enter(pos_); !status) return status;
    ++pos_;
    skip_whitespace();
    // An empty object is settled here, since the loop below insists on a key.
    if (pos_ < text_.size() && text_[pos_] == '}') {
        object_end_ = pos_++;
        --depth_;
        return {};
    }
    while (true) {
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
        if (text_[pos_] != '"') return fail_at(pos_, "key must be a string");
        const std::size_t key_offset = pos_;
        // One buffer serves every nesting level. The view handed to on_member changes as soon as
        // the value contains an object with members, so the callback has to finish with the key,
        // or copy it, before reading the value.
        key_.clear();
        if (auto status = scan_string(&key_); !status) return status;
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
        if (text_[pos_] != ':') return fail_at(pos_, "expected `:`");
        ++pos_;
        if (auto status = on_member(key_, key_offset); !status) return status;
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
        if (text_[pos_] == ',') {
            ++pos_;
            skip_whitespace();
            // Without this check the brace would still be refused at the top of the loop, but as a
            // key that is not a string.
            if (pos_ < text_.size() && text_[pos_] == '}') return fail_at(pos_, "trailing comma");
            continue;
        }
        if (text_[pos_] != '}') return fail_at(pos_, "expected `,` or `}`");
        // Set after all members, so it replaces the brace offsets left by nested objects, and
        // missing_field points at this object.
        object_end_ = pos_++;
        --depth_;
        return {};
    }
}

// The array counterpart of read_members: on_element must consume exactly one value, separators
// being handled here. It leaves object_end_ alone.
Status Reader::read_elements(std::string_view expectation, FunctionRef<Status()> on_element) {
    skip_whitespace();
    if (pos_ >= text_.size() || text_[pos_] != '[') return invalid_type(expectation);
    if (auto status = enter(pos_); !status) return status;
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        --depth_;
        return {};
    }
    while (true) {
        if (auto status = on_element(); !status) return status;
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
        if (text_[pos_] == ',') {
            ++pos_;
            skip_whitespace();
            if (pos_ < text_.size() && text_[pos_] == ']') return fail_at(pos_, "trailing comma");
            continue;
        }
        if (text_[pos_] != ']') return fail_at(pos_, "expected `,` or `]`");
        ++pos_;
        --depth_;
        return {};
    }
}

// Checks a skipped value as strictly as a read one, nesting limit included, so malformed text
// under an undeclared key still fails.
Status Reader::skip_value() {
    skip_whitespace();
    if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
    const std::string_view rest = text_.substr(pos_);
    switch (rest.front()) {
        case '{': return read_members("a map", [this](std::string_view, std::size_t) { return skip_value(); });
        case '[': return read_elements("a sequence", [this] { return skip_value(); });
        case '"': return scan_string(nullptr);
        case 'n':
        case 't':
            // Both words have four letters and share a branch; the first byte already decides
            // which of them can match.
            if (!rest.starts_with("null") && !rest.starts_with("true")) break;
            pos_ += 4;
            return {};
        case 'f':
            if (!rest.starts_with("false")) break;
            pos_ += 5;
            return {};
        default:
            if (rest.front() == '-' || is_digit(rest.front())) {
                const auto number = scan_number(pos_);
                if (!number) return std::unexpected(number.error());
                pos_ = number->end;
                return {};
            }
    }
    return fail_at(pos_, "expected value");
}

// Builds the tree recursively, with containers assembled in locals and moved into `out` on
// success, so a failure midway discards the partial container.
Status Reader::read_any(nlohmann::json& out) {
    skip_whitespace();
    if (pos_ >= text_.size()) return fail_at(pos_, "unexpected end of input");
    const std::string_view rest = text_.substr(pos_);
    switch (rest.front()) {
        case '{': {
            nlohmann::json::object_t object;
            auto status = read_members("a map", [&](std::string_view key, std::size_t) -> Status {
                std::string name(key);  // the key buffer is reused by nested objects
                nlohmann::json member;
                if (auto inner = read_any(member); !inner) return inner;
                object.insert_or_assign(std::move(name), std::move(member));  // the last duplicate wins
                return {};
            });
            if (status) out = std::move(object);
            return status;
        }
        case '[': {
            nlohmann::json::array_t array;
            auto status = read_elements("a sequence", [&]() -> Status {
                // The element is filled in place. The reference stays valid because nested arrays
                // grow a vector of their own, not this one.
                array.emplace_back();
                return read_any(array.back());
            });
            if (status) out = std::move(array);
            return status;
        }
        case '"': {
            std::string text;
            auto status = scan_string(&text);
            if (status) out = std::move(text);
            return status;
        }
        case 'n':
            if (!rest.starts_with("null")) break;
            out = nullptr, pos_ += 4;
            return {};
        case 't':
            if (!rest.starts_with("true")) break;
            out = true, pos_ += 4;
            return {};
        case 'f':
            if (!rest.starts_with("false")) break;
            out = false, pos_ += 5;
            return {};
        default: {
            if (rest.front() != '-' && !is_digit(rest.front())) break;
            const auto number = scan_number(pos_);
            if (!number) return std::unexpected(number.error());
            const std::string_view literal = text_.substr(number->begin, number->end - number->begin);
            const char* first = literal.data();
            const char* last = literal.data() + literal.size();
            // Integers stay exact when they fit; everything else is a double.
            if (number->integer && number->negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    out = value, pos_ = number->end;
                    return {};
                }
            } else if (number->integer) {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) {
                    out = value, pos_ = number->end;
                    return {};
                }
            }
            double value = 0;
            const auto [end, ec] = std::from_chars(first, last, value);
            if (ec == std::errc::result_out_of_range) {
                // As for floats, "1e400" is an error and "1e-400" becomes zero.
                if (is_huge(literal)) return fail_at(pos_, fmt::format("number `{}` out of range", shorten(literal)));
                value = number->negative ? -0.0 : 0.0;
            } else if (ec != std::errc{} || end != last) {
                return fail_at(pos_, "invalid number");
            }
            out = value, pos_ = number->end;
            return {};
        }
    }
    // Reached by the breaks above: a misspelt literal such as "nul", or a byte that starts no JSON
    // value.
    return fail_at(pos_, "expected value");
}

}  // namespace tarv::json
