/*
 * Checks how the list of worlds and the list of their scenes are built from a data folder, and how
 * a release gate holds entries back from both. The tests that read files write small JSON files
 * into a fresh TempFolder, load them and compare ids, names and order exactly. A world counts only
 * when its folder holds a planet.json, while bodies.json sets the order and the details. The
 * showWIP setting lies outside both loaders and must be in place before they are called.
 */
#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "platform/foundation/Defaults.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using data::BodyCatalog;
using data::ReleaseGate;
using testing_support::TempFolder;
namespace SceneCatalog = data::SceneCatalog;

namespace {

const char* kManifest = R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,"layers":[],
                            "tour":"tour.json"})";

// Writes the one file that makes a folder count as a world; a body without it is dropped from the
// catalogue.
void world(const TempFolder& folder, const std::string& id) { folder.write(id + "/planet.json", kManifest); }

/// Sets `showWIP` for the life of the object.
class ShowWIP {
public:
    explicit ShowWIP(bool on) { platform::Defaults::setArguments({"-showWIP", on ? "1" : "0"}); }
    // Leaves an empty argument list, not the one that was there before, so two of these must not
    // be nested: the end of the inner one would also undo the outer one. It runs as well when a
    // failed ASSERT leaves the test early.
    ~ShowWIP() { platform::Defaults::setArguments({}); }
};

} // namespace

TEST(BodyCatalog, KeepsFileOrderAndOnlyWorldsWithAManifest) {
    TempFolder folder;
    // "gone" is listed in the file below but gets no folder here, which is why it must be missing
    // from the result.
    for (const char* id : {"moon", "mars", "earth"}) world(folder, id);
    folder.write("bodies.json", R"({"bodies":[
        {"id":"moon","name":"The Moon","system":"earth","group":"Moons"},
        {"id":"gone","name":"Gone","system":"sun","group":"Planets"},
        {"id":"../moon","name":"Escape","system":"sun","group":"Planets"},
        {"id":"mars","name":"Mars","system":"sun","group":"Planets"},
        {"id":"moon","name":"Again","system":"earth","group":"Moons"}]})");
    const auto catalog = BodyCatalog::load(folder.path(), ReleaseGate{});
    EXPECT_EQ(catalog.ids(), (std::vector<std::string>{"moon", "mars", "moon"})); // not de-duplicated
    // With two records for one id the lookup gives the first in file order, so "The Moon" and not
    // "Again".
    EXPECT_EQ(catalog.body("moon")->name, "The Moon");
    EXPECT_FALSE(catalog.body("gone"));
    EXPECT_TRUE(catalog.systemNames.empty());
    // Without system names, a moon's system title is its parent's name, else its capitalised id.
    EXPECT_EQ(catalog.systemTitle("moon"), "Earth system");
    // A body that circles the sun has no system title, and neither has an id the catalogue does
    // not know.
    EXPECT_EQ(catalog.systemTitle("mars"), "");
    EXPECT_EQ(catalog.systemTitle("pluto"), "");
}

TEST(BodyCatalog, FallbackWhenTheFileIsUnusable) {
    // One bad value rejects the whole file: the records are not taken over one by one. The last
    // entry has a usable body, but a number where a system name must be a string.
    const char* files[] = {
        nullptr,                                                                  // no bodies.json
        "{",                                                                      // not JSON
        R"({"bodies":[{"id":"moon","name":"The Moon","system":"earth"}]})",       // a body without group
        R"({"bodies":[{"id":"moon","name":"M","system":"earth","group":"G"}],"systemNames":{"earth":3}})",
    };
    for (const char* file : files) {
        TempFolder folder;
        for (const char* id : {"mars", "moon", "jupiter", "io", "Zeta"}) world(folder, id);
        // Neither of these may turn up as a world: one is a folder without planet.json, the other
        // a plain file.
        folder.write("sky/stars.txt", "no manifest here");
        folder.write("notes.txt", "a file, not a folder");
        if (file) folder.write("bodies.json", file);
        const auto catalog = BodyCatalog::load(folder.path(), ReleaseGate{});
        // Moon and mars lead in this fixed order, and the rest follow by byte value, so the
        // capital in "Zeta" puts it before "io".
        EXPECT_EQ(catalog.ids(), (std::vector<std::string>{"moon", "mars", "Zeta", "io", "jupiter"})) << file;
        // Stops here on a wrong count, because the lines below index into the list.
        ASSERT_EQ(catalog.bodies.size(), 5u);
        // The fallback knows only the moon's name and parent. Other worlds get their capitalised
        // id and the sun as system, io included, and the group is "Worlds" for each.
        EXPECT_EQ(catalog.bodies[0], (BodyCatalog::Body{"moon", "The Moon", "earth", "Worlds"}));
        EXPECT_EQ(catalog.bodies[1], (BodyCatalog::Body{"mars", "Mars", "sun", "Worlds"}));
        EXPECT_EQ(catalog.bodies[3], (BodyCatalog::Body{"io", "Io", "sun", "Worlds"}));
        EXPECT_EQ(catalog.body("jupiter")->name, "Jupiter");
        EXPECT_EQ(catalog.systemTitle("moon"), "Earth system");
    }
    // An empty list is a valid catalogue, not a reason to fall back.
    TempFolder folder;
    // This world would be found by a folder scan, so an empty result shows that the empty list was
    // obeyed.
    world(folder, "moon");
    folder.write("bodies.json", R"({"bodies":[]})");
    EXPECT_TRUE(BodyCatalog::load(folder.path(), ReleaseGate{}).bodies.empty());
    // No data root at all.
    EXPECT_TRUE(BodyCatalog::load(folder.path() / "absent", ReleaseGate{}).bodies.empty());
}

