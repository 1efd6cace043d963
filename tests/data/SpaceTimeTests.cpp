/*
 * Pins the conversions of SpaceTime to known values: the leap table first, then tdb and date,
 * which undo each other, then the text parser, whose results are on the same scale as tdb. That
 * scale runs ahead of Unix time by the leap offset in force plus 32.184 s, so its zero lies at
 * Unix 946728000 - 64.184 = 946727935.816. The tests share no state and can run in any order.
 */
#include "data/astronomy/SpaceTime.hpp"

#include "platform/foundation/Iso8601.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace data;

namespace {

// Dereferences the result unchecked, so pass only text that parses.
double unixOf(const char* isoText) { return *platform::iso8601::parse(isoText); }

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

TEST(SpaceTime, LeapTableBoundaries) {
    const auto& dates = SpaceTime::leapDates();
    EXPECT_EQ(dates.front().unixTime, 78796800);
    EXPECT_EQ(dates.front().taiMinusUtc, 11);
    EXPECT_EQ(dates.back().unixTime, 1483228800);
    EXPECT_EQ(dates.back().taiMinusUtc, 37);
    for (size_t k = 1; k < dates.size(); ++k) {
        EXPECT_LT(dates[k - 1].unixTime, dates[k].unixTime);
        EXPECT_EQ(dates[k].taiMinusUtc, dates[k - 1].taiMinusUtc + 1);
    }

    struct Case {
        double unixTime;
        double taiMinusUtc;
    };
    // A row holds from its own second on, the first offset change being 78796799 -> 10 and
    // 78796800 -> 11. Before the table the offset stays 10, after its end 37.
    const Case cases[] = {
        {-1e9, 10},        {78796799, 10}, {78796800, 11},   {unixOf("1999-01-01T00:00:00Z") - 1, 31},
        {unixOf("1999-01-01T00:00:00Z"), 32}, {1483228799, 36}, {1483228800, 37}, {4e9, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unixTime);
        EXPECT_EQ(SpaceTime::taiMinusUtc(c.unixTime), c.taiMinusUtc);
    }
}

TEST(SpaceTime, ConversionsAtKnownInstants) {
    EXPECT_DOUBLE_EQ(SpaceTime::tdb(946728000), 64.184);
    // 1972-07-01 00:00:00 UTC is the first instant of the 11 s row; the second before it counts 10 s.
    EXPECT_DOUBLE_EQ(SpaceTime::tdb(78796800) - SpaceTime::tdb(78796799), 2.0);
    EXPECT_NEAR(SpaceTime::date(0), 946727935.816, 1e-6);
}

TEST(SpaceTime, DateInvertsTdb) {
    // After the last leap, and in the seconds right after earlier leaps, where a lookup shifted by the
    // largest table value would land on the previous row.
    const char* instants[] = {"2017-01-01T00:00:00Z", "2024-05-10T17:36:00.25Z", "1999-01-01T00:00:05Z",
                              "1972-07-01T00:00:00Z", "1972-07-01T00:00:25Z", "1960-03-01T00:00:00Z",
                              "2000-01-01T12:00:00Z"};
    for (const char* text : instants) {
        SCOPED_TRACE(text);
        const double u = unixOf(text);
        // Doubles near 1.7e9 are about 2.4e-7 apart, so the tolerance leaves room for a few
        // rounding steps.
        EXPECT_NEAR(SpaceTime::date(SpaceTime::tdb(u)), u, 1e-6);
    }
}

TEST(SpaceTime, ParseAcceptedForms) {
    struct Case {
        const char* text;
        double tdb;
    };
    // A bare number is already on the tdb scale and passes through unchanged, while a date is UTC
    // and gains the offset: noon gives 32 + 32.184.
    const Case cases[] = {
        {"0", 0},
        {"86400", 86400},
        {"-1.5e8", -1.5e8},
        {"+12.5", 12.5},
        {"2000-01-01T12:00:00Z", 64.184},
        {"2000-01-01T12:00:00.500Z", 64.684},
        {"2000-01-01T13:30:00+01:30", 64.184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = SpaceTime::parse(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_NEAR(*parsed, c.tdb, 1e-9);
    }

    // Read before parsing, so it is a lower bound; the 5 s above it allow for a slow run.
    const double before = SpaceTime::tdb(unixNow());
    const auto now = SpaceTime::parse("now");
    ASSERT_TRUE(now);
    EXPECT_GE(*now, before);
    EXPECT_LT(*now, before + 5);
}

// Unix time gives 23:59:60 and the following midnight the same number, so the parser has to keep
// them apart itself.
TEST(SpaceTime, ALeapSecondIsTheSecondBeforeTheNewOffset) {
    const double before = *SpaceTime::parse("2016-12-31T23:59:59Z");
    const double midnight = *SpaceTime::parse("2017-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(midnight - before, 2);
    EXPECT_DOUBLE_EQ(*SpaceTime::parse("2016-12-31T23:59:60Z"), before + 1);
    EXPECT_DOUBLE_EQ(*SpaceTime::parse("2016-12-31T23:59:60.25Z"), before + 1.25);
    // An hour east of UTC the leap second falls at 00:59:60 local time.
    EXPECT_DOUBLE_EQ(*SpaceTime::parse("2017-01-01T00:59:60+01:00"), before + 1);
    EXPECT_FALSE(SpaceTime::parse("2016-12-31T23:59:61Z"));
    EXPECT_FALSE(SpaceTime::parse("2016-12-31T23:59:60"));
}

TEST(SpaceTime, ParseRejectedForms) {
    const char* cases[] = {
        "Now", " now", "now ", "", " 0", "0 ", "12abc",
        "2000-01-01 12:00:00Z", // a blank in place of the T
        "2000-01-01T12:00:00",  // no zone
        "nan", "inf", "1e999",  // numbers that are no instant
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SpaceTime::parse(text));
    }
    // The explicit length carries the NUL into the parser, which must not stop there and accept
    // 12. The literal is split because \03 would be read as one escape.
    EXPECT_FALSE(SpaceTime::parse(std::string_view("12\0" "3", 4)));
}
