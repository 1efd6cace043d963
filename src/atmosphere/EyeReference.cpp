/*
 * Works out a typical ground brightness for a site by replaying its camera path. The site is set
 * up once; then each sampled time gives a pose, the sample directions are rebuilt if the field of
 * view changed, and the frame yields either a mean over its ground samples or nothing. The median
 * of those means is the reference, so a few unusual frames shift it little.
 */
#include "atmosphere/EyeReference.hpp"

#include "atmosphere/EyeGrids.hpp"
#include "atmosphere/EyeSite.hpp"
#include "data/astronomy/PathInterpolator.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace atmosphere {

namespace {

using Directions = std::vector<std::array<double, 3>>;

// The mean ground luminance of the frame at `pose`, or none when the Sun is in the picture or fewer
// than 87 of the samples see the ground.
std::optional<double> frameGround(const data::CameraPose& pose, const glm::dvec3& sun, const EyeSite& site,
                                  std::vector<BodyENU>& bodies, const Directions& dirs, double tanH, double aspect) {
    const EyeView view(pose, sun, site, bodies);
    if (view.sunInPicture(tanH, aspect)) return std::nullopt;
    int count = 0;
    double sum = 0;
    for (const auto& s : dirs) {
        const SceneSample sample = sceneSample(view, site, bodies, view.right * s[0] + view.up * s[1] + view.forward * s[2]);
        if (!sample.ground) continue;
        ++count;
        sum += sample.luminance;
    }
    // 86 of the 576 samples is 14.9 % and 87 is 15.1 %, so a frame needs 15 % ground, the same
    // threshold liftTarget applies. It also keeps a zero count out of the division.
    if (count <= 86) return std::nullopt;
    return sum / count;
}

} // namespace

std::vector<double> referencePoseTimes(double duration) {
    // Sites last seconds to minutes; a broken duration must not keep the reference queue busy for days.
    constexpr double longestSite = 86400;
    duration = std::isfinite(duration) ? std::clamp(duration, 0.0, longestSite) : 0.0;
    const double whole = std::floor(duration);
    // 12.4 gives n = 13 and the times 0, 1, ... 12, 12.4, the last held to the duration by the min
    // below; 12.0000005 gives n = 12, so 12 gets no near-duplicate. A duration of 0 gives the
    // single time 0.
    const int n = int(whole) + (duration - whole > 1e-6 ? 1 : 0);
    std::vector<double> times;
    times.reserve(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i) times.push_back(std::min(double(i), duration));
    return times;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

SiteReference siteReference(const data::Tour::Site& site, const data::PlanetManifest& manifest,
                            const glm::dvec3& sunDirection, double aspect) {
    EyeSite eyeSite;
    eyeSite.set(site.sky ? &*site.sky : nullptr, manifest);
    std::vector<BodyENU> bodies;
    const data::PathInterpolator path(site.keyframes);
    const std::vector<double> times = referencePoseTimes(site.duration());
    Directions dirs(EyeGrids::nSamples);
    double dirsTanH = -1;
    std::vector<double> frames;
    for (const double t : times) {
        const data::CameraPose pose = path.pose(t);
        const double tanH = viewTanH(pose.fovYDeg);
        // viewTanH is positive, so the initial -1 forces a build at the first pose.
        if (tanH != dirsTanH) {
            for (int s = 0; s < EyeGrids::nSamples; ++s) dirs[std::size_t(s)] = sampleDirection(tanH, aspect, s);
            dirsTanH = tanH;
        }
        if (const auto ground = frameGround(pose, sunDirection, eyeSite, bodies, dirs, tanH, aspect))
            frames.push_back(*ground);
    }
    return {median(frames), int(frames.size()), int(times.size())};
}

} // namespace atmosphere
