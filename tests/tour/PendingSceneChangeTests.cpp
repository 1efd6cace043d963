// A scene change waiting for a black screen: how requests merge and how it is carried out a step at
// a time.

#include "tour/PendingSceneChange.hpp"

#include <gtest/gtest.h>

namespace {

using Change = tour::PendingSceneChange::Change;
using Steps = tour::PendingSceneChange::Steps;
using Planet = tour::PendingSceneChange::Planet;

/// The steps `change` is carried out in: +1 or -1 per scene, or the world it loads.
std::vector<std::string> playOut(tour::PendingSceneChange& change, std::vector<bool>* heldBlack = nullptr) {
    // Uses the change up: each pass takes one step and ends it, and the loop stops once nothing
    // waits.
    std::vector<std::string> out;
    while (change.waiting()) {
        const auto step = change.takeStep();
        if (const auto* planet = std::get_if<Planet>(&step)) {
            out.push_back(planet->id);
        } else {
            // A step that is no world is a plain int, not the Steps of the request.
            out.push_back(std::to_string(std::get<int>(step)));
        }
        // Asked while the step is still open, before endStep, since the answer tells whether the
        // black outlasts this very step.
        if (heldBlack) heldBlack->push_back(change.holdsBlack());
        change.endStep();
    }
    return out;
}

TEST(PendingSceneChange, RequestsMergeUntilTheScreenIsBlack) {
    struct Case {
        const char* name;
        std::vector<Change> requests;
        std::vector<std::string> steps;
    };
    // Steps are summed before they are split, so 1 and -1 leave a single step of 0 rather than
    // none: the screen is already on its way to black and a scene must still come back.
    const Case cases[] = {
        {"one forward", {Steps{1}}, {"1"}},
        {"steps add up", {Steps{1}, Steps{1}, Steps{1}}, {"1", "1", "1"}},
        {"back and forth cancel", {Steps{1}, Steps{-1}}, {"0"}},
        {"two back", {Steps{-2}}, {"-1", "-1"}},
        {"a world replaces the steps", {Steps{2}, Planet{"io"}}, {"io"}},
        {"steps after a world are dropped", {Planet{"io"}, Steps{1}}, {"io"}},
        {"the last world wins", {Planet{"io"}, Planet{"mars"}}, {"mars"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tour::PendingSceneChange change;
        std::vector<bool> news;
        // The result of request tells whether it started a new wait, so only the first of a run
        // gives true.
        for (const Change& request : c.requests) news.push_back(change.request(request));
        EXPECT_TRUE(news.front()) << "the first request sends the screen to black";
        for (std::size_t i = 1; i < news.size(); ++i) EXPECT_FALSE(news[i]) << "later ones wait with it";
        EXPECT_EQ(playOut(change), c.steps);
    }
}

TEST(PendingSceneChange, ItIsDueOnceBlackAndHoldsTheBlackBetweenItsSteps) {
    tour::PendingSceneChange change;
    EXPECT_FALSE(change.due(1e9)) << "nothing waits";
    // Three scenes give steps with others still to come as well as a last one.
    change.request(Steps{3});
    // The moment itself counts as black: 9.99 is too early, 10 is due.
    change.blackFrom(10);
    EXPECT_FALSE(change.due(9.99));
    EXPECT_TRUE(change.due(10));
    std::vector<bool> heldBlack;
    EXPECT_EQ(playOut(change, &heldBlack), (std::vector<std::string>{"1", "1", "1"}));
    EXPECT_EQ(heldBlack, (std::vector<bool>{true, true, false})) << "the last step's site fades in";
    EXPECT_FALSE(change.holdsBlack());
}

} // namespace
