#pragma once

#include "data/astronomy/AnalyticEphemeris.hpp"
#include "platform/foundation/MemoryLedger.hpp"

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
/// recursion of `state`. Containers only grow; segments are immutable once published. The analytic
/// models and their constants come from AnalyticEphemeris.
class Ephemeris : public AnalyticEphemeris {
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
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"ephemeris tables", [this] { return memoryUse(); }};
};

} // namespace data
