#pragma once

#include "tour/RandomSource.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tour {

/// The shuffle deck: every included scene comes once per cycle in random order, a new cycle never
/// starts with the scene just dealt, and the deck carries over from one run of the tour to the next.
/// `cards` holds the cards dealt so far in this cycle up to the current one (`position`), then the
/// cards still to come; `position` -1 means no card was dealt yet.
///
/// The deck keeps no list of its own of what may be dealt: every operation is given the included
/// scenes and the random source.
class SceneDeck {
public:
    std::vector<std::string> cards;
    int position = -1;
    /// Media time at which the current card was dealt.
    double advancedAt = 0;

    /// What `load` had to mend in a stored deck besides dropping the cards no longer included.
    struct Repairs {
        bool positionClamped = false;
    };

    /// Rebuilds the deck from a stored one: cards that are not included go (the position moves back
    /// for each one at or before it, so the card after a removed current card comes next); the
    /// position is clamped into the deck; included scenes the deck lacks are mixed in at random places
    /// among the cards still to come. A card may stand twice: the current card stays in front of the
    /// cycle that follows it, which holds it again.
    Repairs load(std::vector<std::string> stored, int storedPosition, const std::vector<std::string>& included,
                 const RandomSource& random);
    /// Makes sure a card follows the current one, shuffling a new cycle when the deck is used up.
    void ensureAhead(const std::vector<std::string>& included, const RandomSource& random);
    /// The card after the current one, without dealing it.
    std::optional<std::string> peek(const std::vector<std::string>& included, const RandomSource& random);
    /// Deals the next card at media time `now` and returns it; `included` must not be empty.
    std::string advance(const std::vector<std::string>& included, const RandomSource& random, double now);
    /// Steps back to the previous card when there is one before the current; whether it did.
    bool stepBack();
    /// Puts the current card back when it was dealt less than 2 s before `now`, so that the next run
    /// deals it again; whether it did.
    bool returnUnseen(double now);
};

} // namespace tour
