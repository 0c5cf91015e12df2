#pragma once
// SHA-256 (FIPS 180-4) from the platform: OpenSSL's libcrypto on Linux, CNG
// on Windows.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

// A digest taken piece by piece, so a download is hashed as it arrives.
class Sha256 {
public:
    static Result<Sha256> create();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    Status update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object takes no more bytes after.
    Result<std::string> finish_hex();

private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace tarv::launcher
