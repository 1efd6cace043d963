/*
 * Deals scenes from a shuffled list that is repaired on load and refilled when it runs out. Both
 * peek and advance go through ensureAhead first, so the card peeked at is the one dealt next,
 * provided the deck is not changed in between. The position marks the current card; what lies
 * after it may still be rearranged.
 */
#include "tour/SceneDeck.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tour {

SceneDeck::Repairs SceneDeck::load(std::vector<std::string> stored, int storedPosition,
                                   const std::vector<std::string>& included, const RandomSource& random) {
    Repairs repairs;
    const std::set<std::string> allowed(included.begin(), included.end());
    std::set<std::string> seen;
    std::vector<std::string> kept;
    int position = storedPosition;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (allowed.contains(stored[i])) {
            // Recorded before the move below, which leaves the stored string unspecified.
            seen.insert(stored[i]);
            kept.push_back(std::move(stored[i]));
        } else if (static_cast<long>(i) <= storedPosition) {
            // With A, X, B stored at position 2 and X no longer included, B stays current at
            // position 1.
            --position;
        }
    }
    // An empty deck ends at -1, no card dealt.
    const int clamped = std::min(static_cast<int>(kept.size()) - 1, std::max(position, -1));
    repairs.positionClamped = clamped != position;
    position = clamped;

    std::vector<std::string> fresh;
    for (const auto& scene : included) {
        if (!seen.contains(scene)) fresh.push_back(scene);
    }
    shuffle(fresh, random);
    for (auto& scene : fresh) {
        const std::size_t first = static_cast<std::size_t>(position + 1);
        // The slots run from just after the current card to the very end, hence the + 1. At
        // position 0 with three cards that is 1 to 3, so the current card never shifts.
        const std::size_t at = first + random(kept.size() - first + 1);
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), std::move(scene));
    }
    cards = std::move(kept);
    this->position = position;
    return repairs;
}

void SceneDeck::ensureAhead(const std::vector<std::string>& included, const RandomSource& random) {
    if (position + 1 < static_cast<int>(cards.size()) || included.empty()) return;
    std::vector<std::string> cycle = included;
    shuffle(cycle, random);
    const bool hasCurrent = position >= 0 && position < static_cast<int>(cards.size());
    if (cycle.size() > 1 && hasCurrent && cards[static_cast<std::size_t>(position)] == cycle.front()) {
        // Trades the repeated scene with a random later one; a cycle of one scene has to repeat.
        std::swap(cycle.front(), cycle[1 + random(cycle.size() - 1)]);
    }
    std::vector<std::string> next;
    if (hasCurrent) next.push_back(cards[static_cast<std::size_t>(position)]);
    next.insert(next.end(), cycle.begin(), cycle.end());
    // Earlier cards are dropped here, so stepBack cannot reach past the card carried over.
    cards = std::move(next);
    position = hasCurrent ? 0 : -1;
}

std::optional<std::string> SceneDeck::peek(const std::vector<std::string>& included, const RandomSource& random) {
    ensureAhead(included, random);
    const std::size_t next = static_cast<std::size_t>(position + 1);
    if (next >= cards.size()) return std::nullopt;
    return cards[next];
}

std::string SceneDeck::advance(const std::vector<std::string>& included, const RandomSource& random, double now) {
    ensureAhead(included, random);
    // Reached when nothing is included and the deck is used up.
    if (position + 1 >= static_cast<int>(cards.size())) return {};
    ++position;
    advancedAt = now;
    return cards[static_cast<std::size_t>(position)];
}

bool SceneDeck::stepBack() {
    if (position <= 0 || position >= static_cast<int>(cards.size())) return false;
    --position;
    return true;
}

bool SceneDeck::returnUnseen(double now) {
    if (position < 0 || now - advancedAt >= 2) return false;
    --position;
    // Once only: a second stop (a repeated teardown) must not put back the card before it, which was seen.
    advancedAt = -std::numeric_limits<double>::infinity();
    return true;
}

} // namespace tour
