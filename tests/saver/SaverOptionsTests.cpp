/*
 * Checks how the saver's options are read from their own store and copied into the standard
 * defaults from which the tour takes them. Most tests write saver.json first, build both stores
 * over a temporary folder, and then compare the typed reading, the summary line or the copied
 * file. Typed readers replace a value they cannot use by a default, while the copy passes stored
 * values on as they stand. The files matter as much as the objects, because an options window in
 * another process works on the same saver.json.
 */
#include "saver/SaverOptions.hpp"

#include "platform/foundation/Defaults.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace SaverOptions = saver::SaverOptions;
using platform::Defaults;
using platform::DefaultsValue;

// A file that cannot be opened gives an empty string, not an error.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The standard defaults and the options store in the test's own folder, as the program lays them out.
struct Stores {
    explicit Stores(const std::filesystem::path& folder)
        : standard(folder / "settings.json"), store(folder / "saver.json", &standard) {
        SaverOptions::registerDefaults(store);
    }
    /// The standard defaults as the next process reads them from the file.
    DefaultsValue::Dictionary standardOnDisk() {
        // Pending changes are written out first, since the file and not the object is read back. A
        // missing file, broken JSON or a top level that is no object all give an empty dictionary.
        standard.synchronize();
        const auto parsed = DefaultsValue::fromJson(readText(standard.file()));
        return parsed && parsed->ifDictionary() ? *parsed->ifDictionary() : DefaultsValue::Dictionary{};
    }
    // Members are built in the order of declaration, and the store takes the address of this one,
    // so it must stay first.
    Defaults standard;
    Defaults store;
};

TEST(SaverOptions, AFreshStoreReadsItsDefaultsAndCopiesThemWithTheirKinds) {
    testing_support::TempFolder folder;
    Stores stores(folder.path());
    EXPECT_EQ(SaverOptions::summary(stores.store),
              "labels=true descriptions=true music=false enhanced=true allDisplays=false order=randomStart excluded=0");
    SaverOptions::applyToStandard(stores.store, stores.standard);
    // The whole dictionary is compared, so a key too many fails as well: allDisplays is in the
    // summary but not in the copy. The summary's enhanced=true is stored here as the number
    // surfaceDetail 1.
    const DefaultsValue::Dictionary expected = {
        {"labelsEnabled", true},           {"descriptionsEnabled", true}, {"musicEnabled", false},
        {"surfaceDetail", 1},              {"sceneOrder", "randomStart"}, {"excludedScenes", DefaultsValue::Array{}},
        {"planetChoice", "both"},
    };
    EXPECT_EQ(stores.standardOnDisk(), expected);
    // The registered defaults are not written into the options file by themselves.
    EXPECT_FALSE(std::filesystem::exists(stores.store.file()));
}

TEST(SaverOptions, StoredValuesReadAndCopyAsTheyStand) {
    testing_support::TempFolder folder;
    folder.write("saver.json", R"({"surfaceDetail": 2, "sceneOrder": "sideways", "musicEnabled": true,
        "excludedScenes": ["mars/a", "earth/b", "mars/a"], "allDisplays": true, "planetChoice": "moon"})");
    folder.write("settings.json", R"({"planetChoice": "mars", "allDisplays": false})");
    Stores stores(folder.path());
    // An unknown order reads as randomStart, yet the copy below still carries "sideways". In the
    // same way the summary counts two excluded scenes, because the reader makes a set, while the
    // copy keeps all three entries with the duplicate.
    EXPECT_EQ(SaverOptions::sceneOrder(stores.store), SaverOptions::SceneOrder::randomStart);
    EXPECT_EQ(SaverOptions::summary(stores.store),
              "labels=true descriptions=true music=true enhanced=true allDisplays=true order=randomStart excluded=2");
    SaverOptions::applyToStandard(stores.store, stores.standard);
    const auto standard = stores.standardOnDisk();
    EXPECT_EQ(standard.at("surfaceDetail"), DefaultsValue(2));
    EXPECT_EQ(standard.at("sceneOrder"), DefaultsValue("sideways"));
    EXPECT_EQ(standard.at("musicEnabled"), DefaultsValue(true));
    EXPECT_EQ(standard.at("excludedScenes"), DefaultsValue(DefaultsValue::Array{"mars/a", "earth/b", "mars/a"}));
    // The tour plays every world; all-displays play is the host's alone.
    EXPECT_EQ(standard.at("planetChoice"), DefaultsValue("both"));
    EXPECT_EQ(standard.at("allDisplays"), DefaultsValue(false));
}

