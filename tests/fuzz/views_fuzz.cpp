// Feeds as the service could send them, through what a frame does with one:
// the feed read from its JSON text, published and copied as a snapshot, the
// characters it asks of the fonts, the atlas built anew with the embedded
// fonts, and the views laid out and drawn into ImGui's draw lists in a
// headless context. Names, classes, genders, the server block, the error and
// the link texts carry any code point JSON can escape, at any length.
//
// The context, the fonts and what they hold live across inputs, as they do
// over a player's evening: a character that broke the atlas an hour ago must
// not break the next frame either.

#include <fuzzer/FuzzedDataProvider.h>

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "overlay/service/shared_link.hpp"
#include "overlay/service/wire.hpp"
#include "overlay/shell/font_atlases.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/views.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using tarv::fuzz::violated;

// Code points by kind, so short inputs reach the kinds that matter: each
// kind is a range, and the input picks one and a place in it.
struct Kind {
    char32_t first, last;
};
constexpr Kind KINDS[] = {
    {0x0020, 0x007E},     // ASCII
    {0x0000, 0x001F},     // C0 controls, U+0000 among them
    {0x007F, 0x009F},     // DEL and C1 controls
    {0x0300, 0x036F},     // combining marks
    {0x200B, 0x200F},     // zero-width characters, ZWJ, directional marks
    {0x202A, 0x202E},     // bidirectional embeddings and overrides
    {0x2066, 0x2069},     // bidirectional isolates
    {0x00A0, 0x06FF},     // Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic
    {0x0E00, 0x0FFF},     // Thai, Lao, Tibetan: no embedded font
    {0x3040, 0x30FF},     // kana
    {0x4E00, 0x9FFF},     // ideographs
    {0xAC00, 0xD7A3},     // Hangul
    {0xE000, 0xF8FF},     // private use
    {0xFDD0, 0xFDEF},     // non-characters
    {0xFFF0, 0xFFFF},     // specials, U+FFFE and U+FFFF
    {0x1F000, 0x1FAFF},   // symbols and emoji
    {0xF0000, 0x10FFFF},  // supplementary private use and the last non-characters
    {0x0000, 0x10FFFF},   // anything (surrogates are mapped out below)
};

char32_t code_point(FuzzedDataProvider& in) {
    const Kind& kind = KINDS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(KINDS) - 1)];
    char32_t c = in.ConsumeIntegralInRange<char32_t>(kind.first, kind.last);
    // The reader refuses lone surrogates; as a pair they are one code point
    // above the first plane, which the other kinds already reach.
    if (c >= 0xD800 && c <= 0xDFFF) c += 0x800;
    return c;
}

// Up to `limit` code points; runs of one repeated code point reach long
// combining sequences and repeated joiners cheaply.
std::string text(FuzzedDataProvider& in, std::size_t limit) {
    std::string out;
    const std::size_t pieces = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < pieces && in.remaining_bytes() > 0; ++i) {
        const char32_t c = code_point(in);
        const std::size_t repeat = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, limit) : 1;
        for (std::size_t r = 0; r < repeat && out.size() < limit * 4; ++r) tarv::append_utf8(out, c);
    }
    return out;
}

nlohmann::json optional_text(FuzzedDataProvider& in, std::size_t limit) {
    return in.ConsumeBool() ? nlohmann::json(text(in, limit)) : nlohmann::json(nullptr);
}

// Mostly between `low` and `high`, now and then any finite float: a JSON
// number can be anything.
float number(FuzzedDataProvider& in, float low, float high) {
    const float wide = in.ConsumeFloatingPoint<float>();
    return in.ConsumeBool() ? in.ConsumeFloatingPointInRange<float>(low, high) : (std::isfinite(wide) ? wide : 0.0f);
}

nlohmann::json dino(FuzzedDataProvider& in) {
    nlohmann::json d = nlohmann::json::object();
    d["name"] = optional_text(in, 2000);
    d["cls"] = optional_text(in, 300);
    d["gender"] = optional_text(in, 40);
    // The stats near the bars' 0 to 1, the position in the map's square.
    for (const char* stat : {"growth", "health", "stamina", "hunger", "thirst"}) {
        if (in.ConsumeBool()) d[stat] = number(in, -2.0f, 3.0f);
    }
    for (const char* axis : {"x", "y", "z"}) {
        if (in.ConsumeBool()) d[axis] = number(in, -700000.0f, 700000.0f);
    }
    return d;
}

std::string feed_text(FuzzedDataProvider& in) {
    nlohmann::json feed = nlohmann::json::object();
    feed["ok"] = in.ConsumeBool();
    feed["error"] = optional_text(in, 1500);
    nlohmann::json server = nlohmann::json::object();
    server["name"] = optional_text(in, 1500);
    server["current"] = optional_text(in, 20);
    server["max"] = optional_text(in, 20);
    feed["server"] = server;
    if (in.ConsumeBool()) feed["me"] = dino(in);
    nlohmann::json party = nlohmann::json::array();
    const std::size_t members = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 4)
                                                 : in.ConsumeIntegralInRange<std::size_t>(0, 300);
    for (std::size_t i = 0; i < members && in.remaining_bytes() > 0; ++i) party.push_back(dino(in));
    feed["party"] = party;
    // Either every character as it is, or everything past ASCII escaped
    // (\u sequences and surrogate pairs): both are the service's to choose.
    return feed.dump(-1, ' ', in.ConsumeBool());
}

