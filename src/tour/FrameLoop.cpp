/*
 * Runs the tour's frames from a display link: `start` takes the link, `hold` pauses or resumes it,
 * and `setRate` sets the refreshes per frame that `draw` later reads to choose its path. The view
 * is kept paused, so a frame appears when a tick calls `draw`. Link, hold and music state live in
 * the object, while the frame rate is shared through `render::FrameRate`.
 */
#include "tour/FrameLoop.hpp"

#include "data/LaunchClock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/FrameRate.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <string>

namespace tour {

FrameLoop::~FrameLoop() = default;

void FrameLoop::start(std::shared_ptr<platform::DisplayLink> link) {
    // Starting again with the same link must not invalidate it, since it is about to be kept.
    if (link_ && link_ != link) link_->invalidate();
    link_ = std::move(link);
    started_ = false;
}

void FrameLoop::stop() {
    if (link_) link_->invalidate();
    link_.reset();
    started_ = false;
}

std::optional<bool> FrameLoop::hold(bool held) {
    if (!link_) return std::nullopt;
    // The first hold after `start` goes through even if the link already has that state, so the
    // caller gets a value to act on. A repeat returns none.
    if (link_->isPaused() == held && started_) return std::nullopt;
    started_ = true;
    link_->setPaused(held);
    return held;
}

bool FrameLoop::wants30() {
    return platform::ProcessInfo::lowPowerMode() || settings::reads().integer("frameRate", 60) == 30 ||
           (settings::lowEnd() && render::PerfOptions::isOn(render::PerfOption::frameRate30));
}

void FrameLoop::setRate(bool fr30, platform::View* view) {
    // Counted in refreshes of a 60 Hz display: two per frame give 30 frames per second.
    render::FrameRate::setRefreshesPerFrame(fr30 ? 2 : 1);
    if (link_) {
        link_->setPreferredFrameRateRange(fr30 ? platform::FrameRateRange{30, 30, 30}
                                               : platform::FrameRateRange{30, 60, 60});
    }
    if (!view) return;
    // With redraw requests off and the view paused below, neither can draw a frame between ticks.
    view->setEnableSetNeedsDisplay(false);
    view->setPreferredFramesPerSecond(fr30 ? 30 : 60);
    view->setPaused(true);
}

void FrameLoop::logRate(bool fr30) {
    std::string how = "MTKView timer";
    if (fr30) {
        how = render::FrameRate::presentAtArg()
                  ? platform::stringf("the tick draws, presented %d refreshes after it", render::FrameRate::presentSlot())
                  : "the tick draws";
    }
    platform::Log::system(platform::stringf("FRAMERATE %d fps (%s, t=%.1f s)", fr30 ? 30 : 60, how.c_str(),
                                            data::LaunchClock::secondsSinceStart()));
}

bool FrameLoop::releaseMusic() {
    const bool was = musicHeld_;
    musicHeld_ = false;
    return was;
}

bool FrameLoop::draw(platform::DisplayLink& link, platform::View* view, renderer::Renderer* renderer) {
    if (render::FrameRate::refreshesPerFrame() <= 1) {
        if (view && view->delegate()) view->draw();
        return true;
    }
    // At the lower rate a view that is not paused is skipped.
    if (!view || !view->isPaused()) return false;
    // The slot counts sixtieths of a second from the link's timestamp: slot 2 aims about 33.3 ms
    // after it. It is set before `view->draw()` so that this frame can use it.
    if (renderer) renderer->setPresentTarget({link.timestamp(), link.timestamp() + render::FrameRate::presentSlot() / 60.0});
    if (firstTargetLog()) {
        platform::Log::system(platform::stringf(
            "FRAMERATE link target %.1f ms after its timestamp, duration %.1f ms, present slot %d",
            (link.targetTimestamp() - link.timestamp()) * 1000, link.duration() * 1000,
            render::FrameRate::presentSlot()));
    }
    view->draw();
    return false;
}

} // namespace tour
