/*
 * Builds the input that a frame of a site is drawn from. `startPath` and `startScene` prepare what
 * stays the same while the site runs; `input` samples it at a site time, either through the space
 * scene, when the one held belongs to the site, or along the camera path, whose pose a debug
 * setting can replace. Both ways take the site's blocks from one cache, which goes by the site's
 * address and so has to be dropped when the tour data changes.
 */
#include "tour/SiteFrames.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/GrandTourPath.hpp"
#include "renderer/FramePass.hpp"
#include "tour/TourSettings.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>

namespace tour {

namespace {

/// The numbers of a comma-separated list; pieces that are not numbers (after trimming blanks) are
/// skipped.
std::vector<double> numberList(std::string_view text) {
    std::vector<double> numbers;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto first = piece.find_first_not_of(" \t\n\r");
        if (first == std::string_view::npos) continue;
        // `find_last_not_of` finds a character here, as the piece is known to hold one that is not
        // blank.
        piece = piece.substr(first, piece.find_last_not_of(" \t\n\r") - first + 1);
        // `from_chars` does not accept a leading plus sign.
        if (piece.front() == '+') piece.remove_prefix(1);
        double value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The whole piece must be used up, so "12x" is dropped, and so are "inf" and "nan", which
        // `from_chars` does parse. A dropped piece leaves no gap: "10,x,400" gives two numbers,
        // and 400 becomes the second.
        if (error == std::errc() && end == piece.data() + piece.size() && std::isfinite(value)) {
            numbers.push_back(value);
        }
    }
    return numbers;
}

} // namespace

// Without keyframes until `startPath` gives the path those of a site.
SiteFrames::SiteFrames() : path_(std::vector<data::Tour::Keyframe>{}) {}

void SiteFrames::startPath(const data::Tour::Site& site) {
    path_ = data::PathInterpolator(site.keyframes);
    sunDirection_ = render::siteSunDirection(site);
}

void SiteFrames::startScene(const data::Tour::Site& site, const data::PlanetManifest* manifest, double date) {
    // Dropped first, so that a site without a space scene does not keep the one before it.
    spaceScene_.reset();
    if (site.space && manifest && manifest->space) {
        spaceScene_ = std::make_shared<data::SpaceScene>(
            site.id, *site.space, *manifest->space, site.pois, date, data::Ephemeris::shared(),
            [](double epochTDB, std::optional<double> duration) { return data::GrandTourPath::make(epochTDB, duration); });
    }
    SceneClock::siteStarts(spaceScene_ != nullptr);
}

void SiteFrames::forget() {
    // Another site could later be stored at the same address; without this reset `blocks` would
    // take it for the old one.
    blocksOf_ = nullptr;
    blocks_ = {};
    spaceScene_.reset();
}

const render::FrameInput& SiteFrames::blocks(const data::Tour::Site& site) {
    if (blocksOf_ != &site) {
        blocks_ = {};
        render::carrySiteBlocks(blocks_, site);
        blocksOf_ = &site;
    }
    return blocks_;
}

