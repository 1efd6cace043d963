#include "data/astronomy/GrandTourBuild.hpp"

#include "data/astronomy/Ephemeris.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace data {

namespace {

const glm::dvec3 tourNorth{0.0, 0.0, 1.0};
constexpr double tourSin10 = 0.17364817766693033, tourCos10 = 0.984807753012208;
constexpr double tourSin35 = 0.573576436351046, tourCos35 = 0.8191520442889918;
constexpr double tourSin12 = 0.20791169081775931, tourCos12 = 0.9781476007338057;
constexpr double tourSin22 = 0.374606593415912, tourCos22 = 0.9271838545667874;
constexpr std::array<double, 6> tourTangentScales{1, 0.75, 0.55, 0.4, 0.3, 0.22};
// Saturn's ring pole in the ICRF frame (right ascension 40.589°, declination 83.537°).
const glm::dvec3 tourSaturnPole{0.08547883186107152, 0.07323575787752876, 0.9936447519469777};
constexpr double tourPlutoFallback = 4487936121000; // 30 AU on +x

glm::dvec3 tourNormalize(const glm::dvec3& v) {
    const double l2 = glm::dot(v, v);
    return l2 > 0 ? v / std::sqrt(l2) : v;
}

bool tourFinite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// The start point's direction from Pluto: a little above the ecliptic, off to one side of the line
/// from the Sun, so the flight opens with Pluto ahead and the Sun beyond it.
glm::dvec3 tourStartDirection(const glm::dvec3& p0) {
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

const std::vector<std::string>& GrandTourBuild::visitingOrder() {
    static const std::vector<std::string> order{"pluto", "neptune", "uranus", "saturn", "jupiter",
                                                "mars",  "earth",   "moon",   "venus",  "mercury"};
    return order;
}

double GrandTourBuild::radius(std::string_view body) {
    static const std::map<std::string, double, std::less<>> radii{
        {"pluto", 1188300},    {"neptune", 24764000}, {"uranus", 25559000}, {"saturn", 60268000},
        {"jupiter", 71492000}, {"mars", 3396200},     {"earth", 6378100},   {"moon", 1737400},
        {"venus", 6051800},    {"mercury", 2439400},  {"sun", 695700000}};
    const auto it = radii.find(body);
    return it == radii.end() ? 0.0 : it->second;
}

GrandTourBuild::GrandTourBuild(double epochTDB, Locate locate)
    : epochTDB_(epochTDB), locate_(locate ? std::move(locate) : tourDefaultLocate()) {
    build(nullptr);
    if (!valid_) return;
    integrate(1.0 / 30);
    const auto firstPass = passTime_;
    build(&firstPass);
    if (!valid_) return;
    integrate(1.0 / 30);
    buildView();
    valid_ = checkFinite();
}

SpaceScene::Camera GrandTourBuild::startPose(double epochTDB, const Locate& locate) {
    const Locate& find = locate ? locate : tourDefaultLocate();
    std::optional<glm::dvec3> pluto = find("pluto", epochTDB);
    if (!pluto || !tourFinite(*pluto)) pluto = glm::dvec3(tourPlutoFallback, 0, 0);
    SpaceScene::Camera camera;
    camera.position = *pluto + tourStartDirection(*pluto) * startDistance;
    camera.forward = tourNormalize(*pluto - camera.position);
    camera.up = tourNormalize(tourNorth - camera.forward * glm::dot(tourNorth, camera.forward));
    camera.fovY = 55;
    return camera;
}

std::vector<std::string> GrandTourBuild::orderFor(const std::map<std::string, glm::dvec3, std::less<>>& at) const {
    std::vector<std::string> order = visitingOrder();
    const glm::dvec3 m = at.at("mars"), e = at.at("earth"), l = at.at("moon");
    // The Moon on the Mars side of the Earth is met first.
    if (glm::dot(l - e, tourNormalize(e - m)) < 0) {
        const auto earth = std::find(order.begin(), order.end(), "earth");
        const auto moon = std::find(order.begin(), order.end(), "moon");
        std::iter_swap(earth, moon);
    }
    return order;
}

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
        const double deg = body == "moon" || body == "pluto" ? 26 : 30;
        ca_[body] = body == "saturn" ? saturnApproach : radius(body) / std::tan(deg * std::numbers::pi / 360);
    }
    ca_["sun"] = radius("sun") / sunTanHalfAngle;

