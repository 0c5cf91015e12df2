#include "overlay/views/colors.hpp"

#include <gtest/gtest.h>

#include "tests/views/view_test_support.hpp"

namespace tarv {
namespace {

TEST(SpeciesColor, HashesTheClassIntoLightColours) {
    using Cls = std::optional<std::string_view>;
    struct Case {
        Cls cls;
        Rgba expected;
    };
    const Case cases[] = {
        {"abc", {131, 225, 191}},
        {"?", {134, 168, 132}},
        {std::nullopt, {134, 168, 132}},  // absent is hashed as "?"
        {"", {189, 149, 148}},
        {"Tyrannosaurus", {231, 247, 211}},
        {"Dryosaurus \u00e9", {180, 164, 123}},  // hashed as UTF-8 bytes, the high ones unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(species_color(c.cls), c.expected) << c.cls.value_or("(absent)");
    }
}

}  // namespace
}  // namespace tarv
