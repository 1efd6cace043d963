/*
 * Turns the camera keys of a space site into a camera pose for one instant. Each key is first
 * resolved into a control, with distance held as a logarithm and the bodies placed at the
 * requested time. at() then finds the segment around the site time and blends its controls
 * linearly, eased, as a zoom or along a spline. Last, pose() turns the blended control into
 * position, forward and up. Because controls are blended and not finished poses, the camera swings
 * around its centre instead of cutting straight across.
 */
#include "data/astronomy/SpaceKeyedCamera.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "platform/foundation/Defaults.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace data {

namespace {

using Control = SpaceKeyedCamera::Control;
constexpr double pi = std::numbers::pi;
constexpr double toRad = pi / 180;

// The unit vector for an azimuth in the xy plane and an elevation toward +z, both in radians: (0,
// 0) gives +x and an elevation of pi / 2 gives +z.
glm::dvec3 direction(double az, double el) {
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

/// `angle` moved by whole turns into [reference - pi, reference + pi].
double unwrapRadians(double angle, double reference) {
    while (angle > reference + pi) angle -= 2 * pi;
    while (angle < reference - pi) angle += 2 * pi;
    // For example 350 degrees against a reference of 10 loses one turn and becomes -10, so a blend
    // between the two covers 20 degrees and not 340.
    return angle;
}

glm::dvec3 lookOrCentre(const Control& c) { return c.look.value_or(c.centre); }

// Tells whether the look points are too far apart, next to the nearest viewing distance, for a
// blend of points to turn the view evenly; callers then blend view directions. With distances of
// 1e7 and 1e9 m and look points 1e8 m apart it is true, as 1e9 exceeds 4e7 and 1e8 exceeds 2.5e6.
bool mixedScale(std::span<const Control> controls) {
    if (std::none_of(controls.begin(), controls.end(), [](const Control& c) { return c.look.has_value(); }))
        return false;
    double dmin = std::numeric_limits<double>::infinity(), dmax = 0;
    for (const Control& c : controls) {
        dmin = std::min(dmin, c.lookDist);
        dmax = std::max(dmax, c.lookDist);
    }
    if (!(dmax > 4 * dmin)) return false;
    double spread = 0;
    for (const Control& a : controls)
        for (const Control& b : controls) spread = std::max(spread, glm::length(lookOrCentre(a) - lookOrCentre(b)));
    return spread > 0.25 * dmin;
}

// The normalised weighted sum of the directions. Opposite directions can cancel to almost nothing,
// which has no direction to normalise, so the one with the largest weight is used then; on a tie
// the first wins.
glm::dvec3 blendFwd(std::span<const glm::dvec3> dirs, std::span<const double> weights) {
    glm::dvec3 v{0.0};
    std::size_t heaviest = 0;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        v += weights[i] * dirs[i];
        if (weights[i] > weights[heaviest]) heaviest = i;
    }
    const double length = glm::length(v);
    return length > 1e-9 ? v / length : dirs[heaviest];
}

// Blends two controls, with w = 0 giving a and w = 1 giving b. The distance is mixed as a
// logarithm, so halfway between 1e7 and 1e9 m lies 1e8 m, and equal steps of w change the distance
// by equal factors.
Control lerp(const Control& a, const Control& b, double w) {
    const auto mix = [w](auto x, auto y) { return x + w * (y - x); };
    Control c;
    c.centre = mix(a.centre, b.centre);
    c.logD = mix(a.logD, b.logD);
    // Brings b's azimuth within half a turn of a's first, so the camera takes the short way round.
    c.az = mix(a.az, unwrapRadians(b.az, a.az));
    c.el = mix(a.el, b.el);
    c.up = mix(a.up, b.up);
    c.yaw = mix(a.yaw, b.yaw);
    c.pitch = mix(a.pitch, b.pitch);
    c.roll = mix(a.roll, b.roll);
    c.fov = mix(a.fov, b.fov);
    // One look target is enough: the other control contributes its centre, and the view slides
    // from the one to the other.
    if (a.look || b.look) c.look = mix(lookOrCentre(a), lookOrCentre(b));
    const std::array<Control, 2> pair{a, b};
    if (mixedScale(pair)) {
        const std::array<glm::dvec3, 2> dirs{a.fwd, b.fwd};
        const std::array<double, 2> weights{1 - w, w};
        c.fwdMix = blendFwd(dirs, weights);
    }
    return c;
}

// The weighted sum of four controls. The weights must add up to one, or the centre and the angles
// would be scaled, and the azimuths must already be unwrapped against each other.
Control combine(const std::array<Control, 4>& p, const std::array<double, 4>& w) {
    Control c;
    c.centre = glm::dvec3(0.0);
    // A new control starts with up along z and a 50 degree field of view; both must be zero before
    // the sums, or they would be added to the result.
    c.up = glm::dvec3(0.0);
    c.logD = c.az = c.el = c.yaw = c.pitch = c.roll = c.fov = 0;
    bool anyLook = false;
    glm::dvec3 look{0.0};
    for (std::size_t i = 0; i < 4; ++i) {
        c.centre += w[i] * p[i].centre;
        c.logD += w[i] * p[i].logD;
        c.az += w[i] * p[i].az;
        c.el += w[i] * p[i].el;
        c.up += w[i] * p[i].up;
        c.yaw += w[i] * p[i].yaw;
        c.pitch += w[i] * p[i].pitch;
        c.roll += w[i] * p[i].roll;
        c.fov += w[i] * p[i].fov;
        look += w[i] * lookOrCentre(p[i]);
        anyLook = anyLook || p[i].look.has_value();
    }
    if (anyLook) c.look = look;
    c.fwd = p[1].fwd;
    c.lookDist = p[1].lookDist;
    c.fwdMix = p[1].fwdMix;
    if (mixedScale(p)) {
        const std::array<glm::dvec3, 4> dirs{p[0].fwd, p[1].fwd, p[2].fwd, p[3].fwd};
        c.fwdMix = blendFwd(dirs, w);
    }
    return c;
}

// Goes from 0 to 1 with zero speed and zero acceleration at both ends: 0.25 gives about 0.104 and
// 0.5 gives 0.5.
double smootherstep(double u) { return u * u * u * (u * (6 * u - 15) + 10); }

/// The zoom curve's shape (a, b): truncated toward zero; a shape outside the profile's domain (not
/// finite, beyond the integers, a + b below 1) is the default (5, 3).
std::pair<int, int> zoomShape(const std::optional<std::vector<double>>& shape) {
    std::pair<double, double> s{5, 3};
    if (shape && !shape->empty()) s = {(*shape)[0], shape->size() >= 2 ? (*shape)[1] : 3.0};
    // The bound also keeps the conversion to int below within range.
    const auto usable = [](double v) { return std::isfinite(v) && std::abs(v) < 1e6; };
    if (!usable(s.first) || !usable(s.second)) return {5, 3};
    const int a = static_cast<int>(std::trunc(s.first)), b = static_cast<int>(std::trunc(s.second));
    // With a + b below 1, zoomProfile() would have no terms to sum and would stay at 0, so the
    // distance would not change over the zoom.
    if (a + b < 1) return {5, 3};
    return {a, b};
}

// The curves that come to rest at their keys. A missing curve compares unequal to both names and
// counts as not eased.
bool easedCurve(const std::optional<std::string>& curve) { return curve == "zoom" || curve == "smooth"; }

SpaceScene::Camera pose(const Control& c) {
    const glm::dvec3 dir = direction(c.az, c.el);
    const glm::dvec3 position = c.centre + std::exp(c.logD) * dir;
    // A blended direction takes precedence over the look point. With the camera exactly on its
    // look point the normalisation yields no finite numbers, and the next line turns the view
    // toward the centre.
    glm::dvec3 forward = c.fwdMix ? *c.fwdMix : glm::normalize(lookOrCentre(c) - position);
    if (!std::isfinite(forward.x) || !std::isfinite(forward.y) || !std::isfinite(forward.z)) forward = -dir;

    // Removes the part of up that lies along forward, leaving the two perpendicular.
    glm::dvec3 up = c.up - forward * glm::dot(c.up, forward);
    const double upLength = glm::length(c.up);
    // Up is degenerate when it is parallel to forward. The test is relative to up's own length,
    // since a key may give an up of any length; an up of almost no length gets an absolute bound.
    const bool degenerate = upLength <= 1e-12 ? glm::length(up) < 1e-18 : glm::length(up) < 1e-6 * upLength;
    if (degenerate) {
        // Takes the y axis as a substitute unless forward nearly follows it, then the x axis, so
        // the projection keeps a usable length.
        const glm::dvec3 h = std::abs(forward.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
        up = h - forward * glm::dot(h, forward);
    }
    up = glm::normalize(up);
    glm::dvec3 right = glm::normalize(glm::cross(forward, up));
    // Yaw, pitch and roll are applied in this order, each in the axes left by the one before.
    // Positive yaw turns toward right, positive pitch toward up, and positive roll tips up to the
    // left.
    if (c.yaw != 0) {
        forward = glm::normalize(forward * std::cos(c.yaw) + right * std::sin(c.yaw));
        // Pitch needs the right axis that belongs to the yawed view.
        right = glm::normalize(glm::cross(forward, up));
    }
    if (c.pitch != 0) {
        forward = glm::normalize(forward * std::cos(c.pitch) + up * std::sin(c.pitch));
        up = glm::normalize(glm::cross(right, forward));
    }
    if (c.roll != 0) up = glm::normalize(up * std::cos(c.roll) - right * std::sin(c.roll));
    return {position, forward, up, c.fov};
}

// The whole text must be one finite number: "5km", "inf" and an empty text give none.
// std::from_chars does not accept a leading plus sign, so it is removed first.
std::optional<double> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

std::optional<SpaceSite::CameraKey> parseSpaceCam(std::string_view text) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto comma = text.find(',');
        std::string_view field = text.substr(0, comma);
        // Blank fields are dropped and do not keep their place, so "earth,,3,0,20" reads as the
        // four fields earth, 3, 0 and 20.
        const auto first = field.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos)
            fields.push_back(field.substr(first, field.find_last_not_of(" \t\r\n") - first + 1));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (fields.size() < 4) return std::nullopt;
    const auto radii = number(fields[1]), azimuth = number(fields[2]), elevation = number(fields[3]);
    if (!radii || !azimuth || !elevation) return std::nullopt;
    SpaceSite::CameraKey key;
    key.centre = SpaceSite::Target{std::string(fields[0])};
    key.distanceRadii = radii;
    key.azimuth = azimuth;
    key.elevation = elevation;
    // Azimuth is counted from the direction of the Sun, which is why azimuth 0 lands on the lit
    // side.
    key.azFrame = "sun";
    // Without a fifth field the view is 30 degrees wide; a fifth field that is not a number gives
    // 50 instead of rejecting the setting. Further fields are ignored.
    key.fov = fields.size() == 4 ? 30.0 : number(fields[4]).value_or(50.0);
    return key;
}

