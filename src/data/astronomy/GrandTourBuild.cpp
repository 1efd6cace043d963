/*
 * Plans a camera flight that starts near Pluto, passes the planets and the Moon, and ends facing
 * the Sun. Body positions become control points with unit tangents, joined by a cubic curve over a
 * parameter u whose whole numbers are the control points. A speed law based on distance to the
 * bodies is integrated along that curve into matching tables of natural time and u, from which
 * pass times, arc lengths and smoothed view directions follow. The constructor runs this chain in
 * a fixed order, because each stage reads members the previous one filled. Afterwards `pose` only
 * looks up those tables.
 */
#include "data/astronomy/GrandTourBuild.hpp"

#include "data/astronomy/Ephemeris.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <glm/geometric.hpp>
#include <numbers>

namespace data {

namespace {

const glm::dvec3 tourNorth{0.0, 0.0, 1.0};
// Sine and cosine pairs of one angle: mixing two perpendicular unit vectors with a pair gives a
// unit vector again, turned by that angle.
constexpr double tourSin10 = 0.17364817766693033, tourCos10 = 0.984807753012208;
constexpr double tourSin35 = 0.573576436351046, tourCos35 = 0.8191520442889918;
constexpr double tourSin12 = 0.20791169081775931, tourCos12 = 0.9781476007338057;
constexpr double tourSin22 = 0.374606593415912, tourCos22 = 0.9271838545667874;
// Tried in this order by fitTangents, so the longest tangents that pass win. A scale of 1 makes
// the tangent as long as the segment's chord.
constexpr std::array<double, 6> tourTangentScales{1, 0.75, 0.55, 0.4, 0.3, 0.22};
// Saturn's ring pole in the ICRF frame (right ascension 40.589°, declination 83.537°).
const glm::dvec3 tourSaturnPole{0.08547883186107152, 0.07323575787752876, 0.9936447519469777};
constexpr double tourPlutoFallback = 4487936121000; // 30 AU on +x

// A zero vector comes back unchanged instead of turning into NaN, and a NaN input stays NaN, so
// the later finiteness checks still see it.
glm::dvec3 tourNormalize(const glm::dvec3& v) {
    const double l2 = glm::dot(v, v);
    return l2 > 0 ? v / std::sqrt(l2) : v;
}

bool tourFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// The start point's direction from Pluto: a little above the ecliptic, off to one side of the line
/// from the Sun, so the flight opens with Pluto ahead and the Sun beyond it.
glm::dvec3 tourStartDirection(const glm::dvec3& p0) {
    // `r` points away from the Sun and `side` is horizontal, square to it. The horizontal part
    // leans 35° from `side` towards `r`, which puts the start point farther from the Sun than
    // Pluto.
    const glm::dvec3 r = tourNormalize(p0);
    const glm::dvec3 side = tourNormalize(glm::cross(tourNorth, r));
    return tourNormalize(tourNorth * tourSin10 + (r * tourSin35 + side * tourCos35) * tourCos10);
}

GrandTourBuild::Locate tourDefaultLocate() {
    return [](std::string_view body, double tdb) -> std::optional<glm::dvec3> {
        const auto state = Ephemeris::shared().state(body, tdb, 0);
        if (!state) return std::nullopt;
        return state->p;
    };
}

} // namespace

// The default order, outermost first. The Sun is left out because `build` adds it separately as
// the end of the path.
const std::vector<std::string>& GrandTourBuild::visitingOrder() {
    static const std::vector<std::string> order{"pluto", "neptune", "uranus", "saturn", "jupiter",
                                                "mars",  "earth",   "moon",   "venus",  "mercury"};
    return order;
}

// Radii in metres; an unknown name gives 0. The transparent comparator lets a string_view be
// looked up without building a string.
double GrandTourBuild::radius(std::string_view body) {
    static const std::map<std::string, double, std::less<>> radii{
        {"pluto", 1188300},    {"neptune", 24764000}, {"uranus", 25559000}, {"saturn", 60268000},
        {"jupiter", 71492000}, {"mars", 3396200},     {"earth", 6378100},   {"moon", 1737400},
        {"venus", 6051800},    {"mercury", 2439400},  {"sun", 695700000}};
    const auto it = radii.find(body);
    return it == radii.end() ? 0.0 : it->second;
}

// Two rounds, because the path depends on where the bodies are and the pass times depend on the
// path. The first round places every body at the epoch; the second places each at the epoch plus
// its first-round pass time, so a body passed after 100 s is located at epoch + 100 s. An empty
// `locate` selects the shared ephemeris.
GrandTourBuild::GrandTourBuild(double epochTDB, Locate locate)
    : epochTDB_(epochTDB), locate_(locate ? std::move(locate) : tourDefaultLocate()) {
    build(nullptr);
    if (!valid_) return;
    integrate(1.0 / 30);
    // A copy, so the schedule used for the second build stays apart from passTime_, which the
    // second `integrate` clears and refills.
    const auto firstPass = passTime_;
    build(&firstPass);
    if (!valid_) return;
    integrate(1.0 / 30);
    // Must follow `integrate`: the view directions are sampled through `position` and the pass
    // times.
    buildView();
    valid_ = checkFinite();
}

SpaceScene::Camera GrandTourBuild::startPose(double epochTDB, const Locate& locate) {
    // The conditional yields a temporary in both cases, and binding it to the reference keeps it
    // alive until the function returns.
    const Locate& find = locate ? locate : tourDefaultLocate();
    std::optional<glm::dvec3> pluto = find("pluto", epochTDB);
    if (!pluto || !tourFinite(*pluto)) pluto = glm::dvec3(tourPlutoFallback, 0, 0);
    SpaceScene::Camera camera;
    // The same construction as addStartPoint, but with Pluto at the epoch itself, so the opening
    // pose is available without building a flight.
    camera.position = *pluto + tourStartDirection(*pluto) * startDistance;
    camera.forward = tourNormalize(*pluto - camera.position);
    camera.up = tourNormalize(tourNorth - camera.forward * glm::dot(tourNorth, camera.forward));
    camera.fovY = 55;
    return camera;
}

std::vector<std::string> GrandTourBuild::orderFor(const std::map<std::string, glm::dvec3, std::less<>>& at) const {
    std::vector<std::string> order = visitingOrder();
    // `at` must hold these three names, or the lookup throws. With Mars at x = 10, the Earth at 0
    // and the Moon at 1, the dot product below is -1, so the Moon comes before the Earth.
    const glm::dvec3 m = at.at("mars"), e = at.at("earth"), l = at.at("moon");
    // The Moon on the Mars side of the Earth is met first.
    if (glm::dot(l - e, tourNormalize(e - m)) < 0) {
        const auto earth = std::find(order.begin(), order.end(), "earth");
        const auto moon = std::find(order.begin(), order.end(), "moon");
        std::iter_swap(earth, moon);
    }
    return order;
}

// Rebuilds the whole geometry for one set of body positions. With a null `pass`, or for a body
// missing from it, the epoch is used. A position that is not finite clears valid_ and returns
// before any geometry is replaced.
void GrandTourBuild::build(const std::map<std::string, double, std::less<>>* pass) {
    std::map<std::string, glm::dvec3, std::less<>> at;
    for (const std::string& body : visitingOrder()) {
        double tdb = epochTDB_;
        if (pass)
            if (const auto it = pass->find(body); it != pass->end()) tdb += it->second;
        const std::optional<glm::dvec3> p = locate_(body, tdb);
        at[body] = p.value_or(glm::dvec3(0.0));
        if (!tourFinite(at[body])) valid_ = false;
    }
    if (!valid_) return;
    bodies_ = orderFor(at);
    P_ = std::move(at);
    P_["sun"] = glm::dvec3(0.0);
    ca_.clear();
    for (const std::string& body : bodies_) {
        // Full angle in degrees that the body's disc should fill at the pass; dividing by 360
        // rather than 180 halves it. For the Earth, 6378100 / tan 15° is about 23.8 million metres
        // from the centre, or 3.7 radii.
        const double deg = body == "moon" || body == "pluto" ? 26 : 30;
        ca_[body] = body == "saturn" ? saturnApproach : radius(body) / std::tan(deg * std::numbers::pi / 360);
    }
    ca_["sun"] = radius("sun") / sunTanHalfAngle;

    C_.clear();
    T_.clear();
    scale_.clear();
    // The start point goes first because addBodyPoint takes its incoming direction from the last
    // point in C_. Point 0 is the start, point j + 1 belongs to bodies_[j], and the last one
    // belongs to the Sun.
    addStartPoint();
    for (std::size_t j = 0; j < bodies_.size(); ++j) addBodyPoint(j);
    // The Sun is at the origin, so this is the direction from the last body's pass point straight
    // to its centre. The path ends on that line, at the Sun's approach distance.
    const glm::dvec3 X = tourNormalize(-C_.back());
    C_.push_back(-X * ca_["sun"]);
    T_.push_back(X);

    flat_.clear();
    // Maps a control point to its entry in flat_; -1 marks the start point, which has no body. The
    // result runs -1, 0, 1, ... up to the Sun's index.
    ends_ = {-1};
    for (const std::string& name : bodies_) {
        flat_.push_back({P_[name], radius(name) * 0.5, ca_[name]});
        ends_.push_back(static_cast<int>(flat_.size()) - 1);
    }
    flat_.push_back({glm::dvec3(0.0), radius("sun") * 0.5, ca_["sun"]});
    ends_.push_back(static_cast<int>(flat_.size()) - 1);
    // Comes last, since the clearance test reads the points, tangents, flat_ and ends_.
    fitTangents(400);
}

void GrandTourBuild::addStartPoint() {
    const glm::dvec3 p0 = P_[bodies_.front()];
    C_.push_back(p0 + tourStartDirection(p0) * startDistance);
    T_.push_back(tourNormalize(p0 - C_.front()));
}

// The tangent halves the angle between arriving from the previous control point and leaving for
// the next body's centre, or for the Sun after the last body.
void GrandTourBuild::addBodyPoint(std::size_t j) {
    const glm::dvec3 Pj = P_[bodies_[j]];
    const glm::dvec3 in = tourNormalize(Pj - C_.back());
    const glm::dvec3 next = j + 1 < bodies_.size() ? P_[bodies_[j + 1]] : glm::dvec3(0.0);
    const glm::dvec3 out = tourNormalize(next - Pj);
    // The sum has length 2 cos(half the turn), so 0.2 corresponds to a turn of about 169°. Beyond
    // that the bisector is poorly defined, and a horizontal direction across the arrival is used.
    const glm::dvec3 t =
        glm::length(in + out) > 0.2 ? tourNormalize(in + out) : tourNormalize(glm::cross(tourNorth, in));
    C_.push_back(Pj + offsetDirection(bodies_[j], Pj, t) * ca_[bodies_[j]]);
    T_.push_back(t);
}

// Unit direction from the body's centre to its pass point. It is kept square to the tangent `t`,
// so the path runs past the body and not towards it, and it leans to the sunlit side.
glm::dvec3 GrandTourBuild::offsetDirection(const std::string& body, const glm::dvec3& at, const glm::dvec3& t) const {
    const glm::dvec3 s = tourNormalize(-at);
    glm::dvec3 perp = s - t * glm::dot(s, t);
    // When the Sun lies within about 11.5° of the line of travel, its sideways part is too short
    // to give a steady direction, so a horizontal one replaces it.
    if (glm::length(perp) < 0.2) perp = glm::cross(tourNorth, t);
    perp = tourNormalize(perp);
    if (body == "saturn") {
        // Pass Saturn 22° out of its ring plane, on the Sun's side of it, so the rings open up.
        const glm::dvec3 pole = Ephemeris::eclipticFromICRF * tourSaturnPole;
        const glm::dvec3 p2 = perp - pole * glm::dot(perp, pole);
        if (glm::length(p2) > 0.001) perp = tourNormalize(p2);
        // Picks the face of the rings that the Sun lights, by which side of the ring plane the Sun
        // is on.
        const double sign = glm::dot(s, pole) >= 0 ? 1.0 : -1.0;
        const glm::dvec3 off = tourNormalize(pole * tourSin22 * sign + perp * tourCos22);
        return tourNormalize(off - t * glm::dot(off, t));
    }
    // In the plane square to `t`, what remains after removing `perp` is the other axis, pointing
    // north. The pass point is then raised 12° towards it.
    glm::dvec3 v = tourNorth - t * glm::dot(tourNorth, t);
    v = tourNormalize(v - perp * glm::dot(v, perp));
    return tourNormalize(perp * tourCos12 + v * tourSin12);
}

// Chooses one tangent scale for each segment. A segment's shape depends on its own scale alone, so
// the segments can be fitted one after another. `samples` must be at least 4, because half - 1 is
// a divisor.
void GrandTourBuild::fitTangents(int samples) {
    scale_.assign(C_.size() - 1, 1.0);
    const int half = samples / 2;
    std::vector<double> local;
    local.reserve(static_cast<std::size_t>(samples));
    for (int k = 0; k < half; ++k) {
        // Spacing is logarithmic from 1e-9 at k = 0 to 0.5 at the last k, mirrored towards 1. On a
        // chord of 1e12 m the first sample is 1 km from the end; even steps would jump over the
        // close passes.
        const double e = std::exp(k * std::log(5e8) / (half - 1) - std::log(1e9));
        local.push_back(e);
        local.push_back(1 - e);
    }
    std::sort(local.begin(), local.end());
    for (std::size_t i = 0; i < scale_.size(); ++i) {
        double best = 0.22, bestScore = -1;
        bool passed = false;
        for (const double sc : tourTangentScales) {
            scale_[i] = sc;
            double score = 0;
            if (tangentsClear(i, local, score)) {
                passed = true;
                break;
            }
            // If no scale passes, the one with the highest score stays. The strict comparison
            // keeps the longer tangents on a tie.
            if (score > bestScore) {
                bestScore = score;
                best = sc;
            }
        }
        if (!passed) scale_[i] = best;
    }
}

bool GrandTourBuild::tangentsClear(std::size_t i, const std::vector<double>& local, double& score) const {
    const double chord = glm::length(C_[i + 1] - C_[i]);
    double minSpeed = INFINITY;
    std::vector<double> minDist(flat_.size(), INFINITY);
    for (const double s : local) {
        const double u = static_cast<double>(i) + s;
        minSpeed = std::min(minSpeed, glm::length(dX(u)));
        const glm::dvec3 p = X(u);
        for (std::size_t k = 0; k < flat_.size(); ++k) minDist[k] = std::min(minDist[k], glm::length(p - flat_[k].p));
    }
    // Set before the tests so that a rejected scale can still be ranked.
    score = minSpeed / chord;
    // Rejects curves that nearly stall or form a cusp. Written as a negated comparison, as below,
    // so NaN fails too.
    if (!(minSpeed >= 0.3 * chord)) return false;
    for (std::size_t k = 0; k < flat_.size(); ++k) {
        const bool end = ends_[i] == static_cast<int>(k) || ends_[i + 1] == static_cast<int>(k);
        // The curve may dip slightly inside the approach distance of the bodies it joins, but must
        // keep twice that distance from the others. For the Earth that is about 23.1 million
        // metres on its own segments and 47.6 million elsewhere.
        const double need = end ? 0.97 * flat_[k].cat : 2 * flat_[k].cat;
        if (!(minDist[k] >= need)) return false;
    }
    return true;
}

// Cubic Hermite point at `u`: u = 3.25 is a quarter of the way through segment 3. The segment
// index is clamped, so the final control point is reached as s = 1 of the last segment. Needs at
// least two control points.
glm::dvec3 GrandTourBuild::X(double u) const {
    const auto last = static_cast<double>(C_.size()) - 2;
    const auto e = static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, std::max(last, 0.0)));
    const double s = u - static_cast<double>(e);
    const double L = glm::length(C_[e + 1] - C_[e]) * (scale_.empty() ? 1.0 : scale_[e]);
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * C_[e] + (3 * s2 - 2 * s3) * C_[e + 1] + (s3 - 2 * s2 + s) * L * T_[e] +
           (s3 - s2) * L * T_[e + 1];
}

