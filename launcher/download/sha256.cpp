#include "launcher/download/sha256.hpp"

namespace tarv::launcher {

Result<std::string> sha256_hex(std::string_view bytes) {
    auto sha = Sha256::create();
    if (!sha) return std::unexpected(sha.error());
    if (auto updated = sha->update(bytes); !updated) return std::unexpected(updated.error());
    return sha->finish_hex();
}

std::string lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 0xF];
    }
    return hex;
}

}  // namespace tarv::launcher
