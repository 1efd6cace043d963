/*
 * Holds the aurora's arithmetic, free of GPU calls: settings are rounded to supported values, the
 * target is sized, the camera is placed in the body-fixed frame and the map's terms are packed for
 * the shader. MarchSchedule carries the only state, deciding from one pose to the next whether a
 * frame is marched in full or interleaved. For each frame the camera from bodyCamera goes to
 * next(), and targetRecreated() follows when the target had to be made anew.
 */
#include "atmosphere/AuroraRecord.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "data/astronomy/CameraPose.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace atmosphere::aurora {

namespace {

constexpr double auroraDegree = std::numbers::pi / 180.0;

glm::vec4 auroraProfile(const data::AuroraMap& map, const char* name) {
    const auto it = map.profiles.find(name);
    if (it == map.profiles.end()) return glm::vec4(0.0f);
    const auto& p = it->second;
    // The last lane is a reciprocal, so the shader can multiply. The column is floored at 1 to
    // avoid dividing by zero: a column of 4 gives 0.25, one of 0 gives 1. A missing profile
    // returns zeros in every lane.
    return {float(p.peak), float(p.sigmaBelow), float(p.scaleAbove), float(1.0 / std::max(p.column, 1.0))};
}

/// The line's colour times its units per kilorayleigh and `factor`; zero without the line or without
/// three colour numbers. The w lane is `w`.
glm::vec4 auroraColour(const data::AuroraMap& map, const char* name, double factor, double w) {
    glm::vec4 c(0.0f, 0.0f, 0.0f, float(w));
    const auto it = map.profiles.find(name);
    if (it == map.profiles.end() || it->second.colour.size() < 3) return c;
    const double k = it->second.unitsPerKR * factor;
    for (int i = 0; i < 3; ++i) c[i] = float(it->second.colour[std::size_t(i)] * k);
    return c;
}

// The fallback applies per element, so a short list keeps the numbers it has and takes defaults
// for the rest.
double shellElement(const std::vector<double>& values, std::size_t i, double fallback) {
    return i < values.size() ? values[i] : fallback;
}

} // namespace

// Rounds down to a block size the march supports: 5 becomes 4, and 100 becomes 8 on the low-end
// class but 4 elsewhere.
int interleaveFor(std::int64_t setting, bool lowEnd) {
    if (setting <= 1) return 1;
    if (setting <= 3) return 2;
    if (setting <= 7) return 4;
    return lowEnd ? 8 : 4;
}

double anisoFor(std::int64_t setting, bool lowEnd) {
    if (!lowEnd) return 0;
    if (setting <= 1) return 1;
    if (setting <= 3) return 2;
    if (setting <= 15) return 4;
    return 0;
}

// The height must be above zero, since it divides. A 1920 x 1080 drawable with scale 0.5 and 432
// rows gives min(0.4, 0.5) = 0.4, hence 768 x 432. One factor serves both sides, which keeps the
// aspect ratio up to rounding.
TargetSize targetSize(double drawableWidth, double drawableHeight, double scale, std::int64_t maxRows) {
    const double k = std::min(double(maxRows) / drawableHeight, scale);
    auto side = [&](double v) { return std::uint32_t(std::max(std::round(v * k), 1.0)); };
    return {side(drawableWidth), side(drawableHeight)};
}

int MarchSchedule::phaseOf(std::uint64_t counter, int interleave) {
    static constexpr std::array<int, 4> four{0, 3, 1, 2};
    static constexpr std::array<int, 8> eight{0, 5, 3, 6, 1, 4, 2, 7};
    if (interleave == 4) return four[counter % 4];
    if (interleave == 8) return eight[counter % 8];
    // An interleave of 1 lands here too and alternates 0 and 1, but its steps are full and have a
    // single lane.
    return int(counter % 2);
}

