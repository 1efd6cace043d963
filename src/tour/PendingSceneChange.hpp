#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tour {

/// A scene change asked for from outside the frame loop, waiting for the screen to be black: so
/// many scenes forward (or back), or another world. Requests made meanwhile merge into it; it is
/// then carried out a step at a time, each step under a black screen. Main thread.
class PendingSceneChange {
public:
    /// So many scenes forward, or back when negative.
    struct Steps {
        int count = 0;
    };
    struct Planet {
        std::string id;
    };
    using Change = std::variant<Steps, Planet>;

    const std::optional<Change>& change() const { return change_; }
    bool waiting() const { return change_.has_value(); }
    /// Merges `change` into the waiting one: steps add up, a world replaces it. True when nothing
    /// waited before, so the screen is to go black.
    bool request(const Change& change);
    /// The screen is black enough for the change from `time` on.
    void blackFrom(double time) { blackAt_ = time; }
    bool due(double now) const { return change_ && now >= blackAt_; }
    /// Takes the next step of the waiting change: the world to load, or the scenes to step (+1 or -1,
    /// or 0 for none); the rest waits.
    std::variant<int, Planet> takeStep();
    /// More steps wait: the screen stays black through a site start.
    bool holdsBlack() const { return holdBlack_; }
    void endStep() { holdBlack_ = false; }
    void clear() { change_.reset(); }

private:
    std::optional<Change> change_;
    double blackAt_ = 0;
    bool holdBlack_ = false;
};

} // namespace tour
