/*
 * Checks how a DefaultsValue converts between kinds, travels through JSON and reports non-finite
 * numbers. One table drives the four conversions. The JSON tests then write with toJson, read back
 * with fromJson and compare whole values, so kinds and nesting must survive as well as contents.
 * Input that cannot be held yields an empty optional, which is why results are tested with
 * has_value before they are dereferenced.
 */
#include "platform/foundation/DefaultsValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using platform::DefaultsValue;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds empty arrays inside each other: depth 3 gives "[[[]]]". The depth must not be negative,
// since the cast to size_t would turn it into an enormous length.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

} // namespace

TEST(DefaultsValue, ConvertsBetweenKindsLikeTheUserDefaults) {
    struct Case {
        DefaultsValue value;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Reals lose their fraction towards zero (-2.7 gives -2) and clamp to the 64-bit range (1e30
    // gives kMax). Text counts as a number only when all of it parses, apart from surrounding
    // spaces: " 12 " gives 12, but "12abc" gives 0. Words such as "YES" are true as a bool yet 0
    // as a number, so the bool cannot be derived from the integer. Likewise "0.5" is true although
    // its integer is 0. Arrays and dictionaries have no string form at all, unlike "", which keeps
    // its empty string.
    const Case cases[] = {
        {true, true, 1, 1.0, "1"},
        {false, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {0, false, 0, 0.0, "0"},
        {kMax, true, kMax, 9223372036854775807.0, "9223372036854775807"},
        {2.5, true, 2, 2.5, "2.5"},
        {-2.7, true, -2, -2.7, "-2.7"},
        {0.1, true, 0, 0.1, "0.1"},
        {2.0, true, 2, 2.0, "2"},
        {1e30, true, kMax, 1e30, "1e+30"},
        {-1e30, true, kMin, -1e30, "-1e+30"},
        {"1", true, 1, 1.0, "1"},
        {"0", false, 0, 0.0, "0"},
        {"2", true, 2, 2.0, "2"},
        {"YES", true, 0, 0.0, "YES"},
        {"yes", true, 0, 0.0, "yes"},
        {"True", true, 0, 0.0, "True"},
        {"NO", false, 0, 0.0, "NO"},
        {"false", false, 0, 0.0, "false"},
        {" 12 ", true, 12, 12.0, " 12 "},
        {"+4", true, 4, 4.0, "+4"},
        {"-3", true, -3, -3.0, "-3"},
        {"3.7", true, 3, 3.7, "3.7"},
        {"0.5", true, 0, 0.5, "0.5"},
        {"1e3", true, 1000, 1000.0, "1e3"},
        {"9223372036854775807", true, kMax, 9223372036854775807.0, "9223372036854775807"},
        {"1e30", true, kMax, 1e30, "1e30"},
        {"12abc", false, 0, 0.0, "12abc"},
        {"abc", false, 0, 0.0, "abc"},
        {"", false, 0, 0.0, ""},
        {"inf", false, 0, 0.0, "inf"},
        {"nan", false, 0, 0.0, "nan"},
        {"0x10", false, 0, 0.0, "0x10"},
        {"+-1", false, 0, 0.0, "+-1"},
        {DefaultsValue::Array{1, 2}, false, 0, 0.0, std::nullopt},
        {DefaultsValue::Dictionary{{"a", 1}}, false, 0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toJson());
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInteger(), c.asInteger);
        EXPECT_DOUBLE_EQ(c.value.asDouble(), c.asDouble);
        EXPECT_EQ(c.value.asString(), c.asString);
    }
}

TEST(DefaultsValue, JsonRoundTripKeepsEveryKind) {
    // kMax needs more digits than a double holds, so it would come back changed if integers were
    // read through a double. The empty array and dictionary check that empty containers keep their
    // kind.
    const DefaultsValue value(DefaultsValue::Dictionary{
        {"flag", true},
        {"count", std::int64_t{-7}},
        {"big", kMax},
        {"whole", 2.0},
        {"ratio", 0.1},
        {"name", "earth/gale"},
        {"deck", DefaultsValue::Array{"a", 1, 1.5, false, DefaultsValue::Array{}}},
        {"levels", DefaultsValue::Dictionary{{"mars/x", 3}, {"empty", DefaultsValue::Dictionary{}}}},
    });
    // The indented and compact layouts must both read back to the same value.
    for (const bool indented : {false, true}) {
        const auto back = DefaultsValue::fromJson(value.toJson(indented));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, value);
        // 2.0 must not come back as the integer 2, nor 2 as a double.
        EXPECT_EQ(back->ifDictionary()->at("whole").kind(), DefaultsValue::Kind::real);
        EXPECT_EQ(back->ifDictionary()->at("count").kind(), DefaultsValue::Kind::integer);
    }
}

TEST(DefaultsValue, ReadsJsonWithoutNullAndRefusesWhatItCannotHold) {
    // Null has no counterpart: a member holding one (or an array with one) is dropped.
    const auto dropped = DefaultsValue::fromJson(R"({"a":null,"b":[1,null],"c":{"d":null,"e":1},"f":2})");
    ASSERT_TRUE(dropped.has_value());
    // Key "b" vanishes whole: its array is not shortened to [1], which would shift positions.
    // Inside "c" only "d" goes, because a dictionary can lose one member and keep the rest.
    EXPECT_EQ(*dropped, DefaultsValue(DefaultsValue::Dictionary{{"c", DefaultsValue::Dictionary{{"e", 1}}}, {"f", 2}}));

    EXPECT_FALSE(DefaultsValue::fromJson("null").has_value());
    // At the top level there is no enclosing dictionary to drop the array from, so the whole read
    // fails.
    EXPECT_FALSE(DefaultsValue::fromJson("[1,null]").has_value());
    EXPECT_FALSE(DefaultsValue::fromJson("{\"a\":").has_value());
    EXPECT_FALSE(DefaultsValue::fromJson("").has_value());
    EXPECT_FALSE(DefaultsValue::fromJson("\"\xff\"").has_value()); // not UTF-8

    // This is 2^64 - 1, above kMax, so it is kept as a real instead of being refused or wrapped to
    // a negative integer.
    const auto huge = DefaultsValue::fromJson("18446744073709551615");
    ASSERT_TRUE(huge.has_value());
    ASSERT_NE(huge->ifReal(), nullptr);
    EXPECT_DOUBLE_EQ(*huge->ifReal(), 18446744073709551615.0);

    // A document nested deeper than the JSON limit is refused whole, before it is parsed.
    EXPECT_TRUE(DefaultsValue::fromJson(nested(200)).has_value());
    EXPECT_FALSE(DefaultsValue::fromJson(nested(100000)).has_value());
    // Excess depth is not treated like a null member: "ok" is lost too, since the refusal covers
    // the whole text.
    EXPECT_FALSE(DefaultsValue::fromJson("{\"deep\":" + nested(100000) + ",\"ok\":1}").has_value());
}

TEST(DefaultsValue, WritesTextThatIsNotUtf8AsReplacementCharacters) {
    // The literal is split before "b" because b is a hex digit, and "\xffb" would be read as one
    // escape.
    const DefaultsValue value(DefaultsValue::Dictionary{{"k\xfe", "a\xff" "b"}});
    std::string json;
    ASSERT_NO_THROW(json = value.toJson());
    const auto back = DefaultsValue::fromJson(json);
    ASSERT_TRUE(back.has_value());
    // Keys are repaired as well as values. Each bad byte becomes U+FFFD, the bytes EF BF BD, so
    // the value read back differs from the one written.
    EXPECT_EQ(*back, DefaultsValue(DefaultsValue::Dictionary{{"k\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b"}}));
}

TEST(DefaultsValue, FindsNumbersThatAreNotFinite) {
    EXPECT_TRUE(DefaultsValue(DefaultsValue::Dictionary{{"a", DefaultsValue::Array{1.0, "x"}}}).isFinite());
    EXPECT_FALSE(DefaultsValue(std::nan("")).isFinite());
    // The infinity sits in an array inside a dictionary, so the check has to descend through both
    // containers to find it.
    EXPECT_FALSE(DefaultsValue(DefaultsValue::Dictionary{{"a", DefaultsValue::Array{1.0, HUGE_VAL}}}).isFinite());
}
