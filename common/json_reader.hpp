#pragma once
// A small typed JSON reader. Records declare their fields in a table and are
// read straight from the text, so every error names the first problem and
// where it is ("... at line L column C", both from 1, the column in bytes).
// Free-form values are kept as nlohmann::json.
//
//     const json::Record<Point> POINT{"struct Point", {
//         json::required("x", &Point::x),
//         json::optional("label", &Point::label),
//         json::defaulted("tags", &Point::tags, json::sequence_of<std::string>()),
//     }};
//     Result<Point> p = json::read_document<Point>(text, POINT);
//
// Rules: keys match exactly; undeclared keys are skipped with their value; a
// declared key given twice is an error; optional fields take null as absent,
// defaulted ones keep their default when missing but refuse null, required
// ones must be present. Arrays and objects nest at most MAX_DEPTH deep.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace tarv::json {

inline constexpr int MAX_DEPTH = 128;

// A non-owning reference to a callable, so the parsing loops stay out of line
// without allocating for each object.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)  // implicit, so a lambda can be passed where one is expected
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::add_pointer_t<std::remove_reference_t<F>>>(object))(
                  std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

// A cursor over one JSON text. Every read skips the whitespace before its
// value; a failed read leaves the reader unusable and returns the full error
// line, position included.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Status read(bool& out);
    Status read(std::string& out);  // valid UTF-8, escapes decoded
    Status read(std::uint64_t& out);
    Status read(std::uint32_t& out);
    Status read(float& out);  // any number, nearest single-precision value
    Status read(nlohmann::json& out);

    // Consumes a null when one comes next; yields whether it did.
    Result<bool> read_null();
    Status skip_value();

    // `on_member` is called with each key (valid until the next call) and the
    // key's offset, and must consume the member's value. `expectation` names
    // what was due when the value is not an object.
    Status read_members(std::string_view expectation,
                        FunctionRef<Status(std::string_view key, std::size_t key_offset)> on_member);
    // `on_element` must consume one value.
    Status read_elements(std::string_view expectation, FunctionRef<Status()> on_element);

    // Only whitespace may follow the value.
    Status finish();

    // Where the next read starts; with the offset before a read, it delimits
    // the text of the value read.
    std::size_t offset() const { return pos_; }

    Status fail_at(std::size_t offset, std::string_view message) const;
    Status duplicate_field(std::string_view key, std::size_t key_offset) const;
    // Reported at the closing brace of the object read last.
    Status missing_field(std::string_view key) const;

private:
    struct Number;

    void skip_whitespace();
    Status invalid_type(std::string_view expectation);
    Result<Number> scan_number(std::size_t start) const;
    Status scan_string(std::string* out);
    Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expectation);
    Status read_any(nlohmann::json& out);
    Status enter(std::size_t offset);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::size_t object_end_ = 0;
    std::string key_;
};

template <typename T>
using ReadFn = std::function<Status(Reader&, T&)>;

// Reads a value of a type the Reader handles itself.
template <typename T>
ReadFn<T> value() {
    return [](Reader& reader, T& out) { return reader.read(out); };
}

template <typename T>
ReadFn<std::vector<T>> sequence_of(std::type_identity_t<ReadFn<T>> read_element = value<T>()) {
    return [read_element = std::move(read_element)](Reader& reader, std::vector<T>& out) {
        out.clear();
        return reader.read_elements("a sequence", [&]() -> Status {
            out.emplace_back();
            return read_element(reader, out.back());
        });
    };
}

enum class Presence { Required, Optional, Defaulted };

template <typename R>
struct Field {
    std::string_view key;
    Presence presence;
    ReadFn<R> read;
};

template <typename R, typename M>
Field<R> required(std::string_view key, M R::*member, std::type_identity_t<ReadFn<M>> read = value<M>()) {
    return {key, Presence::Required,
            [member, read = std::move(read)](Reader& reader, R& out) { return read(reader, out.*member); }};
}

// Missing key: the member keeps the value it was constructed with.
template <typename R, typename M>
Field<R> defaulted(std::string_view key, M R::*member, std::type_identity_t<ReadFn<M>> read = value<M>()) {
    return {key, Presence::Defaulted,
            [member, read = std::move(read)](Reader& reader, R& out) { return read(reader, out.*member); }};
}

template <typename R, typename M>
Field<R> optional(std::string_view key, std::optional<M> R::*member,
                  std::type_identity_t<ReadFn<M>> read = value<M>()) {
    return {key, Presence::Optional, [member, read = std::move(read)](Reader& reader, R& out) -> Status {
                auto& slot = out.*member;
                auto is_null = reader.read_null();
                if (!is_null) return std::unexpected(std::move(is_null.error()));
                if (*is_null) {
                    slot.reset();
                    return {};
                }
                return read(reader, slot.emplace());
            }};
}

// Which repeated keys a record refuses: those of its own fields, or every
// key, skipped ones too.
enum class Duplicates { known_fields, all_keys };

// A record type's field table; usable wherever a ReadFn<R> is.
template <typename R>
class Record {
public:
    Record(std::string_view expectation, std::vector<Field<R>> fields, Duplicates duplicates = Duplicates::known_fields)
        : expectation_(expectation), fields_(std::move(fields)), duplicates_(duplicates) {
        assert(fields_.size() <= 64 && "a record tracks its fields in one 64-bit mask");
    }

    Status operator()(Reader& reader, R& out) const {
        std::uint64_t seen = 0;
        std::vector<std::string> skipped;
        auto status = reader.read_members(expectation_, [&](std::string_view key, std::size_t key_offset) -> Status {
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (fields_[i].key != key) continue;
                const std::uint64_t bit = std::uint64_t{1} << i;
                if (seen & bit) return reader.duplicate_field(key, key_offset);
                seen |= bit;
                return fields_[i].read(reader, out);
            }
            if (duplicates_ == Duplicates::all_keys) {
                if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) {
                    return reader.duplicate_field(key, key_offset);
                }
                skipped.emplace_back(key);
            }
            return reader.skip_value();
        });
        if (!status) return status;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].presence == Presence::Required && !(seen & (std::uint64_t{1} << i))) {
                return reader.missing_field(fields_[i].key);
            }
        }
        return {};
    }

private:
    std::string_view expectation_;
    std::vector<Field<R>> fields_;
    Duplicates duplicates_;
};

// Reads one complete JSON text as a T; only whitespace may follow it.
template <typename T, typename ReadValue>
Result<T> read_document(std::string_view text, const ReadValue& read_value) {
    try {
        Reader reader(text);
        T out{};
        if (auto status = read_value(reader, out); !status) return std::unexpected(std::move(status.error()));
        if (auto status = reader.finish(); !status) return std::unexpected(std::move(status.error()));
        return out;
    } catch (const std::exception& e) {
        return fail(std::string("JSON reader failed: ") + e.what());
    } catch (...) {
        return fail("JSON reader failed");
    }
}

}  // namespace tarv::json
