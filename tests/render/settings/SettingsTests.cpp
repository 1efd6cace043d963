/*
 * Checks how settings go from launch arguments and the store, through typed readers, into the
 * renderer's configuration and per-frame values. Plain readers convert, checked readers also clamp
 * and log, and the source classes fix how long a reading lasts. The reference table is compared
 * both with a text scan of the sources and with the keys recorded while a configuration is read.
 * Tests that use Settings work on the process's arguments and store, so that object has to exist
 * before the reads; tests that use MapSettings carry their own values.
 */
#include "render/RenderTestSupport.hpp"

#include "render/settings/Settings.hpp"
#include "render/settings/SettingsSource.hpp"
#include "renderer/FrameSettings.hpp"
#include "renderer/Renderer.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace render {
namespace {

using render_test::Settings;

// The fallback is used only when the key is absent. A value that is present but unreadable gives
// 0, so "abc" with fallback 3 reads 0, and a stored false reads 0 even where the fallback is 1.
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

// The value is converted first and clamped afterwards, which is why "abc" gives 160 and not the
// default 960: it reads as 0 and 0 is raised to the minimum. 1e309 is too large for a double and
// counts as no number, while 1e9 is a number and is cut to 7680. Dropping a fraction, 2000.9 to
// 2000, is not reported.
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
    // An absent key gives its default without a message, so the log below holds only the line
    // about the stored number.
    EXPECT_EQ(render::checkedIntSetting("absent", 960, 160, 7680), 960);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Nimbrel: the setting width 99999.5 lies outside 160..7680: 7680 is taken"});
}

// Each argument is judged by the kind and range its key has in the reference. A range may have a
// gap: renderScale takes -1 as it is, raises 0.2 to 0.4 and cuts 1e308 to 1. Yes and no are
// recognised despite spaces and capitals, bracketed values are read as lists and printed without
// quotes, and text keys and unknown keys are passed over.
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
        // The second call has to add nothing; a repeated line would break the comparison with the
        // single expected one.
        render::tellUnusableArguments(); // named once
        const std::vector<std::string> expected =
            *c.told ? std::vector<std::string>{std::string("Nimbrel: ") + c.told} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected);
    }

    // A reader that tells what it takes does not tell it a second time.
    Settings settings({"-width", "[640, 480]", "-height", "1e9"});
    render_test::LogCapture log;
    // Two bad values pass through this call and then through their own readers, yet only two lines
    // may result. The list reads as 0 and becomes 160; 1e9 is cut to 4320. The readers still
    // return the corrected values when they say nothing.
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
    // Finds a call whose name ends in one of the listed words, or a method called on one of the
    // store accessors, with the key as a string literal right after the bracket or after
    // "settings, ". So intSetting("width" yields width. A key held in a variable is not seen, and
    // a reader function with a new kind of name has to be added here, or its keys will be reported
    // as unread.
    static const std::regex read(
        R"re((?:Setting|boolOption|number|integer|integerPart|flag|text|present|argument|)re"
        R"re((?:settingsStore|store|standard)\(\)\.\w+)\((?:settings, )?"([A-Za-z][A-Za-z0-9_.]*)")re");
    std::map<std::string, std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(NIMBREL_SOURCE_DIR "/src")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Group 1 is the key. emplace keeps the first file met for a key, and the directory order
        // is unspecified, so a key read in several files is reported with just one of them.
        for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it)
            keys.emplace((*it)[1].str(), entry.path().filename().string());
    }
    return keys;
}

// Compares in both directions: a key read in the sources must be in the reference, and an entry in
// the reference must be read somewhere. The reference is also printed, so the test's output can be
// used as documentation.
TEST(SettingsReference, ListsEveryKeyTheProgramReads) {
    std::cout << "Settings reference (key, type, read when, default, [range], meaning):\n" << settingsReference();
    const auto read = keysReadInSources();
    // With a wrong path or a pattern that matches nothing, the first loop would pass without
    // checking a single key.
    ASSERT_GT(read.size(), 40u) << "the scan found the readers";
    for (const auto& [key, file] : read)
        EXPECT_TRUE(findSettingKey(key)) << key << " is read in " << file << " but missing from the reference";
    for (const SettingKey& entry : settingKeys()) {
        // Keys under "perf." and lowEndSiteLevels2 are excused from needing a literal read in the
        // sources, though a perf key must still be found in the reference, as checked below.
        if (entry.key.starts_with("perf.")) continue;
        EXPECT_TRUE(read.count(std::string(entry.key)) || entry.key == "lowEndSiteLevels2")
            << entry.key << " is in the reference but no source reads it";
    }
    EXPECT_TRUE(findSettingKey("perf.frameRate30"));
    EXPECT_FALSE(findSettingKey("noSuchKey"));
}

