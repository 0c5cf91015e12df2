#include "overlay/service/wire.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"

namespace tarv {
namespace {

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

Status read_server_block(json::Reader& reader, ServerBlock& out) {
    nlohmann::json value;
    auto status = reader.read(value);
    if (status) out = ServerBlock(std::move(value));
    return status;
}

const json::Record<Feed>& feed_record() {
    static const json::Record<Feed> record{
        "struct Feed",
        {
            json::defaulted("ok", &Feed::ok),
            json::optional("error", &Feed::error),
            json::defaulted("server", &Feed::server, read_server_block),
            json::optional("me", &Feed::me, dino_record()),
            json::defaulted("party", &Feed::party, json::sequence_of<Dino>(dino_record())),
        }};
    return record;
}

const json::Record<PairStart>& pair_start_record() {
    static const json::Record<PairStart> record{"struct PairStart",
                                                {
                                                    json::required("code", &PairStart::code),
                                                    json::required("secret", &PairStart::secret),
                                                    json::required("expires_in", &PairStart::expires_in),
                                                }};
    return record;
}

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

ServerBlock::ServerBlock(nlohmann::json value)
    : value_(value.is_null() ? null_value() : std::make_shared<const nlohmann::json>(std::move(value))) {}

bool ServerBlock::is_null() const { return value_->is_null(); }

std::optional<std::string_view> ServerBlock::string_field(std::string_view key) const {
    if (!value_->is_object()) return std::nullopt;
    const auto& object = value_->get_ref<const nlohmann::json::object_t&>();
    const auto it = object.find(key);
    if (it == object.end() || !it->second.is_string()) return std::nullopt;
    return std::string_view(it->second.get_ref<const std::string&>());
}

bool ServerBlock::operator==(const ServerBlock& other) const {
    return value_ == other.value_ || *value_ == *other.value_;
}

Result<Feed> read_feed(std::string_view text) { return json::read_document<Feed>(text, feed_record()); }

Result<PairStart> read_pair_start(std::string_view text) {
    return json::read_document<PairStart>(text, pair_start_record());
}

Result<PairStatus> read_pair_status(std::string_view text) {
    return json::read_document<PairStatus>(text, pair_status_record());
}

Result<StoredAuth> read_stored_auth(std::string_view text) {
    return json::read_document<StoredAuth>(text, stored_auth_record());
}

std::string write_stored_auth(const StoredAuth& auth) {
    std::string out = "{\n  \"token\": ";
    append_json_string(out, auth.token);
    out += ",\n  \"me_url\": ";
    append_json_string(out, auth.me_url);
    out += "\n}\n";
    return out;
}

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
