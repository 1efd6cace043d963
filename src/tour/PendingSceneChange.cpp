/*
 * Merges requested scene changes into one and hands it out step by step. `takeStep` reads the
 * waiting change unchecked, so call it only while one waits.
 */
#include "tour/PendingSceneChange.hpp"

namespace tour {

bool PendingSceneChange::request(const Change& change) {
    const bool wasWaiting = change_.has_value();
    if (!change_ || std::holds_alternative<Planet>(change)) {
        change_ = change;
    } else if (auto* pending = std::get_if<Steps>(&*change_)) {
        pending->count += std::get<Steps>(change).count;
    }
    return !wasWaiting;
}

std::variant<int, PendingSceneChange::Planet> PendingSceneChange::takeStep() {
    if (const auto* planet = std::get_if<Planet>(&*change_)) {
        Planet taken = *planet;
        change_.reset();
        return taken;
    }
    const int n = std::get<Steps>(*change_).count;
    // A count of 3 returns 1 and leaves 2, holding black.
    if (n >= 2 || n <= -2) {
        change_ = Steps{n > 0 ? n - 1 : n + 1};
    } else {
        change_.reset();
    }
    holdBlack_ = change_.has_value();
    return n > 0 ? 1 : (n < 0 ? -1 : 0);
}

} // namespace tour