// Derivative of `X` by u, in metres per unit of u. At a whole u it belongs to the segment that
// begins there, and its length can jump because chord and scale change.
glm::dvec3 GrandTourBuild::dX(double u) const {
    const auto last = static_cast<double>(C_.size()) - 2;
    const auto e = static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, std::max(last, 0.0)));
    const double s = u - static_cast<double>(e);
    const double L = glm::length(C_[e + 1] - C_[e]) * (scale_.empty() ? 1.0 : scale_[e]);
    const double s2 = s * s;
    return (6 * s2 - 6 * s) * C_[e] + (6 * s - 6 * s2) * C_[e + 1] + (3 * s2 - 4 * s + 1) * L * T_[e] +
           (3 * s2 - 2 * s) * L * T_[e + 1];
}

bool GrandTourBuild::checkFinite() const {
    if (!std::isfinite(naturalDuration_) || times_.empty() || viewF_.empty()) return false;
    // A spot check of every 97th table entry; the view directions below are all tested.
    for (std::size_t k = 0; k < us_.size(); k += 97)
        if (!std::isfinite(us_[k]) || !tourFinite(X(us_[k]))) return false;
    return std::all_of(viewF_.begin(), viewF_.end(), tourFinite);
}

namespace {

// 14° a second, in radians: the fastest a passed body's direction may turn.
constexpr double flightTurnRate = 0.24434609527920614;

// Expects x in [0, 1], which both callers ensure; it starts and ends with zero slope.
double flightSmoothstep(double x) { return x * x * (3 - 2 * x); }

glm::dvec3 flightNormalize(const glm::dvec3& v) {
    const double l2 = glm::dot(v, v);
    return l2 > 0 ? v / std::sqrt(l2) : v;
}

/// The index i0 with xs[i0] <= x < xs[i0 + 1]; x must lie inside the table.
std::size_t flightBracket(double x, const std::vector<double>& xs) {
    // With repeated values this lands on the last of them. An x equal to the final entry gives the
    // last index, which has no successor, so callers handle that case themselves.
    const auto it = std::upper_bound(xs.begin(), xs.end(), x);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - xs.begin() - 1, 0));
}

