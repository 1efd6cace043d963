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
#include "render/Upscaler.hpp"
#include "renderer/Renderer.hpp"

#include <cmath>

namespace tour {

using render::Renderer;

void TourController::startFrames(platform::View& view) {
    if (displayLink_) displayLink_->invalidate();
    auto link = view.makeDisplayLink(platform::weakly(weak_from_this(), [](TourController& self, platform::DisplayLink& l) {
        self.tick(l);
    }));
    view.setEnableSetNeedsDisplay(false);
    view.setPaused(true);
    observeHost(view);
    link->setPreferredFrameRateRange({30, 60, 60});
    link->add(platform::RunLoop::main());
    displayLink_ = std::move(link);
    applyFrameRate();
    lastTick_ = 0;
    ladder_.pacer.reset();
    framesStarted_ = false;
    updateFrames();
}

void TourController::updateFrames() {
    if (!displayLink_) return;
    const bool held = !framesHeld_.empty();
    if (displayLink_->isPaused() == held && framesStarted_) return;
    framesStarted_ = true;
    displayLink_->setPaused(held);
    updateDisplayAwake();
    if (held) {
        if (musicEnabled_) {
            music.pause();
            musicHeld_ = true;
        }
    } else {
        const double now = platform::mediaTime();
        lastTick_ = 0;
        ladder_.pacer.reset();
        ladder_.holdUntil = std::max(ladder_.holdUntil, now + 1);
        startPerfWindow(now);
        if (musicEnabled_ && coverPhase_ == CoverPhase::off && musicHeld_) music.play();
        musicHeld_ = false;
    }
    std::string reasons;
    for (const auto& reason : framesHeld_) reasons += (reasons.empty() ? "" : ", ") + reason;
    platform::Log::system(platform::stringf("frames %s%s", held ? "held: " : "running", reasons.c_str()));
}

void TourController::applyFrameRate() {
    if (!displayLink_) return;
    const bool fr30 = platform::ProcessInfo::lowPowerMode() || render::intSetting("frameRate", 60) == 30 ||
                      (render::DeviceClass::lowEnd() && render::PerfOptions::isOn(render::PerfOption::frameRate30));
    const int refreshes = fr30 ? 2 : 1;
    render::FrameRate::setRefreshesPerFrame(refreshes);
    ladder_.pacer.setPeriod(refreshes / 60.0);
    ladder_.pacer.reset();
    displayLink_->setPreferredFrameRateRange(fr30 ? platform::FrameRateRange{30, 30, 30}
                                                  : platform::FrameRateRange{30, 60, 60});
    if (const auto view = view_.lock()) {
        view->setEnableSetNeedsDisplay(false);
        view->setPreferredFramesPerSecond(fr30 ? 30 : 60);
        view->setPaused(true);
    }
    tickIntervals_.reset();
    if (renderer_) renderer_->readyIntervals.reset();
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
    // The view's own scale stands for its window's; without a window size, a 1920 x 1080 screen.
    const double backing = view.backingScaleFactor() > 0 ? view.backingScaleFactor() : 2.0;
    const platform::Size bounds = view.bounds();
    const platform::Size size = bounds.width > 0 && bounds.height > 0 ? bounds : platform::Size{1920, 1080};
    double w = std::round(backing * size.width);
    double h = std::round(backing * size.height);
    constexpr double maxPixels = 3840.0 * 2160.0;
    if (w * h > maxPixels) {
        const double k = std::sqrt(maxPixels / (w * h));
        w = std::round(w * k);
        h = std::round(h * k);
    }
    const double floorScale = std::min(std::sqrt(1920.0 * 1080.0 / std::max(w * h, 1.0)), 1.0);
    const double width = w > 0 && h > 0 ? w : 3840;
    const double height = w > 0 && h > 0 ? h : 2160;
    platform::Log::system(platform::stringf("screen native {%.0f, %.0f} scale %.1f -> render scale %.2f", width,
                                            height, backing, renderScale_));
    const double scale = ladder_.renderScale(renderScale_, floorScale);
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return;
    changeQuality([scale](render::QualityLevel& level) { level.renderScale = scale; });
    view.setAutoResizeDrawable(false);
    platform::Size renderSize{std::round(width * scale), std::round(height * scale)};
    if (renderer_ && renderer_->upscaler) {
        const bool sharp = render::PerfOptions::isOn(render::PerfOption::sharpUpscale);
        if (const auto upscaled = renderer_->upscaler->configure(
                sharp ? std::optional<platform::Size>(renderSize) : std::nullopt, {width, height}, view)) {
            renderSize = *upscaled;
        }
    }
    if (view.drawableSize() != renderSize) {
        render::HitchLog::time(
            [&] { return platform::stringf("drawableSize -> %.0fx%.0f", renderSize.width, renderSize.height); }, 0,
            [&] { view.setDrawableSize(renderSize); });
    }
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
                if (const auto view = self.view_.lock()) self.applyRenderScale(*view);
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