TEST(SaverOptions, OrdersAndExcludedScenesReadOnlyWhatTheyCanBe) {
    // Order names are matched with their case, so "InOrder" falls back to randomStart. A list of
    // scenes counts as a whole: one number among the strings, as in ["io/x", 3], makes the result
    // empty instead of leaving "io/x".
    const struct {
        const char* stored;
        SaverOptions::SceneOrder order;
        std::set<std::string> excluded;
    } cases[] = {
        {R"({"sceneOrder": "shuffle", "excludedScenes": ["io/x"]})", SaverOptions::SceneOrder::shuffle, {"io/x"}},
        {R"({"sceneOrder": "inOrder", "excludedScenes": "io/x"})", SaverOptions::SceneOrder::inOrder, {}},
        {R"({"sceneOrder": "InOrder", "excludedScenes": ["io/x", 3]})", SaverOptions::SceneOrder::randomStart, {}},
        {R"({"sceneOrder": ["shuffle"], "excludedScenes": {"io/x": 1}})", SaverOptions::SceneOrder::randomStart, {}},
    };
    for (const auto& c : cases) {
        testing_support::TempFolder folder;
        folder.write("saver.json", c.stored);
        Stores stores(folder.path());
        EXPECT_EQ(SaverOptions::sceneOrder(stores.store), c.order) << c.stored;
        EXPECT_EQ(SaverOptions::excludedScenes(stores.store), c.excluded) << c.stored;
    }
}

TEST(SaverOptions, ExcludedScenesAreStoredInAscendingOrder) {
    testing_support::TempFolder folder;
    Stores stores(folder.path());
    // The order is by character code, in which capitals come before small letters: "earth/Alps"
    // goes before "earth/canyon", although the set is given in another order.
    SaverOptions::setExcludedScenes(stores.store, {"mars/valles", "earth/canyon", "earth/Alps"});
    stores.store.synchronize();
    const auto stored = DefaultsValue::fromJson(readText(stores.store.file()));
    ASSERT_TRUE(stored && stored->ifDictionary());
    EXPECT_EQ(stored->ifDictionary()->at("excludedScenes"),
              DefaultsValue(DefaultsValue::Array{"earth/Alps", "earth/canyon", "mars/valles"}));
}

TEST(SaverOptions, CopyingPicksUpWhatTheOptionsWindowSavedMeanwhile) {
    testing_support::TempFolder folder;
    Stores stores(folder.path());
    // Reading a value first makes sure the store has already loaded its options, so the copy below
    // must notice a later change of the file.
    EXPECT_FALSE(stores.store.boolean("musicEnabled"));
    {
        // The options window is another process with its own copy of the file.
        Defaults window(folder.path() / "saver.json");
        window.set("musicEnabled", true);
        window.set("sceneOrder", "inOrder");
    }
    // No call refreshes the store beforehand; the copy itself has to pick up the two values saved
    // by the other object.
    SaverOptions::applyToStandard(stores.store, stores.standard);
    const auto standard = stores.standardOnDisk();
    EXPECT_EQ(standard.at("musicEnabled"), DefaultsValue(true));
    EXPECT_EQ(standard.at("sceneOrder"), DefaultsValue("inOrder"));
}

TEST(SaverOptions, ABrokenOptionsFileReadsAsDefaultsAndStaysUntilASave) {
    testing_support::TempFolder folder;
    const std::string broken = R"({"musicEnabled": tru)";
    folder.write("saver.json", broken);
    testing_support::LogCapture log;
    Stores stores(folder.path());
    EXPECT_EQ(SaverOptions::summary(stores.store),
              "labels=true descriptions=true music=false enhanced=true allDisplays=false order=randomStart excluded=0");
    // Neither reading nor copying may touch the broken file, so its text is compared unchanged
    // afterwards. The problem is logged once, though the store is used twice by then.
    SaverOptions::applyToStandard(stores.store, stores.standard);
    EXPECT_EQ(readText(stores.store.file()), broken);
    EXPECT_EQ(log.systemContaining("saver.json").size(), 1u);
    // The first value set through the store is what replaces the broken text, once it is
    // synchronized.
    SaverOptions::setExcludedScenes(stores.store, {"io/x"});
    stores.store.synchronize();
    EXPECT_NE(readText(stores.store.file()), broken);
}

TEST(SaverOptions, TheStandardDefaultsAsTheStoreCopyNothing) {
    testing_support::TempFolder folder;
    Defaults standard(folder.path() / "settings.json");
    SaverOptions::registerDefaults(standard);
    // Source and target are the same object here. Copying would turn registered defaults into
    // stored values and create the file, so the missing file shows that nothing was copied.
    SaverOptions::applyToStandard(standard, standard);
    standard.synchronize();
    EXPECT_FALSE(std::filesystem::exists(standard.file()));
}

} // namespace
