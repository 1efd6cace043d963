#pragma once

#include "data/decoders/BodyCatalog.hpp"
#include "data/decoders/Tour.hpp"
#include "tour/RandomSource.hpp"
#include "tour/SceneDeck.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tour {

/// Which scenes the tour plays and in what order: the worlds of the rotation (without those that
/// failed to load in this process), the scenes the user switched off, the scene order and, in
/// shuffle order, the deck kept in the user defaults. It decides; the tour controller carries the
/// scenes out. Main thread.
class ScenePlaylist {
public:
    /// The order scenes follow each other in.
    enum class Order { inOrder, randomStart, shuffle };
    static const char* orderName(Order order);
    /// Whether scene selection is in use: a scene order other than in order, or excluded scenes.
    static bool usesCatalog();
    /// The world catalogue, loaded once per process.
    static const data::BodyCatalog& catalog();

    /// The worlds that failed to load in this process (main thread).
    static const std::set<std::string>& failedWorlds();
    static bool hasFailed(const std::string& id);
    static void markFailed(const std::string& id);
    /// Forgets them (for tests that play one process through several tours).
    static void forgetFailedWorlds();

    /// The playlist of the world choice `planetChoice`, in the scene order of the settings.
    explicit ScenePlaylist(std::string planetChoice);

    Order order() const { return order_; }
    const std::vector<std::string>& included() const { return included_; }
    const std::set<std::string>& excluded() const { return excluded_; }
    const std::set<std::string>& excludedBodies() const { return excludedBodies_; }
    const SceneDeck& deck() const { return deck_; }
    /// Scenes follow the shuffle deck.
    bool shuffles() const { return order_ == Order::shuffle && !included_.empty(); }
    /// Replaces the random source of shuffles and random starts (tests).
    void setRandomSource(RandomSource random) { random_ = std::move(random); }

    /// The worlds the tour visits, in catalogue order, without those that failed to load.
    std::vector<std::string> rotation() const;
    /// The rotation holds a world other than `current`.
    bool otherWorldsThan(const std::string& current) const;
    /// The world after (before) `id` in the rotation, the failed ones left out; from the start (the
    /// end) when `id` is not in it.
    std::optional<std::string> worldAfter(const std::string& id) const;
    std::optional<std::string> worldBefore(const std::string& id) const;
    /// The first playable site of world `world` met walking `sites` from `index` by `step`; none when
    /// the walk leaves the list.
    std::optional<int> playableSite(const std::string& world, const std::vector<data::Tour::Site>& sites, int index,
                                    int step) const;

    /// Works out the included and excluded scenes and the worlds with nothing to play; in shuffle
    /// order it then rebuilds the deck from the user defaults.
    void updateSelection();
    /// The first scene the scene order chooses (body, site); none in order, without included scenes
    /// or with a start site.
    std::optional<std::pair<std::string, std::string>> firstScene();

    /// The deck against the user defaults: rebuilt from them, written back to them.
    void loadDeck();
    void saveDeck();
    /// The card after the current one, without dealing it.
    std::optional<std::string> peekDeck();
    /// Deals the next card and writes the deck back.
    std::string advanceDeck();
    /// Steps the deck back a card and writes it back; the card now current, none at the start.
    std::optional<std::string> stepBackDeck();
    /// Puts back a card dealt less than 2 s ago, so that the next run deals it again.
    void returnUnseenDeckScene();

private:
    /// The rotation with the failed worlds still in it.
    std::vector<std::string> choiceWorlds() const;

    std::string planetChoice_;
    Order order_ = Order::inOrder;
    // Scenes the user switched off, and worlds with no scene left to play (both empty while every
    // scene of the world choice plays).
    std::set<std::string> excluded_;
    std::set<std::string> excludedBodies_;
    std::vector<std::string> included_;
    bool selectionRead_ = false;
    SceneDeck deck_;
    RandomSource random_ = systemRandom();
};

} // namespace tour
