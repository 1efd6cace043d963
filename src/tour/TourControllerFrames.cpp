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
#include "render/RenderScale.hpp"
#include "render/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"

#include <algorithm>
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
    quality_.ladder.pacer.reset();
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
        quality_.ladder.pacer.reset();
        quality_.ladder.holdUntil = std::max(quality_.ladder.holdUntil, now + 1);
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
    quality_.ladder.pacer.setPeriod(refreshes / 60.0);
    quality_.ladder.pacer.reset();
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
    const render::RenderScaleRequest request = quality_.ladder.scaleRequest(options_.renderScale);
    // The line shows the scale the frames get, not the setting: an automatic setting is 0.
    platform::Log::system(platform::stringf("screen native {%.0f, %.0f} scale %.1f -> render scale %.2f (floor %.2f)",
                                            screen.size.width, screen.size.height, screen.backing,
                                            request.inEffect(screen.floor), screen.floor));
    // The renderer owns the scale in effect; without one the view is sized all the same.
    if (renderer_)
        renderer_->applyRenderScale(view, request);
    else
        render::sizeFrames(view, request, nullptr);
}

double TourController::renderScaleInEffect() const {
    return renderer_ ? renderer_->qualityLevel().renderScale : quality_.ladder.autoScale;
}

void TourController::observePerfOptions() {
    if (!render::DeviceClass::lowEnd()) return;
    auto& centre = platform::NotificationCenter::defaultCenter();
    const auto main = platform::DispatchQueue::main();
    quality_.keepObserver(centre.addObserver(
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
    quality_.keepObserver(centre.addObserver(
        render::PerfOptions::pipelinesSwapped, main,
        platform::weakly(weak_from_this(), [](TourController& self, const platform::Notification&) {
            self.resetForPerfOptions("pipelines swapped");
        })));
    render::PerfOptions::startToggleTest();
}

double TourController::siteStartScale() const {
    return quality_.startScale(currentSite(), !world_.manifest() || !world_.manifest()->isGiant());
}

render::FrameStatistics TourController::frameStatistics() const {
    return renderer_ ? renderer_->frameStatistics() : render::FrameStatistics{};
}

int TourController::currentRank() const {
    return quality_.rank(renderer_.get());
}

void TourController::adaptPerformance(double now) {
    const auto view = attachment_.view();
    if (!renderer_ || !view) return;
    const bool lowEnd = render::DeviceClass::lowEnd();
    QualityLadder::Moment moment;
    moment.now = now;
    moment.lowEnd = lowEnd;
    moment.scaleAuto = options_.renderScale <= 0;
    moment.tierAuto = !options_.detailTierPinned && options_.surfaceDetail != 0 && !lowEnd;
    moment.groundAuto = !lowEnd && !options_.groundLevelsPinned;
    moment.paused = isPaused;
    moment.eager = cover_.eager(now);
    moment.revealed = !cover_.covers();
    const data::Tour::Site* site = currentSite();
    moment.maxScale = !lowEnd && site ? site->maxRenderScale : std::nullopt;
    moment.startScale = siteStartScale();
    moment.altitudeAt = [this](double dt) { return frames_.pose(world_.siteTime() + dt).altitude; };

    QualityLadder::Hooks hooks;
    hooks.applyScale = [&] { applyRenderScale(*view); };
    hooks.restartWarming = [this] {
        if (const auto from = cover_.restartWarming()) world_.setSiteTime(*from);
    };
    hooks.takeLate = [this] { return renderer_->takeLateControl(); };
    hooks.noteSiteLevel = [this](int rankBefore, double gpuMs) { noteSiteLevel(rankBefore, gpuMs); };
    quality_.ladder.decide(*renderer_, moment, hooks);
}

void TourController::lowEndSiteLevelStart(const std::string& siteKey) {
    const auto view = attachment_.view();
    QualityControl::SiteStart start;
    start.siteKey = siteKey;
    start.scalePinned = options_.renderScale > 0;
    start.enhanced = options_.surfaceDetail != 0;
    start.startScale = start.scalePinned ? 0 : siteStartScale();
    start.hasView = view != nullptr;
    start.target = renderer_.get();
    start.applyScale = [&] { applyRenderScale(*view); };
    start.scaleInEffect = [this] { return renderScaleInEffect(); };
    quality_.siteLevelStart(start);
}

void TourController::noteSiteLevel(int from, double gpuMs) {
    quality_.noteSiteLevel(renderer_.get(), from, gpuMs, cover_.covers(), world_.siteTime());
}

void TourController::lowEndSiteLevelAt10() {
    quality_.siteLevelTick(renderer_.get(), world_.siteTime());
}

void TourController::resetForPerfOptions(const std::string& reason) {
    const data::Tour::Site* site = currentSite();
    if (!site || cover_.covers()) return;
    quality_.ladder.quality.resetSite();
    quality_.ladder.pacer.reset();
    quality_.ladder.tierFailAGL = {};
    quality_.ladder.holdUntil = platform::mediaTime() + render::doubleSetting("lowEndSiteHold").value_or(1);
    const auto view = attachment_.view();
    const double start = siteStartScale();
    if (options_.renderScale <= 0 && view && std::abs(quality_.ladder.autoScale - start) > 0.001) {
        quality_.ladder.autoScale = start;
        applyRenderScale(*view);
    }
    changeQuality([&](render::QualityLevel& level) {
        level.coarseness = 2;
        if (!options_.detailTierPinned) level.detailTier = 0;
    });
    lowEndSiteLevelStart(world_.planetId() + "/" + site->id);
    platform::Log::system(platform::stringf("PERFOPT controller reset to the site start (%s): scale %.0f%% (%s)",
                                            reason.c_str(), renderScaleInEffect() * 100,
                                            render::PerfOptions::summary().c_str()));
}

} // namespace tour
