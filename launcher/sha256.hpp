#pragma once
// SHA-256 (FIPS 180-4) from the platform: OpenSSL's libcrypto on Linux, CNG
// on Windows.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarv::launcher {

// 64 lower-case hexadecimal digits.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace tarv::launcher