/// A count from a natural-time span, bounded so that a corrupt span cannot make a huge table.
std::size_t flightSteps(double span, double step) {
    const double n = span / step;
    // The negated test also catches NaN, which must not reach the integer conversion.
    if (!(n > 0)) return 0;
    return static_cast<std::size_t>(std::min(n, 1e6));
}

} // namespace

// Speed in metres per second at `u`. The sums of inverse fourth powers act as a soft minimum:
// distances 1 and 2 combine to about 0.985, so the nearest body dominates and the result changes
// smoothly as another takes over.
double GrandTourBuild::speed(double u) const {
    const glm::dvec3 p = X(u);
    double A = 0, B = 0;
    for (const Flat& f : flat_) {
        const double d = std::max(glm::length(p - f.p) - f.halfR, 1.0);
        A += std::pow(d / f.cat, -4.0);
        B += std::pow(d, -4.0);
    }
    const double N = std::pow(A, -0.25);
    // `N` is the distance in units of approach distance. At 1 or less the speed is 0.2 of the soft
    // distance per second; it rises to 0.95 as log N reaches kRamp.
    const double e = std::clamp(std::log(std::max(N, 1.0)) / kRamp, 0.0, 1.0);
    const double base = std::pow(B, -0.25) * (0.75 * flightSmoothstep(e) + 0.2);
    double E = std::pow(base, -4.0);
    // Slow down so that neither body at the segment's ends sweeps across the view too fast.
    const glm::dvec3 t = flightNormalize(dX(u));
    const auto g = static_cast<std::size_t>(
        std::clamp(std::floor(u), 0.0, std::max(static_cast<double>(C_.size()) - 2, 0.0)));
    for (const std::size_t k : {g, g + 1}) {
        if (k >= ends_.size() || ends_[k] < 0) continue;
        const glm::dvec3 v = flat_[static_cast<std::size_t>(ends_[k])].p - p;
        const double D = glm::length(v);
        if (!(D > 0)) continue;
        // Sine of the angle between the motion and the line to the body. The body's direction
        // turns at speed · q / D, so D · rate / q is the highest speed allowed. A q near 0 means
        // no sweep and would divide by zero.
        const double q = glm::length(glm::cross(t, v / D));
        if (q > 1e-6) E += std::pow(D * flightTurnRate / q, -4.0);
    }
    return std::pow(E, -0.25);
}