TEST(BodyCatalog, SystemTitlesAndRotations) {
    BodyCatalog catalog;
    // Jupiter and saturn are parents here without being bodies themselves, so their titles cannot
    // come from a record. "odd" has an empty group on purpose, for the "group:" case below.
    catalog.bodies = {{"earth", "Earth", "sun", "Planets"},
                      {"moon", "The Moon", "earth", "Moons"},
                      {"io", "Io", "jupiter", "Moons"},
                      {"titan", "Titan", "saturn", "Moons"},
                      {"mars", "Mars", "sun", "Planets"},
                      {"odd", "Odd", "sun", ""}};
    // A given system name wins over the capitalised id: titan's title is "Ringed system", not
    // "Saturn system".
    catalog.systemNames = {{"saturn", "Ringed"}};
    EXPECT_EQ(catalog.systemTitle("moon"), "Earth system"); // name of the parent body
    EXPECT_EQ(catalog.systemTitle("io"), "Jupiter system"); // capitalised id
    EXPECT_EQ(catalog.systemTitle("titan"), "Ringed system");
    // The rest of each word is lowered too, so "twO" becomes "Two".
    EXPECT_EQ(data::capitalised("solar system twO"), "Solar System Two");

    const std::vector<std::string> all = catalog.ids();
    struct Case {
        const char* choice;
        std::vector<std::string> ids;
    };
    // A choice is "group:" with an exact group name, or an exact body id. Whatever matches nothing
    // gives the full list, so a stale or misspelt choice still shows something. Case counts in the
    // prefix and in the id, and "group:" alone asks for the empty group, which is "odd".
    const Case cases[] = {
        {"both", all},
        {"group:Moons", {"moon", "io", "titan"}},
        {"group:Giants", all},
        {"group:", {"odd"}},
        {"Group:Moons", all},
        {"mars", {"mars"}},
        {"Mars", all},
        {"", all},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog.rotation(c.choice), c.ids) << c.choice;
    EXPECT_TRUE(BodyCatalog{}.rotation("both").empty());

    // Records are values: equal ones hash alike and a set keeps one of each.
    std::unordered_set<BodyCatalog::Body> set(catalog.bodies.begin(), catalog.bodies.end());
    // The six records differ from each other, so only this repeated one could change the size, and
    // it must not.
    set.insert(catalog.bodies[0]);
    EXPECT_EQ(set.size(), catalog.bodies.size());
}

TEST(ReleaseGate, HoldsBackUnlessShowWIP) {
    // The shared gate is expected to hold nothing back; adding an entry to it means changing these
    // two lines as well.
    EXPECT_TRUE(ReleaseGate::shared().hiddenBodies.empty());
    EXPECT_TRUE(ReleaseGate::shared().hiddenSites.empty());

    TempFolder folder;
    world(folder, "moon");
    world(folder, "mars");
    folder.write("bodies.json", R"({"bodies":[{"id":"moon","name":"M","system":"earth","group":"G"},
                                             {"id":"mars","name":"R","system":"sun","group":"G"}]})");
    folder.write("moon/tour.json", R"({"planet":"moon","sites":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})");
    folder.write("mars/tour.json", R"({"planet":"mars","sites":[{"id":"a","name":"A"}]})");
    // The first list holds body ids, the second sites written as "body/site". Mars has a site "a"
    // too, but the key names only the moon's.
    const ReleaseGate gate{{"mars"}, {"moon/a"}};
    {
        // The gate was made before this, so the setting takes effect when the catalogue is loaded,
        // not when the gate is built. The braces keep it alive for both loads.
        ShowWIP wip(false);
        EXPECT_EQ(BodyCatalog::load(folder.path(), gate).ids(), std::vector<std::string>{"moon"});
        const auto scenes = SceneCatalog::build(folder.path(), gate);
        ASSERT_EQ(scenes.size(), 1u);
        // Site "a" is held back, and the subtitle missing from "b" is read as an empty string.
        EXPECT_EQ(scenes[0].scenes, (std::vector<SceneCatalog::Scene>{{"b", "B", ""}}));
    }
    {
        ShowWIP wip(true);
        // With the setting on, the same gate lets mars and site "a" through again, in file order.
        EXPECT_EQ(BodyCatalog::load(folder.path(), gate).ids(), (std::vector<std::string>{"moon", "mars"}));
        const auto scenes = SceneCatalog::build(folder.path(), gate);
        ASSERT_EQ(scenes.size(), 2u);
        EXPECT_EQ(scenes[0].scenes.size(), 2u);
    }
}

