#include "tour/TourController.hpp"

#include "data/LaunchClock.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Weakly.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/View.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "render/PerfOptions.hpp"
#include "render/Settings.hpp"
#include "render/RenderScale.hpp"
#include "renderer/Renderer.hpp"

#include <cmath>

namespace tour {

using render::Renderer;

void TourController::startFrames(platform::View& view) {
    if (loop_.link()) loop_.link()->invalidate();
    auto link = view.makeDisplayLink(platform::weakly(weak_from_this(), [](TourController& self, platform::DisplayLink& l) {
        self.tick(l);
    }));
    view.setEnableSetNeedsDisplay(false);
    view.setPaused(true);
    host_.observe(view, weak_from_this(), options_.pausesWhenHidden);
    link->setPreferredFrameRateRange({30, 60, 60});
    link->add(platform::RunLoop::main());
    loop_.start(std::move(link));
    applyFrameRate();
    meter_.forgetLastTick();
    ladder_.pacer.reset();
    updateFrames();
}

void TourController::updateFrames() {
    const auto changed = loop_.hold(!host_.holds().empty());
    if (!changed) return;
    const bool held = *changed;
    updateDisplayAwake();
    if (held) {
        if (options_.musicEnabled) {
            music.pause();
            loop_.holdMusic();
        }
    } else {
        const double now = platform::mediaTime();
        meter_.forgetLastTick();
        ladder_.pacer.reset();
        ladder_.holdUntil = std::max(ladder_.holdUntil, now + 1);
        meter_.startWindow(now);
        if (loop_.releaseMusic() && options_.musicEnabled && !cover_.covers()) music.play();
    }
    std::string reasons;
    for (const auto& reason : host_.holds()) reasons += (reasons.empty() ? "" : ", ") + reason;
    platform::Log::system(platform::stringf("frames %s%s", held ? "held: " : "running", reasons.c_str()));
}

void TourController::applyFrameRate() {
    if (!loop_.running()) return;
    const bool fr30 = platform::ProcessInfo::lowPowerMode() || render::intSetting("frameRate", 60) == 30 ||
                      (render::DeviceClass::lowEnd() && render::PerfOptions::isOn(render::PerfOption::frameRate30));
    const int refreshes = fr30 ? 2 : 1;
    render::FrameRate::setRefreshesPerFrame(refreshes);
    ladder_.pacer.setPeriod(refreshes / 60.0);
    ladder_.pacer.reset();
    loop_.link()->setPreferredFrameRateRange(fr30 ? platform::FrameRateRange{30, 30, 30}
                                                  : platform::FrameRateRange{30, 60, 60});
    if (const auto view = attachment_.view()) {
        view->setEnableSetNeedsDisplay(false);
        view->setPreferredFramesPerSecond(fr30 ? 30 : 60);
        view->setPaused(true);
    }
    meter_.resetIntervals();
    if (renderer_) renderer_->resetReadyIntervals();
    std::string how = "MTKView timer";
    if (fr30) {
        how = render::FrameRate::presentAtArg()
                  ? platform::stringf("the tick draws, presented %d refreshes after it", render::FrameRate::presentSlot())
                  : "the tick draws";
    }
    platform::Log::system(platform::stringf("FRAMERATE %d fps (%s, t=%.1f s)", 60 / refreshes, how.c_str(),
                                            data::LaunchClock::secondsSinceStart()));
}

void TourController::applyRenderScale(platform::View& view) {
    const render::ScreenPixels screen = render::ScreenPixels::of(view);
    platform::Log::system(platform::stringf("screen native {%.0f, %.0f} scale %.1f -> render scale %.2f",
                                            screen.size.width, screen.size.height, screen.backing, options_.renderScale));
    // The renderer owns the scale in effect; without one the view is sized all the same.
    const render::RenderScaleRequest request = ladder_.scaleRequest(options_.renderScale);
    if (renderer_)
        renderer_->applyRenderScale(view, request);
    else
        render::sizeFrames(view, request, nullptr);
}

double TourController::renderScaleInEffect() const {
    return renderer_ ? renderer_->qualityLevel().renderScale : ladder_.autoScale;
}

void TourController::observePerfOptions() {
    if (!render::DeviceClass::lowEnd()) return;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto main = platform::DispatchQueue::main();
    perfObservers_.push_back(centre.addObserver(
        render::PerfOptions::changed, main,
        platform::weakly(weak_from_this(), [](TourController& self, const platform::Notification& note) {
            const auto* option = std::any_cast<render::PerfOption>(&note.object);
            if (!option) return;
            switch (*option) {
            case render::PerfOption::screenMesh:
                self.resetForPerfOptions("screenMesh");
                break;
            case render::PerfOption::sharpUpscale:
                if (const auto view = self.attachment_.view()) self.applyRenderScale(*view);
                self.resetForPerfOptions("sharpUpscale");
                break;
            case render::PerfOption::frameRate30:
                self.applyFrameRate();
                self.resetForPerfOptions("frameRate30");
                break;
            default:
                // Options that change pipelines only are handled once the rebuilt pipelines are in.
                break;
            }
        })));
    perfObservers_.push_back(centre.addObserver(
        render::PerfOptions::pipelinesSwapped, main,
        platform::weakly(weak_from_this(), [](TourController& self, const platform::Notification&) {
            self.resetForPerfOptions("pipelines swapped");
        })));
    render::PerfOptions::startToggleTest();
}

} // namespace tour
