// The Sun caption: which state a frame offers, how often the overlay is told, and the date's form.

#include "space/SunCaption.hpp"

#include "platform/dispatch/RunLoop.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace space {
namespace {

// Follows the Sun caption from dates and channels turned into text, through the choice of one
// state for a frame, to its publishing under a time limit. The throttle test plays timed steps
// against a caption whose clock is a local variable, so nothing sleeps. Published texts change
// only when the main run loop runs, so it has to run between an update and the check of its
// result. The other tests compare plain function results with tables of cases.
struct Step {
    double t;
    SunCaption::State offered;
    const char* channel; ///< published after the main queue ran
    const char* detail;
};

struct ThrottleCase {
    const char* what;
    // Played in order on one caption, so what a step shows depends on the publishes before it.
    std::vector<Step> steps;
};

TEST(SunCaption, ChannelsShowAtOnceAndDetailsAtMostOnceASecond) {
    const SunCaption::State a{"Iron", "May 1", 0.8};
    // The wait counts from the last publish and must be exceeded: after a publish at 5, an offer
    // at 6.0 still waits and one at 6.01 shows. Repeated texts or a new weight alone do not
    // restart it, so the offers at 6.2 and 6.25 leave the new detail at 6.3 free to show at once.
    const ThrottleCase cases[] = {
        {"a first caption shows at once", {{5, a, "Iron", "May 1"}}},
        {"a new detail waits until a second has passed, then shows the one current then",
         {{5, a, "Iron", "May 1"},
          {5.5, {"Iron", "May 2", 0.8}, "Iron", "May 1"},
          {5.9, {"Iron", "May 3", 0.8}, "Iron", "May 1"},
          {6.0, {"Iron", "May 4", 0.8}, "Iron", "May 1"},
          {6.01, {"Iron", "May 5", 0.8}, "Iron", "May 5"},
          {6.5, {"Iron", "May 6", 0.8}, "Iron", "May 5"}}},
        {"offering the same caption again never restarts the second",
         {{5, a, "Iron", "May 1"},
          {6.2, a, "Iron", "May 1"},
          {6.25, {"Iron", "May 1", 0.2}, "Iron", "May 1"},
          {6.3, {"Iron", "May 2", 0.8}, "Iron", "May 2"}}},
        {"a new channel 0.1 s after a publish shows at once",
         {{5, a, "Iron", "May 1"}, {5.1, {"Helium", "May 1", 0.9}, "Helium", "May 1"}}},
        {"clearing shows empty texts at once",
         {{5, a, "Iron", "May 1"}, {5.1, {}, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double now = 0;
        SunCaption caption([&] { return now; });
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.t);
            now = step.t;
            caption.update(step.offered);
            // Handles what update queued without letting real time pass; until then the getters
            // give the previous texts.
            platform::RunLoop::main().runFor(0);
            EXPECT_EQ(caption.channel(), step.channel);
            EXPECT_EQ(caption.detail(), step.detail);
        }
    }
}

TEST(SunCaption, PublishesOnTheMainQueueWhoeverOffers) {
    double now = 10;
    SunCaption caption([&] { return now; });
    // After the join the update has surely returned, so an empty channel means the text is waiting
    // in the main queue, not that the thread was late.
    std::thread([&] { caption.update({"Iron", "May 1", 1}); }).join();
    EXPECT_EQ(caption.channel(), "") << "published before the main queue ran";
    platform::RunLoop::main().runFor(0);
    EXPECT_EQ(caption.channel(), "Iron");
    EXPECT_EQ(caption.detail(), "May 1");
}

/// A far time zone and foreign languages for one scope, the C library told of both.
class ForeignMachine {
public:
    // Runs after the members have set the variables, so the C library reads the new values. The
    // empty name takes the locale from the environment, where LC_ALL outranks LANG.
    ForeignMachine() {
        tzset();
        std::setlocale(LC_ALL, "");
    }
    // Runs before the members are destroyed, while previousLocale_ still holds the name.
    ~ForeignMachine() { std::setlocale(LC_ALL, previousLocale_.c_str()); }

private:
    /// Destroyed last: tells the C library of the restored zone.
    struct Retell {
        // Members are destroyed in reverse order, so retell_, declared first, runs this after tz_
        // has put TZ back.
        ~Retell() { tzset(); }
    } retell_;
    // A null locale only queries. The name is copied because a later setlocale call may overwrite
    // the returned string.
    const std::string previousLocale_ = std::setlocale(LC_ALL, nullptr);
    const testing_support::ScopedEnvironment tz_{"TZ", "Pacific/Kiritimati"};
    const testing_support::ScopedEnvironment lang_{"LANG", "de_DE.UTF-8"};
    const testing_support::ScopedEnvironment all_{"LC_ALL", "fr_FR.UTF-8"};
};

// The zone is 14 hours ahead of UTC: a conversion to local time would turn 17:42 on May 10 into
// 07:42 on May 11.
TEST(SunCaption, DatesReadTheSameInAnyLanguageAndTimeZone) {
    const ForeignMachine machine;
    const struct {
        const char* text;
        std::optional<std::string> caption;
    } cases[] = {
        {"2024-05-10T17:42:00Z", "May 10, 2024, 17:42 UT"},
        {"2024-05-10T17:42:59.9Z", "May 10, 2024, 17:42 UT"},
        {"2024-05-11T01:05:00+02:00", "May 10, 2024, 23:05 UT"},
        {"1969-12-31T23:59:30Z", "December 31, 1969, 23:59 UT"},
        {"2024-09-03T08:00:00Z", "September 3, 2024, 08:00 UT"},
        {"", std::nullopt},
        {"May 10, 2024", std::nullopt},
    };
    // Seconds are cut, not rounded, so 17:42:59.9 stays 17:42. The offset is taken off first:
    // 01:05 at +02:00 becomes 23:05 the day before.
    for (const auto& c : cases) EXPECT_EQ(SunCaption::format(c.text), c.caption) << c.text;
    EXPECT_EQ(SunCaption::formatDate(std::nan("")), "");
    EXPECT_EQ(SunCaption::formatDate(1e300), "");
}

data::StarConfig::Channel channel(std::optional<std::string> instrument, std::optional<std::string> epoch) {
    data::StarConfig::Channel c;
    c.id = "fe";
    c.name = "Iron, 17.1 nm";
    c.instrument = std::move(instrument);
    c.epoch = std::move(epoch);
    return c;
}

TEST(SunCaption, AChannelNamesItsInstrumentAndTheDateOnScreen) {
    const struct {
        const char* what;
        data::StarConfig::Channel channel;
        // Seconds since 1970: 1715400000 is four hours past midnight UT on May 11, 2024.
        std::optional<double> sequenceUnix;
        const char* detail;
    } cases[] = {
        {"instrument and date", channel("Imager", "2024-05-10T17:42:00Z"), std::nullopt,
         "Imager, May 10, 2024, 17:42 UT"},
        {"date alone", channel(std::nullopt, "2024-05-10T17:42:00Z"), std::nullopt, "May 10, 2024, 17:42 UT"},
        {"instrument alone", channel("Imager", std::nullopt), std::nullopt, "Imager"},
        {"an unreadable date is left out", channel("Imager", "soon"), std::nullopt, "Imager"},
        {"a playing sequence's frame replaces the channel's date", channel("Imager", "2024-05-10T17:42:00Z"),
         1715400000.0, "Imager, May 11, 2024, 04:00 UT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SunCaption::State state = channelCaption(c.channel, 0.4, c.sequenceUnix);
        EXPECT_EQ(state.channel, "Iron, 17.1 nm");
        EXPECT_EQ(state.detail, c.detail);
        EXPECT_EQ(state.weight, 0.4);
    }
}

// The coronagraph wins only above half opacity: 0.6 takes the caption, with weight 1 and not 0.6,
// while 0.5 leaves it to the channels. White light wins with empty texts but keeps its own weight.
TEST(SunCaption, TheFrameShowsTheHeavierChannelUnlessWhiteLightOrTheCoronagraphWins) {
    const SunCaption::State a{"A", "a", 0.7};
    const SunCaption::State b{"B", "b", 0.3};
    const StarCoronagraph occulter{2, 0.6, "Coronagraph", "brightened"};
    const struct {
        const char* what;
        std::optional<SunCaption::State> a, b;
        double wl;
        std::optional<StarCoronagraph> occulter;
        SunCaption::State want;
    } cases[] = {
        {"channel a at 0.7 over white light at 0.3", a, std::nullopt, 0.3, std::nullopt, a},
        {"white light at 0.7 over channel a at 0.3", SunCaption::State{"A", "a", 0.3}, std::nullopt, 0.7,
         std::nullopt, {"", "", 0.7}},
        {"the heavier channel", b, a, 0, std::nullopt, a},
        {"a tie goes to channel a", SunCaption::State{"A", "a", 0.5}, SunCaption::State{"B", "b", 0.5}, 0,
         std::nullopt, {"A", "a", 0.5}},
        {"a channel that was not found", std::nullopt, b, 0.7, std::nullopt, {"", "", 0.7}},
        {"white light alone", std::nullopt, std::nullopt, 1, std::nullopt, {"", "", 1}},
        {"the coronagraph over any channel", a, b, 0, occulter, {"Coronagraph", "brightened", 1}},
        {"a coronagraph fading in shows the channels until half drawn", a, b, 0,
         StarCoronagraph{2, 0.5, "Coronagraph", "brightened"}, a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SunCaption::State got = frameCaption(c.a, c.b, c.wl, c.occulter);
        EXPECT_EQ(got.channel, c.want.channel);
        EXPECT_EQ(got.detail, c.want.detail);
        EXPECT_EQ(got.weight, c.want.weight);
    }
}

} // namespace
} // namespace space
