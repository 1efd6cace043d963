// The live clocks of tour texts: the three formats, expansion, the widest samples and the invisible
// gaps they leave in a laid-out text. Local zones are POSIX TZ strings, so no zone database is needed.

#include "overlay/LiveClock.hpp"
#include "overlay/LowEndClockLayers.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/TextLayer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/VirtualTime.hpp"

#include <gtest/gtest.h>

namespace overlay {
namespace {

// Turns clock tokens in text into times and checks each stage: formatting, expansion, the
// invisible samples that hold room for a time, and the layers that tick over those gaps. The first
// tests pass explicit times to static functions and to LiveText, while the layer tests let a run
// loop advance on virtual time. Results depend on two pieces of shared state, the TZ variable and
// the scene date, so a test sets both before it reads a text.
constexpr double may3 = 1714727107;       // 3 May 2024, 09:05:07 UTC
const std::string nbsp = "\xC2\xA0";

class LiveClockTest : public ::testing::Test {
protected:
    // The scene date is static and would outlive the test, so it is emptied here; otherwise a
    // later test could find scene tokens already filled.
    void TearDown() override { LiveClock::setSceneDate(std::nullopt); }
    testing_support::ScopedEnvironment zone{"TZ", "AAA-1"}; // one hour east of UTC
};

TEST_F(LiveClockTest, FormatsInEnglishWithATwelveHourClock) {
    struct Case {
        double at;
        const char* utc;
        const char* local;
    };
    // The second case lies a quarter second before 2024 in UTC: the fraction is cut, not rounded
    // up, while the local date has already moved to the new year. Together with the noon case it
    // pins that hour 0 and hour 12 both print as 12.
    const Case cases[] = {
        {may3, "May 3, 2024, 9:05:07 AM UTC", "May 3, 2024, 10:05:07 AM AAA"},
        {1704067199.75, "December 31, 2023, 11:59:59 PM UTC", "January 1, 2024, 12:59:59 AM AAA"},
        {1704110400, "January 1, 2024, 12:00:00 PM UTC", "January 1, 2024, 1:00:00 PM AAA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LiveClock::formatUTC(c.at), c.utc);
        EXPECT_EQ(LiveClock::format(c.at), c.local);
    }
    EXPECT_EQ(LiveClock::formatUTCDate(may3), "May 3, 2024");
}

TEST_F(LiveClockTest, ExpandsEveryTokenAndLeavesOtherBracesAlone) {
    const double now = 1704110400;
    struct Case {
        const char* text;
        std::optional<double> scene;
        std::string expanded;
    };
    // Without a scene date the scene tokens expand to nothing and the spaces around them stay. A
    // token must match exactly: another case, an inner space or a missing closing brace leaves the
    // text untouched.
    const Case cases[] = {
        {"Scene {sceneClock}", may3, "Scene May 3, 2024, 9:05:07 AM UTC"},
        {"On {sceneDate}.", may3, "On May 3, 2024."},
        {"Scene {sceneClock} on {sceneDate}", std::nullopt, "Scene  on "},
        {"{clock} / {clock}", std::nullopt, "January 1, 2024, 1:00:00 PM AAA / January 1, 2024, 1:00:00 PM AAA"},
        {"{Clock} { clock} {clock", may3, "{Clock} { clock} {clock"},
        {"Plain text", may3, "Plain text"},
    };
    for (const Case& c : cases) {
        LiveClock::setSceneDate(c.scene);
        EXPECT_EQ(LiveClock::expand(c.text, now), c.expanded) << c.text;
        // Comparing with the input works as the expected answer because each row that holds a real
        // token also changes, even when the token becomes empty.
        EXPECT_EQ(LiveClock::hasToken(c.text), c.expanded != c.text) << c.text;
    }
}

TEST_F(LiveClockTest, AChangeOfTheSystemZoneShowsAtTheNextTick) {
    const LiveText text{"Here it is {clock}"};
    EXPECT_EQ(text.textAt(may3), "Here it is May 3, 2024, 10:05:07 AM AAA");
    // POSIX offsets count westward, so BBB+5 is five hours behind UTC and 09:05:08 UTC reads
    // 4:05:08 AM. The LiveText made before the change must show it, so the zone can't be fixed at
    // construction.
    zone.set("BBB+5");
    EXPECT_EQ(text.textAt(may3 + 1), "Here it is May 3, 2024, 4:05:08 AM BBB");
    LiveClock::setSceneDate(may3);
    EXPECT_EQ(LiveText{"{sceneClock}"}.textAt(may3), "May 3, 2024, 9:05:07 AM UTC") << "the scene stays in UTC";

    // The next change is strictly later than the time given: from a fraction it is the coming
    // whole second, and from a whole second the one after. Returning the same instant would let a
    // timer armed with it fire again without progress.
    EXPECT_EQ(text.nextChange(may3 + 0.25), may3 + 1);
    EXPECT_EQ(text.nextChange(may3), may3 + 1);
    EXPECT_EQ(LiveText{"No clock"}.nextChange(may3), std::nullopt);
    EXPECT_EQ(LiveText{"No clock"}.textAt(may3), "No clock");
}

TEST_F(LiveClockTest, PlaceholdersAreTheWidestSampleWithNoBreakSpaces) {
    // The sample must be at least as wide as what later covers it, hence the longest month name
    // and two-digit day and hour. No-break spaces keep a line from wrapping inside it.
    EXPECT_EQ(LiveClock::placeholder(LiveClock::Token::sceneDate), "September" + nbsp + "28," + nbsp + "2026");
    EXPECT_EQ(LiveClock::placeholder(LiveClock::Token::sceneClock),
              "September" + nbsp + "28," + nbsp + "2026," + nbsp + "12:58:58" + nbsp + "PM" + nbsp + "UTC");
    // The local sample is not the UTC one shifted by the zone: one hour on, that would read
    // 1:58:58 and be a digit narrower.
    EXPECT_EQ(LiveClock::placeholder(LiveClock::Token::clock),
              "September" + nbsp + "28," + nbsp + "2026," + nbsp + "12:58:58" + nbsp + "PM" + nbsp + "AAA")
        << "12:58:58 in the local zone";
}

TEST_F(LiveClockTest, PlaceholderRangesLandOnTheInvisibleSamples) {
    platform::TextStyle style;
    style.font = platform::Font::system(28);
    style.color = platform::Color::white();

    const auto [plain, none] = LiveClock::attributed("No clock here", style);
    EXPECT_EQ(plain.text, "No clock here");
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(plain.runs.empty());

    // An emoji (four bytes) first, and two tokens.
    const std::string text = "\xF0\x9F\x8C\x8D Now {clock}, scene {sceneDate}.";
    // Ranges count bytes of the output, not characters or positions in the source. The emoji takes
    // four bytes and " Now " five, so the first sample starts at byte 9, and the second range must
    // allow for the first sample being longer than its token.
    const auto [out, ranges] = LiveClock::attributed(text, style);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].second, LiveClock::Token::clock);
    EXPECT_EQ(ranges[1].second, LiveClock::Token::sceneDate);
    EXPECT_EQ(out.text.substr(ranges[0].first.location, ranges[0].first.length),
              LiveClock::placeholder(LiveClock::Token::clock));
    EXPECT_EQ(out.text.substr(ranges[1].first.location, ranges[1].first.length),
              LiveClock::placeholder(LiveClock::Token::sceneDate));
    // Only the full stop may remain, which shows that the last range ends exactly where its sample
    // does.
    EXPECT_EQ(out.text.substr(ranges[1].first.location + ranges[1].first.length), ".");
    ASSERT_EQ(out.runs.size(), 2u);
    // A clear colour keeps the sample's space in the layout without drawing it. Tabular digits
    // share one width, so a ticking time doesn't shift sideways.
    EXPECT_EQ(out.runs[0].color, platform::Color::clear());
    EXPECT_TRUE(out.runs[0].font && out.runs[0].font->tabularDigits);

