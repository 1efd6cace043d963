/*
 * Loads small catalogues built in memory into the scene list and reads back its tree of groups,
 * worlds and scenes, their keys and their check states. Tests of exclusion load first, then change
 * the excluded set by key, by row or for the whole list, and compare states, counts and the set
 * itself.
 */
#include "saver/options/SaverSceneList.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using saver::SaverSceneList;
using Body = data::SceneCatalog::Body;
using State = SaverSceneList::CheckState;

/// A world with scenes "<id>1" ... "<id><count>" titled "Scene <n>".
Body world(const std::string& id, const std::string& group, int count) {
    Body body{id, "World " + id, group, {}};
    for (int i = 1; i <= count; ++i)
        body.scenes.push_back({id + std::to_string(i), "Scene " + std::to_string(i), ""});
    return body;
}

// Reads one level only, in order, so a single comparison checks both the order and the number of
// the rows.
std::vector<std::string> titles(const std::vector<std::unique_ptr<SaverSceneList::Node>>& nodes) {
    std::vector<std::string> found;
    for (const auto& node : nodes) found.push_back(node->title);
    return found;
}

TEST(SaverSceneList, ASubtitleExtendsOnlyATitleRepeatedInItsOwnWorld) {
    // "Alps" comes twice here, so the one with a subtitle becomes "Alps: West"; "Andes" comes once
    // and its "North" stays out.
    Body earth{"earth", "Earth", "Planets", {{"a", "Alps", "West"}, {"b", "Alps", ""}, {"c", "Andes", "North"}}};
    Body mars{"mars", "Mars", "Planets", {{"d", "Alps", "East"}, {"e", "<b>Tharsis</b> & co", ""}}};
    SaverSceneList list;
    list.load({earth, mars});
    const auto& worlds = list.roots().at(0)->children;
    EXPECT_EQ(titles(worlds[0]->children), (std::vector<std::string>{"Alps: West", "Alps", "Andes"}));
    // The same title in another world is no repeat; markup characters are kept as they are.
    EXPECT_EQ(titles(worlds[1]->children), (std::vector<std::string>{"Alps", "<b>Tharsis</b> & co"}));
    EXPECT_EQ(worlds[1]->children[1]->key, "mars/e");
}

TEST(SaverSceneList, WorldsOfOneGroupMeetAtItsFirstAppearance) {
    SaverSceneList list;
    int reloads = 0;
    // Set before load, so the reload made by load itself is counted: one for three worlds.
    list.reloadRows = [&] { ++reloads; };
    list.load({world("a", "Inner", 1), world("b", "Outer", 2), world("c", "Inner", 1)});
    EXPECT_EQ(titles(list.roots()), (std::vector<std::string>{"Inner", "Outer"}));
    EXPECT_EQ(titles(list.roots()[0]->children), (std::vector<std::string>{"World a", "World c"}));
    // Keys follow the tree, not the catalogue: c/c1 comes before b/b1 because World c joined the
    // earlier group.
    EXPECT_EQ(list.allKeys(), (std::vector<std::string>{"a/a1", "c/c1", "b/b1", "b/b2"}));
    EXPECT_EQ(reloads, 1);
}

TEST(SaverSceneList, TogglingAMixedGroupIncludesAllThenExcludesAll) {
    SaverSceneList list;
    list.load({world("a", "G", 2), world("b", "G", 2)});
    std::vector<std::string> calls;
    list.refreshVisibleRows = [&] { calls.push_back("refresh"); };
    list.onChange = [&] { calls.push_back("change"); };
    list.setExcluded({"a/a1", "a/a2"});
    const auto& group = *list.roots()[0];
    EXPECT_EQ(list.state(*group.children[0]), State::off);
    EXPECT_EQ(list.state(*group.children[1]), State::on);
    EXPECT_EQ(list.state(group), State::mixed);

    list.toggled(group);
    EXPECT_EQ(list.state(group), State::on);
    EXPECT_TRUE(list.excluded().empty());
    list.toggled(group);
    EXPECT_EQ(list.state(group), State::off);
    EXPECT_EQ(list.excluded(), (std::set<std::string>{"a/a1", "a/a2", "b/b1", "b/b2"}));
    // A scene row toggles its own key only.
    list.toggled(*group.children[1]->children[0]);
    EXPECT_EQ(list.state(*group.children[1]), State::mixed);
    // Four changes give four pairs: setExcluded, two group toggles and one scene toggle. A group
    // toggle over four scenes still reports once, with the rows refreshed before the change is
    // announced.
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "change", "refresh", "change", "refresh", "change",
                                               "refresh", "change"}));
}

TEST(SaverSceneList, KeysOfUnlistedScenesAreNeverCountedOrDropped) {
    SaverSceneList list;
    list.load({world("a", "G", 4), world("b", "H", 6)});
    const std::set<std::string> foreign = {"gone/x", "gone/y", "pluto/z"};
    auto excluded = foreign;
    excluded.insert({"a/a1", "b/b6"});
    list.setExcluded(excluded);
    // Ten listed scenes less a/a1 and b/b6; counting the three foreign keys too would give 5.
    EXPECT_EQ(list.includedCount(), 8);

    list.selectNone();
    EXPECT_EQ(list.includedCount(), 0);
    list.selectAll();
    EXPECT_EQ(list.includedCount(), 10);
    EXPECT_EQ(list.excluded(), foreign);
}

TEST(SaverSceneList, AnEmptyCatalogueListsNothing) {
    SaverSceneList list;
    list.load({world("a", "G", 2)});
    // The second load replaces the first, so nothing of world a may remain for selectNone to
    // exclude.
    list.load({});
    EXPECT_TRUE(list.roots().empty());
    EXPECT_TRUE(list.allKeys().empty());
    EXPECT_EQ(list.includedCount(), 0);
    list.selectNone();
    EXPECT_TRUE(list.excluded().empty());
}

} // namespace
