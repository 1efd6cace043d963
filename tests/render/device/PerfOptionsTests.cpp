/*
 * Checks how the performance options get their values and what changing them does. The fixture
 * sets up launch arguments, stored values and a device class, then resets the options so that the
 * next query answers for that setup. The tests read the results through the mask, shader bits,
 * summary and generation counter, and through the log, the store and the posted notifications. The
 * device class, settings and options are shared by the whole process, so each setup must be undone
 * before the next one.
 */
#include "render/RenderTestSupport.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The traits other than the low-end flag keep their defaults.
DeviceClass::Traits deviceTraits(bool lowEnd) {
    DeviceClass::Traits t;
    t.lowEnd = lowEnd;
    return t;
}

/// Options read from the given launch arguments and stored values on a device of the given class.
class PerfOptionsTest : public ::testing::Test {
protected:
    // May be called several times in one test. Resetting the options comes last, so that they are
    // read from the arguments, stored values and class put in place just before.
    void configure(std::vector<std::string> arguments, bool lowEnd = true,
                   std::vector<std::pair<std::string, platform::DefaultsValue>> stored = {}) {
        traits_.reset();
        // Assigning the new settings directly would construct them while the old ones are still
        // alive, and the old ones would then be torn down after the new ones had taken over.
        settings_.reset();
        settings_ = std::make_unique<render_test::Settings>(std::move(arguments));
        for (auto& [key, value] : stored) settings_->store.set(key, value);
        traits_ = std::make_unique<DeviceClass::testing::ScopedTraits>(deviceTraits(lowEnd));
        testing::resetPerfOptions();
    }
    void TearDown() override {
        traits_.reset();
        settings_.reset();
        testing::resetPerfOptions();
    }
    platform::Defaults& store() { return settings_->store; }

    std::unique_ptr<render_test::Settings> settings_;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits_;
    render_test::LogCapture log;
};

TEST_F(PerfOptionsTest, AllOnForTheLowEndClassAndOffElsewhere) {
    configure({}, true);
    // Seven options, one bit each, in the order of the summary: vertexLighting is 1, halfPrecision
    // 2, screenMesh 4, layerCache 8, and all of them together 127.
    EXPECT_EQ(PerfOptions::mask(), 127u);
    EXPECT_EQ(PerfOptions::shaderBits(), 7u);
    EXPECT_EQ(PerfOptions::summary(), "vertexLighting=1 halfPrecision=1 screenMesh=1 layerCache=1 sharpUpscale=1 "
                                      "frameRate30=1 colorCache=1");
    configure({}, false);
    EXPECT_EQ(PerfOptions::mask(), 0u);
    EXPECT_EQ(PerfOptions::shaderBits(), 0u);
    EXPECT_FALSE(PerfOptions::isOn(PerfOption::layerCache));
    EXPECT_EQ(PerfOptions::summary(), "vertexLighting=0 halfPrecision=0 screenMesh=0 layerCache=0 sharpUpscale=0 "
                                      "frameRate30=0 colorCache=0");
}

