#pragma once
// The JSON records that cross the overlay's boundary: the feed, the two link
// replies, the stored credentials, and the built-in sample feed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace tarv {

struct Dino {
    std::optional<std::string> name;
    std::optional<std::string> steam_id;
    std::optional<std::string> cls;
    std::optional<std::string> gender;
    std::optional<float> growth;
    std::optional<float> health;
    std::optional<float> stamina;
    std::optional<float> hunger;
    std::optional<float> thirst;
    std::optional<float> x;
    std::optional<float> y;
    std::optional<float> z;

    bool operator==(const Dino&) const = default;
};

// The free-form `server` value, kept uninterpreted. It is immutable once read,
// so copies share one value instead of cloning a JSON tree on every frame.
class ServerBlock {
public:
    ServerBlock();  // JSON null
    explicit ServerBlock(nlohmann::json value);

    const nlohmann::json& value() const { return *value_; }
    bool is_null() const;
    // The value under `key` when the block is an object and that value is a
    // JSON string; absent otherwise (a number there counts as missing).
    std::optional<std::string_view> string_field(std::string_view key) const;

    bool operator==(const ServerBlock& other) const;

private:
    std::shared_ptr<const nlohmann::json> value_;
};

struct Feed {
    bool ok = false;
    std::optional<std::string> error;
    ServerBlock server;
    std::optional<Dino> me;
    std::vector<Dino> party;

    bool operator==(const Feed&) const = default;
};

struct PairStart {
    std::string code;
    std::string secret;
    std::uint64_t expires_in = 0;
};

struct PairStatus {
    std::optional<std::string> status;
    std::optional<std::string> token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> error;
};

struct StoredAuth {
    std::string token;
    std::string me_url;

    bool operator==(const StoredAuth&) const = default;
};

// Each reader yields the record or "{description} at line L column C".
Result<Feed> read_feed(std::string_view text);
Result<PairStart> read_pair_start(std::string_view text);
Result<PairStatus> read_pair_status(std::string_view text);
Result<StoredAuth> read_stored_auth(std::string_view text);

// Exactly four lines, each ended by "\n".
std::string write_stored_auth(const StoredAuth& auth);

// The built-in sample feed that mock mode shows.
extern const std::string_view SAMPLE_FEED;

}  // namespace tarv