const std::optional<SpaceSite::CameraKey>& spaceCamSetting() {
    // The initialiser of a static local runs once, even when several threads arrive together. A
    // text that does not parse is remembered as none.
    static const std::optional<SpaceSite::CameraKey> key = [] {
        const auto text = platform::Defaults::standard().string("spaceCam");
        return text ? parseSpaceCam(*text) : std::nullopt;
    }();
    return key;
}

// Holds the first key before its time and the last key from its time on. The keys must be sorted
// by time.
SpaceKeyedCamera::Camera SpaceKeyedCamera::at(double s, double tdb, double aspect) const {
    const auto& keys = scene_.keys();
    const std::size_t n = keys.size();
    if (n == 1 || s <= keys.front().t) return pose(control(keys.front(), tdb, aspect));
    std::size_t k = n;
    // Finds the first key later than s. Two keys at the same time make a cut: with keys at 0, 5, 5
    // and 10, s = 5 skips the empty segment and starts at the second 5.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (s < keys[i + 1].t) {
            k = i;
            break;
        }
    if (k == n) return pose(control(keys.back(), tdb, aspect));

    double dt = keys[k + 1].t - keys[k].t;
    if (dt <= 1e-9) dt = 1e-9;
    const double u = (s - keys[k].t) / dt;
    // The curve of a segment is stored on the key that ends it. An absent or unknown name falls
    // through to the spline.
    const auto& curve = keys[k + 1].curve;
    if (curve == "linear") return pose(lerp(control(keys[k], tdb, aspect), control(keys[k + 1], tdb, aspect), u));
    if (curve == "smooth")
        return pose(lerp(control(keys[k], tdb, aspect), control(keys[k + 1], tdb, aspect), smootherstep(u)));
    if (curve == "zoom") return zoom(k, u, tdb, aspect);
    return pose(spline(k, u, tdb, aspect));
}