TEST(SceneCatalog, ScenesPerWorld) {
    TempFolder folder;
    // Left without its closing brace so that each case can add its own tour key, or just the
    // brace.
    const std::string manifest = R"({"id":"w","name":"W","radius":1,"flattening":0,"minHeight":0,"maxHeight":0,
                                     "layers":[])";
    // The unknown key "extra" is ignored, "seq" is left out as sequence-only, and an explicit
    // false keeps "b".
    const std::string sites = R"({"sites":[{"id":"a","name":"A","subtitle":"Sub","extra":1},
                                           {"id":"seq","name":"Q","sequenceOnly":true},
                                           {"id":"b","name":"B","sequenceOnly":false}]})";
    struct World {
        const char* id;
        std::string manifest;                  // "" for none
        std::vector<std::pair<const char*, std::string>> files;
        std::vector<SceneCatalog::Scene> scenes; // empty: the world is left out
    };
    const std::vector<SceneCatalog::Scene> ab = {{"a", "A", "Sub"}, {"b", "B", ""}};
    // "escape" points at a file that does exist, written for "named", so it is the step out of the
    // world's own folder that rules it out. In "noname" one site without a name spoils the whole
    // file, so the good site "a" is lost as well.
    const World worlds[] = {
        {"named", manifest + R"(,"tour":"t2.json"})", {{"t2.json", sites}}, ab},
        {"default", manifest + "}", {{"tour.json", sites}}, ab},             // no `tour` key
        {"nulltour", manifest + R"(,"tour":null})", {{"tour.json", sites}}, ab},
        {"badmanifest", "{", {{"tour.json", sites}}, ab},                     // unreadable manifest: "tour.json"
        {"missingfile", manifest + R"(,"tour":"t2.json"})", {{"tour.json", sites}}, {}}, // no fallback then
        {"escape", manifest + R"(,"tour":"../named/t2.json"})", {}, {}},
        {"absolute", manifest + R"(,"tour":"/etc/hostname"})", {}, {}},
        {"noname", manifest + "}", {{"tour.json", R"({"sites":[{"id":"a","name":"A"},{"id":"b"}]})"}}, {}},
        {"allsequence", manifest + "}", {{"tour.json", R"({"sites":[{"id":"a","name":"A","sequenceOnly":true}]})"}}, {}},
        {"nosites", manifest + "}", {{"tour.json", R"({"planet":"x"})"}}, {}},
    };
    std::string bodies = R"({"bodies":[)";
    for (const auto& w : worlds) {
        // The text ends in '[' only before the first entry, so that entry alone gets no comma in
        // front.
        bodies += std::string(bodies.back() == '[' ? "" : ",") + R"({"id":")" + w.id +
                  R"(","name":"N","system":"sun","group":"G"})";
        folder.write(std::string(w.id) + "/planet.json", w.manifest);
        for (const auto& [name, text] : w.files) folder.write(std::string(w.id) + "/" + name, text);
    }
    folder.write("bodies.json", bodies + "]}");

    const auto catalog = SceneCatalog::build(folder.path(), ReleaseGate{});
    std::vector<std::string> listed;
    for (const auto& body : catalog) listed.push_back(body.bodyId);
    std::vector<std::string> expected;
    // The expected ids are taken in the order of bodies.json, so the comparison checks the order
    // as well as which worlds are left out.
    for (const auto& w : worlds) {
        if (!w.scenes.empty()) expected.push_back(w.id);
    }
    EXPECT_EQ(listed, expected);
    for (const auto& body : catalog) {
        // The four worlds that remain read the same sites text, so one expected list fits them
        // all.
        EXPECT_EQ(body.scenes, ab) << body.bodyId;
        EXPECT_EQ(body.bodyName, "N");
        EXPECT_EQ(body.group, "G");
    }
    ASSERT_GE(catalog.size(), 2u);
    // Hashing a fresh copy shows that the hash depends on the contents and not on the address.
    EXPECT_EQ(std::hash<SceneCatalog::Body>{}(catalog[0]), std::hash<SceneCatalog::Body>{}(SceneCatalog::Body(catalog[0])));
    EXPECT_EQ(std::unordered_set<SceneCatalog::Scene>(ab.begin(), ab.end()).size(), 2u);
}
