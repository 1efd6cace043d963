#include "render/RenderTestSupport.hpp"

#include "render/settings/Settings.hpp"
#include "renderer/Renderer.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

namespace render {
namespace {

using render_test::Settings;

TEST(SettingsReaders, PresenceDecidesAndValuesConvertAsTheDefaultsDo) {
    Settings settings({"-fromArgument", "12", "-notANumber", "abc", "-stored", "2.5"});
    settings.store.set("stored", 7); // the launch argument wins
    settings.store.set("off", false);
    settings.store.set("on", true);
    settings.store.set("zero", 0.0);

    EXPECT_EQ(render::intSetting("fromArgument", 3), 12);
    EXPECT_EQ(render::intSetting("notANumber", 3), 0);
    EXPECT_EQ(render::intSetting("absent", 3), 3);
    EXPECT_EQ(render::intSetting("off", 1), 0);
    EXPECT_EQ(render::intSetting("on", 0), 1);
    EXPECT_EQ(render::doubleSetting("stored"), 2.5);
    EXPECT_EQ(render::doubleSetting("zero"), 0.0);
    EXPECT_EQ(render::doubleSetting("absent"), std::nullopt);
    EXPECT_EQ(render::doubleSetting("notANumber"), 0.0);
    EXPECT_TRUE(render::boolSetting("on"));
    EXPECT_FALSE(render::boolSetting("absent"));
    EXPECT_EQ(render::textSetting("fromArgument"), "12");
    EXPECT_TRUE(render::hasSetting("off"));
    EXPECT_FALSE(render::hasSetting("absent"));
}

TEST(SettingsReaders, ACheckedValueThatIsNotANumberOrOutOfRangeIsToldOnceAsSuch) {
    struct Case {
        const char* given;
        std::int64_t taken;
        const char* told; // empty: nothing
    };
    const Case cases[] = {
        {"1280", 1280, ""},
        {"7680", 7680, ""},
        {"abc", 160, "the setting width \"abc\" is not a number, so it reads as 0: 160 is taken (160..7680)"},
        {"1e309", 160, "the setting width \"1e309\" is not a number, so it reads as 0: 160 is taken (160..7680)"},
        {"100000", 7680, "the setting width \"100000\" lies outside 160..7680: 7680 is taken"},
        {"1e9", 7680, "the setting width \"1e9\" lies outside 160..7680: 7680 is taken"},
        {"-5", 160, "the setting width \"-5\" lies outside 160..7680: 160 is taken"},
        {"2000.9", 2000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Settings settings({"-width", c.given});
        render_test::LogCapture log;
        EXPECT_EQ(render::checkedIntSetting("width", 960, 160, 7680), c.taken);
        const std::vector<std::string> expected =
            *c.told ? std::vector<std::string>{std::string("Nimbrel: ") + c.told} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected);
    }
    Settings stored;
    stored.store.set("width", 99999.5); // a stored number is no text
    render_test::LogCapture log;
    EXPECT_EQ(render::checkedIntSetting("width", 960, 160, 7680), 7680);
    EXPECT_EQ(render::checkedIntSetting("absent", 960, 160, 7680), 960);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Nimbrel: the setting width 99999.5 lies outside 160..7680: 7680 is taken"});
}

TEST(SettingsReaders, ACommandLineValueItsKeyDoesNotAdmitIsNamedOnceWithWhatItReadsAs) {
    struct Case {
        const char* key;
        const char* given;
        const char* told; // empty: nothing
    };
    const Case cases[] = {
        {"cpuPaths", "abc", "the setting cpuPaths \"abc\" is not a number, so it reads as 0"},
        {"renderScale", "abc", "the setting renderScale \"abc\" is not a number, so it reads as 0"},
        {"renderScale", "1e308", "the setting renderScale \"1e308\" lies outside 0 or less, or 0.4..1: 1 is taken"},
        {"renderScale", "0.2", "the setting renderScale \"0.2\" lies outside 0 or less, or 0.4..1: 0.4 is taken"},
        {"renderScale", "-1", ""},
        {"renderScale", "0.75", ""},
        {"memoryStats", "nan", "the setting memoryStats \"nan\" is not a number, so it reads as 0"},
        {"snapshotQuit", "maybe",
         "the setting snapshotQuit \"maybe\" is neither a number nor yes, no, true or false, so it reads as false"},
        {"snapshotQuit", " YES ", ""},
        {"perf.frameRate30", "[1]",
         "the setting perf.frameRate30 [1] is neither a number nor yes, no, true or false, so it reads as false"},
        {"screens", "[2, 3]", "the setting screens [2,3] is not a number, so it reads as 0: 1 is taken (1..8)"},
        {"cmeSteps", "1000", "the setting cmeSteps \"1000\" lies outside 8..256: 256 is taken"},
        {"cmeSteps", "12.5", ""},
        {"auroraMaxRows", "5", "the setting auroraMaxRows \"5\" lies outside 32..: 32 is taken"},
        {"eyeDarkTau", "0", "the setting eyeDarkTau \"0\" lies outside at least 0.001: 0.001 is taken"},
        {"startPlanet", "123", ""}, // a text
        {"noSuchKey", "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.given);
        Settings settings({std::string("-") + c.key, c.given});
        render_test::LogCapture log;
        render::tellUnusableArguments();
        render::tellUnusableArguments(); // named once
        const std::vector<std::string> expected =
            *c.told ? std::vector<std::string>{std::string("Nimbrel: ") + c.told} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected);
    }

    // A reader that tells what it takes does not tell it a second time.
    Settings settings({"-width", "[640, 480]", "-height", "1e9"});
    render_test::LogCapture log;
    render::tellUnusableArguments();
    EXPECT_EQ(render::checkedIntSetting("width", 960, 160, 7680), 160);
    EXPECT_EQ(render::checkedIntSetting("height", 540, 90, 4320), 4320);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Nimbrel: the setting height \"1e9\" lies outside 90..4320: 4320 is taken",
                               "Nimbrel: the setting width [640,480] is not a number, so it reads as 0: 160 is taken "
                               "(160..7680)"}));
}

