/*
 * Works out on the CPU what one frame of a mesh body draws, keeping no state of its own. Sun,
 * camera, clusters and jets are all compared in the body's fixed frame, which is why the spin is
 * applied to the sky instead of the mesh. The result of chooseLOD passes through advanceLevel,
 * cull gathers the clusters of a level, and updateBudget turns the triangle count into a flag that
 * the next advanceLevel reads. The LevelState passed in by the caller is the only link between
 * frames.
 */
#include "terrain/MeshBodyFrame.hpp"

#include "data/astronomy/CameraMath.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace terrain::MeshBodyFrame {

namespace {

constexpr double degrees = std::numbers::pi / 180.0;

/// The unit vector of a list of exactly three numbers, or none for another shape, a zero or an
/// unbounded length.
std::optional<glm::dvec3> unitOf(const std::vector<double>& list) {
    if (list.size() != 3) return std::nullopt;
    const glm::dvec3 v(list[0], list[1], list[2]);
    const double length = glm::length(v);
    // The negated comparison also rejects a NaN length, which a plain test for zero would let
    // through.
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    return v / length;
}

std::vector<double> rotated(const glm::dquat& q, const std::vector<double>& v) {
    const glm::dvec3 r = q * glm::dvec3(v[0], v[1], v[2]);
    return {r.x, r.y, r.z};
}

/// R x M for a matrix given as three rows of three.
std::vector<std::vector<double>> rotatedRows(const glm::dquat& q, const std::vector<std::vector<double>>& rows) {
    const glm::dmat3 r = glm::mat3_cast(q);
    std::vector<std::vector<double>> out(3, std::vector<double>(3, 0.0));
    // glm stores columns first, so r[k][i] is row i, column k, while the list is indexed row
    // first.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[std::size_t(i)][std::size_t(j)] += r[k][i] * rows[std::size_t(k)][std::size_t(j)];
    return out;
}

bool threeByThree(const std::vector<std::vector<double>>& rows) {
    return rows.size() == 3 && std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.size() == 3; });
}

} // namespace

render::FrameInput applySpin(const render::FrameInput& input) {
    if (!input.sky || !input.sky->spin || input.sky->spin->degPerSecond == 0) return input;
    const auto& spin = *input.sky->spin;
    const glm::dvec3 axis = spin.axis ? unitOf(*spin.axis).value_or(glm::dvec3(0, 0, 1)) : glm::dvec3(0, 0, 1);
    const double theta = spin.degPerSecond * input.time * degrees;
    // At 0.01 degrees a second and time 100 the body has turned 1 degree, so the sky turns by -1
    // degree about the axis.
    const glm::dquat q = glm::angleAxis(-theta, axis);
    render::FrameInput out = input;
    out.sunDirection = q * input.sunDirection;
    // The sky is held by pointer and may be shared with the input, so a copy is changed instead.
    auto sky = std::make_shared<data::Tour::Sky>(*input.sky);
    if (sky->sunDir.size() == 3) sky->sunDir = rotated(q, sky->sunDir);
    // The rotation multiplies from the left because it acts on vectors the matrix has already
    // brought into the body frame.
    if (sky->icrfToBody && threeByThree(*sky->icrfToBody)) sky->icrfToBody = rotatedRows(q, *sky->icrfToBody);
    out.sky = std::move(sky);
    return out;
}

