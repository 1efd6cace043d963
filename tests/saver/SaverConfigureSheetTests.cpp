/*
 * Drives the options sheet without a window: a fixture puts an options file in place, loads a
 * sheet over it, and the tests change the sheet's fields and call ok or cancel. Results are judged
 * by the file on disk, the order of the callbacks and the captured log lines. Nothing reaches the
 * file until ok succeeds, and load fills the fields from the store again.
 */
#include "saver/options/SaverConfigureSheet.hpp"

#include "platform/foundation/Defaults.hpp"
#include "saver/SaverOptions.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using platform::DefaultsValue;
using saver::SaverConfigureSheet;
using Body = data::SceneCatalog::Body;
using Feedback = SaverConfigureSheet::Feedback;

/// Four worlds of three scenes each: 12 scenes, keys "<world>/s1" ... "<world>/s3".
std::vector<Body> twelveScenes() {
    std::vector<Body> bodies;
    // One shared group name puts all the worlds under a single root, in this order, which is why a
    // test can reach mars as the root's children[1].
    for (const char* id : {"earth", "mars", "moon", "titan"})
        bodies.push_back({id, id, "Worlds", {{"s1", "One", ""}, {"s2", "Two", ""}, {"s3", "Three", ""}}});
    return bodies;
}

/// An options store in the test's folder (its file written beforehand when `stored` is given) and a
/// sheet over it and `bodies`.
struct Fixture {
    explicit Fixture(std::vector<Body> bodies, const std::string& stored = {}) {
        // The store object already exists, because members are built before this body runs, so the
        // file has to be written before the first call on the store.
        if (!stored.empty()) folder.write("saver.json", stored);
        saver::SaverOptions::registerDefaults(store);
        SaverConfigureSheet::Sources sources;
        sources.store = &store;
        sources.catalogue = [bodies] { return bodies; };
        // Read through the fixture on each call, so a test can set or clear the attribution after
        // the sheet was made.
        sources.attributionText = [this] { return attribution; };
        sources.dataState = data::SaverData::State::ready("/opt/apps/Nimbrel.app");
        sheet = std::make_unique<SaverConfigureSheet>(sources);
        sheet->onClose = [this] { events.push_back("close"); };
        sheet->onSave = [this] { events.push_back("save"); };
        // Comes last, once the sources and callbacks are in place; from here on the sheet's fields
        // reflect the store.
        sheet->load();
    }
    /// The options file as the next process reads it.
    DefaultsValue::Dictionary onDisk() const {
        // Goes to the file rather than the store, so changes that were never written do not show.
        // A missing file, broken JSON or a value that is not a dictionary gives an empty
        // dictionary.
        std::ifstream file(folder.path() / "saver.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto parsed = DefaultsValue::fromJson(text);
        return parsed && parsed->ifDictionary() ? *parsed->ifDictionary() : DefaultsValue::Dictionary{};
    }

    // The order of these members matters: the paths below come from the folder, the store points
    // to `standard`, and the sheet points to the store. Destruction runs the other way, so the
    // sheet goes first and the folder last.
    testing_support::TempFolder folder;
    platform::Defaults standard{folder.path() / "settings.json"};
    platform::Defaults store{folder.path() / "saver.json", &standard};
    std::optional<std::string> attribution;
    std::vector<std::string> events;
    std::unique_ptr<SaverConfigureSheet> sheet;
};

TEST(SaverConfigureSheet, TheSelectionShowsItsCountAndEnablesTheButtons) {
    const std::string warning = "No scenes selected: check at least one to play.";
    struct Case {
        const char* name;
        std::vector<Body> bodies;
        std::string stored;
        Feedback expected;
    };
    // Only scenes in the catalogue count: three listed keys excluded leave 9 of 12, while the
    // unlisted "pluto/gone" still leaves 12 of 12. With no catalogue there is nothing to count, so
    // the text is empty instead of the warning, even though a key is stored as excluded.
    const std::vector<Case> cases = {
        {"three excluded", twelveScenes(), R"({"excludedScenes": ["earth/s1", "mars/s2", "titan/s3"]})",
         {"9 of 12 scenes", false, true, true, true}},
        {"all included, a foreign key", twelveScenes(), R"({"excludedScenes": ["pluto/gone"]})",
         {"12 of 12 scenes", false, false, true, true}},
        {"all excluded", twelveScenes(),
         R"({"excludedScenes": ["earth/s1","earth/s2","earth/s3","mars/s1","mars/s2","mars/s3",
             "moon/s1","moon/s2","moon/s3","titan/s1","titan/s2","titan/s3"]})",
         {warning, true, true, false, false}},
        {"no planet data", {}, R"({"excludedScenes": ["earth/s1"]})", {"", false, false, false, true}},
    };
    for (const auto& c : cases) {
        Fixture fixture(c.bodies, c.stored);
        EXPECT_EQ(fixture.sheet->feedback(), c.expected) << c.name;
        EXPECT_EQ(fixture.sheet->hasScenes(), !c.bodies.empty()) << c.name;
    }
}