/// The keys the sources read through a setting reader, with the file of each read.
std::map<std::string, std::string> keysReadInSources() {
    static const std::regex read(
        R"re((?:Setting|boolOption|number|integerPart|argument|settingsStore\(\)\.\w+|standard\(\)\.\w+)\("([A-Za-z][A-Za-z0-9_.]*)")re");
    std::map<std::string, std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(NIMBREL_SOURCE_DIR "/src")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it)
            keys.emplace((*it)[1].str(), entry.path().filename().string());
    }
    return keys;
}

TEST(SettingsReference, ListsEveryKeyTheProgramReads) {
    std::cout << "Settings reference (key, type, default, [range], meaning):\n" << settingsReference();
    const auto read = keysReadInSources();
    ASSERT_GT(read.size(), 40u) << "the scan found the readers";
    for (const auto& [key, file] : read)
        EXPECT_TRUE(findSettingKey(key)) << key << " is read in " << file << " but missing from the reference";
    for (const SettingKey& entry : settingKeys()) {
        if (entry.key.starts_with("perf.")) continue;
        EXPECT_TRUE(read.count(std::string(entry.key)) || entry.key == "lowEndSiteLevels2")
            << entry.key << " is in the reference but no source reads it";
    }
    EXPECT_TRUE(findSettingKey("perf.frameRate30"));
    EXPECT_FALSE(findSettingKey("noSuchKey"));
}