// Orientation and angles follow smootherstep, while the distance follows the zoom profile on its
// logarithm and the centre is then derived from that distance.
SpaceKeyedCamera::Camera SpaceKeyedCamera::zoom(std::size_t k, double u, double tdb, double aspect) const {
    const auto& keys = scene_.keys();
    const Control a = control(keys[k], tdb, aspect), b = control(keys[k + 1], tdb, aspect);
    Control c = lerp(a, b, smootherstep(u));
    const auto [za, zb] = zoomShape(keys[k + 1].zoomShape);
    const double z = SpaceScene::zoomProfile(u, za, zb);
    c.logD = a.logD + z * (b.logD - a.logD);
    // From 1e9 to 1e7 m, z = 0.5 gives 1e8 m, and p = 9e8 / 9.9e8, about 0.91. Centre and distance
    // then change in proportion, so at a fixed angle the camera travels in a straight line. Nearly
    // equal distances would divide by almost zero, so z is used directly.
    const double da = std::exp(a.logD), db = std::exp(b.logD);
    // The centre moves in step with the distance actually covered.
    const double p = std::abs(db - da) > 1e-6 * std::max(da, db) ? (std::exp(c.logD) - da) / (db - da) : z;
    c.centre = a.centre + p * (b.centre - a.centre);
    return pose(c);
}