TEST(SettingsReference, SaysWhenEachKeyOfTheRendererIsRead) {
    // Every key the renderer's configuration and its frames read, under both classes and with the keys
    // present that make others read, is in the reference with the lifetime of the reader that reads it;
    // and every key the reference gives a renderer's or a frame's lifetime is read there.
    Settings isolated;
    const MapSettings given{{"detailTier", 1}, {"lcacheColorBits", 8}};
    // Gathered over both device classes, so the closing check accepts a key that only one of them
    // reads.
    std::map<ReadWhen, std::set<std::string>> read;
    for (const bool lowEnd : {false, true}) {
        SCOPED_TRACE(lowEnd ? "low-end" : "full class");
        // One recorder for each lifetime: whichever recorder saw a key tells which lifetime it was
        // read under, and that is compared with the reference.
        RecordingSettings process(given), construction(given), frames(given);
        DeviceClass::Traits traits;
        traits.lowEnd = lowEnd;
        // These capabilities are on in both rounds, so the device class is the only trait the loop
        // varies.
        traits.indirectDraw = traits.countingOcclusion = traits.baseInstance = true;
        const auto config = renderer::RenderConfig::read(
            {ProcessReads(process), RendererReads(construction), FrameReads(frames)}, traits, PlatformRules{}, 0);
        // The result is dropped; the call is made for the reads it leaves in the frames recorder,
        // through the reader the configuration carries.
        renderer::FrameSettings::read(config.frameReads, 2);
        const std::pair<const RecordingSettings*, ReadWhen> readers[] = {
            {&process, ReadWhen::process}, {&construction, ReadWhen::renderer}, {&frames, ReadWhen::frame}};
        for (const auto& [recording, when] : readers) {
            for (const auto& [key, count] : recording->keysRead()) {
                read[when].insert(key);
                const SettingKey* entry = findSettingKey(key);
                // Fatal, because the next line dereferences the entry.
                ASSERT_TRUE(entry) << key << " is read but missing from the reference";
                EXPECT_EQ(readWhenName(entry->readWhen), readWhenName(when)) << key;
            }
        }
    }
    // Guards against recorders that saw nothing, which would let the loop above pass empty.
    EXPECT_GT(read[ReadWhen::process].size(), 80u) << "the recording sources saw the process's reads";
    for (const SettingKey& entry : settingKeys()) {
        // Only renderer and frame entries must have been read here. A process entry may be read by
        // something other than the renderer, so its absence proves nothing.
        if (entry.readWhen != ReadWhen::renderer && entry.readWhen != ReadWhen::frame) continue;
        EXPECT_TRUE(read[entry.readWhen].count(std::string(entry.key)))
            << entry.key << " is said to be read at " << readWhenName(entry.readWhen)
            << " but the renderer does not read it then";
    }
}

