#pragma once
// SHA-256 (FIPS 180-4) from the platform: OpenSSL's libcrypto on Linux, CNG
// on Windows.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

// A digest taken piece by piece, so a download is hashed as it arrives.
class Sha256 {
public:
    static Result<Sha256> create();

    Status update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object takes no more bytes after.
    Result<std::string> finish_hex();

private:
    // The platform's hash object, complete only in the platform's file.
    struct State;
    struct Free {
        void operator()(State* state) const;
    };
    explicit Sha256(std::unique_ptr<State, Free> state) : state_(std::move(state)) {}
    std::unique_ptr<State, Free> state_;
};

// 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

// The computed digest against the manifest's: white space (Unicode's) at the
// ends of the expected text is ignored, and so is ASCII case.
bool digests_match(std::string_view computed_hex, std::string_view expected);

// The expected text as digests_match reads it, for messages.
std::string_view trim_digest(std::string_view expected);

// Two lower-case hexadecimal digits per byte (for the platforms' digests).
std::string lower_hex(std::span<const unsigned char> bytes);

}  // namespace tarv::launcher
