// Closed-form positions for the bodies that must always be placeable without any table: the Sun, the
// planets, Pluto, the Earth-Moon barycentre and the Moon. Everything here is pure and allocation-free.

#include "data/astronomy/Ephemeris.hpp"
#include "platform/foundation/Angles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace data {

namespace {

using platform::radiansPerDegree;

const Ephemeris::Elements* findRow(std::string_view name) {
    if (name == "earth") name = "emb";
    for (const auto& row : Ephemeris::elements)
        if (row.name == name) return &row.row;
    return nullptr;
}

/// Position on the ellipse of the mean elements, rotated from the orbital plane into the ecliptic.
glm::dvec3 ellipsePosition(const Ephemeris::OrbitElements& o) {
    const double E = Ephemeris::solveKepler(o.meanAnomaly, o.e);
    const double x = o.a * (std::cos(E) - o.e);
    const double y = o.a * std::sqrt(1.0 - o.e * o.e) * std::sin(E);
    const double cw = std::cos(o.argPerihelion), sw = std::sin(o.argPerihelion);
    const double cN = std::cos(o.ascendingNode), sN = std::sin(o.ascendingNode);
    const double ci = std::cos(o.i), si = std::sin(o.i);
    return {(cw * cN - sw * sN * ci) * x + (-sw * cN - cw * sN * ci) * y,
            (cw * sN + sw * cN * ci) * x + (-sw * sN + cw * cN * ci) * y,
            (sw * si) * x + (cw * si) * y};
}

std::optional<glm::dvec3> rowPosition(std::string_view name, double tdb) {
    const auto elements = Ephemeris::meanElements(name, tdb);
    if (!elements) return std::nullopt;
    return ellipsePosition(*elements);
}

double seriesFactor(double E, int m) {
    switch (std::abs(m)) {
    case 0: return 1.0;
    case 1: return E;
    default: return E * E;
    }
}

/// cos and sin of k times an angle for k = -4 ... 4 (index k + 4): the Moon series uses no larger
/// multiples, and combining these by the angle-sum rule is far cheaper than a sine per term.
struct Turns {
    std::array<double, 9> c, s;

    explicit Turns(double radians) {
        c[4] = 1;
        s[4] = 0;
        const double c1 = std::cos(radians), s1 = std::sin(radians);
        for (int k = 1; k <= 4; ++k) {
            c[4 + k] = c[3 + k] * c1 - s[3 + k] * s1;
            s[4 + k] = s[3 + k] * c1 + c[3 + k] * s1;
            c[4 - k] = c[4 + k];
            s[4 - k] = -s[4 + k];
        }
    }
};

} // namespace

const glm::dmat3 Ephemeris::eclipticFromICRF = [] {
    constexpr double c = 0.9174820620691818, s = 0.3977771559319137;
    // GLM takes columns; the rows are (1, 0, 0), (0, c, s), (0, -s, c).
    return glm::dmat3(glm::dvec3(1, 0, 0), glm::dvec3(0, c, -s), glm::dvec3(0, s, c));
}();

double Ephemeris::modelInstant(double tdb) { return std::clamp(tdb, -modelSpan, modelSpan); }

std::optional<Ephemeris::OrbitElements> Ephemeris::meanElements(std::string_view name, double tdb) {
    const Elements* row = findRow(name);
    if (!row || std::isnan(tdb)) return std::nullopt;
    tdb = modelInstant(tdb);
    const double T = tdb / julianCentury;
    std::array<double, 6> q;
    for (size_t k = 0; k < 6; ++k) q[k] = row->el[k] + row->rate[k] * T;
    const double perihelion = q[4], node = q[5];
    double M = q[3] - perihelion;
    if (row->extra) {
        const auto [b, c, s, f] = *row->extra;
        M += b * T * T + c * std::cos(f * T * radiansPerDegree) + s * std::sin(f * T * radiansPerDegree);
    }
    M = std::fmod(M + 180.0, 360.0) - 180.0;
    OrbitElements o;
    o.a = q[0] * astronomicalUnit;
    o.e = q[1];
    o.i = q[2] * radiansPerDegree;
    o.argPerihelion = (perihelion - node) * radiansPerDegree;
    o.ascendingNode = node * radiansPerDegree;
    o.meanAnomaly = M * radiansPerDegree;
    return o;
}

