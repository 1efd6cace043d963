// The tour's overlay feed: the label step of each drawn frame, what the overlay shows, the statistics
// line and the low-end bitmaps of a site start.

#include "data/resources/PlanetResources.hpp"
#include "overlay/LabelFrameDriver.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "render/HitchLog.hpp"
#include "render/Settings.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourController.hpp"
#include "tour/TourView.hpp"

#include <cmath>

namespace tour {

namespace {

// Pairs each point of interest with its blurb, or with nullopt when blurbs are not wanted. The
// condition groups as (descriptions || site.space), so a space site hands over its blurbs even
// with descriptions switched off, while another site then yields names alone.
std::vector<std::pair<std::string, std::optional<std::string>>> labelTexts(const data::Tour::Site& site,
                                                                           bool descriptions) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& poi : site.pois)
        out.emplace_back(poi.name, descriptions || site.space ? poi.blurb : std::nullopt);
    return out;
}

void prebakeSiteLabels(const data::Tour::Site& site, bool descriptions) {
    if (site.space) overlay::LowEndBitmaps::prebakeSpaceLabels(labelTexts(site, true));
    else overlay::LowEndBitmaps::prebakeLabels(labelTexts(site, descriptions));
}

// NaN and infinities become 0, since converting them to int is undefined; a finite value is cut
// towards zero, so 1179.9 gives 1179.
int finiteInt(double v) { return std::isfinite(v) ? int(v) : 0; }

} // namespace

// Needs a renderer, and a controller already owned by a shared_ptr: otherwise weak_from_this gives
// an empty pointer, the lock fails on each frame and no label step runs. The listener holds the
// controller weakly so that it cannot keep it alive.
void TourController::installLabelStep() {
    if (!renderer_) return;
    renderer_->setLabelListener([weak = weak_from_this()](const render::FrameInput& input,
                                                          const std::vector<overlay::LabelProbe::Projected>& p) {
        if (const auto self = weak.lock()) self->labelsFrame(input, p);
    });
}

overlay::OverlayModel TourController::overlayModel() const {
    overlay::OverlayModel m;
    m.title = {texts.systemName, texts.planetName, texts.siteName, texts.siteSubtitle};
    m.description = texts.siteDescription;
    m.statusText = texts.statusText;
    m.statsLine = texts.lastStatsLine;
    m.labelsEnabled = overlaySwitches.labels;
    m.descriptionsEnabled = overlaySwitches.descriptions;
    m.isPaused = isPaused;
    m.transitionOpacity = fade_.opacity();
    m.cardLift = overlaySwitches.cardLift;
    if (renderer_) {
        const render::FrameStatistics stats = renderer_->frameStatistics();
        m.sunChannel = stats.sunChannel;
        m.sunDetail = stats.sunDetail;
    }
    return m;
}

void TourController::labelsFrame(const render::FrameInput& input,
                                 const std::vector<overlay::LabelProbe::Projected>& projections) {
    TourLabels::Frame frame;
    frame.site = currentSite();
    frame.siteTime = world_.siteTime();
    frame.spaceScene = &frames_.spaceScene();
    frame.labelsEnabled = overlaySwitches.labels;
    frame.descriptions = overlaySwitches.descriptions;
    frame.lowEnd = render::DeviceClass::lowEnd();
    // Passed as a callback, so the model is built when the label step asks for it. It captures
    // this bare, which holds because the listener's lock keeps the controller alive during the
    // call.
    frame.model = [this] { return overlayModel(); };
    labels_.frame(input, projections, frame, platform::mediaTime());
    if (const auto view = tourView_.lock()) {
        render::HitchLog::time([] { return std::string("labelLayer.update"); }, 3.0, [&] { view->refresh(); });
    }
}

// Keeps a status only when it begins with Failed or No, so a failure notice survives while a
// leftover statistics line such as "gpu 4.2 ms" becomes empty. The prefix match is case-sensitive.
std::string TourController::statusWithoutStats(const std::string& status) {
    return status.rfind("Failed", 0) == 0 || status.rfind("No", 0) == 0 ? status : std::string();
}

void TourController::updateOverlay(const data::Tour::Site& /*site*/) {
    cadence_.noteUpdate();
    if (!renderer_) return;
    // Switching the statistics off must not leave the last line standing, so the status is
    // filtered before the early return.
    if (!overlaySwitches.stats) {
        if (!texts.statusText.empty()) texts.statusText = statusWithoutStats(texts.statusText);
        return;
    }
    const render::FrameStatistics stats = renderer_->frameStatistics();
    const auto pose = frames_.pose(world_.siteTime());
    const auto planet = renderer_->planet();
    int layers = 0, luma = 0, restex = 0;
    if (planet) {
        for (const auto& layer : planet->activeLayers()) {
            ++layers;
            if (layer.descriptor.luma.value_or(false)) ++luma;
            if (layer.residual) ++restex;
        }
    }
    // The third text tells apart a setting that allows detail and a planet that has no detail
    // tiles; it also shows when there is no planet.
    const char* detail = options_.surfaceDetail == 0                          ? "off"
                         : planet && planet->detailTiles().has_value() ? "on"
                                                                       : "on (no tiles)";
    const auto size = stats.drawableSize;
    const std::string line = platform::stringf(
        "gpu %.1f ms  levels %d  blocks %d  (hole %d, horizon %d, frustum %d)  alt %.0f m  %.3f°, %.3f°  %dx%d  "
        "detail %s tier %d  layers %d luma %d restex %d",
        stats.gpuSeconds * 1000, stats.levels, stats.blocks, stats.culledHole, stats.culledHorizon,
        stats.culledFrustum, pose.altitude, pose.lonDeg, pose.latDeg, finiteInt(size.width), finiteInt(size.height),
        detail, renderer_->qualityLevel().detailTier, layers, luma, restex);
    // With label layers the status holds a fixed marker and the changing numbers go to
    // lastStatsLine, which overlayModel passes on as statsLine. Otherwise the line itself replaces
    // the status.
    if (overlay::OverlaySettings::current().labelLayers) {
        if (texts.statusText != overlay::statsMarker) texts.statusText = overlay::statsMarker;
        texts.lastStatsLine = line;
    } else {
        texts.statusText = line;
    }
}

void TourController::lowEndSiteStart(const data::Tour::Site& site, const data::Tour::Site* next) {
    prebakeSiteLabels(site, overlaySwitches.descriptions);
    // Nothing is made ahead from the last site of the tour: with 5 sites and index 4, 4 + 1 >= 5
    // returns.
    if (!next || !world_.tour() || world_.siteIndex() + 1 >= int(world_.tour()->sites.size())) return;
    prebakeSite(texts.systemName, texts.planetName, *next, overlaySwitches.descriptions);
}

void TourController::prebakeSite(const std::string& system, const std::string& planet, const data::Tour::Site& site,
                                 bool descriptions) {
    // The four title parts keep the order that overlayModel uses, so a missing subtitle becomes an
    // empty string instead of being left out.
    overlay::LowEndBitmaps::prebakeSite({system, planet, site.name, site.subtitle.value_or("")}, site.description);
    prebakeSiteLabels(site, descriptions);
}

} // namespace tour
