#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace platform {
class DisplayLink;
class View;
} // namespace platform

namespace renderer {
class Renderer;
}

namespace tour {

/// The display link that ticks the tour, whether frames run or are held, and whether the music was
/// paused because they were held (so that only music held with the frames resumes with them). Main
/// thread.
class FrameLoop {
public:
    FrameLoop() = default;
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    /// Ticks from `link` on, ending the previous link; frames are neither running nor held until
    /// the next `hold`.
    void start(std::shared_ptr<platform::DisplayLink> link);
    /// Ends the link: no more ticks.
    void stop();
    const std::shared_ptr<platform::DisplayLink>& link() const { return link_; }
    bool running() const { return link_ != nullptr; }

    /// Whether frames run at 30 per second: in low-power mode, under the `frameRate` setting 30, or
    /// with the low-end class's 30-fps option on.
    static bool wants30();
    /// Sets the frame clock, the link and `view` (if any) to 30 or 60 frames per second, the view
    /// drawing only when the tick tells it.
    void setRate(bool fr30, platform::View* view);
    /// The FRAMERATE line of a new rate.
    static void logRate(bool fr30);

    /// Holds frames (`held`) or lets them run. Returns the new state when it changed (or the first
    /// time after `start`); none without a link or when nothing changed.
    std::optional<bool> hold(bool held);

    /// The music was paused because the frames stopped.
    void holdMusic() { musicHeld_ = true; }
    bool musicHeld() const { return musicHeld_; }
    /// Whether the music was held, which it no longer is.
    bool releaseMusic();

    /// Draws the frame of a tick of `link` into `view` (if any): when frames come every other refresh
    /// or less often, only while the view waits for the tick, its present aimed at the link's slot;
    /// otherwise whenever the view has a delegate. Whether frames come at every refresh.
    bool draw(platform::DisplayLink& link, platform::View* view, renderer::Renderer* renderer);

private:
    /// Whether the link's target is yet to be logged: true the first time only.
    bool firstTargetLog() { return !std::exchange(targetLogged_, true); }

    std::shared_ptr<platform::DisplayLink> link_;
    bool started_ = false;
    bool musicHeld_ = false;
    bool targetLogged_ = false;
};

} // namespace tour