glm::dvec3 cameraPosition(const data::CameraPose& camera, double radius) {
    const double lon = camera.lonDeg * degrees, lat = camera.latDeg * degrees;
    const double r = radius + camera.altitude;
    return r * glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

glm::dmat4 bodyToENU(const data::CameraPose& camera) {
    const auto enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    glm::dmat4 m(1.0);
    for (int c = 0; c < 3; ++c) {
        m[c][0] = enu.east[c];
        m[c][1] = enu.north[c];
        m[c][2] = enu.up[c];
    }
    return m;
}

// Each plane is a sum or difference of matrix rows: -w <= x becomes r3 + r0, x <= w becomes r3 -
// r0. A point is inside when dot(p.xyz, point) + p.w is not negative. Normalising makes that value
// a true distance, which cull compares with sphere radii.
std::array<glm::dvec4, 4> frustumPlanes(const glm::dmat4& m) {
    auto row = [&](int i) { return glm::dvec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    const glm::dvec4 r0 = row(0), r1 = row(1), r3 = row(3);
    std::array<glm::dvec4, 4> planes{r3 + r0, r3 - r0, r3 + r1, r3 - r1};
    for (auto& p : planes) {
        const double length = glm::length(glm::dvec3(p));
        if (length > 0) p /= length;
    }
    return planes;
}

std::optional<int> pinnedLevel(std::optional<double> setting) {
    if (!setting || !std::isfinite(*setting)) return std::nullopt;
    // Clamping comes before the conversion, as a double outside int's range has no defined result.
    // A setting of 2.7 gives 2.
    return int(std::trunc(std::clamp(*setting, -1e6, 1e6)));
}

int chooseLOD(const std::vector<MeshLevel>& lods, const glm::dvec3& camera, double minTrianglePixels,
              double pixelsPerRadian, int currentLOD, std::optional<int> pinned) {
    const int count = int(lods.size());
    if (count == 0) return 0;
    if (pinned) return std::clamp(*pinned, 0, count - 1);
    double distance = std::numeric_limits<double>::infinity();
    for (const MeshCluster& c : lods.back().clusters)
        distance = std::min(distance, glm::length(glm::dvec3(c.center) - camera) - double(c.radius));
    // Inside a cluster's sphere the distance is zero or negative; the floor of 1 keeps the
    // division below meaningful.
    distance = std::max(distance, 1.0);
    const double target = 2 * minTrianglePixels;
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        // With minTrianglePixels 1 the target is 2 pixels. At 1000 pixels per radian and 2500 m, a
        // 4 m edge projects to 1.6 and qualifies, an 8 m edge to 3.2 and does not. The current
        // level is kept up to 2.3, which stops flicker at the boundary. Levels run finest first,
        // so the last match is the coarsest.
        const double edge = pixelsPerRadian * lods[std::size_t(i)].edgeMetres / distance;
        if (edge <= target || (i == currentLOD && edge <= 1.15 * target)) chosen = i;
    }
    return chosen;
}

std::int64_t cull(const MeshLevel& level, const glm::dvec3& camera, const std::array<glm::dvec4, 4>& planes,
                  std::vector<const MeshCluster*>& visible) {
    std::int64_t triangles = 0;
    for (const MeshCluster& c : level.clusters) {
        const glm::dvec3 d = glm::dvec3(c.center) - camera;
        const double radius = c.radius;
        const bool outside = std::any_of(planes.begin(), planes.end(), [&](const glm::dvec4& p) {
            return glm::dot(glm::dvec3(p), d) + p.w < -radius;
        });
        if (outside) continue;
        // The cone test drops a cluster whose triangles all face away. With cutoff 0.5, distance
        // 100 and radius 5, it goes once d reaches 55 along the axis. A cutoff above 1 turns the
        // test off.
        if (c.cutoff <= 1 && glm::length(d) * double(c.cutoff) + radius <= glm::dot(d, glm::dvec3(c.axis))) continue;
        // These pointers reach into level.clusters and are valid only while that vector is
        // unchanged.
        visible.push_back(&c);
        triangles += c.indexCount / 3;
    }
    return triangles;
}

int packJets(const std::vector<MeshConfig::Jet>& jets, const glm::dvec3& sun, gpu::NBMeshUniforms& record) {
    int filled = 0;
    // The limit applies to configured jets, not lit ones: a seventeenth does not move up when an
    // earlier one is dark.
    const std::size_t considered = std::min<std::size_t>(jets.size(), 16);
    for (std::size_t i = 0; i < considered; ++i) {
        const MeshConfig::Jet& jet = jets[i];
        if (jet.source.size() != 3) continue;
        const auto normal = unitOf(jet.normal);
        const auto axis = unitOf(jet.axis);
        // A zero vector has no direction: the jet cannot be drawn.
        if (!normal || !axis) continue;
        const double h = glm::dot(sun, *normal);
        if (h <= 0) continue;
        // h is the sine of the sun's height over the vent. Activity is full from h = 0.5, or 30
        // degrees; h = 0.125 gives 0.25 to the power 1.5, which is 0.125.
        const double activity = std::pow(std::min(2 * h, 1.0), 1.5);
        gpu::NBMeshJet& entry = record.jets[filled++];
        entry.source = glm::vec4(float(jet.source[0]), float(jet.source[1]), float(jet.source[2]),
                                 float(jet.strength.value_or(0.04)));
        entry.axis = glm::vec4(glm::vec3(*axis), jet.widthDeg ? float(*jet.widthDeg * degrees) : 0.15707964f);
        entry.normal = glm::vec4(glm::vec3(*normal), float(activity));
    }
    return filled;
}

ShadowProjection shadowProjection(const glm::dvec3& sun, const glm::vec3& bboxMin, const glm::vec3& bboxMax,
                                  std::uint32_t mapWidth) {
    const glm::dvec3 d = -sun;
    // The helper axis must not be parallel to the light, or the cross product would vanish and
    // normalising it would fail.
    const glm::dvec3 h = std::abs(d.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
    const glm::dvec3 r = glm::normalize(glm::cross(h, d));
    const glm::dvec3 u = glm::cross(d, r);
    const double e = std::max(glm::length(glm::dvec3(bboxMin)), glm::length(glm::dvec3(bboxMax))) + 20;
    glm::dmat4 m(0.0);
    for (int c = 0; c < 3; ++c) {
        m[c][0] = r[c] / e;
        m[c][1] = u[c] / e;
        // Together with the 0.5 offset this maps -e to e along the light onto depths 0 to 1, the
        // sunward end at 0.
        m[c][2] = d[c] / (2 * e);
    }
    m[3][2] = 0.5;
    m[3][3] = 1;
    return {glm::mat4(m), float(e), float(2 * e / double(std::max<std::uint32_t>(mapWidth, 1)))};
}

// The constant is the cosine of the threshold angle, so both vectors must be of unit length. A
// zero lastSun gives 0 and counts as turned.
bool sunTurned(const glm::dvec3& sun, const glm::dvec3& lastSun) {
    return glm::dot(sun, lastSun) < 0.9999990252244151;
}

LevelChoice advanceLevel(LevelState& state, int chosen, int loadedLevels, bool budgetEligible, double now,
                         double fadeSeconds, bool canFade) {
    if (!budgetEligible) state.coarseForBudget = false;
    int level = chosen;
    bool atOnce = false;
    if (budgetEligible && chosen == 0) {
        level = state.coarseForBudget ? 1 : 0;
        // Entering level 1 while the budget holds it, or going from 1 back to 0, skips the fade,
        // which would draw both levels at once. Going from level 2 to 0 within budget still fades.
        atOnce = state.currentLOD != level && (level == 1 || state.currentLOD == 1);
        if (atOnce) state.fadeFromLOD = -1;
    }
    // A change in mid-fade restarts the fade from the level last made current.
    if (!atOnce && state.currentLOD >= 0 && level != state.currentLOD && state.currentLOD < loadedLevels &&
        fadeSeconds > 0) {
        state.fadeFromLOD = state.currentLOD;
        state.fadeStart = now;
    }
    state.currentLOD = level;
    LevelChoice choice{level, -1, 1};
    // A fade begun on another world's levels cannot go on here: its level may not exist.
    if (state.fadeFromLOD >= loadedLevels) state.fadeFromLOD = -1;
    if (state.fadeFromLOD >= 0 && state.fadeFromLOD != level) {
        // With fadeSeconds 0.5, a fade begun at 10.0 stands at 0.4 when now is 10.2.
        const float progress = float((now - state.fadeStart) / std::max(fadeSeconds, 0.001));
        if (progress < 1 && canFade) return {level, state.fadeFromLOD, std::max(progress, 0.0f)};
    }
    state.fadeFromLOD = -1;
    return choice;
}

// At level 1 the finest level's load is estimated by scaling: 40,000 visible triangles, with
// totals of 1,000,000 and 250,000, give 160,000. Against a budget of 150,000 that sets the flag,
// which clears only below 127,500; in between it keeps its value, so the levels do not alternate.
void updateBudget(LevelState& state, int level, std::int64_t visibleTriangles, const std::vector<MeshLevel>& lods,
                  double budget) {
    double estimate = 0;
    if (level == 0)
        estimate = double(visibleTriangles);
    else if (level == 1 && lods.size() >= 2)
        estimate = double(visibleTriangles) * double(lods[0].triangles) / double(std::max<std::int64_t>(lods[1].triangles, 1));
    else
        return;
    if (estimate > budget)
        state.coarseForBudget = true;
    else if (estimate < 0.85 * budget)
        state.coarseForBudget = false;
}

} // namespace terrain::MeshBodyFrame
