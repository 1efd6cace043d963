/*
 * Translates a site's space block between JSON and plain structs. SpaceSite::decode() descends
 * into camera keys, orbits, trajectories and models, whose own decoders handle their keys, and
 * line styles pass through SpaceLineStyle::Override. Absent optional keys stay empty instead of
 * receiving a default, so the scene can still see what the author left out. Each encode() mirrors
 * its decode() key by key; a key added to one needs adding to the other, or it is lost in a round
 * trip.
 */
#include "data/decoders/SpaceSite.hpp"

namespace data {

using platform::json::Builder;
using platform::json::Value;

// Chooses the form by JSON type: a string becomes a body id without any check that such a body
// exists, an array becomes a fixed point.
SpaceSite::Target SpaceSite::Target::decode(const Value& v) {
    static constexpr const char* kProblem = "expected an id or [x, y, z]";
    if (v.isString()) return {v.string()};
    // The minimum length also guarantees that the loop below sets all three components of p.
    if (!v.isArray() || v.size() < 3) v.fail(kProblem);
    glm::dvec3 p;
    // Checks the type of every element, even those that are not stored: [1, 2, 3, 4] gives (1, 2,
    // 3), but [1, 2, 3, "x"] fails.
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Value element = v[i];
        if (!element.isNumber()) v.fail(kProblem);
        // The point has only three components, so later numbers must not be written to it.
        if (i < 3) p[static_cast<glm::length_t>(i)] = element.number();
    }
    return {p};
}

Builder SpaceSite::Target::encode() const {
    if (const auto* name = id()) return Builder::string(*name);
    // The variant holds either a string or a point, so a null id() means that point() is not null
    // here.
    const glm::dvec3& p = *point();
    Builder b = Builder::array();
    // Writes exactly three numbers; extras in the array that was read do not come back.
    b.push(Builder::number(p.x)).push(Builder::number(p.y)).push(Builder::number(p.z));
    return b;
}

SpaceSite::CameraKey SpaceSite::CameraKey::decode(const Value& v) {
    CameraKey k;
    // The time is the one key a camera key must have, as it places the key on the site's clock.
    k.t = v.required<double>("t");
    k.centre = v.optional<Target>("centre");
    k.fit = v.optional<std::vector<std::string>>("fit");
    k.fitMargin = v.optional<double>("fitMargin");
    // The three distance forms are kept apart, each in its own unit; nothing here converts them or
    // chooses between them when several are given.
    k.distance = v.optional<double>("distance");
    k.distanceAU = v.optional<double>("distanceAU");
    k.distanceRadii = v.optional<double>("distanceRadii");
    k.azimuth = v.optional<double>("azimuth");
    k.elevation = v.optional<double>("elevation");
    k.azFrame = v.optional<std::string>("azFrame");
    k.lookAt = v.optional<Target>("lookAt");
    k.up = v.optional<std::vector<double>>("up");
    k.yaw = v.optional<double>("yaw");
    k.pitch = v.optional<double>("pitch");
    k.roll = v.optional<double>("roll");
    k.fov = v.optional<double>("fov");
    k.curve = v.optional<std::string>("curve");
    k.zoomShape = v.optional<std::vector<double>>("zoomShape");
    return k;
}

Builder SpaceSite::CameraKey::encode() const {
    Builder b = Builder::object();
    b.field("t", t).field("centre", centre).field("fit", fit).field("fitMargin", fitMargin);
    b.field("distance", distance).field("distanceAU", distanceAU).field("distanceRadii", distanceRadii);
    b.field("azimuth", azimuth).field("elevation", elevation).field("azFrame", azFrame).field("lookAt", lookAt);
    b.field("up", up).field("yaw", yaw).field("pitch", pitch).field("roll", roll).field("fov", fov);
    b.field("curve", curve).field("zoomShape", zoomShape);
    return b;
}

SpaceSite::Orbit SpaceSite::Orbit::decode(const Value& v) {
    // The braces fill the fields in declaration order, body before style.
    return {v.required<std::string>("body"), v.optional<SpaceLineStyle::Override>("style")};
}

Builder SpaceSite::Orbit::encode() const {
    Builder b = Builder::object();
    b.field("body", body).field("style", style);
    return b;
}

SpaceSite::Trajectory SpaceSite::Trajectory::decode(const Value& v) {
    Trajectory t;
    // The id is required even when a table is named, since it stands in for an absent table.
    t.id = v.required<std::string>("id");
    t.table = v.optional<std::string>("table");
    t.from = v.optional<std::string>("from");
    t.to = v.optional<std::string>("to");
    t.style = v.optional<SpaceLineStyle::Override>("style");
    return t;
}

Builder SpaceSite::Trajectory::encode() const {
    Builder b = Builder::object();
    b.field("id", id).field("table", table).field("from", from).field("to", to).field("style", style);
    return b;
}

SpaceSite SpaceSite::decode(const Value& v) {
    SpaceSite s;
    s.epoch = v.optional<std::string>("epoch");
    s.timeRate = v.optional<double>("timeRate");
    s.timeKeys = v.optional<Rows>("timeKeys");
    // The time keys and both timelines are read independently; giving one does not exclude another
    // at this stage.
    s.timeline = v.optional<Rows>("timeline");
    s.timelineFromNow = v.optional<Rows>("timelineFromNow");
    s.duration = v.optional<double>("duration");
    // The only required key of the block: a site without a camera list is rejected, even if it
    // names a camera path.
    s.camera = v.required<std::vector<CameraKey>>("camera");
    s.bodies = v.optional<std::vector<std::string>>("bodies");
    s.orbits = v.optional<std::vector<Orbit>>("orbits");
    s.trajectories = v.optional<std::vector<Trajectory>>("trajectories");
    s.exposureCurve = v.optional<Rows>("exposureCurve");
    s.cameraPath = v.optional<std::string>("cameraPath");
    // Stays optional as read, which is the form SpaceModelRegistry::registerSite() takes; that
    // call turns an absent list into an empty one.
    s.models = v.optional<std::vector<SpaceModelSpec>>("models");
    return s;
}

Builder SpaceSite::encode() const {
    Builder b = Builder::object();
    b.field("epoch", epoch).field("timeRate", timeRate).field("timeKeys", timeKeys).field("timeline", timeline);
    b.field("timelineFromNow", timelineFromNow).field("duration", duration).field("camera", camera);
    b.field("bodies", bodies).field("orbits", orbits).field("trajectories", trajectories);
    b.field("exposureCurve", exposureCurve).field("cameraPath", cameraPath).field("models", models);
    return b;
}

} // namespace data
