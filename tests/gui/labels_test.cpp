// Names in the scripts players write, drawn by the real overlay on the real
// screen: each marker label is compared with a rendering of the same text
// through the same font at the same size, so a label drawn as "?" fails.

#include <gtest/gtest.h>
#include <httplib.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "overlay/views/fonts.hpp"
#include "overlay/views/map_layout.hpp"
#include "overlay_test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/screen.hpp"

namespace {

using namespace tarv::gui_test;
using namespace std::chrono_literals;

// World units per point at the overlay's start zoom of 2.
constexpr double UNITS_PER_POINT = 1219200.0 / (2.0 * 360.0);

struct Member {
    std::string name;
    int dx, dy;  // from the player, in points
};

// The player (Polish) and, in a column to the left, one member per script;
// apart enough that every label stays at its usual place. The Thai name has
// no embedded font, so it is drawn as "???": the negative control.
const std::string PLAYER = "Łukasz Żółć";
const std::vector<Member> MEMBERS = {
    {"Жук", -140, -100},  {"Ελένη", -140, -60}, {"山田太郎", -140, -20},
    {"やまだ", -140, 20}, {"김민준", -140, 60}, {"กขค", -140, 100},
};

std::string feed_json() {
    std::string party;
    for (const Member& m : MEMBERS) {
        if (!party.empty()) party += ",";
        party += fmt::format(R"({{"name":"{}","cls":"Raptor","x":{},"y":{}}})", m.name, m.dx * UNITS_PER_POINT,
                             m.dy * UNITS_PER_POINT);
    }
    return fmt::format(
        R"({{"ok":true,"error":null,"server":{{"name":"서울 1번 서버 · 東京","current":"7","max":"120"}},)"
        R"("me":{{"name":"{}","cls":"Тираннозавр","gender":"Θηλυκό","x":0,"y":0,"z":0}},"party":[{}]}})",
        PLAYER, party);
}

// A label as the overlay's renderer draws it: each glyph's quad of the atlas,
// sampled bilinearly at pixel centres, as alpha coverage from a top-left
// corner at whole pixels (ImGui floors the text's position).
struct Coverage {
    int width = 0, height = 0;
    std::vector<float> alpha;
    float at(int x, int y) const { return alpha[static_cast<std::size_t>(y) * width + x]; }
};

class Renderer {
public:
    explicit Renderer(const std::vector<std::string>& texts) {
        tarv::FaceGlyphs extra;
        auto& label = extra[static_cast<std::size_t>(tarv::Face::Label)];
        for (const std::string& t : texts) {
            for (std::size_t i = 0; i < t.size();) {
                const auto at = tarv::utf8_code_point_at(t, i);
                i += at ? at->length : 1;
                if (at && !tarv::in_interface_glyphs(tarv::Face::Label, at->code_point) &&
                    tarv::embedded_fonts_cover(tarv::Face::Label, at->code_point)) {
                    label.push_back(at->code_point);
                }
            }
        }
        std::ranges::sort(label);
        label.erase(std::unique(label.begin(), label.end()), label.end());
        tarv::build_view_fonts_holding(atlas_, ranges_, 1.0f, extra);
        font_ = tarv::view_fonts().label;
        atlas_.GetTexDataAsAlpha8(&pixels_, &tex_w_, &tex_h_);
    }

    Coverage render(const std::string& text) const {
        const float size = tarv::MARKER_LABEL_SIZE;
        const float scale = size / font_->FontSize;
        const ImVec2 box = font_->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size());
        Coverage c;
        c.width = static_cast<int>(std::ceil(box.x)) + 2;
        c.height = static_cast<int>(std::ceil(box.y)) + 2;
        c.alpha.assign(static_cast<std::size_t>(c.width) * c.height, 0.0f);
        float x = 0.0f;
        for (std::size_t i = 0; i < text.size();) {
            const auto at = tarv::utf8_code_point_at(text, i);
            i += at ? at->length : 1;
            const ImFontGlyph* g = font_->FindGlyph(static_cast<ImWchar>(at ? at->code_point : 0xFFFD));
            if (g->Visible) draw_glyph(c, *g, x, scale);
            x += g->AdvanceX * scale;
        }
        return c;
    }

private:
    float sample(float u, float v) const {
        const float fx = u * tex_w_ - 0.5f, fy = v * tex_h_ - 0.5f;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float ax = fx - x0, ay = fy - y0;
        const auto texel = [&](int x, int y) {
            x = std::clamp(x, 0, tex_w_ - 1);
            y = std::clamp(y, 0, tex_h_ - 1);
            return pixels_[static_cast<std::size_t>(y) * tex_w_ + x] / 255.0f;
        };
        return (texel(x0, y0) * (1 - ax) + texel(x0 + 1, y0) * ax) * (1 - ay) +
               (texel(x0, y0 + 1) * (1 - ax) + texel(x0 + 1, y0 + 1) * ax) * ay;
    }

