/*
 * Keeps the texts and switches of the overlay and builds from them the model that the view shows.
 * showWorld and showSite store new texts, refreshStatus keeps the status or statistics line up to
 * date, and labelsFrame places a frame's labels and then refreshes the view. The prebake functions
 * pass a site's texts to LowEndBitmaps ahead of their use. The view is held weakly, so without one
 * only the refresh is left out.
 */
#include "tour/TourOverlay.hpp"

#include "data/decoders/JourneyText.hpp"
#include "data/resources/PlanetResources.hpp"
#include "overlay/LowEndBitmaps.hpp"
#include "platform/foundation/Log.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "renderer/Renderer.hpp"
#include "tour/TourSettings.hpp"
#include "tour/TourView.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace tour {

namespace {

// On a space site the blurbs are passed along whatever the descriptions switch says; elsewhere
// they are left out while it is off.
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

// Converting NaN or infinity to int is undefined in C++, so such a size is printed as 0.
int finiteInt(double v) { return std::isfinite(v) ? int(v) : 0; }

/// The active layers of `planet`: all, with a luma channel, with a residual texture.
struct LayerCounts {
    int layers = 0;
    int luma = 0;
    int residual = 0;
};

// Luma and residual are counted independently: a layer with both adds one to each, so the two
// together can exceed the number of layers. Without a planet all counts stay 0.
LayerCounts countLayers(const data::PlanetResources* planet) {
    LayerCounts counts;
    if (!planet) return counts;
    for (const auto& layer : planet->activeLayers()) {
        ++counts.layers;
        if (layer.descriptor.luma.value_or(false)) ++counts.luma;
        if (layer.residual) ++counts.residual;
    }
    return counts;
}

std::string statsLine(const renderer::Renderer& renderer, const data::CameraPose& pose, bool detailOn) {
    const render::FrameStatistics stats = renderer.frameStatistics();
    const auto planet = renderer.planet();
    const LayerCounts counts = countLayers(planet.get());
    // "on (no tiles)" means that detail is switched on but the planet has no detail tiles, or that
    // there is no planet.
    const char* detail = !detailOn                                     ? "off"
                         : planet && planet->detailTiles().has_value() ? "on"
                                                                       : "on (no tiles)";
    const auto size = stats.drawableSize;
    return platform::stringf(
        "gpu %.1f ms  levels %d  blocks %d  (hole %d, horizon %d, frustum %d)  alt %.0f m  %.3f°, %.3f°  %dx%d  "
        "detail %s tier %d  layers %d luma %d restex %d",
        stats.gpuSeconds * 1000, stats.levels, stats.blocks, stats.culledHole, stats.culledHorizon,
        stats.culledFrustum, pose.altitude, pose.lonDeg, pose.latDeg, finiteInt(size.width), finiteInt(size.height),
        detail, renderer.qualityLevel().detailTier, counts.layers, counts.luma, counts.residual);
}

} // namespace

TourOverlay::TourOverlay() {
    // With the launch cover enabled the overlay starts hidden.
    switches.visible = !settings::launchCoverEnabled();
    switches.labels = settings::boolOption("labelsEnabled", true);
    switches.descriptions = settings::boolOption("descriptionsEnabled", true);
    switches.stats = settings::reads().flag("showStats");
}

bool TourOverlay::setShowSettings(bool show) {
    // Stores the new value and tells whether it differs from the old one: setting true twice gives
    // true, then false.
    return std::exchange(showSettings_, show) != show;
}

void TourOverlay::refreshView() const {
    if (const auto view = view_.lock()) view->refresh();
}