// Integrates du/dt = rate / |dX| with fourth-order Runge-Kutta steps and returns matching lists of
// times and u, both starting at 0. `stopRem`, when given, ends the run near the end of the path.
GrandTourBuild::Run GrandTourBuild::run(const Rate& rate, double dt, const Remaining* stopRem) const {
    const double uEnd = static_cast<double>(C_.size()) - 1, uMax = uEnd - 1e-12;
    const auto du = [&](double u, double t) { return rate(u, t) / std::max(glm::length(dX(std::min(u, uMax))), 1e-9); };
    Run r;
    r.first.reserve(40000);
    r.second.reserve(40000);
    r.first.push_back(0);
    r.second.push_back(0);
    double u = 0, t = 0;
    // Every pass either reaches the next control point (at most count(C) of them) or advances t by dt,
    // so the loop ends by the hour of natural time even when the rate is zero or not a number.
    while (t < maxNatural) {
        const double g = du(u, t);
        const double knot = std::floor(u + 1e-12) + 1;
        // A step that would cross a control point is cut to land exactly on it, since |dX| can
        // jump there and the pass times are read at whole u. With u = 2.9, g = 6 and dt = 1/30, t
        // advances by 0.1 / 6 s.
        if (knot <= u + dt * g) {
            t += (knot - u) / g;
            r.first.push_back(t);
            r.second.push_back(knot);
            if (knot >= uEnd || !std::isfinite(t)) break;
            u = knot;
            continue;
        }
        const double k1 = g, k2 = du(u + dt / 2 * k1, t + dt / 2), k3 = du(u + dt / 2 * k2, t + dt / 2);
        const double k4 = du(u + dt * k3, t + dt);
        // The full step may overshoot even when the estimate above did not, so it stops just short
        // and the next pass lands on the control point.
        const double next = std::min(u + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4), knot - 1e-9);
        t += dt;
        r.first.push_back(t);
        r.second.push_back(next);
        // Under 1000 m from the end, the run closes with one last step instead of creeping through
        // the braking tail.
        if (stopRem && next > uEnd - 1 && (*stopRem)(next) < 1000) {
            r.first.push_back(t + dt);
            r.second.push_back(uEnd);
            break;
        }
        if (!std::isfinite(next)) break;
        u = next;
    }
    return r;
}

