/*
 * Checks that records written through Builder give the expected text and read back unchanged. Item
 * supplies both halves: encode names its keys in order, and decode reads the same keys from a
 * Value, so the two must be changed together.
 */
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using platform::json::Builder;
using platform::json::Value;

namespace {

struct Item {
    std::string name;
    double weight = 0;
    std::optional<std::int64_t> count;
    std::optional<std::vector<double>> tags;

    static Item decode(const Value& v) {
        // The values fill Item by position, so their order must follow the member declarations.
        return {v.required<std::string>("name"), v.required<double>("weight"), v.optional<std::int64_t>("count"),
                v.optional<std::vector<double>>("tags")};
    }
    Builder encode() const {
        Builder b = Builder::object();
        b.field("name", name).field("weight", weight).field("count", count).field("tags", tags);
        return b;
    }
};

} // namespace

TEST(JsonBuilder, WritesPresentKeysInOrderAndLeavesAbsentOnesOut) {
    EXPECT_EQ(platform::json::encode(Item{"a", 2.5, std::nullopt, std::nullopt}), R"({"name":"a","weight":2.5})");
    // An empty vector is present and writes [], whereas nullopt above leaves the key out. The
    // weight 1 prints as 1.0, which marks it as a fraction type.
    EXPECT_EQ(platform::json::encode(Item{"b", 1, 24, std::vector<double>{}}),
              R"({"name":"b","weight":1.0,"count":24,"tags":[]})");
    // A list holding an absent element writes null, and nested records write themselves.
    const std::vector<std::optional<Item>> list{Item{"c", 0}, std::nullopt};
    EXPECT_EQ(platform::json::encode(list), R"([{"name":"c","weight":0.0},null])");
}

TEST(JsonBuilder, NumbersSurviveTheRoundTripExactly) {
    // These need full precision: nextafter gives the double just above 1.0, and denorm_min is the
    // smallest positive one. A writer that cut digits would collapse the first to 1.
    const double values[] = {0.1, 1.0 / 3.0, 1e-300, -2.5e300, 6.957e8, std::nextafter(1.0, 2.0),
                             std::numeric_limits<double>::denorm_min()};
    for (double x : values) {
        const Item back = platform::json::decode<Item>(platform::json::encode(Item{"x", x, -7, std::vector{x}}));
        // Exact comparison is deliberate; a tolerance would hide a lost last digit.
        EXPECT_EQ(back.weight, x);
        EXPECT_EQ(back.tags->front(), x);
        EXPECT_EQ(back.count, -7); // integers come back as integers, not fractions
    }
}

TEST(JsonBuilder, TextWithInvalidUtf8IsWrittenNotThrown) {
    // The literal is split so that b is not taken into the hex escape. The trailing quote must
    // also be escaped in the output, or the text would end early and not read back.
    const std::string text = platform::json::encode(Item{"a\xff" "b\"", 1});
    EXPECT_EQ(platform::json::decode<Item>(text).name, "a\xef\xbf\xbd" "b\"");
}