// A cubic Hermite segment through keys k and k + 1, written as weights on four controls. The
// tangent at k is J * (p1 - p0) + I * (p2 - p1), the one at k + 1 is Z * (p2 - p1) + A * (p3 -
// p2).
SpaceKeyedCamera::Control SpaceKeyedCamera::spline(std::size_t k, double u, double tdb, double aspect) const {
    const auto& keys = scene_.keys();
    const std::size_t n = keys.size();
    std::array<Control, 4> p;
    p[1] = control(keys[k], tdb, aspect);
    // At either end of the list the nearest key is repeated; its weight is zero there, and a
    // duplicate does not alter the scale test in combine().
    p[0] = k > 0 ? control(keys[k - 1], tdb, aspect) : p[1];
    p[2] = control(keys[k + 1], tdb, aspect);
    p[3] = k + 2 < n ? control(keys[k + 2], tdb, aspect) : p[2];
    // In this order, since each azimuth is unwrapped against the one already moved.
    p[1].az = unwrapRadians(p[1].az, p[0].az);
    p[2].az = unwrapRadians(p[2].az, p[1].az);
    p[3].az = unwrapRadians(p[3].az, p[2].az);

    // Half the segment's duration, so that J and A convert a neighbour's change into this
    // segment's time. With keys at 0, 2 and 6 and k = 1, h = 2 and J = 1: the tangent is the mean
    // of the two slopes times the 4 seconds, and the speed carries on through the key.
    const double h = std::max(keys[k + 1].t - keys[k].t, 1e-6) / 2;
    double I = 0.5, J = 0, Z = 0.5, A = 0;
    if (k == 0) {
        I = 1;
        J = 0;
    } else if (easedCurve(keys[k].curve)) {
        // The segment before ended at rest, so this one starts at rest; a tangent here would make
        // the camera jump into motion.
        I = J = 0;
    } else {
        J = h / std::max(keys[k].t - keys[k - 1].t, 1e-6);
    }
    if (k + 2 >= n) {
        Z = 1;
        A = 0;
    } else if (easedCurve(keys[k + 2].curve)) {
        Z = A = 0;
    } else {
        A = h / std::max(keys[k + 2].t - keys[k + 1].t, 1e-6);
    }
    const double u2 = u * u, u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    // The tangent terms cancel in the sum and h00 + h01 = 1, so the weights add up to one as
    // combine() needs. Evenly spaced inner keys at u = 0.5 give -0.0625, 0.5625, 0.5625 and
    // -0.0625.
    const std::array<double, 4> w{-J * h10, h00 + (J - I) * h10 - Z * h11, h01 + I * h10 + (Z - A) * h11, A * h11};
    return combine(p, w);
}