    void draw_glyph(Coverage& c, const ImFontGlyph& g, float pen, float scale) const {
        const float x0 = pen + g.X0 * scale, x1 = pen + g.X1 * scale;
        const float y0 = g.Y0 * scale, y1 = g.Y1 * scale;
        for (int py = 0; py < c.height; ++py) {
            for (int px = 0; px < c.width; ++px) {
                const float cx = px + 0.5f, cy = py + 0.5f;
                if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
                const float u = g.U0 + (cx - x0) / (x1 - x0) * (g.U1 - g.U0);
                const float v = g.V0 + (cy - y0) / (y1 - y0) * (g.V1 - g.V0);
                float& a = c.alpha[static_cast<std::size_t>(py) * c.width + px];
                a = std::min(1.0f, a + sample(u, v));
            }
        }
    }

    ImFontAtlas atlas_;
    tarv::GlyphRanges ranges_;
    const ImFont* font_ = nullptr;
    unsigned char* pixels_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
};

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        const auto at = tarv::utf8_code_point_at(text, i);
        i += at ? at->length : 1;
    }
    return n;
}

// How well the screenshot at (left, top) looks like white text of coverage
// `c` blended over whatever lies beneath: the background is fitted as a
// plane through the pixels the text leaves uncovered, and what the pixels
// add to it is correlated with what the text would add. Anti-aliasing and
// the map beneath leave a drawn label near 1; other glyphs score far lower.
double likeness(const Screenshot& shot, const Coverage& c, int left, int top) {
    const auto brightness = [&](int x, int y) {
        const Pixel p = shot.at(left + x, top + y);
        return (p.r + p.g + p.b) / 3.0;
    };
    // Least squares for b = k0 + k1 x + k2 y over the uncovered pixels.
    double m[3][4] = {};
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (c.at(x, y) > 0.02f) continue;
            const double row[3] = {1.0, double(x), double(y)};
            const double b = brightness(x, y);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
                m[i][3] += row[i] * b;
            }
        }
    }
    for (int i = 0; i < 3; ++i) {  // Gauss-Jordan, the system is small and well posed
        if (std::abs(m[i][i]) < 1e-9) return 0.0;
        for (int k = 0; k < 3; ++k) {
            if (k == i) continue;
            const double f = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
        }
    }
    const double k0 = m[0][3] / m[0][0], k1 = m[1][3] / m[1][1], k2 = m[2][3] / m[2][2];

    double se = 0, sd = 0, see = 0, sdd = 0, sed = 0;
    const double n = static_cast<double>(c.width) * c.height;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const double background = k0 + k1 * x + k2 * y;
            const double expected = c.at(x, y) * (255.0 - background);
            const double drawn = brightness(x, y) - background;
            se += expected;
            sd += drawn;
            see += expected * expected;
            sdd += drawn * drawn;
            sed += expected * drawn;
        }
    }
    const double cov = sed - se * sd / n;
    const double var = (see - se * se / n) * (sdd - sd * sd / n);
    return var > 0 ? cov / std::sqrt(var) : 0.0;
}

// The best likeness within a few pixels of where the label should start.
double best_likeness(const Screenshot& shot, const Coverage& c, int left, int top) {
    double best = -1.0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) best = std::max(best, likeness(shot, c, left + dx, top + dy));
    }
    return best;
}

