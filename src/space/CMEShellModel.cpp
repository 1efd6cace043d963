/*
 * Turns a CME table entry and an apex height into the record the shell is marched from, and
 * supplies what goes with it: frame rotations, the scattering kernel, bake parameters and front
 * outlines. fill blends the shell from its source to its final direction and refuses input that
 * leaves no usable axis, length or finite number. frontOutlines reads filled records back, so the
 * two share the packing of the record's vectors. One formula for the opening half-angle stands in
 * fill, bakeParameters and frontOutlines, and the three copies have to change together.
 */
#include "space/CMEShellModel.hpp"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace space {

namespace shell_model {

constexpr double cmePi = 3.14159265358979323846;

double smoothstep01(double x) {
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

/// A matrix from its rows (GLM stores columns).
glm::dmat3 fromRows(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
    return glm::transpose(glm::dmat3(a, b, c));
}

glm::dmat3 rotation3(double t) {
    return fromRows({std::cos(t), std::sin(t), 0}, {-std::sin(t), std::cos(t), 0}, {0, 0, 1});
}

glm::dmat3 rotation1(double t) {
    return fromRows({1, 0, 0}, {0, std::cos(t), std::sin(t)}, {0, -std::sin(t), std::cos(t)});
}

bool finite(const glm::dvec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// The unit vector of `v`; none for a vector of no usable length.
std::optional<glm::dvec3> unit(const glm::dvec3& v) {
    const double n = glm::length(v);
    if (!finite(v) || !(n > 1e-12) || !std::isfinite(n)) return std::nullopt;
    return v / n;
}

/// The unit volume at an aspect fraction: linear between the table's rows, held beyond its ends.
double unitVolumeAt(const CMETable::GCS& g, double f) {
    const auto& x = g.kappaFractions;
    const auto& v = g.unitVolume;
    if (v.empty()) return 0.2;
    if (x.empty()) return v.back();
    std::optional<std::size_t> j;
    // Keeps the last row at or below f, which needs ascending fractions. With fractions 0.5 and 1
    // and volumes 0.2 and 0.3, f = 0.75 picks row 0 and gives 0.2 + 0.5 * 0.1 = 0.25.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] <= f) j = i;
    if (!j) return v.front();
    if (*j + 1 >= x.size()) return v[x.size() - 1];
    const double span = std::max(x[*j + 1] - x[*j], 1e-9);
    return v[*j] + (f - x[*j]) / span * (v[*j + 1] - v[*j]);
}

bool finite(const gpu::NBCMEShell& s) {
    for (const glm::vec4& v : {s.origin, s.axisZ, s.axisX, s.shape, s.extra, s.derived})
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v[i])) return false;
    return true;
}

/// The van de Hulst coefficients (A, B, C, D) of an electron at r solar radii.
glm::dvec4 vanDeHulst(double r) {
    // The floor on r keeps w above 0, since w divides inside the logarithm.
    const double s = 1 / std::max(r, 1.0005);
    const double g = s * s;
    if (s < 0.02) {
        // The closed forms lose their digits to cancellation this far out: the series instead.
        const double w = 1 - g / 2;
        return {w * g, g * (2.0 / 3.0 - 0.267 * g), g, 2 * g / 3};
    }
    const double w = std::sqrt(1 - g);
    const double t = std::log((1 + s) / w);
    const double a = w * g;
    const double b = -(1 - 3 * g - t * (w * w / s) * (3 * g + 1)) / 8;
    const double c = 4.0 / 3.0 - w - w * w * w / 3;
    const double d = (5 + g - t * (w * w / s) * (5 - g)) / 8;
    return {a, b, c, d};
}

} // namespace shell_model

using namespace shell_model;

glm::dmat3 CMEShellModel::eclToICRF() {
    const double c = 0.9174820620691818, s = 0.3977771559319137;
    return fromRows({1, 0, 0}, {0, c, -s}, {0, s, c});
}

glm::dmat3 CMEShellModel::icrfToCarrington(double date) {
    // Shifts the date by 69.184 s and counts days from Julian date 2451545, so a date of 946728000
    // - 69.184 gives d = 0.
    const double d = (date + 69.184) / 86400 + 2440587.5 - 2451545;
    const double w = std::fmod(84.176 + 14.1844 * d, 360.0);
    // Applied right to left: 376.13 degrees about z, 26.13 degrees about x, then w, the turn that
    // grows with the date.
    return rotation3(w * cmePi / 180) * rotation1(0.45605453354611836) * rotation3(6.564706915526272);
}