std::optional<glm::dvec3> SpaceKeyedCamera::positionOf(const std::string& id, double tdb) const {
    if (const auto state = scene_.ephemeris().state(id, tdb)) return state->p;
    return std::nullopt;
}

// The first value present wins: metres, then astronomical units, then radii, else 1e10 m.
double SpaceKeyedCamera::keyDistance(const SpaceSite::CameraKey& key, const std::string* centreId) const {
    if (key.distance) return *key.distance;
    if (key.distanceAU) return *key.distanceAU * Ephemeris::astronomicalUnit;
    if (key.distanceRadii) {
        const SpaceManifest::Body* b = centreId ? scene_.body(*centreId) : nullptr;
        // Without a centre body the radii value is taken as metres. A body the manifest lacks
        // gives 0, which control() raises to 1 m.
        return centreId ? *key.distanceRadii * (b ? b->radiusKm * 1000 : 0) : *key.distanceRadii;
    }
    return 1e10;
}

double SpaceKeyedCamera::fitBodies(const SpaceSite::CameraKey& key, Control& c, double distance, double tdb,
                                   double aspect) const {
    // The axes of the view from the key's angles: dir toward the camera, r to the right, u up. The
    // control's angles, up and field of view must be set before the call.
    const glm::dvec3 dir = direction(c.az, c.el);
    const glm::dvec3 f = -dir;
    glm::dvec3 u = c.up - f * glm::dot(c.up, f);
    if (glm::length(u) < 1e-6) u = glm::dvec3(0, 1, 0) - f * f.y;
    u = glm::normalize(u);
    const glm::dvec3 r = glm::normalize(glm::cross(f, u));
    // Two passes over the fit bodies (centre, then distance) rather than a list: a frame allocates
    // nothing here.
    double rMin = INFINITY, rMax = -INFINITY, uMin = INFINITY, uMax = -INFINITY, dSum = 0;
    int found = 0;
    for (const std::string& id : *key.fit) {
        const auto p = positionOf(id, tdb);
        if (!p) continue;
        ++found;
        rMin = std::min(rMin, glm::dot(*p, r));
        rMax = std::max(rMax, glm::dot(*p, r));
        uMin = std::min(uMin, glm::dot(*p, u));
        uMax = std::max(uMax, glm::dot(*p, u));
        dSum += glm::dot(*p, dir);
    }
    if (found == 0) return distance;
    // The middle of the bodies' extent across and up the view, at their mean depth.
    c.centre = r * (rMin + rMax) / 2.0 + u * (uMin + uMax) / 2.0 + dir * (dSum / found);
    // At most 0.9, so the divisor 1 - m stays at 0.1 or more.
    const double m = std::clamp(key.fitMargin.value_or(0.12), 0.0, 0.9);
    const double th = std::tan(c.fov * toRad / 2);
    // An unusable aspect (an empty drawable) frames as the design canvas does.
    const double a = std::isfinite(aspect) && aspect > 0 ? aspect : 16.0 / 9.0;
    double fitted = 0;
    for (const std::string& id : *key.fit) {
        const auto p = positionOf(id, tdb);
        if (!p) continue;
        // A body at offset q fits when distance - q.dir is at least its sideways offset over the
        // half width of the view at unit distance, less the margin. A body nearer the camera
        // therefore asks for more distance. With a 90 degree view and a margin of 0.12, a body 1e9
        // m up at mean depth needs about 1.14e9 m.
        const glm::dvec3 q = *p - c.centre;
        fitted = std::max(fitted, glm::dot(q, dir) + std::abs(glm::dot(q, r)) / ((1 - m) * a * th));
        fitted = std::max(fitted, glm::dot(q, dir) + std::abs(glm::dot(q, u)) / ((1 - m) * th));
    }
    return fitted <= 1 ? 1 : fitted;
}