// The centre of the player's gold ring and dot inside the map window.
std::optional<std::pair<double, double>> player_on_screen(const Screenshot& shot) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 110; y < 446; ++y) {
        for (int x = 332; x < 688; ++x) {
            const Pixel p = shot.at(x, y);
            if (std::abs(p.r - 224) < 12 && std::abs(p.g - 193) < 12 && std::abs(p.b - 77) < 12) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
        }
    }
    if (n < 20) return std::nullopt;
    return std::pair{sx / n, sy / n};
}

// Measured under Xvfb: labels drawn as their text 0.84 to 0.96 (the lower
// ones over a river), "?" or other glyphs against them 0.2 to 0.4.
constexpr double DRAWN = 0.75;  // at least, for a label drawn as its text
constexpr double OTHER = 0.55;  // at most, for other glyphs

TEST(Labels, NamesInEveryScriptAreDrawnAsTheirOwnGlyphs) {
    TARV_REQUIRE_DISPLAY();
    httplib::Server feed;
    const std::string body = feed_json();
    feed.Get("/api/overlay/me",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    const int port = feed.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread server([&] { feed.listen_after_bind(); });
    struct Stop {
        httplib::Server& s;
        std::thread& t;
        ~Stop() {
            s.stop();
            t.join();
        }
    } stop{feed, server};

    tarv::test::ScratchDir dir;
    OverlayProcess overlay({"--windowed", "--auto-close-ms", "20000", "--harness-id", "gui-glyphs"},
                           {{"OVERLAY_ME_URL", fmt::format("http://localhost:{}/api/overlay/me", port)},
                            {"OVERLAY_TOKEN", "glyphs-test-token"},
                            {"OVERLAY_TRACE_STARTUP", "1"},
                            {"APPDATA", (dir / "appdata").string()},
                            {"XDG_CONFIG_HOME", (dir / "config").string()}});
    const auto window = find_window("gui-glyphs", 10000);
    ASSERT_TRUE(window.has_value()) << overlay.stderr_text();
    ASSERT_TRUE(eventually(
        [&] {
            const std::string& err = overlay.stderr_text();
            return err.find("stamp fonts-rebuilt") != std::string::npos &&
                   err.find("stamp map-uploaded") != std::string::npos;
        },
        15000))
        << overlay.stderr_text();
    std::this_thread::sleep_for(1000ms);
    const auto shot = capture_window(*window, screenshot_dir() / "windowed-names.png");
    ASSERT_TRUE(shot.has_value());
    const auto me = player_on_screen(*shot);
    ASSERT_TRUE(me.has_value()) << "no gold ring on the map";

    std::vector<std::string> texts = {PLAYER, "???", "山田太"};
    for (const Member& m : MEMBERS) texts.push_back(m.name);
    const Renderer renderer(texts);
    const auto label_corner = [&](int dx, int dy) {
        const double x = me->first + dx + tarv::MARKER_LABEL_OFFSET;
        const double y = me->second + dy - tarv::MARKER_LABEL_SIZE * 0.5;
        return std::pair{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
    };

    const auto [px, py] = label_corner(0, 0);
    const double player = best_likeness(*shot, renderer.render(PLAYER), px, py);
    std::printf("%s: as text %.3f\n", PLAYER.c_str(), player);
    EXPECT_GE(player, DRAWN);
    for (const Member& m : MEMBERS) {
        SCOPED_TRACE(m.name);
        const auto [x, y] = label_corner(m.dx, m.dy);
        const std::string question_marks(code_point_count(m.name), '?');
        const double as_text = best_likeness(*shot, renderer.render(m.name), x, y);
        const double as_question_marks = best_likeness(*shot, renderer.render(question_marks), x, y);
        std::printf("%s: as text %.3f, as question marks %.3f\n", m.name.c_str(), as_text, as_question_marks);
        if (m.name == "กขค") {
            // No font has Thai: drawn as "???", which the comparison sees,
            // and which does not pass for other glyphs.
            EXPECT_GE(as_question_marks, DRAWN);
            EXPECT_LE(best_likeness(*shot, renderer.render("山田太"), x, y), OTHER);
        } else {
            EXPECT_GE(as_text, DRAWN);
            EXPECT_LE(as_question_marks, OTHER) << "what the overlay drew before it had these glyphs";
        }
    }
    EXPECT_EQ(overlay.stderr_text().find("[fonts]"), std::string::npos) << "nothing was left out";
}

}  // namespace