// Puts the same nine values into the store and into a map, then expects the source's typed methods
// to agree with the free functions for every conversion and for an absent key. A change to one set
// of conversion rules without the other fails here.
TEST(SettingsSources, AReaderConvertsAsTheStoresReadersDo) {
    using platform::DefaultsValue;
    const std::pair<const char*, DefaultsValue> values[] = {
        {"aNumber", 2.5},       {"anInteger", 7},        {"aTrue", true},    {"aFalse", false},
        {"aNumberText", "12"},  {"aWord", "abc"},        {"aYes", " YES "},  {"aList", DefaultsValue::Array{1}},
        {"aZero", 0.0},
    };
    Settings settings;
    MapSettings map;
    for (const auto& [key, value] : values) {
        settings.store.set(key, value);
        map.set(key, value);
    }
    const TourReads reads(map);
    for (const char* key : {"aNumber", "anInteger", "aTrue", "aFalse", "aNumberText", "aWord", "aYes", "aList", "aZero",
                            "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reads.number(key), doubleSetting(key));
        // No stored value is -9, so getting it back means the fallback was used and not a
        // conversion.
        EXPECT_EQ(reads.integer(key, -9), intSetting(key, -9));
        EXPECT_EQ(reads.flag(key), boolSetting(key));
        EXPECT_EQ(reads.text(key), textSetting(key));
        EXPECT_EQ(reads.present(key), hasSetting(key));
    }
    EXPECT_FALSE(TourReads().present("aNumber")) << "a reader made without a source reads nothing";
}

// The first reading through processSettings lasts for the whole process, not just for this test.
// The key names must therefore stay unique to it: an earlier read elsewhere in the same program
// would already have fixed their values.
TEST(SettingsSources, TheProcessesSourceKeepsEachKeysFirstReading) {
    Settings settings({"-keptForTheProcess", "3"});
    const ProcessReads once(processSettings());
    // These two reads are what fix the value 3 and the absence, so they have to come before the
    // changes below.
    EXPECT_EQ(once.number("keptForTheProcess"), 3);
    EXPECT_FALSE(once.present("keptAbsentForTheProcess"));

    // The argument is removed as well, since it would win over the store and hide the new value 4
    // from the last check.
    platform::Defaults::setArguments({});
    settings.store.set("keptForTheProcess", 4);
    settings.store.set("keptAbsentForTheProcess", 1);
    EXPECT_EQ(once.number("keptForTheProcess"), 3);
    EXPECT_FALSE(once.present("keptAbsentForTheProcess")) << "an absence is kept as well";
    EXPECT_EQ(RendererReads(storeSettings()).number("keptForTheProcess"), 4) << "the store itself goes on";
}

// Reads twice through the same reader, first with an empty map and then with a filled one. The
// second result has to show the new values, so neither the reader nor FrameSettings may keep the
// first reading, unlike the process's source.
TEST(SettingsReaders, FrameSettingsFollowTheirSourceAtEveryFrame) {
    MapSettings values;
    const FrameReads frames(values);
    auto s = renderer::FrameSettings::read(frames, 2);
    // These are optional values, empty while their key is absent; the checks after it cover
    // settings that have a default instead.
    EXPECT_FALSE(s.giant.timeLapse || s.giant.detail || s.ringDiskExposure || s.exposureMul || s.lightingStrength);
    EXPECT_EQ(s.giant.flow, 1);
    EXPECT_EQ(s.haze.terrainStepsLow, 6);
    EXPECT_TRUE(s.haze.sky);

    values.set("giantTimeLapse", 4.0);
    values.set("giantDetail", 0.5);
    values.set("giantFlow", 0);
    values.set("ringDiskExposure", 1.5);
    values.set("hazeTerrainStepsLow", 3);
    values.set("hazeSky", 0);
    values.set("exposureMul", 2.0);
    // Given as text on purpose: it has to arrive as the number 0.75.
    values.set("lightingStrength", "0.75");
    s = renderer::FrameSettings::read(frames, 2);
    EXPECT_EQ(s.giant.timeLapse, 4.0);
    EXPECT_EQ(s.giant.detail, 0.5);
    EXPECT_EQ(s.giant.flow, 0);
    EXPECT_EQ(s.ringDiskExposure, 1.5);
    EXPECT_EQ(s.haze.terrainStepsLow, 3);
    EXPECT_FALSE(s.haze.sky);
    EXPECT_EQ(s.exposureMul, 2.0);
    EXPECT_EQ(s.lightingStrength, 0.75);
    // giantDetail is still 0.5 in the map, so it is the tier argument alone that empties the
    // result.
    EXPECT_EQ(renderer::FrameSettings::read(frames, 0).giant.detail, std::nullopt) << "no fine detail at tier 0";
}

// Each switch adds its own bit: debugLevels 1, debugSky 2, debugDetail 16, so the last two
// together give 18. debugAblate brings its value in whole, provided it fits in 32 bits; -1 and
// 4294967296 are logged and left out while the other flags stay. debugViews does not simply mean
// that flags is non-zero: the rejected 4294967296 leaves flags at 0 and debugViews true.
TEST(SettingsReaders, DebugFlagsGatherTheDebugKeysAndLeaveOutAnAblationBeyond32Bits) {
    using platform::DefaultsValue;
    struct Case {
        std::vector<std::pair<const char*, DefaultsValue>> values;
        std::uint32_t flags;
        bool debugViews;
        const char* told; // empty: nothing
    };
    const Case cases[] = {
        {{}, 0, false, ""},
        {{{"debugLevels", " YES "}}, 1, true, ""},
        {{{"debugSky", true}, {"debugDetail", 1}}, 2 | 16, true, ""},
        {{{"debugAblate", 4096}, {"debugLevels", false}}, 4096, true, ""},
        {{{"debugAblate", std::int64_t(4294967295)}}, 4294967295u, true, ""},
        {{{"debugAblate", -1}, {"debugSky", 1}}, 2, true, "debugAblate -1 is outside 0 to 4294967295: ignored"},
        {{{"debugAblate", std::int64_t(1) << 32}}, 0, true, "debugAblate 4294967296 is outside 0 to 4294967295: ignored"},
    };
    for (const Case& c : cases) {
        MapSettings values;
        for (const auto& [key, value] : c.values) values.set(key, value);
        render_test::LogCapture log;
        const auto s = renderer::RenderConfig::readOnceSettings(ProcessReads(values), false);
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        EXPECT_EQ(s.debugFlags, c.flags);
        EXPECT_EQ(s.debugViews, c.debugViews);
        const std::vector<std::string> expected =
            *c.told ? std::vector<std::string>{std::string("Nimbrel: ") + c.told} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected);
    }
}