    // Laid out narrow, the text wraps, but never inside a sample.
    const auto rects = LiveClock::rects(out, 600, ranges);
    ASSERT_EQ(rects.size(), 2u);
    // The height of one letter stands for a line in this font; a sample broken over two lines
    // would measure about twice that and exceed the 1.5 limit.
    const double line = platform::TextLayout("X", style).size().height;
    for (const auto& [rect, token] : rects) {
        EXPECT_GT(rect.width, 100);
        EXPECT_LT(rect.height, 1.5 * line) << "one line";
    }
    EXPECT_GT(rects[1].first.y, rects[0].first.y) << "the second sample on a later line";
}

/// Clock layers on a virtual media clock whose wall clock reads 3 May 2024, 09:05:07.25 UTC at media
/// time 100.
class ClockLayers : public LiveClockTest {
protected:
    testing_support::VirtualTime clock{100};
    // Reads media time at each call, so advancing the virtual clock moves both. The quarter second
    // puts the next whole wall second at media time 100.75, not 101.
    std::function<double()> wall = [] { return may3 + 0.25 + (platform::mediaTime() - 100); };
    std::shared_ptr<platform::ui::Layer> host = platform::ui::Layer::make();
    platform::TextStyle style{platform::Font::system(28), platform::Color::white(), {}, 0, {}};

