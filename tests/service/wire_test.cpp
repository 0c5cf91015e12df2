/*
 * Gives JSON texts to the readers for the feed, the pairing replies and the stored credentials,
 * and compares the values or the exact error text with its line and column. Feeds that must be
 * readable go through must_read_feed(), and party_feed() builds the large ones. The written
 * credentials are read back, and the built-in sample is checked both for its values and for its
 * layout as text.
 */
#include "overlay/service/wire.hpp"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarv {
namespace {

// Uses EXPECT because ASSERT cannot leave a function that returns a value. On failure the test
// goes on with an empty Feed. The error is read only when the check fails, as a result that holds
// a value has none.
Feed must_read_feed(std::string_view text) {
    auto feed = read_feed(text);
    EXPECT_TRUE(feed) << text << ": " << feed.error();
    return feed.value_or(Feed{});
}

// A feed that does not say ok counts as not ok.
TEST(Feed, EmptyObjectTakesTheDefaults) {
    const Feed feed = must_read_feed("{}");
    EXPECT_FALSE(feed.ok);
    EXPECT_EQ(feed.error, std::nullopt);
    EXPECT_TRUE(feed.server.is_null());
    EXPECT_EQ(feed.me, std::nullopt);
    EXPECT_TRUE(feed.party.empty());
}

TEST(Feed, NullIsAbsentOnlyWhereTheFieldIsOptional) {
    const Feed feed = must_read_feed(R"({"ok": true, "error": null, "server": null, "me": null})");
    EXPECT_TRUE(feed.ok);
    EXPECT_EQ(feed.error, std::nullopt);
    EXPECT_TRUE(feed.server.is_null());
    EXPECT_EQ(feed.me, std::nullopt);

    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // Columns count from 1 and point at the start of the offending value: in {"party": null} the n
    // is the 11th character. For a duplicate they point at the second key, and for trailing text
    // at its first character.
    const Case refused[] = {
        {R"({"party": null})", "invalid type: null, expected a sequence at line 1 column 11"},
        {R"({"ok": null})", "invalid type: null, expected a boolean at line 1 column 8"},
        {R"({"me": {"steam_id": 70000000000000001}})",
         "invalid type: integer `70000000000000001`, expected a string at line 1 column 21"},
        {R"({"me": {"x": "1"}})", "invalid type: string, expected a float at line 1 column 14"},
        {R"({"party": [{}, 3]})", "invalid type: integer `3`, expected struct Dino at line 1 column 16"},
        {R"({"error": "a", "error": "b"})", "duplicate field `error` at line 1 column 16"},
        {R"({"ok": true} {"ok": true})", "trailing characters at line 1 column 14"},
        {"[]", "invalid type: sequence, expected struct Feed at line 1 column 1"},
        {"<html><body>502 Bad Gateway</body></html>", "expected value at line 1 column 1"},
    };
    for (const auto& c : refused) {
        const auto feed = read_feed(c.input);
        ASSERT_FALSE(feed) << c.input;
        EXPECT_EQ(feed.error(), c.error) << c.input;
    }
}

TEST(Feed, ReadsPartialDinosAndSkipsUnknownKeysAtAnyLevel) {
    // Blank lines after the closing brace are accepted, unlike a second object. The integer -2 is
    // read as a float, although the string "1" is refused for the same field.
    const Feed feed = must_read_feed(
        R"({"ts": 5, "me": {"x": 1.5, "y": -2, "extra": {"deep": [1]}}, "new": [null],
            "party": [{"health": 1, "name": "a", "unknown": "b"}]}
        )"
        "\n  \n");
    ASSERT_TRUE(feed.me);
    // Comparing with an otherwise default Dino also proves that the unknown keys set no other
    // field.
    Dino me;
    me.x = 1.5f;
    me.y = -2.0f;
    EXPECT_EQ(*feed.me, me);
    ASSERT_EQ(feed.party.size(), 1u);
    EXPECT_EQ(feed.party[0].health, 1.0f);
    EXPECT_EQ(feed.party[0].name, "a");
    EXPECT_EQ(feed.party[0].steam_id, std::nullopt);
}