tarv::LinkState link_state(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: return tarv::link_state::Connecting{};
        case 1: return tarv::link_state::Pairing{"!overlay " + text(in, 64), in.ConsumeIntegral<std::uint32_t>()};
        case 2: return tarv::link_state::Live{};
        case 3: return tarv::link_state::Mock{};
        default: return tarv::link_state::Problem{text(in, 1500)};
    }
}

struct Frames {
    tarv::SharedLink shared;
    std::unique_ptr<tarv::ViewGlyphs> glyphs;
    std::unique_ptr<tarv::FontAtlases> atlases;
    float scale = 1.0f;
    float zoom = 2.0f;
    bool follow_me = true;
};

Frames& frames() {
    static Frames* f = [] {
        auto* made = new Frames();
        tarv::RangedAtlas atlas;
        const auto built = atlas.build(tarv::build_view_fonts, made->scale);
        FUZZ_REQUIRE(built.has_value(), built.error());
        made->atlases = std::make_unique<tarv::FontAtlases>(std::move(atlas));
        ImGui::CreateContext(&made->atlases->current());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 0.25f;
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
        tarv::install_view_style();
        made->glyphs = std::make_unique<tarv::ViewGlyphs>(made->scale);
        return made;
    }();
    return *f;
}

void require_loaded_fonts() {
    const tarv::ViewFonts& fonts = tarv::view_fonts();
    for (const ImFont* font : {fonts.body, fonts.mono, fonts.label, fonts.command, fonts.heading, fonts.italic}) {
        FUZZ_REQUIRE(font != nullptr && font->IsLoaded() && font->ContainerAtlas == ImGui::GetIO().Fonts,
                     "a view font that is not the current atlas's");
        FUZZ_REQUIRE(font->FindGlyphNoFallback('?') != nullptr, "a face that cannot draw ?");
    }
}

// What the shell does before a frame: the app's look ahead, then the fonts
// built anew when it asked for characters they lack (or a new scale).
void before_frame(Frames& f, float scale) {
    const tarv::LinkSnapshot snapshot = f.shared.snapshot();
    const bool wants = f.glyphs->update(snapshot);
    if (!wants && scale == f.scale) return;
    f.scale = scale;
    ImGuiIO& io = ImGui::GetIO();
    const auto rebuilt = f.atlases->rebuild(
        [&](ImFontAtlas& atlas, tarv::GlyphRanges& ranges, float s) { return f.glyphs->build(atlas, ranges, s); },
        scale);
    // Whatever the feed holds, the fonts must build: a failure here is a
    // finding, even though the shell would carry on with the old ones.
    FUZZ_REQUIRE(rebuilt.has_value(), rebuilt.error());
    io.Fonts = &f.atlases->current();
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
    io.Fonts->ClearTexData();
    io.FontGlobalScale = 1.0f / scale;
}

void draw_frame(Frames& f, bool interactive) {
    const tarv::LinkSnapshot snapshot = f.shared.snapshot();
    const tarv::Feed* feed = snapshot.feed.get();
    ImGui::NewFrame();
    require_loaded_fonts();
    ImGui::Begin("##background");
    const tarv::KeyNames keys{"F1", "Shift+F1"};
    tarv::draw_windowed_bar(true, keys);
    ImGui::End();
    tarv::draw_status_header(interactive, feed, keys);
    ImGui::Begin("My Dino");
    tarv::draw_player_panel(interactive, snapshot.state, feed);
    ImGui::End();
    ImGui::Begin("Map");
    tarv::draw_map_view(interactive, f.zoom, f.follow_me, tarv::MapPicture{2, 8192, 8192}, feed);
    ImGui::End();
    if (feed && feed->error) tarv::draw_feed_error(*feed->error);
    ImGui::Render();
    const ImDrawData* drawn = ImGui::GetDrawData();
    FUZZ_REQUIRE(drawn != nullptr && drawn->Valid, "no draw data");
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        // 16-bit indices: a list past this draws garbage.
        FUZZ_REQUIRE(drawn->CmdLists[i]->VtxBuffer.Size <= 65536, "a draw list past 16-bit indices");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Frames& f = frames();
    FuzzedDataProvider in(data, size);
    // A few publications in a row, as the worker makes them.
    const int publications = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < publications; ++i) {
        const std::string body = feed_text(in);
        auto feed = tarv::read_feed(body);
        FUZZ_REQUIRE(feed.has_value(), feed.error());
        f.shared.publish(std::move(*feed), link_state(in));
        // Now and then the window meets a monitor of another scale. Rarely,
        // as with a player: each new scale builds the whole atlas again, and
        // a scale picked per frame spent half the run on those builds.
        static constexpr float SCALES[] = {1.0f, 1.5f, 2.0f};
        const float scale = in.ConsumeIntegralInRange(0, 15) == 0
                                ? SCALES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(SCALES) - 1)]
                                : f.scale;
        before_frame(f, scale);
        draw_frame(f, in.ConsumeBool());
    }
    return 0;
}
