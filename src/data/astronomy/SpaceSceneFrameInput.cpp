// A space scene's frame: the bodies at their ephemeris positions, and the Sun and bodies handed to the
// sky as seen from the camera.

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace data {

namespace {

// The sky's bodies sit in a frame whose camera is 1e12 m above the origin of its local frame.
constexpr double skyLift = 1e12;

/// `values` in `out`, reusing its storage.
void assign(std::vector<double>& out, std::initializer_list<double> values) { out.assign(values); }

/// The rows of `m` in `out` (three lists of three), reusing its storage.
void assignRows(std::optional<std::vector<std::vector<double>>>& out, const glm::dmat3& m) {
    if (!out) out.emplace();
    out->resize(3);
    // GLM indexes columns first: m[column][row].
    for (int r = 0; r < 3; ++r) assign((*out)[std::size_t(r)], {m[0][r], m[1][r], m[2][r]});
}

/// Whether the Earth's disc overlaps the disc of `body`, a body farther from the camera than the Earth.
bool earthOverlaps(const SpaceBodyState& earth, const glm::dvec3& v, double radius, const glm::dvec3& camera) {
    const double w = glm::length(v);
    const glm::dvec3 toEarth = earth.position - camera;
    const double e = glm::length(toEarth);
    if (!(w > e)) return false;
    const double q = std::clamp(glm::dot(v / w, toEarth / e), -1.0, 1.0);
    return std::acos(q) < std::asin(std::min(earth.radius / e, 1.0)) + std::asin(std::min(radius / w, 1.0));
}

} // namespace

std::shared_ptr<Tour::Sky> SpaceScene::reusableSky() const {
    std::lock_guard guard(skyLock_);
    for (auto& slot : skyPool_) {
        if (!slot) slot = std::make_shared<Tour::Sky>();
        // Held by the pool alone: no frame reads it any more.
        if (slot.use_count() == 1) return slot;
    }
    return std::make_shared<Tour::Sky>();
}

SpaceScene::Frame SpaceScene::frameInput(double siteTime, double aspect, double exposure, double diagramAlpha,
                                         bool /*sunDrawnElsewhere*/) const {
    Frame frame;
    SpaceFrameInput& space = frame.space;
    space.scene = shared_from_this();
    space.siteTime = siteTime;
    space.tdb = tdb(siteTime);
    space.camera = camera(siteTime, space.tdb, aspect);
    space.diagramAlpha = diagramAlpha;
    const glm::dvec3 cam = space.camera.position;

    space.bodies.reserve(bodies_.size());
    for (const auto& body : bodies_)
        if (const auto state = ephemeris_.state(body.id, space.tdb))
            space.bodies.push_back({body.id, state->p, body.radiusKm * 1000});

    const double dc = std::max(glm::length(cam), 1.0);
    const SpaceBodyState* earth = nullptr;
    for (const auto& state : space.bodies)
        if (!earth && state.id == "earth") earth = &state;

    const std::shared_ptr<Tour::Sky> sky = reusableSky();
    if (!sky->bodies) sky->bodies.emplace();
    std::vector<Tour::Sky::Body>& skyBodies = *sky->bodies;
    std::size_t count = 0;
    for (const auto& state : space.bodies) {
        const SpaceManifest::Body* b = body(state.id);
        if (state.id == "sun" || !b) continue;
        const glm::dvec3 v = state.position - cam;
        if (earth && state.id != "earth" && earthOverlaps(*earth, v, b->radiusKm * 1000, cam))
            space.earthOverBodies = true;
        const double ds = std::max(glm::length(state.position), 1.0);
        const glm::dmat3 toFrame =
            b->rotation ? Ephemeris::eclipticFromICRF * glm::transpose(b->rotation->icrfToBody(space.tdb)) : glm::dmat3(1.0);
        if (count == skyBodies.size()) skyBodies.emplace_back();
        Tour::Sky::Body& sb = skyBodies[count++];
        sb.name = b->sky.value_or(b->id);
        assign(sb.positionM, {v.x, v.y, v.z + skyLift});
        sb.radiusKm = b->radiusKm;
        assignRows(sb.bodyToFrame, toFrame);
        const glm::dvec3 sun = -state.position / ds;
        assign(sb.sunDir, {sun.x, sun.y, sun.z});
        sb.phaseAngleDeg.reset();
        sb.polarRadiusKm = b->polarRadiusKm;
        sb.meanRadiusKm.reset();
        sb.albedo = b->albedo.value_or(0.3) * (dc / ds) * (dc / ds);
        if (b->colour && sb.colour) sb.colour->assign(b->colour->begin(), b->colour->end());
        else sb.colour = b->colour;
        sb.rings = b->rings;
    }
    skyBodies.resize(count);

    const glm::dvec3 toSun = -cam / dc;
    sky->epoch = siteId_;
    assign(sky->sunDir, {toSun.x, toSun.y, toSun.z});
    sky->sunDistanceAU = dc / Ephemeris::astronomicalUnit;
    sky->sunAngularRadiusDeg = std::asin(std::min(Ephemeris::sunRadius / dc, 1.0)) * 180 / std::numbers::pi;
    assignRows(sky->icrfToBody, Ephemeris::eclipticFromICRF);
    sky->spin.reset();
    frame.sky = sky;

    // A pose whose local east, north and up are the ecliptic x, y and z; the body frame carries the view.
    frame.camera.lonDeg = -90;
    frame.camera.latDeg = 90;
    frame.camera.altitude = 1e12;
    frame.camera.headingDeg = 0;
    frame.camera.pitchDeg = -20;
    frame.camera.rollDeg = 0;
    frame.camera.fovYDeg = space.camera.fovY;
    frame.camera.bodyFrame = CameraPose::BodyFrame{space.camera.forward, space.camera.up};
    frame.sunDirection = toSun;
    frame.time = siteTime;
    frame.exposure = exposure;
    return frame;
}

} // namespace data
