/*
 * Converts haze and plume settings between JSON and records in both directions, and reads colour
 * lists into vectors. Haze and Plumes each hold a list of nested records that have their own
 * decode and encode. Decoding leaves missing optional keys empty, and encoding hands over each
 * field under the key it was read from, so the two functions of a type must be changed together.
 * The colourTriple overloads turn lists of uncertain length into three components, with a
 * fallback.
 */
#include "data/decoders/VolumeBlocks.hpp"

namespace data {

using platform::json::Builder;
using platform::json::Value;

// `extinction` is the one key a layer must have; `kind` and the altitude values may all be
// missing, so code that uses a layer has to cope with any mix of them.
Haze::Layer Haze::Layer::decode(const Value& v) {
    Layer l;
    l.kind = v.optional<std::string>("kind");
    l.altitude = v.optional<double>("altitude");
    l.scaleHeight = v.optional<double>("scaleHeight");
    l.bottom = v.optional<double>("bottom");
    l.top = v.optional<double>("top");
    l.extinction = v.required<std::vector<double>>("extinction");
    l.albedo = v.optional<std::vector<double>>("albedo");
    l.g = v.optional<double>("g");
    l.period = v.optional<double>("period");
    l.contrast = v.optional<double>("contrast");
    return l;
}

// The chain can be split into statements because field() adds to `b` itself; its result serves
// only to link the calls.
Builder Haze::Layer::encode() const {
    Builder b = Builder::object();
    b.field("kind", kind).field("altitude", altitude).field("scaleHeight", scaleHeight).field("bottom", bottom);
    b.field("top", top).field("extinction", extinction).field("albedo", albedo).field("g", g);
    b.field("period", period).field("contrast", contrast);
    return b;
}

Haze Haze::decode(const Value& v) {
    Haze h;
    h.layers = v.required<std::vector<Layer>>("layers");
    h.top = v.optional<double>("top");
    h.steps = v.optional<std::int64_t>("steps");
    h.terrainSteps = v.optional<std::int64_t>("terrainSteps");
    h.multiScatter = v.optional<double>("multiScatter");
    h.groundDiffuse = v.optional<std::vector<double>>("groundDiffuse");
    h.liquidBelow = v.optional<double>("liquidBelow");
    h.liquidColor = v.optional<std::vector<double>>("liquidColor");
    h.skyReflection = v.optional<double>("skyReflection");
    h.exposureCurve = v.optional<Rows>("exposureCurve");
    h.skyGridBelow = v.optional<double>("skyGridBelow");
    return h;
}

Builder Haze::encode() const {
    Builder b = Builder::object();
    b.field("layers", layers).field("top", top).field("steps", steps).field("terrainSteps", terrainSteps);
    b.field("multiScatter", multiScatter).field("groundDiffuse", groundDiffuse).field("liquidBelow", liquidBelow);
    b.field("liquidColor", liquidColor).field("skyReflection", skyReflection);
    b.field("exposureCurve", exposureCurve).field("skyGridBelow", skyGridBelow);
    return b;
}

// `toLon` and `toLat` are read independently, so a source may end up with just one of them; test
// both before using the pair.
Plumes::Source Plumes::Source::decode(const Value& v) {
    Source s;
    s.name = v.optional<std::string>("name");
    s.lon = v.required<double>("lon");
    s.lat = v.required<double>("lat");
    s.height = v.optional<double>("height");
    s.ground = v.optional<double>("ground");
    s.kind = v.optional<std::string>("kind");
    s.toLon = v.optional<double>("toLon");
    s.toLat = v.optional<double>("toLat");
    s.scaleHeight = v.required<double>("scaleHeight");
    s.halfAngleDeg = v.optional<double>("halfAngleDeg");
    s.baseWidth = v.optional<double>("baseWidth");
    s.length = v.optional<double>("length");
    s.radius = v.optional<double>("radius");
    s.tiltDeg = v.optional<double>("tiltDeg");
    s.tiltAzimuthDeg = v.optional<double>("tiltAzimuthDeg");
    s.color = v.required<std::vector<double>>("color");
    s.absorption = v.optional<double>("absorption");
    return s;
}

Builder Plumes::Source::encode() const {
    Builder b = Builder::object();
    b.field("name", name).field("lon", lon).field("lat", lat).field("height", height).field("ground", ground);
    b.field("kind", kind).field("toLon", toLon).field("toLat", toLat).field("scaleHeight", scaleHeight);
    b.field("halfAngleDeg", halfAngleDeg).field("baseWidth", baseWidth).field("length", length);
    b.field("radius", radius).field("tiltDeg", tiltDeg).field("tiltAzimuthDeg", tiltAzimuthDeg);
    b.field("color", color).field("absorption", absorption);
    return b;
}

Plumes Plumes::decode(const Value& v) {
    Plumes p;
    p.sources = v.required<std::vector<Source>>("sources");
    p.g = v.optional<double>("g");
    p.isotropic = v.optional<double>("isotropic");
    p.gain = v.optional<double>("gain");
    p.horizon = v.optional<std::vector<double>>("horizon");
    return p;
}

Builder Plumes::encode() const {
    Builder b = Builder::object();
    b.field("sources", sources).field("g", g).field("isotropic", isotropic).field("gain", gain);
    b.field("horizon", horizon);
    return b;
}

// An absent list gives the fallback, and an empty one does too, by way of the overload below. That
// overload must be declared before this point: otherwise `*list` would convert back to an optional
// and the call would recurse without end.
glm::dvec3 colourTriple(const std::optional<std::vector<double>>& list, glm::dvec3 fallback) {
    return list ? colourTriple(*list, fallback) : fallback;
}

glm::dvec3 colourTriple(const std::vector<double>& l, glm::dvec3 fallback) {
    if (l.empty()) return fallback;
    // More than three numbers are accepted and the rest ignored: (0.2, 0.4, 0.6, 1) gives (0.2,
    // 0.4, 0.6).
    if (l.size() >= 3) return {l[0], l[1], l[2]};
    // One or two numbers give a grey from the first: (0.5) and (0.5, 0.7) both become (0.5, 0.5,
    // 0.5).
    return glm::dvec3(l[0]);
}

} // namespace data