TEST(SaverConfigureSheet, OKWritesEveryOptionAndKeepsKeysOfUnlistedScenes) {
    // Must exist before the fixture, whose constructor loads the sheet and so writes the line
    // checked below.
    testing_support::LogCapture log;
    Fixture fixture(twelveScenes(), R"({"surfaceDetail": 2, "sceneOrder": "sideways", "musicEnabled": true,
        "excludedScenes": ["pluto/gone", "earth/s2"], "futureKey": {"kept": 1}})");
    auto& sheet = *fixture.sheet;
    // The stored detail level of 2 reads as enhanced, and saving writes it back as 1.
    EXPECT_TRUE(sheet.enhanced);
    EXPECT_EQ(sheet.order, 0); // an unknown order reads as the random start
    EXPECT_TRUE(sheet.music);
    ASSERT_EQ(log.systemContaining("options sheet: ").size(), 1u);
    // Only the start of the line is compared, because rfind from position 0 matches nothing but a
    // prefix. Eleven are included because earth/s2 is out and pluto/gone is not among the 12.
    EXPECT_EQ(log.systemContaining("options sheet: ")[0].rfind("Nimbrel saver: options sheet: 12 scenes in 4 worlds, 11 included (", 0), 0u);

    // All three mars scenes were included, so toggling the world excludes each of them.
    sheet.scenes.toggled(*sheet.scenes.roots()[0]->children[1]); // mars off
    sheet.order = 2;
    sheet.labels = false;
    sheet.allDisplays = true;
    ASSERT_TRUE(sheet.ok());
    // Sorted by key: one stored earth scene, three from mars and the unlisted pluto key, which
    // makes the 5 in the log line below.
    const DefaultsValue::Array excluded = {"earth/s2", "mars/s1", "mars/s2", "mars/s3", "pluto/gone"};
    // The whole file is compared, so this also shows that an unknown key survives and that an
    // option the file lacked, descriptionsEnabled, is written with its default.
    const DefaultsValue::Dictionary expected = {
        {"labelsEnabled", false}, {"descriptionsEnabled", true}, {"musicEnabled", true},
        {"surfaceDetail", 1},     {"sceneOrder", "inOrder"},     {"excludedScenes", excluded},
        {"allDisplays", true},    {"futureKey", DefaultsValue::Dictionary{{"kept", 1}}},
    };
    EXPECT_EQ(fixture.onDisk(), expected);
    // The sheet closes before it announces the save.
    EXPECT_EQ(fixture.events, (std::vector<std::string>{"close", "save"}));
    EXPECT_EQ(log.systemContaining("options saved: ").back(),
              "Nimbrel saver: options saved: labels=false descriptions=true music=true enhanced=true "
              "allDisplays=true order=inOrder excluded=5");
}

TEST(SaverConfigureSheet, NoOrderSelectedAndNoEnhancedDetailSaveTheirPlainValues) {
    Fixture fixture(twelveScenes());
    // Stands for no order being selected; it must be saved as a valid name, not as an index out of
    // range.
    fixture.sheet->order = -1;
    fixture.sheet->enhanced = false;
    ASSERT_TRUE(fixture.sheet->ok());
    EXPECT_EQ(fixture.onDisk().at("sceneOrder"), DefaultsValue("randomStart"));
    EXPECT_EQ(fixture.onDisk().at("surfaceDetail"), DefaultsValue(0));
}

TEST(SaverConfigureSheet, OKDoesNothingWhileNoSceneIsSelected) {
    Fixture fixture(twelveScenes(), R"({"labelsEnabled": true})");
    fixture.sheet->selectNoScenes();
    fixture.sheet->labels = false;
    // Refused before anything happens: no callback runs, and the file keeps its single key without
    // the changed label option.
    EXPECT_FALSE(fixture.sheet->ok());
    EXPECT_TRUE(fixture.events.empty());
    EXPECT_EQ(fixture.onDisk(), (DefaultsValue::Dictionary{{"labelsEnabled", true}}));
    fixture.sheet->selectAllScenes();
    EXPECT_TRUE(fixture.sheet->feedback().okEnabled);
}

