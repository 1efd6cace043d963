#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tour {

/// The black layer over the tour's picture that hides a change of scene, and the fade-in of a new
/// site. A level is 0 (clear) or 1 (black); black shows as the opacity 0.998. Towards black a fade
/// eases in, towards clear it eases out. Times are media-time seconds. Main thread.
class TransitionFade {
public:
    /// `changing` runs before the shown opacity changes (the overlay's change notice).
    explicit TransitionFade(std::function<void()> changing = {}) : changing_(std::move(changing)) {}

    /// The opacity of the black layer: 0 clear, 0.998 black.
    double opacity() const { return opacity_; }
    /// The level last asked for.
    double target() const { return target_; }
    /// A new site waits for its fade-in.
    bool fadeInPending() const { return fadeInPending_; }

    /// Fades to `level` over `duration` seconds from `now` (0: at once).
    void set(double level, double duration, double now);
    /// Moves a running fade on to `now`.
    void step(double now);
    /// The screen is fully black and has been so long enough to change the scene under it.
    bool isBlack(double now) const;

    /// Fades to black over `seconds` from `now`; whoever waits for black counts from `end`.
    void fadeOut(double seconds, double end, double now);
    /// Fades to black for a requested change unless the screen already goes black; the media time at
    /// which the fade is over.
    double fadeOutForChange(double now);

    /// A site starts at `now`: black, fading in once more than three of its frames were handed out
    /// after `frames` or a second has passed, and what its frames draw has settled (never while
    /// `hold`: another change follows at once); under the launch cover it starts clear. `shownAt` is
    /// when the level is set.
    void siteStarts(bool covered, bool hold, std::int64_t frames, double now, double shownAt);
    /// Starts the fade-in of a new site when it is due: `frames` handed out so far, at `now`; `settled`:
    /// the renderer's builds and reads for the site are done, so its first visible frame shows the
    /// site as it stays. A site waits for them at most `longestSettle` seconds after its start.
    void fadeInIfDue(std::int64_t frames, double now, bool settled = true);
    static constexpr double longestSettle = 8;
    /// A change was asked for: the new site waits for it instead.
    void cancelFadeIn() { fadeInPending_ = false; }
    /// The tour ends: no fade runs or waits.
    void stop();

private:
    struct Ramp {
        double from = 0;
        double to = 0;
        double start = 0;
        double duration = 0;
    };

    void show(double opacity);

    std::function<void()> changing_;
    double opacity_ = 0;
    double target_ = 0;
    std::optional<Ramp> ramp_;
    double blackSince_ = 0;
    /// When the running fade to black ends.
    double outEnd_ = 0;
    bool fadeInPending_ = false;
    std::int64_t fadeInAfterFrame_ = 0;
    double fadeInSince_ = 0;
};

} // namespace tour
