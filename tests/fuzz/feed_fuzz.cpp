// The feed body comes from the network: reading must never crash, a failure
// must be a positioned one-line error, and what a success keeps must agree
// with an independent JSON reading of the same text.

#include <utility>

#include "common/json_reader.hpp"
#include "overlay/service/wire.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

void require_same_dino(const tarv::Dino& dino, const tarv::fuzz::JsonView& json, std::string_view text) {
    FUZZ_REQUIRE(json.is_object(), text);
    FUZZ_REQUIRE(json.member("name").same_text(dino.name), text);
    FUZZ_REQUIRE(json.member("steam_id").same_text(dino.steam_id), text);
    FUZZ_REQUIRE(json.member("cls").same_text(dino.cls), text);
    FUZZ_REQUIRE(json.member("gender").same_text(dino.gender), text);
    const std::pair<const std::optional<float>&, const char*> numbers[] = {
        {dino.growth, "growth"}, {dino.health, "health"}, {dino.stamina, "stamina"},
        {dino.hunger, "hunger"}, {dino.thirst, "thirst"}, {dino.x, "x"},
        {dino.y, "y"},           {dino.z, "z"},
    };
    for (const auto& [kept, key] : numbers) FUZZ_REQUIRE(json.member(key).same_float(kept), text);
}

// The free-form server block and undeclared keys take any JSON value. With
// the input as that value, the feed must read exactly when the input is one
// JSON value within the nesting limit, and the server block must keep it.
void check_as_free_value(std::string_view value) {
    using tarv::fuzz::Verdict;
    const Verdict alone = tarv::fuzz::independent_verdict(value);
    for (const std::string_view key : {"server", "ts"}) {
        const std::string text = "{\"" + std::string(key) + "\": " + std::string(value) + "}";
        const Verdict verdict = tarv::fuzz::independent_verdict(text);
        const auto feed = tarv::read_feed(text);
        if (!feed) {
            tarv::fuzz::require_positioned_error(feed.error(), text);
            const bool json = alone == Verdict::Json && verdict == Verdict::Json;
            FUZZ_REQUIRE(!json || tarv::fuzz::nesting_depth(text) > tarv::json::MAX_DEPTH, feed.error() + ": " + text);
            continue;
        }
        FUZZ_REQUIRE(verdict != Verdict::NotJson, text);
        if (key == "server" && verdict == Verdict::Json) {
            const auto json = tarv::fuzz::independent_reading(text);
            FUZZ_REQUIRE(json->member("server").same_value(feed->server.value()), text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tarv::fuzz::as_text(data, size);
    check_as_free_value(text);
    const auto feed = tarv::read_feed(text);
    if (!feed) {
        tarv::fuzz::require_positioned_error(feed.error(), text);
        return 0;
    }
    const auto json = tarv::fuzz::independent_reading(text);
    if (!json) return 0;
    FUZZ_REQUIRE(json->is_object(), text);
    const auto ok = json->member("ok");
    FUZZ_REQUIRE(ok.is_null() ? !feed->ok : ok.same_bool(feed->ok), text);
    FUZZ_REQUIRE(json->member("error").same_text(feed->error), text);
    FUZZ_REQUIRE(json->member("server").same_value(feed->server.value()), text);

    const auto me = json->member("me");
    FUZZ_REQUIRE(feed->me.has_value() != me.is_null(), text);
    if (feed->me) require_same_dino(*feed->me, me, text);

    const auto party = json->member("party");
    FUZZ_REQUIRE(party.size() == feed->party.size(), text);
    for (std::size_t i = 0; i < feed->party.size(); ++i) require_same_dino(feed->party[i], party.element(i), text);
    return 0;
}
