/*
 * Turns JSON text into the overlay's records and writes the stored credentials back as JSON. Each
 * record has a table that binds keys to fields, built on first use and shared by later reads. A
 * feed takes two passes: the first checks everything but keeps only the text range and position of
 * each party member, then the members to keep are chosen around `me`, and just those are read
 * again into full records. The input text must therefore stay alive until `read_feed` returns.
 */
#include "overlay/service/wire.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"

namespace tarv {
namespace {

// One null shared by all blocks without a value, so a default ServerBlock copies a pointer instead
// of allocating a tree.
const std::shared_ptr<const nlohmann::json>& null_value() {
    static const auto value = std::make_shared<const nlohmann::json>();
    return value;
}

const json::Record<Dino>& dino_record() {
    static const json::Record<Dino> record{"struct Dino",
                                           {
                                               json::optional("name", &Dino::name),
                                               json::optional("steam_id", &Dino::steam_id),
                                               json::optional("cls", &Dino::cls),
                                               json::optional("gender", &Dino::gender),
                                               json::optional("growth", &Dino::growth),
                                               json::optional("health", &Dino::health),
                                               json::optional("stamina", &Dino::stamina),
                                               json::optional("hunger", &Dino::hunger),
                                               json::optional("thirst", &Dino::thirst),
                                               json::optional("x", &Dino::x),
                                               json::optional("y", &Dino::y),
                                               json::optional("z", &Dino::z),
                                           }};
    return record;
}

// Reads into a local first, so `out` keeps its former value when the read fails.
Status read_server_block(json::Reader& reader, ServerBlock& out) {
    nlohmann::json value;
    auto status = reader.read(value);
    if (status) out = ServerBlock(std::move(value));
    return status;
}

// A feed as read in one pass: every member is read (so a bad one fails the
// feed at its own line and column) but only where its text lies and where
// it stands is kept until `me` is known.
struct FeedText {
    // Offsets count from the start of the whole feed text, and `end` is one past the member's last
    // byte.
    struct Member {
        std::size_t begin = 0;
        std::size_t end = 0;
        // Empty when x or y is missing. Such a member cannot be ranked and is dropped once the
        // party exceeds the limit.
        std::optional<Spot> spot;
    };
    Feed feed;
    std::vector<Member> party;
};

// Lets a reader written for Feed fill the Feed inside a FeedText. The reader is moved into the
// lambda because `field` ends with this call.
json::Field<FeedText> feed_field(json::Field<Feed> field) {
    return {field.key, field.presence,
            [read = std::move(field.read)](json::Reader& reader, FeedText& out) { return read(reader, out.feed); }};
}

Status read_party(json::Reader& reader, FeedText& out) {
    out.party.clear();
    Dino member;
    return reader.read_elements("a sequence", [&]() -> Status {
        const std::size_t begin = reader.offset();
        // `member` is scratch space reused for each element. Without this reset, a member that
        // lacks x could inherit the x of the one before it.
        member = Dino{};
        if (auto status = dino_record()(reader, member); !status) return status;
        out.party.push_back({begin, reader.offset(), std::nullopt});
        if (member.x && member.y) out.party.back().spot = Spot{*member.x, *member.y};
        return {};
    });
}

// `party` bypasses Feed::party and goes to the list of text ranges. Since `me` may follow `party`
// in the text, nothing is ranked until the whole record has been read.
const json::Record<FeedText>& feed_record() {
    static const json::Record<FeedText> record{
        "struct Feed",
        {
            feed_field(json::defaulted("ok", &Feed::ok)),
            feed_field(json::optional("error", &Feed::error)),
            feed_field(json::defaulted("server", &Feed::server, read_server_block)),
            feed_field(json::optional("me", &Feed::me, dino_record())),
            json::Field<FeedText>{"party", json::Presence::Defaulted, read_party},
        }};
    return record;
}

// The members to keep, in feed order, as indices into `party`.
std::vector<std::size_t> kept_members(const FeedText& text) {
    std::vector<std::size_t> kept;
    // A party of up to 256 is kept whole, including members without a position; from 257 on, a
    // position is required.
    if (text.party.size() <= PARTY_MEMBERS_KEPT) {
        kept.resize(text.party.size());
        for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
        return kept;
    }
    std::vector<Spot> spots;
    // Maps an index in `spots` back to one in `party`. If members 0 and 2 have a position and 1
    // has none, this is {0, 2}, and spot 1 stands for member 2.
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < text.party.size(); ++i) {
        if (!text.party[i].spot) continue;
        spots.push_back(*text.party[i].spot);
        placed.push_back(i);
    }
    const Dino* me = text.feed.me ? &*text.feed.me : nullptr;
    const auto centre = me && me->x && me->y ? std::optional(Spot{*me->x, *me->y}) : std::nullopt;
    // Both the chosen indices and `placed` ascend, so feed order survives. Fewer than the limit
    // may remain: of 300 members with 40 positions, 40 are kept.
    for (const std::size_t i : nearest_spots(spots, centre, PARTY_MEMBERS_KEPT)) kept.push_back(placed[i]);
    return kept;
}

// The worker needs all three: it shows the code, sends the secret with each status request and
// counts down from `expires_in`.
const json::Record<PairStart>& pair_start_record() {
    static const json::Record<PairStart> record{"struct PairStart",
                                                {
                                                    json::required("code", &PairStart::code),
                                                    json::required("secret", &PairStart::secret),
                                                    json::required("expires_in", &PairStart::expires_in),
                                                }};
    return record;
}

// No key is demanded here, so the caller must check for itself that a "linked" reply also carries
// a token.
const json::Record<PairStatus>& pair_status_record() {
    static const json::Record<PairStatus> record{"struct PairStatus",
                                                 {
                                                     json::optional("status", &PairStatus::status),
                                                     json::optional("token", &PairStatus::token),
                                                     json::optional("expires_in", &PairStatus::expires_in),
                                                     json::optional("error", &PairStatus::error),
                                                 }};
    return record;
}

const json::Record<StoredAuth>& stored_auth_record() {
    static const json::Record<StoredAuth> record{"struct StoredAuth",
                                                 {
                                                     json::required("token", &StoredAuth::token),
                                                     json::required("me_url", &StoredAuth::me_url),
                                                 }};
    return record;
}

// Only what JSON requires is escaped; "/" and non-ASCII text stay as they are.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Going byte by byte works for UTF-8, because the bytes of a multi-byte character are all 0x80
    // or above and match none of the cases.
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

ServerBlock::ServerBlock() : value_(null_value()) {}

// The null test runs before the move, as the condition is evaluated first. Both constructors leave
// `value_` pointing at a tree, which the other methods dereference without a check.
ServerBlock::ServerBlock(nlohmann::json value)
    : value_(value.is_null() ? null_value() : std::make_shared<const nlohmann::json>(std::move(value))) {}

bool ServerBlock::is_null() const { return value_->is_null(); }

std::optional<std::string_view> ServerBlock::string_field(std::string_view key) const {
    if (!value_->is_object()) return std::nullopt;
    const auto& object = value_->get_ref<const nlohmann::json::object_t&>();
    const auto it = object.find(key);
    if (it == object.end() || !it->second.is_string()) return std::nullopt;
    // The view points into the shared tree and is valid only while some copy of this block keeps
    // that tree alive.
    return std::string_view(it->second.get_ref<const std::string&>());
}

bool ServerBlock::operator==(const ServerBlock& other) const {
    // Copies share a pointer and compare equal at once; blocks from separate reads need the
    // comparison by value.
    return value_ == other.value_ || *value_ == *other.value_;
}

std::vector<std::size_t> nearest_spots(std::span<const Spot> spots, std::optional<Spot> centre, std::size_t limit) {
    // With a centre every spot is a candidate; without one, only the first `limit` indices are
    // made.
    std::vector<std::size_t> chosen(centre ? spots.size() : std::min(spots.size(), limit));
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    // Without a centre this always returns, so the code below may dereference `centre`. It also
    // ensures that `limit` is a valid position for nth_element.
    if (chosen.size() <= limit) return chosen;
    const auto distance = [&](std::size_t i) {
        // Squared distance gives the same order as the true one, without a root. Double keeps
        // digits that float would round away: 300001 squared needs 37 bits, and a float holds 24.
        const double dx = static_cast<double>(spots[i].x) - centre->x;
        const double dy = static_cast<double>(spots[i].y) - centre->y;
        return dx * dx + dy * dy;
    };
    // Partitions without fully sorting: the nearest `limit` come first, in no set order. For
    // squared distances 25, 1, 25 and a limit of 2, indices 0 and 1 stay, since index 0 wins the
    // tie against 2.
    std::ranges::nth_element(chosen, chosen.begin() + static_cast<std::ptrdiff_t>(limit),
                             [&](std::size_t a, std::size_t b) {
                                 const double da = distance(a);
                                 const double db = distance(b);
                                 return da < db || (da == db && a < b);
                             });
    chosen.resize(limit);
    // Restores ascending order, on which `kept_members` relies for feed order.
    std::ranges::sort(chosen);
    return chosen;
}

Result<Feed> read_feed(std::string_view text) {
    auto read = json::read_document<FeedText>(text, feed_record());
    if (!read) return std::unexpected(std::move(read.error()));
    // Moving an optional leaves it engaged, and moving a float copies it, so `read->feed.me` still
    // has its x and y for `kept_members` below.
    Feed feed = std::move(read->feed);
    const std::vector<std::size_t> kept = kept_members(*read);
    // `feed.party` is still empty here, since the first pass filled only FeedText::party.
    feed.party.reserve(kept.size());
    for (const std::size_t i : kept) {
        const auto& member = read->party[i];
        // Read once already, so this cannot fail short of a broken reader.
        auto dino = json::read_document<Dino>(text.substr(member.begin, member.end - member.begin), dino_record());
        if (!dino) return std::unexpected(std::move(dino.error()));
        feed.party.push_back(std::move(*dino));
    }
    return feed;
}

Result<PairStart> read_pair_start(std::string_view text) {
    return json::read_document<PairStart>(text, pair_start_record());
}

Result<PairStatus> read_pair_status(std::string_view text) {
    return json::read_document<PairStatus>(text, pair_status_record());
}

Result<StoredAuth> read_stored_auth(std::string_view text) {
    return json::read_document<StoredAuth>(text, stored_auth_record());
}

// Uses the keys that `read_stored_auth` requires. Escaping turns a line break inside a value into
// `\n`, so the values cannot change the number of lines.
std::string write_stored_auth(const StoredAuth& auth) {
    std::string out = "{\n  \"token\": ";
    append_json_string(out, auth.token);
    out += ",\n  \"me_url\": ";
    append_json_string(out, auth.me_url);
    out += "\n}\n";
    return out;
}

// Mock mode passes this through `read_feed` like a service reply, so it must stay valid for
// `feed_record`, or the worker reports a Problem instead. The numbers in `server` are quoted
// because `string_field` returns only JSON strings.
const std::string_view SAMPLE_FEED = R"({
  "ok": true,
  "error": null,
  "ts": 0,
  "server": {"name": "Brask Hollow [PLAY FAIR]", "map": "Gateway", "current": "5", "max": "120"},
  "me": {
    "name": "Mossback", "steam_id": "70000000000000001", "cls": "Tyrannosaurus", "gender": "Male",
    "growth": 0.98, "health": 1.0, "stamina": 0.82, "hunger": 0.71, "thirst": 0.64,
    "x": -259410.479, "y": 25563.272, "z": 29595.226
  },
  "party": [
    {
      "name": "aQuietHeron", "steam_id": "70000000000000002", "cls": "Tyrannosaurus", "gender": "Female",
      "growth": 0.91, "health": 0.95, "stamina": 0.7, "hunger": 0.5, "thirst": 0.45,
      "x": -259505.553, "y": 25488.113, "z": 29574.36
    }
  ]
})";

}  // namespace tarv