    C_.clear();
    T_.clear();
    scale_.clear();
    addStartPoint();
    for (std::size_t j = 0; j < bodies_.size(); ++j) addBodyPoint(j);
    const glm::dvec3 X = tourNormalize(-C_.back());
    C_.push_back(-X * ca_["sun"]);
    T_.push_back(X);

    flat_.clear();
    ends_ = {-1};
    for (const std::string& name : bodies_) {
        flat_.push_back({P_[name], radius(name) * 0.5, ca_[name]});
        ends_.push_back(static_cast<int>(flat_.size()) - 1);
    }
    flat_.push_back({glm::dvec3(0.0), radius("sun") * 0.5, ca_["sun"]});
    ends_.push_back(static_cast<int>(flat_.size()) - 1);
    fitTangents(400);
}

void GrandTourBuild::addStartPoint() {
    const glm::dvec3 p0 = P_[bodies_.front()];
    C_.push_back(p0 + tourStartDirection(p0) * startDistance);
    T_.push_back(tourNormalize(p0 - C_.front()));
}

void GrandTourBuild::addBodyPoint(std::size_t j) {
    const glm::dvec3 Pj = P_[bodies_[j]];
    const glm::dvec3 in = tourNormalize(Pj - C_.back());
    const glm::dvec3 next = j + 1 < bodies_.size() ? P_[bodies_[j + 1]] : glm::dvec3(0.0);
    const glm::dvec3 out = tourNormalize(next - Pj);
    const glm::dvec3 t =
        glm::length(in + out) > 0.2 ? tourNormalize(in + out) : tourNormalize(glm::cross(tourNorth, in));
    C_.push_back(Pj + offsetDirection(bodies_[j], Pj, t) * ca_[bodies_[j]]);
    T_.push_back(t);
}

glm::dvec3 GrandTourBuild::offsetDirection(const std::string& body, const glm::dvec3& at, const glm::dvec3& t) const {
    const glm::dvec3 s = tourNormalize(-at);
    glm::dvec3 perp = s - t * glm::dot(s, t);
    if (glm::length(perp) < 0.2) perp = glm::cross(tourNorth, t);
    perp = tourNormalize(perp);
    if (body == "saturn") {
        // Pass Saturn 22° out of its ring plane, on the Sun's side of it, so the rings open up.
        const glm::dvec3 pole = Ephemeris::eclipticFromICRF * tourSaturnPole;
        const glm::dvec3 p2 = perp - pole * glm::dot(perp, pole);
        if (glm::length(p2) > 0.001) perp = tourNormalize(p2);
        const double sign = glm::dot(s, pole) >= 0 ? 1.0 : -1.0;
        const glm::dvec3 off = tourNormalize(pole * tourSin22 * sign + perp * tourCos22);
        return tourNormalize(off - t * glm::dot(off, t));
    }
    glm::dvec3 v = tourNorth - t * glm::dot(tourNorth, t);
    v = tourNormalize(v - perp * glm::dot(v, perp));
    return tourNormalize(perp * tourCos12 + v * tourSin12);
}

void GrandTourBuild::fitTangents(int samples) {
    scale_.assign(C_.size() - 1, 1.0);
    const int half = samples / 2;
    std::vector<double> local;
    local.reserve(static_cast<std::size_t>(samples));
    for (int k = 0; k < half; ++k) {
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
    score = minSpeed / chord;
    if (!(minSpeed >= 0.3 * chord)) return false;
    for (std::size_t k = 0; k < flat_.size(); ++k) {
        const bool end = ends_[i] == static_cast<int>(k) || ends_[i + 1] == static_cast<int>(k);
        const double need = end ? 0.97 * flat_[k].cat : 2 * flat_[k].cat;
        if (!(minDist[k] >= need)) return false;
    }
    return true;
}

glm::dvec3 GrandTourBuild::X(double u) const {
    const auto last = static_cast<double>(C_.size()) - 2;
    const auto e = static_cast<std::size_t>(std::clamp(std::floor(u), 0.0, std::max(last, 0.0)));
    const double s = u - static_cast<double>(e);
    const double L = glm::length(C_[e + 1] - C_[e]) * (scale_.empty() ? 1.0 : scale_[e]);
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * C_[e] + (3 * s2 - 2 * s3) * C_[e + 1] + (s3 - 2 * s2 + s) * L * T_[e] +
           (s3 - s2) * L * T_[e + 1];
}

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
    for (std::size_t k = 0; k < us_.size(); k += 97)
        if (!std::isfinite(us_[k]) || !tourFinite(X(us_[k]))) return false;
    return std::all_of(viewF_.begin(), viewF_.end(), tourFinite);
}

} // namespace data