double Ephemeris::solveKepler(double M, double e) {
    if (!(e >= 0 && e < 1) || !std::isfinite(M)) {
        double E = M + e * std::sin(M);
        for (int k = 0; k < 30; ++k) {
            const double dE = (M - (E - e * std::sin(E))) / (1.0 - e * std::cos(E));
            E += dE;
            if (std::abs(dE) < 1e-14) break;
        }
        return E;
    }
    // E - e sin E rises monotonically, and within the turn of m = M reduced to [-pi, pi] its root lies in
    // [m - e, m + e]. Near e = 1 a plain Newton step can leave that bracket and settle on a wrong value;
    // a step that would leave it bisects instead.
    const double turns = std::round(M / (2 * std::numbers::pi));
    const double m = M - turns * 2 * std::numbers::pi;
    double lo = std::max(m - e, -std::numbers::pi), hi = std::min(m + e, std::numbers::pi);
    double E = std::clamp(m + e * std::sin(m), lo, hi);
    for (int k = 0; k < 100; ++k) {
        const double f = E - e * std::sin(E) - m;
        if (f == 0) break;
        if (f > 0) hi = E;
        else lo = E;
        double next = E - f / (1.0 - e * std::cos(E));
        if (!(next >= lo && next <= hi)) next = (lo + hi) / 2;
        const bool done = std::abs(next - E) < 1e-14;
        E = next;
        if (done || hi - lo < 1e-15) break;
    }
    return E + turns * 2 * std::numbers::pi;
}

glm::dvec3 Ephemeris::moonGeocentric(double tdb) {
    tdb = modelInstant(tdb);
    const double T = tdb / julianCentury;
    const double T2 = T * T, T3 = T2 * T, T4 = T3 * T;
    const double Lp = 218.3164477 + 481267.88123421 * T - 0.0015786 * T2 + T3 / 538841.0 - T4 / 65194000.0;
    const double D = 297.8501921 + 445267.1114034 * T - 0.0018819 * T2 + T3 / 545868.0 - T4 / 113065000.0;
    const double M = 357.5291092 + 35999.0502909 * T - 0.0001536 * T2 + T3 / 24490000.0;
    const double Mp = 134.9633964 + 477198.8675055 * T + 0.0087414 * T2 + T3 / 69699.0 - T4 / 14712000.0;
    const double F = 93.272095 + 483202.0175233 * T - 0.0036539 * T2 - T3 / 3526000.0 + T4 / 863310000.0;
    const double A1 = 119.75 + 131.849 * T;
    const double A2 = 53.09 + 479264.29 * T;
    const double A3 = 313.45 + 481266.484 * T;
    const double E = 1.0 - 0.002516 * T - 0.0000074 * T2;

    const Turns tD(D * radiansPerDegree), tM(M * radiansPerDegree), tMp(Mp * radiansPerDegree), tF(F * radiansPerDegree);
    // cos and sin of the term's argument d D + m M + m' M' + f F.
    auto phase = [&](const MoonTerm& term, double& c, double& s) {
        c = tD.c[term.d + 4];
        s = tD.s[term.d + 4];
        auto turn = [&](const Turns& t, int k) {
            const double rotated = c * t.c[k + 4] - s * t.s[k + 4];
            s = s * t.c[k + 4] + c * t.s[k + 4];
            c = rotated;
        };
        turn(tM, term.m);
        turn(tMp, term.mp);
        turn(tF, term.f);
    };
    double sl = 0, sr = 0, sb = 0;
    for (const MoonTerm& term : moonLR) {
        double c, s;
        phase(term, c, s);
        const double factor = seriesFactor(E, term.m);
        sl += term.sine * factor * s;
        sr += term.cosine * factor * c;
    }
    for (const MoonTerm& term : moonB) {
        double c, s;
        phase(term, c, s);
        sb += term.sine * seriesFactor(E, term.m) * s;
    }

    const auto sinDeg = [](double degrees) { return std::sin(degrees * radiansPerDegree); };
    sl += 3958.0 * sinDeg(A1) + 1962.0 * sinDeg(Lp - F) + 318.0 * sinDeg(A2);
    sb += -2235.0 * sinDeg(Lp) + 382.0 * sinDeg(A3) + 175.0 * sinDeg(A1 - F) + 175.0 * sinDeg(A1 + F) +
          127.0 * sinDeg(Lp - Mp) - 115.0 * sinDeg(Lp + Mp);

    // The last term removes the general precession in longitude, referring the longitude to the J2000
    // equinox.
    const double lambda = (Lp + sl / 1e6 - (5029.0966 * T + 1.11113 * T2) / 3600.0) * radiansPerDegree;
    const double beta = sb / 1e6 * radiansPerDegree;
    const double distance = (385000.56 + sr / 1000.0) * 1000.0;
    return {distance * std::cos(beta) * std::cos(lambda), distance * std::cos(beta) * std::sin(lambda),
            distance * std::sin(beta)};
}

std::optional<glm::dvec3> Ephemeris::modelPosition(std::string_view name, double tdb) {
    if (name == "sun") return glm::dvec3(0.0);
    if (name == "earth" || name == "moon") {
        const auto emb = rowPosition("emb", tdb);
        if (!emb) return std::nullopt;
        const glm::dvec3 moon = moonGeocentric(tdb);
        const glm::dvec3 earth = *emb - moon / earthMoonDivisor;
        return name == "earth" ? earth : earth + moon;
    }
    return rowPosition(name, tdb);
}

} // namespace data