// Samples the first run's speed every 0.1 s and blurs its logarithm with a Gaussian of 2 s, cut
// off at 6 s on each side. Averaging logarithms suits speeds of very different size: 1e6 and 1e8
// average to 1e7. Dividing by the weight sum keeps the ends unbiased.
std::vector<double> GrandTourBuild::smoothedLogSpeed(const Run& first) const {
    const std::size_t N = flightSteps(first.first.back(), 0.1);
    std::vector<double> lv(N + 1);
    for (std::size_t k = 0; k <= N; ++k) lv[k] = std::log(speed(interp(0.1 * static_cast<double>(k), first.first, first.second)));
    std::vector<double> sm(N + 1);
    for (std::size_t l = 0; l <= N; ++l) {
        double sw = 0, s = 0;
        for (std::size_t k = l > 60 ? l - 60 : 0; k <= std::min(N, l + 60); ++k) {
            const double d = 0.1 * (static_cast<double>(k) - static_cast<double>(l)) / 2;
            const double w = std::exp(-0.5 * d * d);
            sw += w;
            s += w * lv[k];
        }
        sm[l] = s / sw;
    }
    return sm;
}

// Runs twice: once with the raw speed to learn when each u is reached, then with the smoothed
// speed, an eased start and braking before the Sun.
void GrandTourBuild::integrate(double dt) {
    const double last = static_cast<double>(C_.size()) - 2;
    std::vector<double> xs(4001), rem(4001, 0.0);
    for (std::size_t i = 0; i <= 4000; ++i) xs[i] = last + static_cast<double>(i) / 4000;
    // Remaining path length within the last segment, summed backwards from 0 at its end.
    for (std::size_t i = 4000; i-- > 0;) rem[i] = rem[i + 1] + glm::length(X(xs[i + 1]) - X(xs[i]));
    const Remaining remAt = [&](double u) { return interp(u, xs, rem); };

    const double sunCa = ca_.at("sun");
    std::size_t stopIndex = 0;
    while (stopIndex < rem.size() && rem[stopIndex] > 1.5 * sunCa) ++stopIndex;
    const double vStop = speed(xs[stopIndex < rem.size() ? stopIndex : 0]);
    // The constant deceleration v² / 2d that brings vStop to rest over 1.5 solar approach
    // distances.
    const double a = vStop * vStop / (2 * 1.5 * sunCa);

    const Run first = run([this](double u, double) { return speed(u); }, dt, nullptr);
    const std::vector<double> sm = smoothedLogSpeed(first);
    std::vector<double> grid(sm.size());
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = 0.1 * static_cast<double>(k);

    const Rate rate = [&](double u, double t) {
        // Converts u to the first run's time, then looks up the smoothed speed at that time.
        double base = std::exp(interp(interp(u, first.second, first.first), grid, sm));
        // The flight begins at sqrt(0.2), about 0.45 of the speed, and reaches all of it after 6
        // s.
        if (t < 6) base *= std::sqrt(0.2 + 0.8 * flightSmoothstep(t / 6));
        if (u <= last) return base;
        // The small constant keeps the rate above zero when no distance remains, so the run can
        // still finish.
        const double brake = std::sqrt(2 * a * std::max(remAt(u), 0.0)) + 0.001;
        return std::pow(std::pow(base, -4.0) + std::pow(brake, -4.0), -0.25);
    };
    Run second = run(rate, dt, &remAt);
    times_ = std::move(second.first);
    us_ = std::move(second.second);
    finishTimes(dt);
}

