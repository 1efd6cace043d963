/*
 * Checks the conversion between ISO 8601 text and seconds since 1970, in both directions. Text
 * that parse does not accept gives an empty optional, not an error value that could pass for a
 * time.
 */
#include "platform/foundation/Iso8601.hpp"

#include <gtest/gtest.h>

namespace iso = platform::iso8601;

TEST(Iso8601, AcceptedForms) {
    struct Case {
        const char* text;
        double seconds;
    };
    // Offsets are subtracted to reach UTC: 19:36 at +02:00 and 12:06 at -05:30 are both 17:36Z,
    // hence the same 1715362560.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-01-01T12:00:00Z", 946728000},
        {"2024-05-10T17:36:00.250Z", 1715362560.25},
        {"2024-05-10T19:36:00+02:00", 1715362560},
        {"2024-05-10T12:06:00-05:30", 1715362560},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = iso::parse(c.text);
        ASSERT_TRUE(t.has_value());
        EXPECT_NEAR(*t, c.seconds, 1e-6);
    }
}

TEST(Iso8601, RejectedForms) {
    const char* cases[] = {
        "2024-05-10 17:36:00Z",  // space in place of the T
        "2024-05-10T17:36:00",   // no zone
        "2024-05-10",            // no time
        "2023-02-29T00:00:00Z",  // not a leap year
        "2024-13-01T00:00:00Z",  // month 13
        "2024-05-10T24:00:00Z",  // hour 24
        "2024-05-10T17:36:00.Z", // empty fraction
        "2024-05-10T17:36:00+0200",
        "2024-05-10T17:36:00Zjunk",
        "",
        "now",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(iso::parse(text).has_value());
    }
}

TEST(Iso8601, FormatRoundTrips) {
    EXPECT_EQ(iso::format(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso::format(1715362560.25, true), "2024-05-10T17:36:00.250Z");
    EXPECT_EQ(iso::format(-1), "1969-12-31T23:59:59Z");
    // Rounding to milliseconds must carry: 59.9996 s becomes 60.000, which moves the time through
    // minute, hour and day into 29 February.
    EXPECT_EQ(iso::format(1709164799.9996, true), "2024-02-29T00:00:00.000Z");
    // Whole seconds only, since format writes no fraction by default, so exact equality holds. The
    // values include a negative time, 29 February 2000 and the start of 2100.
    for (double t : {-86400.0 * 365 * 100, 0.0, 951782400.0, 4102444800.0}) {
        EXPECT_EQ(iso::parse(iso::format(t)), t);
    }
}
