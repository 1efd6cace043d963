#pragma once

#include "data/decoders/Tour.hpp"
#include "tour/PendingSceneChange.hpp"
#include "tour/TransitionFade.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tour {

class WorldOnScreen;

/// A change of scene from its request to the new scene on screen: the picture fades to black, the
/// change waits until the screen has been black long enough, is carried out a step at a time under
/// the black screen (requests made meanwhile merge into it), and the new site fades in once its first
/// frames are drawn. A site that reaches the end of its time changes the same way: its fade-out
/// starts before the end and the next scene starts after it. The scenes are stepped through the
/// tour's `Moves`; the world on screen tells whether a tour is there and counts the site starts. Every
/// verb is handed the media time it acts at (seconds); the transition reads no clock. Main thread.
class SceneTransition {
public:
    using Change = PendingSceneChange::Change;

    /// The moves through the scenes a change takes, which the tour's way through the scenes makes.
    struct Moves {
        /// The next scene, and the one before.
        std::function<void()> advance;
        std::function<void()> retreat;
        /// Installs world `id` or, when it cannot be loaded, the next of the rotation that loads;
        /// whether a world was installed.
        std::function<bool(const std::string& id)> loadWorld;
        /// The next playable site of the world on screen.
        std::function<void()> nextSiteOfWorld;
    };

    /// `changing` runs before the black layer's opacity changes (the overlay's change notice).
    SceneTransition(Moves moves, const WorldOnScreen& world, std::function<void()> changing)
        : moves_(std::move(moves)), world_(world), fade_(std::move(changing)) {}

    /// The opacity of the black layer over the picture: 0 clear, 0.998 black.
    double opacity() const { return fade_.opacity(); }
    /// The level last asked for: 0 clear, 1 black.
    double fadeTarget() const { return fade_.target(); }
    /// A new site waits for its fade-in.
    bool fadeInPending() const { return fade_.fadeInPending(); }
    /// The change waiting for a black screen, if any.
    const std::optional<Change>& pendingChange() const { return change_.change(); }

    /// Asks for `change` at `now`. While the launch cover is up (`covered`) or no tour is on screen it
    /// happens at once, a single step either way; otherwise the picture fades to black and the tick
    /// carries the change out there, merged with any change still waiting.
    void request(const Change& change, bool covered, double now);
    /// The tick's first step at `now`: carries out the next step of a waiting change once the screen
    /// has been black long enough; whether the tick was spent on it (it then only draws).
    bool applyPending(double now);
    /// Moves the running fade on to `now` and starts the fade-in of a new site once more than three
    /// of its frames were handed out (`framesSourced` so far) or a second has passed, and `settled`
    /// says that its frames draw it as it stays (asked only while a fade-in waits).
    void stepFades(std::int64_t framesSourced, double now, const std::function<bool()>& settled);
    /// The site clock of `site` reached `siteTime` at `now`: the picture fades out over the site's
    /// transition time before its end, and once that time has passed after the end the next scene
    /// starts; whether it did. Nothing while a requested change waits.
    bool siteClock(const data::Tour::Site& site, double siteTime, double now);
    /// A site starts at `now` (its level set at `shownAt`), `framesSourced` frames handed out so far:
    /// under the launch cover (`covered`) it shows at once; otherwise it starts black and fades in,
    /// unless more steps of a change follow.
    void siteStarts(bool covered, std::int64_t framesSourced, double now, double shownAt);
    /// The tour ends: no change waits and no fade runs or waits.
    void stop();

private:
    /// Carries out one scene step of a change asked for under the cover or without a tour.
    void moveAtOnce(const Change& change);

    Moves moves_;
    const WorldOnScreen& world_;
    PendingSceneChange change_;
    TransitionFade fade_;
};

} // namespace tour