// string_field() answers only for a text inside an object. A number, a missing key, or a server
// that is itself a string or an array all give nullopt.
TEST(Feed, ServerBlockIsKeptAsIs) {
    const Feed feed = must_read_feed(R"({"server": {"name": "Brask", "current": 5, "max": "120", "tags": [1, {}]}})");
    EXPECT_EQ(feed.server.string_field("name"), "Brask");
    EXPECT_EQ(feed.server.string_field("current"), std::nullopt);  // a number counts as missing
    EXPECT_EQ(feed.server.string_field("max"), "120");
    EXPECT_EQ(feed.server.string_field("absent"), std::nullopt);
    EXPECT_EQ(feed.server.value()["tags"], nlohmann::json::parse("[1, {}]"));

    for (const std::string_view other : {R"({"server": "name"})", R"({"server": ["name"]})", "{}"}) {
        EXPECT_EQ(must_read_feed(other).server.string_field("name"), std::nullopt) << other;
    }
    // The two sides are parsed separately, so equality has to compare the content of the kept
    // JSON, down to nested values.
    EXPECT_EQ(must_read_feed(R"({"server": {"a": [1]}})"), must_read_feed(R"({"server": {"a": [1]}})"));
    EXPECT_NE(must_read_feed(R"({"server": {"a": [1]}})"), must_read_feed(R"({"server": {"a": [2]}})"));
}

// A party of `count` members along the x axis, member i at x = i, with a
// name that says where it stood.
std::string party_feed(int count, std::string_view before_party, std::string_view after_party = "") {
    // The caller supplies the commas: before_party ends with one and after_party starts with one.
    // Both empty gives an object that holds just the party.
    std::string text = "{";
    text += before_party;
    text += R"("party": [)";
    // Members 9, 19, 29 and so on lack y and cls. In the fmt strings, doubled braces stand for
    // single ones.
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        // Every tenth member has no y, so it is never placed.
        text += i % 10 == 9 ? fmt::format(R"({{"name": "{}", "x": {}}})", i, i)
                            : fmt::format(R"({{"name": "{}", "x": {}, "y": 0, "cls": "Stegosaurus"}})", i, i);
    }
    text += "]";
    text += after_party;
    return text + "}";
}

// With me at x = 2999 the distance of member i is 2999 - i, so the highest numbers are nearest.
// The result must be the same when me comes after the party and its position is not yet known
// while members are read. Without y, me has no position and the first placed members stay.
TEST(Feed, ALargePartyKeepsTheMembersNearestToMeInFeedOrder) {
    struct Case {
        const char* what;
        std::string text;
        bool last_ones;  // kept: the last placed members, else the first
    };
    const Case cases[] = {
        {"me before the party", party_feed(3000, R"("me": {"x": 2999, "y": 0},)"), true},
        {"me after the party", party_feed(3000, "", R"(, "me": {"x": 2999, "y": 0})"), true},
        {"me without a position: the first", party_feed(3000, R"("me": {"x": 2999},)"), false},
    };
    for (const Case& c : cases) {
        const Feed feed = must_read_feed(c.text);
        ASSERT_EQ(feed.party.size(), PARTY_MEMBERS_KEPT) << c.what;
        // 256 placed members span 256 / 0.9 positions: the last ones when
        // nearest to x = 2999, the first ones otherwise.
        std::vector<int> expected;
        for (int i = 0; i < 3000; ++i) {
            if (i % 10 != 9) expected.push_back(i);
        }
        // Of 3000 members 2700 are placed. Keeping the last 256 of them drops 2444 and leaves 2715
        // to 2998; keeping the first 256 leaves 0 to 283. Both lists stay in feed order, not in
        // order of distance.
        if (c.last_ones) {
            expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(PARTY_MEMBERS_KEPT));
        } else {
            expected.resize(PARTY_MEMBERS_KEPT);
        }
        std::vector<int> kept;
        // A member without a name becomes -1, which is in no expected list.
        for (const Dino& d : feed.party) kept.push_back(std::stoi(d.name.value_or("-1")));
        EXPECT_EQ(kept, expected) << c.what;
        EXPECT_EQ(feed.party.front().cls, "Stegosaurus") << "members are kept whole";
    }
    // Up to the limit every member stays, placed or not.
    EXPECT_EQ(must_read_feed(party_feed(static_cast<int>(PARTY_MEMBERS_KEPT), "")).party.size(), PARTY_MEMBERS_KEPT);
}