TEST_F(PerfOptionsTest, LaunchArgumentsWinAndStoredTextsAreIgnored) {
    struct Case {
        const char* argument; // value of -perf.layerCache, or null
        platform::DefaultsValue stored;
        bool on;
    };
    // An argument decides even when its text is no clear yes or no: "abc" gives off over a stored
    // true. In " -007" the space, sign and zeros don't decide and the 7 turns it on, while "+0"
    // has nothing after its zero. The stored texts "false" and "0" both give on, which is the
    // default of the low-end class.
    const Case cases[] = {
        {"0", true, false},      {"NO", true, false},     {"yes", false, true},   {"T", false, true},
        {" -007", false, true},  {"abc", true, false},    {"+0", true, false},    {nullptr, false, false},
        {nullptr, 0, false},     {nullptr, 2.5, true},    {nullptr, "false", true}, {nullptr, "0", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        // Without an argument the list stays empty, and the stored value or the class default
        // decides.
        if (c.argument) arguments = {"-perf.layerCache", c.argument};
        configure(arguments, true, {{"perf.layerCache", c.stored}});
        EXPECT_EQ(PerfOptions::isOn(PerfOption::layerCache), c.on)
            << (c.argument ? c.argument : "(stored)") << " / " << c.stored.toJson();
    }
}

TEST_F(PerfOptionsTest, SetLogsPostsPersistsAndCountsPipelineChanges) {
    configure({}, true);
    std::vector<PerfOption> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(PerfOptions::changed, std::nullopt, [&](const platform::Notification& n) {
        // The pointer form of any_cast gives null for another payload type instead of throwing, so
        // such a notification is skipped.
        if (const auto* option = std::any_cast<PerfOption>(&n.object)) posted.push_back(*option);
    });

    PerfOptions::set(PerfOption::layerCache, true, true); // unchanged: stored, nothing else
    EXPECT_EQ(store().object("perf.layerCache"), platform::DefaultsValue(true));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(PerfOptions::gen(), 0u);

    // The last parameter decides whether the value is stored: false changes the option for this
    // run only.
    PerfOptions::set(PerfOption::screenMesh, false, false); // not pipeline-relevant
    EXPECT_EQ(PerfOptions::gen(), 0u);
    EXPECT_FALSE(store().has("perf.screenMesh"));
    PerfOptions::set(PerfOption::layerCache, false, true);
    EXPECT_EQ(PerfOptions::gen(), 1u);
    EXPECT_EQ(store().object("perf.layerCache"), platform::DefaultsValue(false));
    // 127 less 4 for screenMesh and 8 for layerCache is 115.
    EXPECT_EQ(PerfOptions::mask(), 127u & ~(1u << 2) & ~(1u << 3));
    // The shader bits are numbered apart from the mask: layerCache is 8 there but 2 here, so 7
    // becomes 5. Turning off screenMesh took no bit away.
    EXPECT_EQ(PerfOptions::shaderBits(), 5u);
    center.removeObserver(token);

    EXPECT_THAT(posted, ElementsAre(PerfOption::screenMesh, PerfOption::layerCache));
    const auto lines = log.systemContaining("PERFOPT");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex("Nimbrel: PERFOPT screenMesh -> 0 \\(t=[0-9]+\\.[0-9] s, mask 123\\)"));
    EXPECT_THAT(lines[1], MatchesRegex("Nimbrel: PERFOPT layerCache -> 0 \\(t=[0-9]+\\.[0-9] s, mask 115\\)"));
}

TEST_F(PerfOptionsTest, SetDoesNothingOutsideTheLowEndClass) {
    configure({}, false);
    // Unlike an unchanged value on the low-end class, this isn't even stored, although storing was
    // asked for.
    PerfOptions::set(PerfOption::colorCache, false, true);
    EXPECT_FALSE(store().has("perf.colorCache"));
    EXPECT_TRUE(log.system().empty());
    EXPECT_EQ(PerfOptions::gen(), 0u);
}

TEST_F(PerfOptionsTest, ToggleTestFlipsValidItemsAndLogsTheRest) {
    // Spaces around key and seconds are accepted and the empty item between two commas is passed
    // over without a message. That leaves two valid items, layerCache at 5 and at 6.
    configure({"-perfToggleTest", " layerCache @ 5 ,noSuchOption@3,,colorCache@soon,sharpUpscale,layerCache@6"});
    platform::VirtualClock::install();
    PerfOptions::startToggleTest();
    const auto bad = log.systemContaining("bad -perfToggleTest");
    EXPECT_THAT(bad, ElementsAre("Nimbrel: PERFOPT bad -perfToggleTest item \"noSuchOption@3\" (key@seconds)",
                                 "Nimbrel: PERFOPT bad -perfToggleTest item \"colorCache@soon\" (key@seconds)",
                                 "Nimbrel: PERFOPT bad -perfToggleTest item \"sharpUpscale\" (key@seconds)"));
    // The flips come at 5 s and 6 s after process start (at once when that has passed): off, then on.
    std::vector<bool> seen;
    // Added after the start and still in time for both flips, because they come from the run loop.
    // Reading the option inside the callback shows that the new value is in place before the
    // notification goes out.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        PerfOptions::changed, std::nullopt,
        [&](const platform::Notification&) { seen.push_back(PerfOptions::isOn(PerfOption::layerCache)); });
    // Not an ASSERT: after a timeout the observer, which refers to a local, and the virtual clock
    // must still be removed.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return seen.size() == 2; }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::VirtualClock::uninstall();
    EXPECT_THAT(seen, ElementsAre(false, true));
    // The flips last for the run only and leave the store alone.
    EXPECT_FALSE(store().has("perf.layerCache"));
    EXPECT_TRUE(PerfOptions::isOn(PerfOption::colorCache));
}

} // namespace
} // namespace render
