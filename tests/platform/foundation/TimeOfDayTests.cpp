#include "platform/foundation/TimeOfDay.hpp"

#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

// Runs the test in UTC so that the local time of day is predictable.
class UtcZone {
public:
    UtcZone() { tzset(); }
    ~UtcZone() {
        zone_.reset();
        tzset();
    }

private:
    std::optional<testing_support::ScopedEnvironment> zone_{std::in_place, "TZ", "UTC"};
};

} // namespace

TEST(TimeOfDay, MillisecondsTruncatedAndBeforeTheEpoch) {
    UtcZone utc;
    EXPECT_EQ(platform::localTimeOfDay(0), "00:00:00.000");
    EXPECT_EQ(platform::localTimeOfDay(1715362560.2509), "17:36:00.250");
    EXPECT_EQ(platform::localTimeOfDay(86399.9999), "23:59:59.999");
    // Before 1970 the fraction still counts forward from the whole second below.
    EXPECT_EQ(platform::localTimeOfDay(-0.25), "23:59:59.750");
}