// Adds the closing hold at the final point, then derives the pass times and arc lengths from the
// finished tables. naturalDuration_ therefore includes the hold.
void GrandTourBuild::finishTimes(double dt) {
    const double uEnd = static_cast<double>(C_.size()) - 1;
    if (dt <= holdSeconds + 1e-9) {
        const double end = times_.back();
        for (int k = 1; k * dt <= holdSeconds + 1e-9; ++k) {
            times_.push_back(end + k * dt);
            us_.push_back(uEnd);
        }
    }
    naturalDuration_ = times_.back();
    passTime_.clear();
    for (std::size_t j = 1; j <= bodies_.size(); ++j)
        passTime_[bodies_[j - 1]] = interp(static_cast<double>(j), us_, times_);
    arc_.assign(1, 0.0);
    arc_.reserve(us_.size());
    for (std::size_t k = 1; k < us_.size(); ++k) arc_.push_back(arc_.back() + glm::length(X(us_[k]) - X(us_[k - 1])));
    arcSlope_ = pchipSlopes(times_, arc_);
}

// One time for each neighbouring pair of targets: the instant between their passes at which both
// are equally far away, measured in their own approach distances. `J` is 0 there. Needs passTime_
// and the tables used by `position`.
std::vector<double> GrandTourBuild::switchTimes() const {
    std::vector<std::string> names = bodies_;
    names.emplace_back("sun");
    std::vector<double> result;
    for (std::size_t j = 0; j + 1 < names.size(); ++j) {
        const std::string &a = names[j], &b = names[j + 1];
        const double h = passTime_.at(a), m = b == "sun" ? naturalDuration_ : passTime_.at(b);
        double best = INFINITY, at = h;
        for (int i = 0; i <= 800; ++i) {
            const double v = h + (m - h) * i / 800;
            const glm::dvec3 p = position(v);
            const double J = std::abs(std::log(glm::length(p - P_.at(a)) / ca_.at(a)) -
                                      std::log(glm::length(p - P_.at(b)) / ca_.at(b)));
            if (J < best) {
                best = J;
                at = v;
            }
        }
        result.push_back(at);
    }
    return result;
}