    // Index i follows the order of the rectangles given to set.
    std::string shown(const LowEndClockLayers& clocks, std::size_t i) const {
        return clocks.layers()[i].first->string().text;
    }
};

TEST_F(ClockLayers, LayersLieOverTheGapsAndChangeOnWholeSeconds) {
    LowEndClockLayers clocks(wall);
    LiveClock::setSceneDate(may3);
    clocks.set(*host, {5, 7}, {{{10, 20, 300, 30}, LiveClock::Token::sceneClock}, {{0, 60, 200, 30}, LiveClock::Token::clock}},
               style, 2);
    ASSERT_EQ(clocks.layers().size(), 2u);
    EXPECT_EQ(host->sublayers().size(), 2u);
    // The origin shifts the rectangle, 10 + 5 and 20 + 7, and the extra size goes to the right and
    // bottom: 300 + 40 and 30 + 4.
    EXPECT_EQ(clocks.layers()[0].first->frame(), (platform::Rect{15, 27, 340, 34})) << "40 wider, 4 taller";
    EXPECT_EQ(clocks.layers()[0].first->contentsScale(), 2);
    EXPECT_TRUE(clocks.layers()[0].first->string().style.font.tabularDigits);
    EXPECT_EQ(shown(clocks, 0), "May 3, 2024, 9:05:07 AM UTC");
    EXPECT_EQ(shown(clocks, 1), "May 3, 2024, 10:05:07 AM AAA");

    // A new scene date doesn't redraw by itself; the scene layer takes it up at the next refresh,
    // together with the local clock.
    LiveClock::setSceneDate(may3 + 60);
    platform::RunLoop::main().runUntil(100.7);
    EXPECT_EQ(shown(clocks, 1), "May 3, 2024, 10:05:07 AM AAA") << "not before the whole second";
    platform::RunLoop::main().runUntil(100.75);
    EXPECT_EQ(shown(clocks, 1), "May 3, 2024, 10:05:08 AM AAA");
    EXPECT_EQ(shown(clocks, 0), "May 3, 2024, 9:06:07 AM UTC");
    // A second step shows that the refresh repeats after its first firing.
    platform::RunLoop::main().runUntil(101.75);
    EXPECT_EQ(shown(clocks, 1), "May 3, 2024, 10:05:09 AM AAA");

    LiveClock::setSceneDate(std::nullopt);
    // Called by hand so the emptied scene date shows without moving time on.
    clocks.tick();
    EXPECT_EQ(shown(clocks, 0), "") << "no scene date: nothing over the gap";

    clocks.clear();
    EXPECT_TRUE(host->sublayers().empty());
    EXPECT_FALSE(clocks.isRefreshing());
    clocks.set(*host, {0, 0}, {}, style, 2);
    EXPECT_TRUE(clocks.layers().empty());
    EXPECT_FALSE(clocks.isRefreshing()) << "no rectangles, no timer";
}

TEST_F(ClockLayers, DestroyingTheClocksWithoutClearingStopsTheirRefresh) {
    auto clocks = std::make_unique<LowEndClockLayers>(wall);
    clocks->set(*host, {0, 0}, {{{0, 0, 200, 30}, LiveClock::Token::clock}}, style, 1);
    ASSERT_TRUE(clocks->isRefreshing());
    // Keeps the layer reachable after the clocks object is gone, so its text can still be read.
    auto layer = clocks->layers()[0].first;
    clocks.reset();
    // Runs past several whole seconds; a timer that survived would change the text or call into
    // the destroyed object.
    platform::RunLoop::main().runUntil(103);
    EXPECT_EQ(layer->string().text, "May 3, 2024, 10:05:07 AM AAA") << "left as it was";
    // Destruction only stops the refresh. Taking the layers out of the host is left to clear().
    EXPECT_EQ(host->sublayers().size(), 1u);
}

} // namespace
} // namespace overlay