TEST(SaverConfigureSheet, AnOptionsFileThatCannotBeWrittenKeepsTheWindowOpen) {
    testing_support::LogCapture log;
    testing_support::TempFolder folder;
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directories(folder.path() / "saver.json");
    platform::Defaults store{folder.path() / "saver.json"};
    saver::SaverOptions::registerDefaults(store);
    SaverConfigureSheet::Sources sources;
    sources.store = &store;
    sources.catalogue = [] { return twelveScenes(); };
    SaverConfigureSheet sheet(sources);
    bool closed = false;
    sheet.onClose = [&] { closed = true; };
    sheet.load();
    // With nothing stored, every scene is selected, so the refusal comes from the failed write and
    // not from an empty selection.
    EXPECT_FALSE(sheet.ok());
    EXPECT_FALSE(closed);
    EXPECT_TRUE(log.systemContaining("options saved").empty());
}

TEST(SaverConfigureSheet, CancelWritesNothingAndTheNextLoadShowsTheStore) {
    testing_support::LogCapture log;
    const std::string stored = R"({"musicEnabled": false, "excludedScenes": ["moon/s1"]})";
    Fixture fixture(twelveScenes(), stored);
    auto& sheet = *fixture.sheet;
    sheet.music = true;
    sheet.order = 1;
    sheet.selectNoScenes();
    sheet.cancel();
    EXPECT_EQ(fixture.events, (std::vector<std::string>{"close"}));
    EXPECT_EQ(log.systemContaining("options sheet cancelled").size(), 1u);
    // Flushes the store first, so an edit that had leaked into it before the cancel would show up
    // in the file.
    fixture.store.synchronize();
    // Both sides are parsed values, so spacing and key order in the text do not matter.
    EXPECT_EQ(DefaultsValue(fixture.onDisk()), *DefaultsValue::fromJson(stored));
    sheet.load();
    EXPECT_FALSE(sheet.music);
    // The file holds no order, so the abandoned choice of 1 gives way to the default, not to the
    // last value on the sheet.
    EXPECT_EQ(sheet.order, 0);
    EXPECT_EQ(sheet.scenes.excluded(), (std::set<std::string>{"moon/s1"}));
}

TEST(SaverConfigureSheet, ACorruptOptionsFileShowsTheDefaultsAndOKReplacesIt) {
    // The JSON breaks off in the middle of a value, so even the labels setting it began cannot be
    // used.
    Fixture fixture(twelveScenes(), "{\"labelsEnabled\": fals");
    auto& sheet = *fixture.sheet;
    EXPECT_TRUE(sheet.labels);
    EXPECT_EQ(sheet.feedback().count, "12 of 12 scenes");
    ASSERT_TRUE(sheet.ok());
    EXPECT_EQ(fixture.onDisk().at("labelsEnabled"), DefaultsValue(true));
    // The seven are the sheet's own options: labels, descriptions, music, surface detail, scene
    // order, excluded scenes and all displays. Nothing of the broken text remains.
    EXPECT_EQ(fixture.onDisk().size(), 7u);
}

TEST(SaverConfigureSheet, CreditsShowTheAttributionOrSayItIsMissing) {
    Fixture fixture(twelveScenes());
    auto& sheet = *fixture.sheet;
    fixture.attribution = "Imagery: <i>survey</i> & friends";
    sheet.showCredits();
    EXPECT_EQ(sheet.page(), SaverConfigureSheet::Page::credits);
    // The markup comes through as it is, neither stripped nor escaped.
    EXPECT_EQ(sheet.creditsText(), "Imagery: <i>survey</i> & friends");
    sheet.hideCredits();
    EXPECT_EQ(sheet.page(), SaverConfigureSheet::Page::options);
    fixture.attribution.reset();
    // The text is fetched again each time the page opens, so the attribution cleared just above is
    // noticed without a reload.
    sheet.showCredits();
    EXPECT_EQ(sheet.creditsText(), "The credits are part of the Nimbrel app's data, which was not found on this computer.");
    // Loading while the credits are showing also brings the sheet back to the options page.
    sheet.load();
    EXPECT_EQ(sheet.page(), SaverConfigureSheet::Page::options);
}

TEST(SaverConfigureSheet, TheDataStatusNamesTheAppOrSaysItIsMissing) {
    Fixture fixture(twelveScenes());
    EXPECT_EQ(fixture.sheet->dataStatus(), "Planet data: /opt/apps/Nimbrel.app");
    platform::Defaults store{""};
    SaverConfigureSheet::Sources sources;
    // Only the store is set and load is never called: the status must work with the default data
    // state and no catalogue.
    sources.store = &store;
    const SaverConfigureSheet missing(sources);
    EXPECT_EQ(missing.dataStatus().rfind("The Nimbrel app was not found.", 0), 0u);
}

} // namespace