// Aims at each target until its switch time, then smooths azimuth and elevation with a Gaussian
// that is wider around the switches.
void GrandTourBuild::buildView() {
    std::vector<std::string> targets = bodies_;
    targets.emplace_back("sun");
    const std::vector<double> sw = switchTimes();
    const std::size_t N = flightSteps(naturalDuration_, 0.1);
    std::vector<double> az(N + 1), el(N + 1), sigma(N + 1);
    for (std::size_t i = 0; i <= N; ++i) {
        const double t = static_cast<double>(i) / 10;
        std::size_t j = 0;
        while (j < sw.size() && sw[j] <= t) ++j;
        const glm::dvec3 d = P_.at(targets[std::min(j, targets.size() - 1)]) - position(t);
        el[i] = std::asin(std::clamp(d.z / glm::length(d), -1.0, 1.0));
        az[i] = std::atan2(d.y, d.x);
        if (i > 0) {
            // Unwraps the azimuth so the averaging never mixes both sides of ±π: after 3.1, a
            // value of -3.1 becomes about 3.18. The guard bounds the loop for values that are not
            // finite.
            for (int guard = 0; az[i] - az[i - 1] > std::numbers::pi && guard < 64; ++guard) az[i] -= 2 * std::numbers::pi;
            for (int guard = 0; az[i] - az[i - 1] < -std::numbers::pi && guard < 64; ++guard) az[i] += 2 * std::numbers::pi;
        }
        double near = 0;
        for (const double s : sw) near = std::max(near, std::exp(-0.5 * std::pow((t - s) / 10, 2)));
        // The blur is 0.6 s wide far from a switch and 4 s wide at one, so the view swings over
        // gradually but stays on its target during a pass.
        sigma[i] = 0.6 + 3.4 * near;
    }
    viewF_.resize(N + 1);
    for (std::size_t i = 0; i <= N; ++i) {
        const auto w = static_cast<std::size_t>(std::ceil(3 * sigma[i] * 10));
        double sw0 = 0, sa = 0, se = 0;
        for (std::size_t k = i > w ? i - w : 0; k <= std::min(N, i + w); ++k) {
            const double d = (static_cast<double>(k) - static_cast<double>(i)) / 10 / sigma[i];
            const double weight = std::exp(-0.5 * d * d);
            sw0 += weight;
            sa += weight * az[k];
            se += weight * el[k];
        }
        const double a = sa / sw0, e = se / sw0;
        viewF_[i] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    }
}