overlay::OverlayModel TourOverlay::model(bool paused, double opacity, const render::QualityTarget* frames) const {
    overlay::OverlayModel m;
    m.title = {texts.systemName, texts.planetName, texts.siteName, texts.siteSubtitle};
    m.description = texts.siteDescription;
    m.statusText = texts.statusText;
    m.statsLine = texts.lastStatsLine;
    m.labelsEnabled = switches.labels;
    m.descriptionsEnabled = switches.descriptions;
    m.isPaused = paused;
    m.transitionOpacity = opacity;
    m.cardLift = switches.cardLift;
    // Without a frame source the sun values keep the model's defaults.
    if (frames) {
        const render::FrameStatistics stats = frames->frameStatistics();
        m.sunChannel = stats.sunChannel;
        m.sunDetail = stats.sunDetail;
    }
    return m;
}

void TourOverlay::labelsFrame(const render::FrameInput& input,
                              const std::vector<overlay::LabelProbe::Projected>& projections, TourLabels::Frame frame,
                              double now) {
    // The switches kept here replace whatever the caller put in; `frame` is a copy, so the
    // caller's own is not changed.
    frame.labelsEnabled = switches.labels;
    frame.descriptions = switches.descriptions;
    labels_.frame(input, projections, frame, now);
    if (const auto view = view_.lock()) {
        // The refresh follows the placing, so the view finds this frame's labels and not the
        // previous ones.
        render::HitchLog::time([] { return std::string("labelLayer.update"); }, 3.0, [&] { view->refresh(); });
    }
}

std::string TourOverlay::statusWithoutStats(const std::string& status) {
    // rfind with position 0 is a prefix test: "Failed to load x" and "No planet data" are kept,
    // while a line such as "gpu 12.3 ms" gives an empty string.
    return status.rfind("Failed", 0) == 0 || status.rfind("No", 0) == 0 ? status : std::string();
}

void TourOverlay::refreshStatus(const renderer::Renderer* renderer, const data::CameraPose& pose, bool detailOn) {
    // Noted even when there is no renderer and nothing is written.
    cadence_.noteUpdate();
    if (!renderer) return;
    if (!switches.stats) {
        // Clears a statistics line left from when the switch was on, but keeps a failure message
        // on screen.
        if (!texts.statusText.empty()) texts.statusText = statusWithoutStats(texts.statusText);
        return;
    }
    std::string line = statsLine(*renderer, pose, detailOn);
    // With label layers the status text holds only a marker and the line itself travels in
    // lastStatsLine, so the status text stays the same while the numbers change. Without them the
    // line is the status text.
    if (overlay::OverlaySettings::current().labelLayers) {
        if (texts.statusText != overlay::statsMarker) texts.statusText = overlay::statsMarker;
        texts.lastStatsLine = std::move(line);
    } else {
        texts.statusText = std::move(line);
    }
}

void TourOverlay::showWorld(const std::string& planetName, const std::string& systemName) {
    // The announcement comes before the assignment, once for each text, so a listener can still
    // see the old value.
    announceChange();
    texts.planetName = planetName;
    announceChange();
    texts.systemName = systemName;
}

void TourOverlay::showSite(const data::Tour::Site& site, double date) {
    announceChange();
    texts.siteName = site.name;
    announceChange();
    // A site without a subtitle expands an empty string, which clears the subtitle of the site
    // before.
    texts.siteSubtitle = data::JourneyText::expand(site.subtitle.value_or(""), date);
    announceChange();
    texts.siteDescription = data::JourneyText::expand(site.description, date);
}

void TourOverlay::lowEndSiteStart(const data::Tour::Site& site, const data::Tour::Site* next) const {
    prebakeSiteLabels(site, switches.descriptions);
    // The next site is baked under the current system and planet names, so it must belong to the
    // same world; the caller passes null if it does not.
    if (next) prebakeSite(texts.systemName, texts.planetName, *next, switches.descriptions);
}

void TourOverlay::prebakeSite(const std::string& system, const std::string& planet, const data::Tour::Site& site,
                              bool descriptions) {
    overlay::LowEndBitmaps::prebakeSite({system, planet, site.name, site.subtitle.value_or("")}, site.description);
    prebakeSiteLabels(site, descriptions);
}

} // namespace tour