glm::dmat3 CMEShellModel::frameMatrix(Frame frame, double date) {
    return frame == Frame::carrington ? icrfToCarrington(date) * eclToICRF() : glm::dmat3(1.0);
}

bool CMEShellModel::fill(gpu::NBCMEShell& shell, const CMETable& table, std::size_t index, double apexM, double speed,
                       double seconds, const glm::dmat3& M, bool enhanced, bool profilesBaked) {
    if (index >= table.cmes.size() || !(table.sunRadiusM > 0)) return false;
    const CMETable::CME& cme = table.cmes[index];
    if (!cme.usable) return false;
    const double c = apexM / table.sunRadiusM;
    if (!(c > 1)) return false;
    // b runs from 0 at 1.1 solar radii to 1 at 3; a height of 2.05 gives 0.5. It moves the origin,
    // the axis and the aspect together.
    const double b = smoothstep01((c - 1.1) / 1.9);
    const auto src = unit(M * CMETable::CME::direction(cme.sourceEcliptic));
    const auto dir = unit(M * CMETable::CME::direction(cme.directionEcliptic));
    if (!src || !dir) return false;
    // Opposite source and direction leave no axis halfway up: such a shell is not drawn.
    const auto axis = unit((1 - b) * *src + b * *dir);
    if (!axis) return false;
    const glm::dvec3 o = 0.9 * (1 - b) * *src;
    const double oa = glm::dot(o, *axis);
    // Solves |o + L * axis| = c, so the apex keeps the tabulated height although the origin is off
    // centre. With equal source and direction and c = 2.05, o is 0.45 long and L is 1.6.
    const double L = std::sqrt(std::max(c * c - glm::dot(o, o) + oa * oa, 0.0)) - oa;
    if (!(L > 0.02)) return false;
    const double f = table.kappaEarly + (1 - table.kappaEarly) * b;
    const double kappa = cme.gcs.kappa * f;
    const double volume = unitVolumeAt(cme.gcs, f);
    const glm::dvec3 leg = M * CMETable::CME::direction(cme.legAxisEcliptic);
    // Removes the leg's part along the blended axis, which need not be perpendicular to it; a leg
    // parallel to the axis leaves nothing and the shell is refused.
    const auto axisX = unit(leg - *axis * glm::dot(*axis, leg));
    if (!axisX) return false;
    const double lengthM = L * table.sunRadiusM;
    // Spreads the electrons over the unit volume scaled by the cube of the length. The factor
    // grows with height, from a floor of 0.15 to 0.63 at c = 3.5.
    const double density =
        std::max(1 - std::exp(-(c - 1) / 2.5), 0.15) * cme.electrons / (volume * lengthM * lengthM * lengthM);
    const double sheath = smoothstep01((c - 1.4) / 1.6) * cme.gcs.sheathGain;
    const double alpha = cme.gcs.alphaDeg * cmePi / 180;
    // The cap of 0.999 keeps asin in its domain for a large kappa, and 1.45 keeps h short of a
    // right angle. A kappa of 0.4 and an alpha of 30 degrees give 0.4115 + 0.5236 + 0.1 = 1.0351.
    const double h = std::min(std::asin(std::min(kappa, 0.999)) + alpha + 0.1, 1.45);
    // From 3 solar radii on, b and the sheath ramp are 1, so the shell has the full kappa and gain
    // that bakeParameters works from; lower down a baked profile would not match. Four slots are
    // baked.
    const bool baked = profilesBaked && c >= 3 && index < 4;

    gpu::NBCMEShell s;
    s.origin = glm::vec4(glm::vec3(o), float(L));
    s.axisZ = glm::vec4(glm::vec3(*axis), float(kappa));
    s.axisX = glm::vec4(glm::vec3(*axisX), float(1 / ((kappa + 1) * (std::sin(alpha) + 1))));
    s.shape = glm::vec4(float(std::sin(alpha)), float(std::cos(alpha)), float(density), float(sheath));
    s.extra = glm::vec4(float(double(index) * 37.1 + 3.3), enhanced ? 0.55f : 0.0f, float(seconds - cme.launchSeconds),
                        float(speed / 1000));
    s.derived = glm::vec4(float(h), float(1 / h), float(1 / L), baked ? float(index) : -1.0f);
    // Absurd table values (a kappa of -1, an electron count beyond single precision) would put
    // infinities or NaN into the march: such a shell is not drawn.
    if (!finite(s)) return false;
    // Written last, so a refused CME leaves the caller's record untouched.
    shell = s;
    return true;
}