TEST(Feed, ABadMemberFailsALargePartyAtItsOwnPosition) {
    std::string text = party_feed(3000, R"("me": {"x": 0, "y": 0},)");
    // The last member, far from me and never kept, still fails the feed.
    const auto at = text.rfind(R"("x": 2999)");
    ASSERT_NE(at, std::string::npos);
    // The text "x": 2999 with its quoted key has 9 characters; it is replaced by the same field
    // with the number in quotes.
    text = text.substr(0, at) + R"("x": "2999")" + text.substr(at + 9);
    const auto feed = read_feed(text);
    ASSERT_FALSE(feed);
    // `at` counts from 0 and points at the quote before x. The value starts 5 characters later,
    // and columns count from 1, which makes at + 6.
    EXPECT_EQ(feed.error(), fmt::format("invalid type: string, expected a float at line 1 column {}", at + 6));
}

TEST(PairStart, AllThreeFieldsAreRequired) {
    const auto start = read_pair_start(R"({"code": "K7Q2", "secret": "s3", "expires_in": 600, "hint": null})");
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->code, "K7Q2");
    EXPECT_EQ(start->secret, "s3");
    EXPECT_EQ(start->expires_in, 600u);

    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // A missing field is noticed at the closing brace, so its column is that of the brace: 28 in
    // the first row. A value of the wrong type is reported where the value starts.
    const Case refused[] = {
        {R"({"code": "K", "secret": "s"})", "missing field `expires_in` at line 1 column 28"},
        {R"({"secret": "s", "expires_in": 1})", "missing field `code` at line 1 column 32"},
        {R"({"code": "K", "secret": "s", "expires_in": -1})",
         "invalid type: integer `-1`, expected an unsigned integer at line 1 column 44"},
        {R"({"code": "K", "secret": "s", "expires_in": 1.5})",
         "invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 44"},
        {R"("K7Q2")", "invalid type: string, expected struct PairStart at line 1 column 1"},
        {"42", "invalid type: integer `42`, expected struct PairStart at line 1 column 1"},
    };
    for (const auto& c : refused) {
        const auto result = read_pair_start(c.input);
        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}

// Null counts as absent, but an expires_in of 0 is kept as a value, so a code that has run out
// differs from a reply that says nothing. Optional does not mean lenient: a value of the wrong
// type still fails the whole reply.
TEST(PairStatus, EveryFieldIsOptional) {
    const auto empty = read_pair_status("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->status, std::nullopt);
    EXPECT_EQ(empty->token, std::nullopt);
    EXPECT_EQ(empty->expires_in, std::nullopt);
    EXPECT_EQ(empty->error, std::nullopt);

    const auto linked = read_pair_status(R"({"status": "linked", "token": null, "expires_in": 0, "error": "expired"})");
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->status, "linked");
    EXPECT_EQ(linked->token, std::nullopt);
    EXPECT_EQ(linked->expires_in, 0u);
    EXPECT_EQ(linked->error, "expired");

    const auto refused = read_pair_status(R"({"expires_in": "10"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid type: string, expected an unsigned integer at line 1 column 16");
}