render::FrameInput SiteFrames::input(const data::Tour::Site* site, double siteTime, platform::Size size) {
    // Both kinds of frame count, as the fade-in of a new site goes by this number.
    ++framesSourced_;
    // The scene belongs to the site it was built for; a frame drawn as the tour changes plays as a path.
    if (site && site->space && spaceScene_ && spaceScene_->siteId() == site->id) return spaceInput(*site, siteTime, size);
    data::CameraPose pose = path_.pose(siteTime);

    // The debug camera: "lon, lat, alt, heading, pitch[, fov[, roll]]".
    if (const auto debugCam = settings::reads().text("debugCam")) {
        const auto n = numberList(*debugCam);
        // Fewer than five numbers leave the path's pose untouched. From five on the whole pose is
        // replaced, except that the path's field of view stays when no sixth number is given.
        if (n.size() >= 5) {
            const double fov = n.size() >= 6 ? n[5] : pose.fovYDeg;
            pose = data::CameraPose{};
            pose.lonDeg = n[0];
            pose.latDeg = n[1];
            pose.altitude = n[2];
            pose.headingDeg = n[3];
            pose.pitchDeg = n[4];
            pose.fovYDeg = fov;
            pose.rollDeg = n.size() >= 7 ? n[6] : 0;
            if (const auto spin = settings::reads().number("debugCamSpin")) {
                // The spin is in degrees per second of site time: heading 90 with spin 2 stands at
                // 110 after 10 seconds.
                pose.headingDeg = n[3] + siteTime * *spin;
            }
        }
    }

    // Done after the debug camera, so its field of view is fitted as well. An empty drawable has
    // no aspect and is left out.
    if (size.width > 0 && size.height > 0) pose.fovYDeg = fitDesignFov(pose.fovYDeg, size.width / size.height);

    // The site's blocks are shared copies, made once per site.
    render::FrameInput input = site ? blocks(*site) : render::FrameInput{};
    // `input` is a copy, so the values of this frame do not get into the cached blocks.
    input.camera = pose;
    input.sunDirection = sunDirection_;
    input.time = siteTime;
    input.exposure = site && site->exposure ? *site->exposure : 1.0;
    return input;
}

render::FrameInput SiteFrames::spaceInput(const data::Tour::Site& site, double siteTime, platform::Size size) {
    // An empty drawable is treated as 16:9, which avoids a division by zero.
    const double aspect = size.width > 0 && size.height > 0 ? size.width / size.height : 16.0 / 9.0;
    render::FrameInput input = render::spaceFrameInput(
        spaceScene_->frameInput(siteTime, aspect, site.exposure.value_or(1.0), clock_.diagramAlpha(), false));
    // The scene fills the view, the Sun and the sky; of the site's own blocks only the CME and the Sun go on.
    const render::FrameInput& carried = blocks(site);
    input.cme = carried.cme;
    input.star = carried.star;
    return input;
}

double SiteFrames::fitDesignFov(double fovY, double aspect) {
    if (!std::isfinite(aspect) || aspect <= 1 || aspect >= 16.0 / 9.0) return fovY;
    // `k` grows from 0 at a square view to 1 at 4:3, and `m` falls back to 1 at 16:9, so the view
    // does not jump at either end of the range. At 4:3, `m` is the smaller of 1.25 and 1.33, and
    // 50 degrees become about 60.5; at 16:10 the second limit applies, with 1.11.
    const double k = std::min((aspect - 1) / (4.0 / 3.0 - 1), 1.0);
    const double m = std::min(1 + 0.25 * k, (16.0 / 9.0) / aspect);
    constexpr double toRad = std::numbers::pi / 180;
    // The widening scales the tangent of the half angle, which is proportional to the height seen,
    // and not the angle itself.
    return 2 * std::atan(m * std::tan(fovY * toRad / 2)) / toRad;
}

renderer::SiteStep SiteFrames::siteStep(const data::Tour::Site& site, const data::Tour::Site& target,
                                      const data::PlanetManifest* manifest, bool enhanced) const {
    renderer::SiteStep step;
    // The step points to the site instead of copying it, so the site must outlive the step; the
    // same goes for `target` when it is set to load ahead.
    step.site = &site;
    step.manifest = manifest;
    step.sunDirection = sunDirection_;
    step.enhanced = enhanced;
    // The low-end class loads the sky bodies of this site and of the one after it ahead.
    if (settings::lowEnd()) step.prefetch = {&site, &target};
    return step;
}

// Holds no site's blocks, and its field of view is not fitted to the aspect.
render::FrameInput SiteFrames::neutralInput() {
    render::FrameInput input;
    input.camera.lonDeg = 0;
    input.camera.latDeg = 0;
    input.camera.altitude = 400000;
    input.camera.headingDeg = 0;
    input.camera.pitchDeg = -20;
    input.camera.rollDeg = 0;
    input.camera.fovYDeg = 50;
    input.sunDirection = {1.0, 0.0, 0.0};
    input.time = 0;
    input.exposure = 1;
    return input;
}

} // namespace tour