std::vector<float> CMEShellModel::kernelTable(double k, double reference, double floor, double u,
                                            std::pair<double, double> inner) {
    std::vector<float> table(2048);
    for (int i = 0; i < 1024; ++i) {
        const double r = std::exp2(double(i) / 1023 * 13);
        const glm::dvec4 abcd = vanDeHulst(r);
        double grade = 1;
        // k = 0 skips the power and the inner ramp alike. With k = 2, reference 20 and floor 3, a
        // radius of 40 is graded by 4, and one of 1 by 0.0225 before the ramp.
        if (k > 0)
            grade = std::pow(std::max(floor, r) / reference, k) *
                    smoothstep01((r - inner.first) / (inner.second - inner.first));
        table[std::size_t(2 * i)] = float(2 * ((1 - u) * abcd.z + u * abcd.w) * grade);
        table[std::size_t(2 * i + 1)] = float(((1 - u) * abcd.x + u * abcd.y) * grade);
    }
    return table;
}

// Slot i belongs to CME i, usable or not, since fill stores the table index as the baked slot;
// slots past the table's end stay zero.
std::array<glm::vec4, 8> CMEShellModel::bakeParameters(const CMETable& table) {
    std::array<glm::vec4, 8> p{};
    for (std::size_t i = 0; i < std::min<std::size_t>(4, table.cmes.size()); ++i) {
        const CMETable::GCS& g = table.cmes[i].gcs;
        const double alpha = g.alphaDeg * cmePi / 180;
        const double h = std::min(std::asin(std::min(g.kappa, 0.999)) + alpha + 0.1, 1.45);
        p[2 * i] = glm::vec4(float(g.kappa), float(std::sin(alpha)), float(std::cos(alpha)),
                             float(1 / ((g.kappa + 1) * (std::sin(alpha) + 1))));
        p[2 * i + 1] = glm::vec4(float(g.sheathGain), float(h), float(1 / h), 0.0f);
    }
    return p;
}

std::vector<CMEShellModel::Outline> CMEShellModel::frontOutlines(const std::vector<UniformShell>& shells,
                                                             double sunRadiusM, glm::dvec3 planeNormal,
                                                             std::pair<double, double> fadeIn, double stepDeg) {
    std::vector<Outline> outlines;
    const auto n = unit(planeNormal);
    if (shells.empty() || !n || !(stepDeg > 0)) return outlines;
    // p and q span the plane. The x axis replaces z for a normal parallel to z, where the cross
    // product vanishes.
    glm::dvec3 p = glm::cross(*n, glm::dvec3(0, 0, 1));
    if (glm::length(p) < 1e-6) p = glm::cross(*n, glm::dvec3(1, 0, 0));
    p = glm::normalize(p);
    const glm::dvec3 q = glm::cross(*n, p);
    for (const UniformShell& u : shells) {
        const gpu::NBCMEShell& s = u.shell;
        const double fade = smoothstep01((u.apexRsun - fadeIn.first) / (fadeIn.second - fadeIn.first));
        // The points below are measured from the Sun's centre, so a shell whose origin is still
        // displaced is left out, as is one with a faint front or a weak sheath.
        if (!(fade > 0.002) || !(s.shape.w > 0.05) || !(glm::length(glm::vec3(s.origin)) < 0.001)) continue;
        const glm::dvec3 a = glm::normalize(glm::dvec3(glm::vec3(s.axisZ)));
        const double h = std::min(std::asin(std::min(double(s.axisZ.w), 0.999)) + std::asin(double(s.shape.x)) + 0.1,
                                  1.45);
        // Starting from the axis's own angle puts the seam of the sweep behind the front, so the
        // kept points form one unbroken run.
        const double phi0 = std::atan2(glm::dot(a, q), glm::dot(a, p));
        const double L = s.origin.w;
        Outline outline;
        for (double theta = -180; theta <= 180; theta += stepDeg) {
            const double angle = phi0 + theta * cmePi / 180;
            const glm::dvec3 d = p * std::cos(angle) + q * std::sin(angle);
            const double psi = std::acos(std::clamp(glm::dot(a, d), -1.0, 1.0));
            if (!(psi < h)) continue;
            // The front reaches 1.12 L on the axis and falls to L at psi = h; its alpha is full up
            // to 0.55 h and gone at 0.95 h, before the points end.
            outline.points.push_back(d * sunRadiusM * L * (1 + 0.12 * std::cos(psi * (cmePi / 2) / h)));
            outline.alphas.push_back(fade * (1 - smoothstep01((psi - 0.55 * h) / (0.40 * h))));
        }
        if (outline.points.size() >= 2) outlines.push_back(std::move(outline));
    }
    return outlines;
}

} // namespace space
