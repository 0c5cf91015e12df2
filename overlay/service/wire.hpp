#pragma once
// The JSON records that cross the overlay's boundary: the feed, the two link
// replies, the stored credentials, and the built-in sample feed.

#include <cstdint>
#include <memory>
#include <cstddef>
#include <optional>
#include <span>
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

// A feed within the size limit can name a hundred thousand members; the
// overlay keeps this many, which is more than the map draws.
inline constexpr std::size_t PARTY_MEMBERS_KEPT = 256;

struct Feed {
    bool ok = false;
    std::optional<std::string> error;
    ServerBlock server;
    std::optional<Dino> me;
    // Every member the feed names, in feed order, up to PARTY_MEMBERS_KEPT;
    // past that, only members with both x and y: the nearest to `me`, or the
    // first without a position of `me`.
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

struct Spot {
    float x = 0.0f;
    float y = 0.0f;
};

// Ascending indices of at most `limit` of `spots`: the nearest to `centre`,
// a tie going to the earlier, so the choice is the same for the same feed;
// without a centre, the first ones.
std::vector<std::size_t> nearest_spots(std::span<const Spot> spots, std::optional<Spot> centre, std::size_t limit);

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