TEST(SettingsReaders, ConstructionValuesAreClamped) {
    struct Case {
        std::vector<std::string> arguments;
        bool lowEnd;
        int detailTier, anisoColor, anisoDetail;
    };
    const Case cases[] = {
        {{}, false, 2, 4, 2},
        {{}, true, 2, 1, 2},
        {{"-detailTier", "7", "-anisoColor", "0", "-anisoDetail", "40"}, false, 2, 1, 16},
        {{"-detailTier", "-3", "-anisoColor", "99", "-anisoDetail", "-1"}, false, 0, 16, 1},
        {{"-detailTier", "high"}, false, 0, 4, 2}, // a text that is no number reads 0
    };
    for (const Case& c : cases) {
        Settings settings(c.arguments);
        const auto s = renderer::RenderConfig::readConstructionSettings(c.lowEnd);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(s.detailTier, c.detailTier);
        EXPECT_EQ(s.anisoColor, c.anisoColor);
        EXPECT_EQ(s.anisoDetail, c.anisoDetail);
    }
}

TEST(SettingsReaders, OptionalConstructionValuesFollowPresence) {
    {
        Settings settings;
        const auto s = renderer::RenderConfig::readConstructionSettings(false);
        EXPECT_EQ(s.skySamples, 12);
        EXPECT_TRUE(s.surfaceDetail);
        EXPECT_TRUE(s.spaceSun);
        EXPECT_FALSE(s.finestCellMetres || s.residualGain || s.cellPerAltitude || s.groundLevelsMax ||
                     s.levelEdgePixels || s.screenMeshSnap);
    }
    Settings settings({"-surfaceDetail", "0", "-spaceSun", "0", "-cellPerAltitude", "0", "-groundLevelsMax", "3.9",
                       "-screenMeshSnap", "-1e12", "-finestCellMetres", "0.25"});
    const auto s = renderer::RenderConfig::readConstructionSettings(false);
    EXPECT_FALSE(s.surfaceDetail);
    EXPECT_FALSE(s.spaceSun);
    EXPECT_EQ(s.cellPerAltitude, 0.0);
    EXPECT_EQ(s.groundLevelsMax, 3);
    EXPECT_EQ(s.screenMeshSnap, INT_MIN);
    EXPECT_EQ(s.finestCellMetres, 0.25);
}

TEST(SettingsReaders, OnceSettingsFollowTheirRules) {
    struct Case {
        std::vector<std::string> arguments;
        bool lowEnd;
        int variants;
        bool parallel;
        bool debugViews;
        double cloudStructure;
        double testStall;
    };
    const Case cases[] = {
        {{}, false, 4, true, false, 1.0, 0},
        {{}, true, 2, false, false, 1.0, 0},
        {{"-detailTier", "1", "-testStall", "3"}, true, 3, false, false, 1.0, 3},
        {{"-detailTier", "9", "-testStall", "3"}, false, 4, true, false, 1.0, 0},
        {{"-detailTier", "9"}, true, 4, false, false, 1.0, 0},
        {{"-detailTier", "-2"}, true, 2, false, false, 1.0, 0},
        {{"-parallelPipelines", "0", "-cloudStructure", "0"}, false, 4, false, false, 0.0, 0},
        {{"-debugAblate", "4"}, false, 4, true, true, 1.0, 0},
        {{"-debugSky", "YES"}, false, 4, true, true, 1.0, 0},
    };
    for (const Case& c : cases) {
        Settings settings(c.arguments);
        const auto s = renderer::RenderConfig::readOnceSettings(c.lowEnd);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + (c.lowEnd ? " low-end" : ""));
        EXPECT_EQ(s.terrainVariantCount, c.variants);
        EXPECT_EQ(s.parallelPipelines, c.parallel);
        EXPECT_EQ(s.debugViews, c.debugViews);
        EXPECT_EQ(s.cloudStructureOverride, c.cloudStructure);
        EXPECT_EQ(s.testStallPeriod, c.testStall);
    }
}

TEST(SettingsReaders, LowEndTerrainStaysInTheUnsignedRange) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {nullptr, 0}, {"3", 3}, {"-5", 0}, {"5000000000", 4294967295u}};
    for (const auto& [value, expected] : cases) {
        Settings settings(value ? std::vector<std::string>{"-lowEndTerrain", value} : std::vector<std::string>{});
        EXPECT_EQ(render::lowEndTerrain(), expected) << (value ? value : "absent");
    }
}

} // namespace
} // namespace render