// Goes from time to arc length by a monotone cubic, then to u, then to the curve point.
// Interpolating the distance travelled keeps the speed continuous between table entries. Times
// outside the table are clamped.
glm::dvec3 GrandTourBuild::position(double natural) const {
    if (C_.size() < 2 || times_.empty()) return C_.empty() ? glm::dvec3(0.0) : C_.front();
    double u = 0;
    if (arc_.size() == times_.size() && times_.size() > 1) {
        const double c = std::clamp(natural, times_.front(), times_.back());
        const std::size_t i0 = std::min(flightBracket(c, times_), times_.size() - 2), i1 = i0 + 1;
        const double h = times_[i1] - times_[i0];
        const double e = h > 0 ? (c - times_[i0]) / h : 0;
        const double e2 = e * e, e3 = e2 * e;
        const double s = (2 * e3 - 3 * e2 + 1) * arc_[i0] + (e3 - 2 * e2 + e) * h * arcSlope_[i0] +
                         (3 * e2 - 2 * e3) * arc_[i1] + (e3 - e2) * h * arcSlope_[i1];
        u = interp(s, arc_, us_);
    } else {
        u = interp(natural, times_, us_);
    }
    return X(u);
}

glm::dvec3 GrandTourBuild::forward(double natural) const {
    if (viewF_.empty()) return {0.0, 1.0, 0.0};
    if (viewF_.size() == 1) return viewF_.front();
    // Ten samples a second: 2.37 s gives x = 23.7, a 0.7 blend from entry 23 to 24. Staying just
    // below the last index keeps c + 1 in range.
    const double x = std::min(std::max(10 * natural, 0.0), static_cast<double>(viewF_.size()) - 1 - 1e-6);
    const auto c = static_cast<std::size_t>(x);
    const double f = x - static_cast<double>(c);
    return flightNormalize(viewF_[c] * (1 - f) + viewF_[c + 1] * f);
}

SpaceScene::Camera GrandTourBuild::pose(double natural) const {
    SpaceScene::Camera camera;
    camera.position = position(natural);
    camera.forward = forward(natural);
    const glm::dvec3 north{0.0, 0.0, 1.0};
    const glm::dvec3 up = north - camera.forward * glm::dot(north, camera.forward);
    // Looking straight up or down leaves no northward part to normalize, so +y serves as up.
    camera.up = glm::length(up) < 1e-6 ? glm::dvec3(0.0, 1.0, 0.0) : glm::normalize(up);
    camera.fovY = 55;
    return camera;
}

// Linear interpolation that holds the end values outside the table. `xs` must ascend and `ys` must
// be as long; an empty table gives 0.
double GrandTourBuild::interp(double x, const std::vector<double>& xs, const std::vector<double>& ys) {
    if (xs.empty()) return 0;
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    const std::size_t i0 = flightBracket(x, xs), i1 = i0 + 1;
    return ys[i0] + (ys[i1] - ys[i0]) * (x - xs[i0]) / std::max(xs[i1] - xs[i0], 1e-300);
}

// Slopes for a cubic that never overshoots its data, so the arc length cannot run backwards. A
// single point gets slope 0.
std::vector<double> GrandTourBuild::pchipSlopes(const std::vector<double>& xs, const std::vector<double>& ys) {
    if (xs.size() < 2) return xs.empty() ? std::vector<double>{} : std::vector<double>{0.0};
    const std::size_t n = xs.size();
    std::vector<double> h(n - 1), d(n - 1), m(n);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = xs[k + 1] - xs[k];
        d[k] = (ys[k + 1] - ys[k]) / std::max(h[k], 1e-12);
    }
    m.front() = d.front();
    m.back() = d.back();
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (d[k - 1] * d[k] > 0) {
            const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
            // A weighted harmonic mean, which leans to the smaller slope: equal steps with slopes
            // 1 and 3 give 6 / (3 + 1) = 1.5, not 2.
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        } else {
            // A flat or reversing neighbour forces slope 0, so the camera comes to a full stop
            // where the closing hold begins.
            m[k] = 0;
        }
    }
    return m;
}

} // namespace data
