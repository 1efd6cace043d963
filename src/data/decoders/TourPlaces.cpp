/*
 * Decodes what a tour places in a scene: labelled points, terrain models and the sky with its
 * bodies. Sky in turn brings in its spin and its list of bodies through their own types. Values go
 * into the records as the file gives them, with no defaults filled in and no list lengths checked,
 * so both duties stay with the code that uses them.
 */
#include "data/decoders/Tour.hpp"

namespace data {

using platform::json::Value;

// `lon`, `lat` and `alt` are required even for a point that also gives `body`, `at` or
// `direction`; leaving one out rejects the file.
Tour::POI Tour::POI::decode(const Value& v) {
    POI p;
    p.id = v.required<std::string>("id");
    p.name = v.required<std::string>("name");
    p.lon = v.required<double>("lon");
    p.lat = v.required<double>("lat");
    p.alt = v.required<double>("alt");
    p.blurb = v.optional<std::string>("blurb");
    p.showFrom = v.optional<double>("showFrom");
    p.showUntil = v.optional<double>("showUntil");
    p.priority = v.optional<double>("priority");
    p.radius = v.optional<double>("radius");
    p.lonRate = v.optional<double>("lonRate");
    p.body = v.optional<std::string>("body");
    p.at = v.optional<std::string>("at");
    p.direction = v.optional<std::vector<double>>("direction");
    p.anchor = v.optional<std::string>("anchor");
    return p;
}

Tour::Spacecraft Tour::Spacecraft::decode(const Value& v) {
    Spacecraft s;
    s.id = v.required<std::string>("id");
    s.model = v.required<std::string>("model");
    s.lon = v.required<double>("lon");
    s.lat = v.required<double>("lat");
    s.heading = v.required<double>("heading");
    s.pitch = v.optional<double>("pitch");
    s.roll = v.optional<double>("roll");
    s.state = v.required<std::string>("state");
    s.scale = v.optional<double>("scale");
    s.height = v.optional<double>("height");
    s.snap = v.optional<bool>("snap");
    s.offset = v.optional<double>("offset");
    // Read as an unsigned 32-bit number, so -1 fails the decode instead of wrapping round to
    // 4294967295.
    s.variant = v.optional<std::uint32_t>("variant");
    s.flatten = v.optional<bool>("flatten");
    s.name = v.optional<std::string>("name");
    return s;
}

Tour::Sky::Spin Tour::Sky::Spin::decode(const Value& v) {
    return {v.required<double>("degPerSecond"), v.optional<std::vector<double>>("axis")};
}

Tour::Sky::Body Tour::Sky::Body::decode(const Value& v) {
    Body b;
    b.name = v.required<std::string>("name");
    b.positionM = v.required<std::vector<double>>("positionM");
    b.radiusKm = v.required<double>("radiusKm");
    // Nested lists can have any shape, unlike a fixed matrix type, so the shape has to be tested
    // before indexing.
    b.bodyToFrame = v.optional<std::vector<std::vector<double>>>("bodyToFrame");
    b.sunDir = v.required<std::vector<double>>("sunDir");
    b.phaseAngleDeg = v.optional<double>("phaseAngleDeg");
    b.polarRadiusKm = v.optional<double>("polarRadiusKm");
    b.meanRadiusKm = v.optional<double>("meanRadiusKm");
    b.albedo = v.optional<double>("albedo");
    b.colour = v.optional<std::vector<double>>("colour");
    b.rings = v.optional<bool>("rings");
    return b;
}

Tour::Sky Tour::Sky::decode(const Value& v) {
    Sky s;
    s.epoch = v.required<std::string>("epoch");
    s.sunDir = v.required<std::vector<double>>("sunDir");
    s.sunDistanceAU = v.required<double>("sunDistanceAU");
    s.sunAngularRadiusDeg = v.required<double>("sunAngularRadiusDeg");
    s.icrfToBody = v.optional<std::vector<std::vector<double>>>("icrfToBody");
    s.spin = v.optional<Spin>("spin");
    // An absent list stays distinct from an empty one: the first leaves the optional unset, the
    // second sets it to zero bodies.
    s.bodies = v.optional<std::vector<Body>>("bodies");
    return s;
}

} // namespace data