// The detail tier is held to 0..2 and both anisotropies to 1..16, so 7 becomes 2, 40 becomes 16
// and -1 becomes 1. Of these defaults only the colour anisotropy depends on the device class: 4,
// or 1 on low-end. The word "high" reads as 0, which is tier 0 and not the default.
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
        const auto s = renderer::RenderConfig::readConstructionSettings(RendererReads(storeSettings()), c.lowEnd);
        // The tier belongs to the settings read once for the process and the anisotropies to those
        // read at construction, so two structures have to be filled.
        const auto once = renderer::RenderConfig::readOnceSettings(ProcessReads(storeSettings()), c.lowEnd);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // An absent tier leaves the optional empty; the table writes that as 2.
        EXPECT_EQ(once.pinnedDetailTier.value_or(2), c.detailTier);
        EXPECT_EQ(s.anisoColor, c.anisoColor);
        EXPECT_EQ(s.anisoDetail, c.anisoDetail);
    }
}

// An empty optional means the key was not given, which has to stay distinct from a given 0.
TEST(SettingsReaders, OptionalConstructionValuesFollowPresence) {
    {
        // The inner scope ends this argument-free Settings before the next one puts its arguments
        // in place.
        Settings settings;
        const auto s = renderer::RenderConfig::readConstructionSettings(RendererReads(storeSettings()), false);
        EXPECT_EQ(s.skySamples, 12);
        EXPECT_TRUE(s.spaceSun);
        EXPECT_FALSE(s.finestCellMetres || s.residualGain || s.cellPerAltitude || s.groundLevelsMax ||
                     s.levelEdgePixels || s.screenMeshSnap);
    }
    Settings settings({"-spaceSun", "0", "-cellPerAltitude", "0", "-groundLevelsMax", "3.9", "-screenMeshSnap",
                       "-1e12", "-finestCellMetres", "0.25"});
    const auto s = renderer::RenderConfig::readConstructionSettings(RendererReads(storeSettings()), false);
    EXPECT_FALSE(s.spaceSun);
    // A given 0 is kept as a value, so code testing the optional still sees it as set.
    EXPECT_EQ(s.cellPerAltitude, 0.0);
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(s.groundLevelsMax, 3);
    // -1e12 does not fit an int and stops at the smallest one instead of wrapping round.
    EXPECT_EQ(s.screenMeshSnap, INT_MIN);
    EXPECT_EQ(s.finestCellMetres, 0.25);
}

// On the low-end class the variant count is the clamped tier plus 2: no tier or -2 gives 2, tier 1
// gives 3, and 9 is held to 2 and gives 4. The full-class rows all have 4. Parallel pipelines are
// off in every low-end row and can be switched off by argument on the full class. The stall period
// of 3 is taken on low-end and stays 0 on the full class.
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
        const auto s = renderer::RenderConfig::readOnceSettings(ProcessReads(storeSettings()), c.lowEnd);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + (c.lowEnd ? " low-end" : ""));
        EXPECT_EQ(s.terrainVariantCount, c.variants);
        EXPECT_EQ(s.parallelPipelines, c.parallel);
        EXPECT_EQ(s.debugViews, c.debugViews);
        // The default is 1, so an explicit 0 has to come through as 0 and not be mistaken for an
        // absent key.
        EXPECT_EQ(s.cloudStructureOverride, c.cloudStructure);
        EXPECT_EQ(s.testStallPeriod, c.testStall);
    }
}

// Values outside the unsigned 32-bit range stop at its ends: -5 gives 0 and 5000000000 gives
// 4294967295. Plain wrapping would turn the latter into 705032704, which looks like a valid
// setting.
TEST(SettingsReaders, LowEndTerrainStaysInTheUnsignedRange) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {nullptr, 0}, {"3", 3}, {"-5", 0}, {"5000000000", 4294967295u}};
    for (const auto& [value, expected] : cases) {
        // A null value stands for a launch without the argument, which has to give 0.
        Settings settings(value ? std::vector<std::string>{"-lowEndTerrain", value} : std::vector<std::string>{});
        EXPECT_EQ(render::lowEndTerrain(), expected) << (value ? value : "absent");
    }
}

} // namespace
} // namespace render
