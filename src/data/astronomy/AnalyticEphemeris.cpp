// Closed-form positions for the bodies that must always be placeable without any table: the Sun, the
// planets, Pluto, the Earth-Moon barycentre and the Moon. Everything here is pure and allocation-free.

#include "data/astronomy/AnalyticEphemeris.hpp"

#include "platform/foundation/Angles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace data {

namespace {

using platform::radiansPerDegree;

const AnalyticEphemeris::Elements* findRow(std::string_view name) {
    if (name == "earth") name = "emb";
    for (const auto& row : AnalyticEphemeris::elements)
        if (row.name == name) return &row.row;
    return nullptr;
}

/// Position on the ellipse of the mean elements, rotated from the orbital plane into the ecliptic.
glm::dvec3 ellipsePosition(const AnalyticEphemeris::OrbitElements& o) {
    const double E = AnalyticEphemeris::solveKepler(o.meanAnomaly, o.e);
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
    const auto elements = AnalyticEphemeris::meanElements(name, tdb);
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

const glm::dmat3 AnalyticEphemeris::eclipticFromICRF = [] {
    constexpr double c = 0.9174820620691818, s = 0.3977771559319137;
    // GLM takes columns; the rows are (1, 0, 0), (0, c, s), (0, -s, c).
    return glm::dmat3(glm::dvec3(1, 0, 0), glm::dvec3(0, c, -s), glm::dvec3(0, s, c));
}();

double AnalyticEphemeris::modelInstant(double tdb) { return std::clamp(tdb, -modelSpan, modelSpan); }

std::optional<AnalyticEphemeris::OrbitElements> AnalyticEphemeris::meanElements(std::string_view name, double tdb) {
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

double AnalyticEphemeris::solveKepler(double M, double e) {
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

glm::dvec3 AnalyticEphemeris::moonGeocentric(double tdb) {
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

std::optional<glm::dvec3> AnalyticEphemeris::modelPosition(std::string_view name, double tdb) {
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

// Published constant tables of the analytic models, transcribed once; nothing here is read at run time.

// Approximate Keplerian elements of the major planets and Pluto, mean ecliptic and equinox of J2000:
// each row gives the six elements at J2000 (a in au, e, I, L, longitude of perihelion and of the node in
// degrees), their rates per Julian century and, for the outer planets, the extra mean-anomaly terms
// (b, c, s, f) that keep the elements usable over several millennia.
const std::array<AnalyticEphemeris::NamedElements, 9> AnalyticEphemeris::elements = {{
    {"mercury", {{0.38709843, 0.20563661, 7.00559432, 252.25166724, 77.45771895, 48.33961819},
            {0.00000000, 0.00002123, -0.00590158, 149472.67486623, 0.15940013, -0.12214182},
            std::nullopt}},
    {"venus", {{0.72332102, 0.00676399, 3.39777545, 181.97970850, 131.76755713, 76.67261496},
            {-0.00000026, -0.00005107, 0.00043494, 58517.81560260, 0.05679648, -0.27274174},
            std::nullopt}},
    {"emb", {{1.00000018, 0.01673163, -0.00054346, 100.46691572, 102.93005885, -5.11260389},
            {-0.00000003, -0.00003661, -0.01337178, 35999.37306329, 0.31795260, -0.24123856},
            std::nullopt}},
    {"mars", {{1.52371243, 0.09336511, 1.85181869, -4.56813164, -23.91744784, 49.71320984},
            {0.00000097, 0.00009149, -0.00724757, 19140.29934243, 0.45223625, -0.26852431},
            std::nullopt}},
    {"jupiter", {{5.20248019, 0.04853590, 1.29861416, 34.33479152, 14.27495244, 100.29282654},
            {-0.00002864, 0.00018026, -0.00322699, 3034.90371757, 0.18199196, 0.13024619},
            std::array<double, 4>{-0.00012452, 0.06064060, -0.35635438, 38.35125000}}},
    {"saturn", {{9.54149883, 0.05550825, 2.49424102, 50.07571329, 92.86136063, 113.63998702},
            {-0.00003065, -0.00032044, 0.00451969, 1222.11494724, 0.54179478, -0.25015002},
            std::array<double, 4>{0.00025899, -0.13434469, 0.87320147, 38.35125000}}},
    {"uranus", {{19.18797948, 0.04685740, 0.77298127, 314.20276625, 172.43404441, 73.96250215},
            {-0.00020455, -0.00001550, -0.00180155, 428.49512595, 0.09266985, 0.05739699},
            std::array<double, 4>{0.00058331, -0.97731848, 0.17689245, 7.67025000}}},
    {"neptune", {{30.06952752, 0.00895439, 1.77005520, 304.22289287, 46.68158724, 131.78635853},
            {0.00006447, 0.00000818, 0.00022400, 218.46515314, 0.01009938, -0.00606302},
            std::array<double, 4>{-0.00041348, 0.68346318, -0.10162547, 7.67025000}}},
    {"pluto", {{39.48686035, 0.24885238, 17.14104260, 238.96535011, 224.09702598, 110.30167986},
            {0.00449751, 0.00006016, 0.00000501, 145.18042903, -0.00968827, -0.00809981},
            std::array<double, 4>{-0.01262724, 0, 0, 0}}},
}};

// Periodic terms of the Moon's geocentric longitude (sine, 1e-6 degree) and distance (cosine, 0.001 km):
// multiples of the mean elongation D, the Sun's mean anomaly M, the Moon's mean anomaly M' and its
// argument of latitude F.
const std::array<AnalyticEphemeris::MoonTerm, 60> AnalyticEphemeris::moonLR = {{
    {0, 0, 1, 0, 6288774, -20905355},
    {2, 0, -1, 0, 1274027, -3699111},
    {2, 0, 0, 0, 658314, -2955968},
    {0, 0, 2, 0, 213618, -569925},
    {0, 1, 0, 0, -185116, 48888},
    {0, 0, 0, 2, -114332, -3149},
    {2, 0, -2, 0, 58793, 246158},
    {2, -1, -1, 0, 57066, -152138},
    {2, 0, 1, 0, 53322, -170733},
    {2, -1, 0, 0, 45758, -204586},
    {0, 1, -1, 0, -40923, -129620},
    {1, 0, 0, 0, -34720, 108743},
    {0, 1, 1, 0, -30383, 104755},
    {2, 0, 0, -2, 15327, 10321},
    {0, 0, 1, 2, -12528, 0},
    {0, 0, 1, -2, 10980, 79661},
    {4, 0, -1, 0, 10675, -34782},
    {0, 0, 3, 0, 10034, -23210},
    {4, 0, -2, 0, 8548, -21636},
    {2, 1, -1, 0, -7888, 24208},
    {2, 1, 0, 0, -6766, 30824},
    {1, 0, -1, 0, -5163, -8379},
    {1, 1, 0, 0, 4987, -16675},
    {2, -1, 1, 0, 4036, -12831},
    {2, 0, 2, 0, 3994, -10445},
    {4, 0, 0, 0, 3861, -11650},
    {2, 0, -3, 0, 3665, 14403},
    {0, 1, -2, 0, -2689, -7003},
    {2, 0, -1, 2, -2602, 0},
    {2, -1, -2, 0, 2390, 10056},
    {1, 0, 1, 0, -2348, 6322},
    {2, -2, 0, 0, 2236, -9884},
    {0, 1, 2, 0, -2120, 5751},
    {0, 2, 0, 0, -2069, 0},
    {2, -2, -1, 0, 2048, -4950},
    {2, 0, 1, -2, -1773, 4130},
    {2, 0, 0, 2, -1595, 0},
    {4, -1, -1, 0, 1215, -3958},
    {0, 0, 2, 2, -1110, 0},
    {3, 0, -1, 0, -892, 3258},
    {2, 1, 1, 0, -810, 2616},
    {4, -1, -2, 0, 759, -1897},
    {0, 2, -1, 0, -713, -2117},
    {2, 2, -1, 0, -700, 2354},
    {2, 1, -2, 0, 691, 0},
    {2, -1, 0, -2, 596, 0},
    {4, 0, 1, 0, 549, -1423},
    {0, 0, 4, 0, 537, -1117},
    {4, -1, 0, 0, 520, -1571},
    {1, 0, -2, 0, -487, -1739},
    {2, 1, 0, -2, -399, 0},
    {0, 0, 2, -2, -381, -4421},
    {1, 1, 1, 0, 351, 0},
    {3, 0, -2, 0, -340, 0},
    {4, 0, -3, 0, 330, 0},
    {2, -1, 2, 0, 327, 0},
    {0, 2, 1, 0, -323, 1165},
    {1, 1, -1, 0, 299, 0},
    {2, 0, 3, 0, 294, 0},
    {2, 0, -1, -2, 0, 8752},
}};

// Periodic terms of the Moon's geocentric latitude (sine, 1e-6 degree), same arguments.
const std::array<AnalyticEphemeris::MoonTerm, 60> AnalyticEphemeris::moonB = {{
    {0, 0, 0, 1, 5128122, 0},
    {0, 0, 1, 1, 280602, 0},
    {0, 0, 1, -1, 277693, 0},
    {2, 0, 0, -1, 173237, 0},
    {2, 0, -1, 1, 55413, 0},
    {2, 0, -1, -1, 46271, 0},
    {2, 0, 0, 1, 32573, 0},
    {0, 0, 2, 1, 17198, 0},
    {2, 0, 1, -1, 9266, 0},
    {0, 0, 2, -1, 8822, 0},
    {2, -1, 0, -1, 8216, 0},
    {2, 0, -2, -1, 4324, 0},
    {2, 0, 1, 1, 4200, 0},
    {2, 1, 0, -1, -3359, 0},
    {2, -1, -1, 1, 2463, 0},
    {2, -1, 0, 1, 2211, 0},
    {2, -1, -1, -1, 2065, 0},
    {0, 1, -1, -1, -1870, 0},
    {4, 0, -1, -1, 1828, 0},
    {0, 1, 0, 1, -1794, 0},
    {0, 0, 0, 3, -1749, 0},
    {0, 1, -1, 1, -1565, 0},
    {1, 0, 0, 1, -1491, 0},
    {0, 1, 1, 1, -1475, 0},
    {0, 1, 1, -1, -1410, 0},
    {0, 1, 0, -1, -1344, 0},
    {1, 0, 0, -1, -1335, 0},
    {0, 0, 3, 1, 1107, 0},
    {4, 0, 0, -1, 1021, 0},
    {4, 0, -1, 1, 833, 0},
    {0, 0, 1, -3, 777, 0},
    {4, 0, -2, 1, 671, 0},
    {2, 0, 0, -3, 607, 0},
    {2, 0, 2, -1, 596, 0},
    {2, -1, 1, -1, 491, 0},
    {2, 0, -2, 1, -451, 0},
    {0, 0, 3, -1, 439, 0},
    {2, 0, 2, 1, 422, 0},
    {2, 0, -3, -1, 421, 0},
    {2, 1, -1, 1, -366, 0},
    {2, 1, 0, 1, -351, 0},
    {4, 0, 0, 1, 331, 0},
    {2, -1, 1, 1, 315, 0},
    {2, -2, 0, -1, 302, 0},
    {0, 0, 1, 3, -283, 0},
    {2, 1, 1, -1, -229, 0},
    {1, 1, 0, -1, 223, 0},
    {1, 1, 0, 1, 223, 0},
    {0, 1, -2, -1, -220, 0},
    {2, 1, -1, -1, -220, 0},
    {1, 0, 1, 1, -185, 0},
    {2, -1, -2, -1, 181, 0},
    {0, 1, 2, 1, -177, 0},
    {4, 0, -2, -1, 176, 0},
    {4, -1, -1, -1, 166, 0},
    {1, 0, 1, -1, -164, 0},
    {4, 0, 1, -1, 132, 0},
    {1, 0, -1, -1, -119, 0},
    {4, -1, 0, -1, 115, 0},
    {2, -2, 0, 1, 107, 0},
}};

} // namespace data