// The order of the keys in the text does not matter: me_url comes first here, while the struct
// starts with the token.
TEST(StoredAuth, BothFieldsAreRequiredExtraKeysAreNot) {
    const auto extra = read_stored_auth(R"({"me_url": "https://h/api/overlay/me", "token": "t", "v": 2})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(*extra, (StoredAuth{"t", "https://h/api/overlay/me"}));

    // The closing brace stands at the start of the third line, which is where the missing field is
    // reported.
    const auto missing = read_stored_auth("{\n  \"token\": \"t\"\n}\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `me_url` at line 3 column 1");
}

TEST(StoredAuth, WritesFourLinesThatReadBackUnchanged) {
    const StoredAuth auth{"a\"b\\c/\x01\n\t\r\b\f\x1f\x7f \xC3\xA9\xF0\x9F\xA6\x96", "https://h.test/api/overlay/me"};
    const std::string written = write_stored_auth(auth);
    EXPECT_EQ(written,
              "{\n"
              "  \"token\": \"a\\\"b\\\\c/\\u0001\\n\\t\\r\\b\\f\\u001f\x7f \xC3\xA9\xF0\x9F\xA6\x96\",\n"
              "  \"me_url\": \"https://h.test/api/overlay/me\"\n"
              "}\n");
    const auto back = read_stored_auth(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, auth);

    // Both keys are written even when empty, since the reader requires both.
    EXPECT_EQ(write_stored_auth({}), "{\n  \"token\": \"\",\n  \"me_url\": \"\"\n}\n");
}

TEST(SampleFeed, HoldsTheMockValues) {
    const Feed feed = must_read_feed(SAMPLE_FEED);
    EXPECT_TRUE(feed.ok);
    EXPECT_EQ(feed.error, std::nullopt);
    EXPECT_EQ(feed.server.value(),
              nlohmann::json::parse(
                  R"({"name": "Brask Hollow [PLAY FAIR]", "map": "Gateway", "current": "5", "max": "120"})"));
    EXPECT_EQ(feed.server.string_field("current"), "5");

    const Dino me{"Mossback", "70000000000000001", "Tyrannosaurus", "Male",    0.98f, 1.0f, 0.82f, 0.71f,
                  0.64f,      -259410.479f,        25563.272f,      29595.226f};
    const Dino heron{"aQuietHeron", "70000000000000002", "Tyrannosaurus", "Female", 0.91f, 0.95f, 0.7f, 0.5f,
                     0.45f,         -259505.553f,        25488.113f,      29574.36f};
    EXPECT_EQ(feed.me, me);
    // At this size neighbouring floats lie 1/64 apart, so -259410.479 is stored as the nearest
    // one, -259410.484375.
    EXPECT_EQ(feed.me->x, -259410.484375f);
    EXPECT_EQ(feed.party, std::vector<Dino>{heron});

    // The ordered variant keeps the keys as they stand in the text, while plain nlohmann::json
    // would sort them and hide a changed order.
    const auto ordered = nlohmann::ordered_json::parse(SAMPLE_FEED);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "error", "ts", "server", "me", "party"}));
    EXPECT_EQ(ordered["ts"], 0);
    EXPECT_TRUE(ordered["error"].is_null());
}

TEST(SampleFeed, IsLaidOutByNesting) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(SAMPLE_FEED)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // Each line is indented two spaces per open bracket (strings hold brackets too).
    int depth = 0;
    for (const auto& line : lines) {
        // A line that starts with a closing bracket belongs one level further out. At depth 2 a
        // field is indented by 4 spaces, and the brace that ends its object by 2.
        const std::size_t indent = line.find_first_not_of(' ');
        ASSERT_NE(indent, std::string::npos) << "blank line";
        const bool closes = line[indent] == '}' || line[indent] == ']';
        EXPECT_EQ(indent, static_cast<std::size_t>(2 * (depth - (closes ? 1 : 0)))) << line;
        bool in_string = false;
        for (std::size_t i = indent; i < line.size(); ++i) {
            const char c = line[i];
            // The brackets in the server name "[PLAY FAIR]" must not change the depth, so text
            // inside quotes is passed over. After a backslash the next character is skipped too,
            // as an escaped quote does not end the string.
            if (in_string) {
                if (c == '\\') ++i;
                if (c == '"') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
    }
    EXPECT_EQ(depth, 0);

    // Returns the index of the first line with this start. A miss is recorded as a failure and
    // gives lines.size().
    const auto line_of = [&](std::string_view start) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(start)) return i;
        }
        ADD_FAILURE() << "no line starts with " << start;
        return lines.size();
    };
    const std::string server = lines[line_of("  \"server\": ")];
    EXPECT_TRUE(server.ends_with("\"max\": \"120\"},")) << server;

    // A dino: texts, statistics, position, then its closing brace.
    for (const std::size_t open : {line_of("  \"me\": {"), line_of("    {")}) {
        // Guards the four lines read below, and also stops here when line_of() found nothing.
        ASSERT_LT(open + 4, lines.size());
        EXPECT_NE(lines[open + 1].find("\"name\""), std::string::npos);
        EXPECT_NE(lines[open + 1].find("\"gender\""), std::string::npos);
        EXPECT_NE(lines[open + 2].find("\"growth\""), std::string::npos);
        EXPECT_NE(lines[open + 2].find("\"thirst\""), std::string::npos);
        EXPECT_NE(lines[open + 3].find("\"x\""), std::string::npos);
        EXPECT_NE(lines[open + 3].find("\"z\""), std::string::npos);
        // The closing brace must stand in the same column as the first character of the line that
        // opened the dino.
        EXPECT_EQ(lines[open + 4].find_first_not_of(' '), lines[open].find_first_not_of(' '));
        EXPECT_EQ(lines[open + 4][lines[open + 4].find_first_not_of(' ')], '}');
    }
}

}  // namespace
}  // namespace tarv