// Call once per pre-pass, in frame order: each call stores the pose, advances the counter and uses
// up an owed full frame.
MarchStep MarchSchedule::next(const MarchPose& pose, double blend) {
    MarchStep step;
    bool jumped = !lastPose_;
    if (lastPose_) {
        const double dot = glm::dot(glm::normalize(lastPose_->forward), glm::normalize(pose.forward));
        // Rounding can push the dot product just past 1, where acos gives NaN, hence the clamp. A
        // zero-length direction makes the dot NaN, which is read as -1: a turn of 180 degrees, and
        // so a jump.
        step.turn = std::acos(std::clamp(std::isfinite(dot) ? dot : -1.0, -1.0, 1.0)) / auroraDegree;
        step.move = glm::distance(lastPose_->position, pose.position);
        const double dt = pose.time - lastPose_->time;
        // Any noticeable change of view or a time jump would leave the kept pixels of the old view on
        // screen: such frames are marched in full. A comparison with NaN counts as a jump.
        jumped = !(*step.turn <= 0.05) || !(*step.move <= 5000.0) ||
                 !(std::abs(pose.fovYDeg - lastPose_->fovYDeg) <= 0.001) || !(dt >= 0.0) || !(dt <= 0.5);
    }
    // The maximum keeps a count that is already pending from being shortened.
    if (jumped) fullFrames_ = std::max(fullFrames_, 1);
    // Stored on every call, so the limits apply between neighbouring pre-passes. A steady turn of
    // 0.04 degrees per frame does not count as a jump, however far it adds up.
    lastPose_ = pose;
    step.owed = fullFrames_ > 0;
    step.full = interleave_ < 2 || step.owed || reference_;
    // Spent only after owed and full were taken from it, so a count of 1 makes exactly this frame
    // full.
    if (fullFrames_ > 0) --fullFrames_;
    step.phase = phaseOf(frameCounter_, interleave_);
    ++frameCounter_;
    step.lanes = step.full ? 1 : interleave_;
    step.blend = step.full ? 1.0 : blend;
    // Uses the counter after its increment, while the phase used it before. The maximum guards the
    // division against an interleave of 0.
    const double cycles = std::floor(double(frameCounter_) / double(std::max(interleave_, 1)));
    // Keeps the fractional part of multiples of 0.618034, which spreads successive values over [0,
    // 1): one cycle gives 0.618034, two give 0.236068. The value holds for as many calls as the
    // interleave.
    step.jitter = cycles * 0.618034 - std::floor(cycles * 0.618034);
    return step;
}

// Call after next() for the same frame. Called before, next() would spend the owed frame on the
// current one and the following frame would be interleaved.
void MarchSchedule::targetRecreated(MarchStep& step) {
    step.full = true;
    step.lanes = 1;
    step.blend = 1;
    fullFrames_ = 1;
}

BodyCamera bodyCamera(const data::CameraPose& camera, double time, double radius, double flattening) {
    const double lat = camera.latDeg * auroraDegree, lon = camera.lonDeg * auroraDegree;
    const double s = std::sin(lat);
    const double altitude = std::isfinite(camera.altitude) ? camera.altitude : 0.0;
    // The flattening lowers the surface by radius * flattening * sin² of the latitude: nothing at
    // the equator, and 19134 m at the pole for a radius of 6378000 m and a flattening of 0.003. A
    // non-finite altitude was already replaced by 0.
    const double r = radius + altitude - radius * flattening * s * s;
    const auto enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    const auto basis = camera.basisENU();
    BodyCamera c;
    c.pose.position = r * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), s);
    // basisENU gives the direction in east, north and up components; weighting the three local
    // axes with them turns it into the body-fixed frame.
    c.pose.forward = enu.east * basis.forward.x + enu.north * basis.forward.y + enu.up * basis.forward.z;
    c.pose.fovYDeg = camera.fovYDeg;
    c.pose.time = time;
    c.east = enu.east;
    c.north = enu.north;
    c.up = enu.up;
    return c;
}

// Leaves shell.z and the y, z and w lanes of light alone; they depend on the settings, the site
// and the camera, and the caller fills them.
void fillMapTerms(gpu::NBAuroraUniforms& u, const data::AuroraMap& map, double time, double detail) {
    // The decoder refuses a window of fewer than four numbers.
    for (int i = 0; i < 4; ++i) u.window[i] = float(shellElement(map.window, std::size_t(i), 0.0));
    const double poleLat = shellElement(map.magneticPole, 0, 80.8) * auroraDegree;
    const double poleLon = shellElement(map.magneticPole, 1, -72.6) * auroraDegree;
    // The pole as a unit vector in the body-fixed frame, with the footprint altitude sharing the w
    // lane.
    u.pole = {float(std::cos(poleLat) * std::cos(poleLon)), float(std::cos(poleLat) * std::sin(poleLon)),
              float(std::sin(poleLat)), float(map.footprintAltitude)};
    u.shell.x = float(shellElement(map.shell, 0, 85000.0));
    u.shell.y = float(shellElement(map.shell, 1, 450000.0));
    u.shell.w = float(map.columnKRAtCode1);
    u.profileGreen = auroraProfile(map, "green");
    u.profileRed = auroraProfile(map, "red");
    u.profileBlue = auroraProfile(map, "blue");
    u.colourGreen = auroraColour(map, "green", 1.0, time);
    // A map without a red share keeps the red line at full strength, a factor of 1.0.
    u.colourRed = auroraColour(map, "red", map.redShare.value_or(1.0), detail);
    u.colourBlue = auroraColour(map, "blue", 1.0, map.blueRatio);
    u.light.x = float(map.greenShare);
}

} // namespace atmosphere::aurora
