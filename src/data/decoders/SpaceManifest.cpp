/*
 * Holds the JSON form of a space world's bodies and turns a body's rotation model into a matrix
 * for a given instant. Decoding keeps the polynomial coefficients and periodic terms as read, in
 * degrees; icrfToBody() evaluates them on each call and converts to radians only when it takes
 * sines or builds rotations. The helper matrices turn the axes rather than the vector, and the
 * signs and order of the product depend on that.
 */
#include "data/decoders/SpaceManifest.hpp"

#include <glm/mat3x3.hpp>

#include <cmath>
#include <numbers>

namespace data {

using platform::json::Builder;
using platform::json::Value;

namespace {

// Coefficients run from the constant term upwards: {2, 3, 4} at x = 2 gives 2 + 6 + 16 = 24. An
// empty list gives 0.
double polynomial(const std::vector<double>& coefficients, double x) {
    double sum = 0;
    double power = 1;
    for (double c : coefficients) {
        sum += c * power;
        power *= x;
    }
    return sum;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The frame rotations, written by rows; glm stores columns.
glm::dmat3 rows(glm::dvec3 r0, glm::dvec3 r1, glm::dvec3 r2) { return glm::transpose(glm::dmat3(r0, r1, r2)); }

// Turns the axes by phi, so a fixed vector appears turned the other way: with phi at 90 degrees,
// (0, 1, 0) becomes (1, 0, 0).
glm::dmat3 rotZ(double phi) {
    const double c = std::cos(phi), s = std::sin(phi);
    return rows({c, s, 0}, {-s, c, 0}, {0, 0, 1});
}

glm::dmat3 rotX(double phi) {
    const double c = std::cos(phi), s = std::sin(phi);
    return rows({1, 0, 0}, {0, c, s}, {0, -s, c});
}

} // namespace

glm::dmat3 SpaceManifest::Rotation::icrfToBody(double tdb) const {
    const double d = tdb / 86400.0;
    // The pole and the periodic terms run on centuries, the prime meridian on days. A tdb of
    // 3155760000 s gives d = 36525 and T = 1.
    const double T = d / 36525.0;
    double alpha = polynomial(ra, T);
    double delta = polynomial(dec, T);
    double w = polynomial(pm, d);
    if (terms) {
        for (const auto& r : *terms) {
            // Guards the fixed indices 0 to 4 below.
            if (r.size() < 5) continue;
            const double theta = radians(r[0] + r[1] * T);
            alpha += r[2] * std::sin(theta);
            // The declination term takes the cosine, while right ascension and prime meridian take
            // the sine of the same angle.
            delta += r[3] * std::cos(theta);
            w += r[4] * std::sin(theta);
        }
    }
    // Many turns build up over the years; whole turns are dropped before the conversion to
    // radians. fmod keeps the sign, so w may be negative, which gives the same rotation.
    w = std::fmod(w, 360.0);
    // Applied right to left: the first turn puts the pole's meridian at -90 degrees, the tilt then
    // brings the pole onto +z, and the last turn spins about that pole by w. The factors do not
    // commute.
    return rotZ(radians(w)) * rotX(radians(90.0 - delta)) * rotZ(radians(alpha + 90.0));
}

SpaceManifest::Rotation SpaceManifest::Rotation::decode(const Value& v) {
    Rotation r;
    r.ra = v.required<std::vector<double>>("ra");
    r.dec = v.required<std::vector<double>>("dec");
    r.pm = v.required<std::vector<double>>("pm");
    r.terms = v.optional<Rows>("terms");
    return r;
}

Builder SpaceManifest::Rotation::encode() const {
    Builder b = Builder::object();
    b.field("ra", ra).field("dec", dec).field("pm", pm).field("terms", terms);
    return b;
}

SpaceManifest::Body SpaceManifest::Body::decode(const Value& v) {
    Body b;
    b.id = v.required<std::string>("id");
    b.name = v.required<std::string>("name");
    b.radiusKm = v.required<double>("radiusKm");
    b.polarRadiusKm = v.optional<double>("polarRadiusKm");
    b.albedo = v.optional<double>("albedo");
    b.ephemeris = v.optional<std::string>("ephemeris");
    b.sky = v.optional<std::string>("sky");
    b.colour = v.optional<std::vector<double>>("colour");
    b.rotation = v.optional<Rotation>("rotation");
    b.rings = v.optional<bool>("rings");
    b.kind = v.optional<std::string>("kind");
    b.parent = v.optional<std::string>("parent");
    b.orbitPeriodDays = v.optional<double>("orbitPeriodDays");
    return b;
}

Builder SpaceManifest::Body::encode() const {
    Builder b = Builder::object();
    b.field("id", id).field("name", name).field("radiusKm", radiusKm).field("polarRadiusKm", polarRadiusKm);
    b.field("albedo", albedo).field("ephemeris", ephemeris).field("sky", sky).field("colour", colour);
    b.field("rotation", rotation).field("rings", rings).field("kind", kind).field("parent", parent);
    b.field("orbitPeriodDays", orbitPeriodDays);
    return b;
}

const SpaceManifest::Body* SpaceManifest::body(std::string_view id) const {
    for (const auto& b : bodies) {
        // The pointer refers into `bodies`, so it must not outlive the manifest or a change to
        // that vector.
        if (b.id == id) return &b;
    }
    return nullptr;
}

SpaceManifest SpaceManifest::decode(const Value& v) {
    return {v.required<std::vector<Body>>("bodies"), v.optional<std::vector<std::string>>("tables")};
}

Builder SpaceManifest::encode() const {
    Builder b = Builder::object();
    b.field("bodies", bodies).field("tables", tables);
    return b;
}

} // namespace data