// Resolves a key in a fixed order: the Sun azimuth needs the centre, the fit needs angles, up and
// field of view, and the view direction needs the fitted centre and distance.
SpaceKeyedCamera::Control SpaceKeyedCamera::control(const SpaceSite::CameraKey& key, double tdb, double aspect) const {
    Control c;
    const std::string* centreId = key.centre ? key.centre->id() : nullptr;
    if (key.centre && key.centre->point()) c.centre = *key.centre->point();
    // A body without a position leaves the centre at the origin, where the Sun is.
    if (centreId) c.centre = positionOf(*centreId, tdb).value_or(glm::dvec3(0.0));

    double distance = keyDistance(key, centreId);
    c.az = key.azimuth.value_or(0) * toRad;
    c.el = key.elevation.value_or(30) * toRad;
    // The direction from the centre to the Sun in the xy plane, taken before a fit moves the
    // centre.
    if (key.azFrame == "sun") c.az += std::atan2(-c.centre.y, -c.centre.x);
    if (key.up && key.up->size() >= 3) c.up = {(*key.up)[0], (*key.up)[1], (*key.up)[2]};
    c.fov = key.fov.value_or(50);
    const glm::dvec3 dir = direction(c.az, c.el);
    if (key.fit && !key.fit->empty()) distance = fitBodies(key, c, distance, tdb, aspect);
    // The floor of 1 m keeps the logarithm finite.
    c.logD = std::log(std::max(distance, 1.0));

    if (key.lookAt && key.lookAt->point()) c.look = *key.lookAt->point();
    // A look body without a position leaves the target empty, and the camera looks at its centre.
    if (key.lookAt && key.lookAt->id()) c.look = positionOf(*key.lookAt->id(), tdb);
    c.yaw = key.yaw.value_or(0) * toRad;
    c.pitch = key.pitch.value_or(0) * toRad;
    c.roll = key.roll.value_or(0) * toRad;

    const glm::dvec3 position = c.centre + std::exp(c.logD) * dir;
    const glm::dvec3 v = lookOrCentre(c) - position;
    const double length = glm::length(v);
    // The view before yaw, pitch and roll, which pose() adds later; blendFwd() mixes these
    // directions.
    c.fwd = glm::dot(v, v) > 0 ? v / length : -dir;
    c.lookDist = std::max(length, 0.001);
    return c;
}

// Uses only the key's centre, distance, angles and field of view; its look target and its yaw,
// pitch and roll play no part in the pose.
SpaceKeyedCamera::Camera SpaceKeyedCamera::pinned(const SpaceSite::CameraKey& key, double tdb, double aspect) const {
    const Control c = control(key, tdb, aspect);
    const glm::dvec3 position = c.centre + std::exp(c.logD) * direction(c.az, c.el);
    const glm::dvec3 forward = glm::normalize(c.centre - position);
    glm::dvec3 up = glm::dvec3(0, 0, 1) - forward * forward.z;
    // Looking straight along the ecliptic's pole leaves nothing of north, so the y axis serves as
    // up.
    if (glm::length(up) < 1e-6) up = glm::dvec3(0, 1, 0) - forward * forward.y;
    return {position, forward, glm::normalize(up), c.fov};
}

} // namespace data
