#pragma once

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data {

class MoonOrbits;

/// Where a named body (planet, moon, the Sun, a spacecraft, a comet) is at a TDB instant, and how fast
/// it moves. All states are heliocentric, in metres and metres per second, in the J2000 ecliptic frame;
/// times are TDB seconds since J2000 (see SpaceTime).
///
/// Sources, in order of preference: the ephemeris tables of the data root (sampled states evaluated by
/// cubic Hermite interpolation, chained through the bodies they are relative to), then the geocentric
/// Moon series for "moon", the Keplerian moon orbits (MoonOrbits) and the approximate planet model. A
/// table may carry a residual correction ("model" centre) that is added to the planet model.
///
/// One process-wide instance, `shared()`. Every operation may be called from any thread: the lock
/// guards only the three containers and is never held across file reads, decoding, evaluation or the
/// recursion of `state`. Containers only grow; segments are immutable once published.
class Ephemeris {
public:
    /// Position (metres) and velocity (metres per second).
    struct State {
        glm::dvec3 p{0.0};
        glm::dvec3 v{0.0};
    };

    /// Sampled states of one body relative to `center` ("sun" for heliocentric, "model" for a residual
    /// correction of the planet model). All lists have the same length, at least 2; times ascend.
    struct Segment {
        std::string center;
        std::vector<double> t;
        std::vector<glm::dvec3> p;
        std::vector<glm::dvec3> v;

        /// More than one sample and t[0] <= time <= t[n-1].
        bool covers(double time) const;
        /// Cubic Hermite evaluation; outside the span it extrapolates the end interval's cubic.
        State state(double time) const;
    };

    /// [start, end] of a body's tables.
    struct Span {
        double start = 0;
        double end = 0;
    };

    /// One row of the approximate planet elements: at J2000 `el` = (a [au], e, I [deg], L [deg],
    /// longitude of perihelion [deg], longitude of the ascending node [deg]), `rate` = their rates per
    /// Julian century, `extra` = (b, c, s, f) extra mean-anomaly terms of the outer planets.
    struct Elements {
        std::array<double, 6> el;
        std::array<double, 6> rate;
        std::optional<std::array<double, 4>> extra;
    };
    struct NamedElements {
        std::string_view name;
        Elements row;
    };

    /// The osculating ellipse of a body at an instant: a in metres, angles in radians.
    struct OrbitElements {
        double a = 0;
        double e = 0;
        double i = 0;
        double argPerihelion = 0;
        double ascendingNode = 0;
        double meanAnomaly = 0;
    };

    /// One periodic term of the Moon series: multiples of D, M, M', F (each within -4 ... 4) and the
    /// coefficients of the sine (longitude or latitude, 1e-6 degree) and of the cosine (distance,
    /// 0.001 km; 0 for latitude terms).
    struct MoonTerm {
        int d, m, mp, f;
        double sine;
        double cosine;
    };

    /// Rows "mercury", "venus", "emb" (Earth-Moon barycentre), "mars", "jupiter", "saturn", "uranus",
    /// "neptune", "pluto".
    static const std::array<NamedElements, 9> elements;
    /// The Moon's longitude and distance terms, and its latitude terms.
    static const std::array<MoonTerm, 60> moonLR;
    static const std::array<MoonTerm, 60> moonB;

    /// Rotation from the equatorial ICRF frame to the J2000 ecliptic: about x by the obliquity
    /// 23.4392911 degrees. Rows (1, 0, 0), (0, c, s), (0, -s, c).
    static const glm::dmat3 eclipticFromICRF;

    static constexpr double julianCentury = 3155760000.0;   // seconds
    static constexpr double astronomicalUnit = 1.495978707e11; // metres
    static constexpr double sunRadius = 6.957e8;               // metres
    /// One plus the Earth/Moon mass ratio: the barycentre lies 1/82.3 of the way from the Earth to the Moon.
    static constexpr double earthMoonDivisor = 82.30056907;

    // ---- Analytic models: static, pure, allocation-free ----------------------------------------

    /// The analytic models hold within this many seconds (100,000 years) of J2000; an instant beyond is
    /// taken at the nearer end, where the models still give finite positions.
    static constexpr double modelSpan = 100000 * 365.25 * 86400;
    /// `tdb` within the models' span.
    static double modelInstant(double tdb);

    /// Heliocentric position in metres of "sun", "moon", "earth", "emb" or a row of `elements`;
    /// nullopt for other names.
    static std::optional<glm::dvec3> modelPosition(std::string_view name, double tdb);
    /// Mean elements of a row at an instant ("earth" reads the "emb" row); nullopt without a row.
    static std::optional<OrbitElements> meanElements(std::string_view name, double tdb);
    /// Eccentric anomaly for mean anomaly M (radians) and eccentricity e below 1: Newton's iteration from
    /// M + e sin M, kept inside the bracket of the root so that it converges also for orbits close to
    /// parabolic. The result lies in the same turn as M.
    static double solveKepler(double M, double e);
    /// The Moon's geocentric position in metres, J2000 ecliptic and equinox, without nutation.
    static glm::dvec3 moonGeocentric(double tdb);

    // ---- Tables and states -----------------------------------------------------------------------

    /// The process-wide instance over `<data root>/solar_system/ephem/` and MoonOrbits::shared(); its
    /// creation loads the table "planets_residual".
    static Ephemeris& shared();

    /// An instance over the tables in `tableFolder` and the given moon orbits (which must outlive it).
    Ephemeris(std::filesystem::path tableFolder, const MoonOrbits& moons);
    Ephemeris(const Ephemeris&) = delete;
    Ephemeris& operator=(const Ephemeris&) = delete;

    /// Loads `<tableFolder>/<name>.json` at most once per name. Returns whether the table is loaded: a
    /// name whose load failed keeps reporting false without being read again. A name that is not a
    /// relative path inside the table folder counts as a missing file.
    bool loadTable(std::string_view name);

    /// Heliocentric state of a body; callers pass depth 0 (the depth counts the chain of centres,
    /// followed at most to depth 3). nullopt for a body known nowhere.
    std::optional<State> state(std::string_view name, double tdb, int depth = 0) const;

    /// The body's loaded segments, in load order (residuals excluded).
    std::vector<std::shared_ptr<const Segment>> segmentsFor(std::string_view name) const;
    /// Earliest first time and latest last time over the body's segments; nullopt without segments.
    std::optional<Span> tableSpan(std::string_view name) const;
    /// Sample times for drawing the body's path between `from` and `to`: the table times in that range
    /// (thinned to at most `maxCount`), padded with 65 even times when few remain, at least 1 ms apart.
    std::vector<double> knots(std::string_view name, double from, double to, int maxCount) const;

private:
    using SegmentList = std::vector<std::shared_ptr<const Segment>>;

    /// The body's segment list and residual, fetched together under the lock.
    void fetch(std::string_view name, std::shared_ptr<const SegmentList>& list,
               std::shared_ptr<const Segment>& residual) const;
    /// The analytic sources, used when no table segment serves: the Moon series, the moon orbits and
    /// the planet model (plus the body's residual and its moons' centre shift).
    std::optional<State> fallback(std::string_view name, double tdb, int depth, const Segment* residual) const;
    /// `<tableFolder>/<name>.json`, or nullopt when the name would leave the table folder.
    std::optional<std::filesystem::path> tablePath(std::string_view name) const;

    std::filesystem::path tableFolder_;
    const MoonOrbits& moons_;

    mutable std::mutex lock_;
    // Guarded by lock_. A body's list is replaced, never changed in place, so a reader can keep
    // evaluating the list it fetched after releasing the lock.
    std::map<std::string, std::shared_ptr<const SegmentList>, std::less<>> segments_;
    std::map<std::string, bool, std::less<>> loadedFiles_; // name -> whether the load succeeded
    std::map<std::string, std::shared_ptr<const Segment>, std::less<>> residual_;
};

} // namespace data
