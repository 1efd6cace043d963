/*
 * Gives the position and velocity of a named body at an instant, from sampled tables where they
 * cover it and from analytic models elsewhere. Loading a table sorts its segments by body into
 * lists, with corrections to the model kept apart. A state query interpolates the covering
 * segments, follows their centres recursively back to the sun, and goes to the fallback when no
 * segment serves. One lock guards the maps; published segments and lists are not changed
 * afterwards, so readers copy the pointers under the lock and compute without it.
 */
#include "data/astronomy/Ephemeris.hpp"

#include "data/DataRoot.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cmath>

namespace data {

namespace {

namespace json = platform::json;

std::filesystem::path ephemerisFolder() { return DataRoot::url() / "solar_system" / "ephem"; }

// A segment as the JSON holds it: `p` and `v` are flat x, y, z triples, one for each time in `t`.
// Without `body` the segment belongs to the file's `id`.
struct SegmentObject {
    std::string center;
    std::optional<std::string> body;
    std::vector<double> t, p, v;

    static SegmentObject decode(const json::Value& value) {
        return {value.required<std::string>("center"), value.optional<std::string>("body"),
                value.required<std::vector<double>>("t"), value.required<std::vector<double>>("p"),
                value.required<std::vector<double>>("v")};
    }
};

struct TableFile {
    std::string id;
    std::vector<SegmentObject> segments;

    static TableFile decode(const json::Value& value) {
        return {value.required<std::string>("id"), value.required<std::vector<SegmentObject>>("segments")};
    }
};

/// The table's samples as a segment: the first n complete samples, nullptr with fewer than two.
std::shared_ptr<const Ephemeris::Segment> makeSegment(const SegmentObject& object) {
    // The shortest array decides: 5 times, 14 position numbers and 15 velocity numbers give min(5,
    // 4, 5) = 4 samples. One sample alone spans no interval to interpolate.
    const size_t n = std::min({object.t.size(), object.p.size() / 3, object.v.size() / 3});
    if (n <= 1) return nullptr;
    auto segment = std::make_shared<Ephemeris::Segment>();
    segment->center = object.center;
    segment->t.assign(object.t.begin(), object.t.begin() + static_cast<std::ptrdiff_t>(n));
    segment->p.reserve(n);
    segment->v.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        segment->p.emplace_back(object.p[3 * k], object.p[3 * k + 1], object.p[3 * k + 2]);
        segment->v.emplace_back(object.v[3 * k], object.v[3 * k + 1], object.v[3 * k + 2]);
    }
    return segment;
}

Ephemeris::State operator+(const Ephemeris::State& a, const Ephemeris::State& b) { return {a.p + b.p, a.v + b.v}; }

} // namespace

// ---- Segment ---------------------------------------------------------------------------------------

bool Ephemeris::Segment::covers(double time) const {
    // Both ends count as covered, so an instant where two segments meet belongs to both, and the
    // callers' list order decides. A NaN time fails the comparisons.
    return t.size() > 1 && t.front() <= time && time <= t.back();
}

// Cubic Hermite interpolation between the two samples around `time`. It matches position and
// velocity at both samples, so neighbouring intervals join smoothly. The times must ascend. A time
// outside the samples is not refused: the first or last interval's cubic is extended, which is why
// callers ask covers() first.
Ephemeris::State Ephemeris::Segment::state(double time) const {
    const size_t n = t.size();
    if (n == 0) return {};
    size_t i = 0, j = n - 1;
    if (n >= 3) {
        // Halves the range while keeping `time` at or after t[i] and before t[j], apart from times
        // beyond the ends, until the two indices are neighbours.
        while (j - i > 1) {
            const size_t m = (i + j) / 2;
            if (t[m] <= time)
                i = m;
            else
                j = m;
        }
    }
    const double h = t[j] - t[i];
    // A single sample or two equal times leave no interval to divide by, so the sample itself is
    // the answer.
    if (h <= 0) return {p[i], v[i]};
    const double s = (time - t[i]) / h, s2 = s * s, s3 = s2 * s;
    const glm::dvec3 &P0 = p[i], &V0 = v[i], &P1 = p[j], &V1 = v[j];
    // The factor h turns velocities per second into slopes per unit of s. Halfway, at s = 0.5, the
    // weights are 0.5 for each position, h/8 for V0 and -h/8 for V1.
    const glm::dvec3 position = P0 * (2 * s3 - 3 * s2 + 1) + V0 * (h * (s3 - 2 * s2 + s)) + P1 * (3 * s2 - 2 * s3) +
                                V1 * (h * (s3 - s2));
    const glm::dvec3 velocity = P0 * ((6 * s2 - 6 * s) / h) + V0 * (3 * s2 - 4 * s + 1) + P1 * ((6 * s - 6 * s2) / h) +
                                V1 * (3 * s2 - 2 * s);
    return {position, velocity};
}

// ---- Tables ----------------------------------------------------------------------------------------

Ephemeris::Ephemeris(std::filesystem::path tableFolder, const MoonOrbits& moons)
    : tableFolder_(std::move(tableFolder)), moons_(moons) {}

bool Ephemeris::loadTable(std::string_view name) {
    {
        // A name already recorded, as loaded or as failed, returns its earlier result without
        // reading the file again. The lock is released before the decoding, so queries need not
        // wait for the disk.
        std::lock_guard guard(lock_);
        if (auto found = loadedFiles_.find(name); found != loadedFiles_.end()) return found->second;
    }
    const auto path = tablePath(name);
    // Preset so that a name refused by tablePath, for which nothing is decoded, still has a reason
    // to report.
    std::string problem = missingFileProblem();
    const auto file = path ? decodeFile<TableFile>(*path, problem) : std::nullopt;
    if (!file) {
        bool first = false;
        {
            std::lock_guard guard(lock_);
            // emplace does not overwrite an existing entry and tells whether this call made it, so
            // a failure is reported once even if several threads meet it.
            first = loadedFiles_.emplace(std::string(name), false).second;
        }
        // Its bodies fall back to the analytic models, or are known nowhere (a spacecraft).
        if (first) reportUnusableFile("ephemeris table", namedFile(tableFolder_, std::string(name) + ".json"), problem);
        return false;
    }

    std::map<std::string, SegmentList> lists;
    std::map<std::string, std::shared_ptr<const Segment>> residuals;
    for (const SegmentObject& object : file->segments) {
        auto segment = makeSegment(object);
        if (!segment) continue;
        const std::string& key = object.body ? *object.body : file->id;
        // A segment centred on "model" is a correction added to the analytic position, not a path
        // of its own. One is kept per body, the last in the file.
        if (segment->center == "model")
            residuals[key] = std::move(segment);
        else
            lists[key].push_back(std::move(segment));
    }
    {
        std::lock_guard guard(lock_);
        for (auto& [key, list] : lists) {
            auto& slot = segments_[key];
            // Readers may still hold the old list, so a new one is built and swapped in; only
            // pointers are copied. Segments of earlier tables stay in front and therefore win in
            // state().
            auto merged = std::make_shared<SegmentList>();
            if (slot) *merged = *slot;
            merged->insert(merged->end(), list.begin(), list.end());
            slot = std::move(merged);
        }
        for (auto& [key, segment] : residuals) residual_[key] = std::move(segment);
        // Set under the same lock as the segments, so whoever sees the name as loaded also finds
        // its data.
        loadedFiles_.insert_or_assign(std::string(name), true);
    }
    platform::Log::system(platform::stringf("ephemeris table %.*s: %d objects", static_cast<int>(name.size()),
                                            name.data(), static_cast<int>(lists.size() + residuals.size())));
    return true;
}

// Leaves an output untouched when the name has no entry, so callers pass null pointers and test
// them. The shared pointers keep the data alive after the lock is released.
void Ephemeris::fetch(std::string_view name, std::shared_ptr<const SegmentList>& list,
                      std::shared_ptr<const Segment>& residual) const {
    std::lock_guard guard(lock_);
    if (auto found = segments_.find(name); found != segments_.end()) list = found->second;
    if (auto found = residual_.find(name); found != residual_.end()) residual = found->second;
}

std::vector<std::shared_ptr<const Ephemeris::Segment>> Ephemeris::segmentsFor(std::string_view name) const {
    std::shared_ptr<const SegmentList> list;
    std::shared_ptr<const Segment> residual;
    fetch(name, list, residual);
    return list ? *list : SegmentList{};
}

// The hull of the body's segments, gaps included: segments 0 to 10 and 20 to 30 give 0 to 30,
// though 15 is not covered. Residuals do not count. front() and back() are valid because
// makeSegment refuses fewer than two samples.
std::optional<Ephemeris::Span> Ephemeris::tableSpan(std::string_view name) const {
    std::optional<Span> span;
    for (const auto& segment : segmentsFor(name)) {
        if (!span) span = Span{segment->t.front(), segment->t.back()};
        span->start = std::min(span->start, segment->t.front());
        span->end = std::max(span->end, segment->t.back());
    }
    return span;
}

// Collects the table times within the range, thins them to `maxCount`, fills up sparse results
// with an even grid and drops near duplicates. `maxCount` limits only the table times; the grid is
// added afterwards. A body without tables gets the grid alone.
std::vector<double> Ephemeris::knots(std::string_view name, double from, double to, int maxCount) const {
    std::vector<double> times;
    for (const auto& segment : segmentsFor(name)) {
        if (segment->t.back() < from || segment->t.front() > to) continue;
        for (double t : segment->t)
            if (from <= t && t <= to) times.push_back(t);
    }
    std::sort(times.begin(), times.end());

    const size_t count = times.size(), wanted = static_cast<size_t>(std::max(maxCount, 0));
    // Takes evenly spread indices: 10 times thinned to 4 step by 2.5 and keep indices 0, 2, 5 and
    // 7. With 0 wanted the loop does not run, so nothing is divided by zero.
    if (wanted < count) {
        std::vector<double> thinned;
        thinned.reserve(wanted);
        for (size_t i = 0; i < wanted; ++i)
            thinned.push_back(times[static_cast<size_t>(std::floor(double(count) / double(wanted) * double(i)))]);
        times = std::move(thinned);
    }
    if (times.size() <= 63) {
        // 65 times in 64 equal steps, both ends included: a range of 0 to 640 gets one every 10
        // seconds.
        for (int k = 0; k <= 64; ++k) times.push_back(from + (to - from) * k / 64.0);
        std::sort(times.begin(), times.end());
    }
    std::vector<double> kept;
    kept.reserve(times.size());
    // Compares with the last time kept, which needs the sorted order: of 0, 0.0006 and 0.0012 the
    // first and third stay. An empty range shrinks to a single time.
    for (double t : times)
        if (kept.empty() || t > kept.back() + 0.001) kept.push_back(t);
    return kept;
}

// ---- States ----------------------------------------------------------------------------------------

std::optional<Ephemeris::State> Ephemeris::state(std::string_view name, double tdb, int depth) const {
    // The depth limit ends centre chains that lead back to themselves: starting from 0, three
    // nested lookups are allowed and the fourth gives nullopt.
    if (depth > 3 || std::isnan(tdb)) return std::nullopt;
    std::shared_ptr<const SegmentList> list;
    std::shared_ptr<const Segment> residual;
    fetch(name, list, residual);

    std::optional<State> heliocentric, chained;
    double t0 = 0, t1 = 0;
    if (list) {
        // Takes the first covering segment of each kind, centred on the sun or on another body. If
        // a centre has no state itself, the search goes on to later segments.
        for (const auto& segment : *list) {
            if (heliocentric && chained) break;
            if (!segment->covers(tdb)) continue;
            if (segment->center == "sun") {
                if (!heliocentric) heliocentric = segment->state(tdb);
            } else if (!chained) {
                if (auto center = state(segment->center, tdb, depth + 1)) {
                    chained = segment->state(tdb) + *center;
                    t0 = segment->t.front();
                    t1 = segment->t.back();
                }
            }
        }
    }
    if (heliocentric && chained) {
        // Inside the chained segment, farther than a tenth of its span from both ends, the chained state
        // alone is used; towards its ends it fades smoothly into the heliocentric one.
        const double s = std::clamp(std::min(tdb - t0, t1 - tdb) / std::max(0.1 * (t1 - t0), 1e-9), 0.0, 1.0);
        // Smoothstep, flat at both ends, so the fade begins and ends without a kink. For a segment
        // from 0 to 100, instant 5 gives s = 0.5 and w = 0.5; from 10 to 90 w is 1.
        const double w = s * s * (3 - 2 * s);
        return State{heliocentric->p + (chained->p - heliocentric->p) * w,
                     heliocentric->v + (chained->v - heliocentric->v) * w};
    }
    if (chained) return chained;
    if (heliocentric) return heliocentric;
    return fallback(name, tdb, depth, residual.get());
}

// Tries the Moon series around the Earth, then a moon's orbit around its parent, then the
// heliocentric model. A step whose central body has no state passes on to the next. Parents are
// looked up through state(), so they come from tables where possible and count towards the depth
// limit.
std::optional<Ephemeris::State> Ephemeris::fallback(std::string_view name, double tdb, int depth,
                                                    const Segment* residual) const {
    if (name == "moon") {
        if (auto earth = state("earth", tdb, depth + 1)) {
            // The series gives positions only, so the velocity is a central difference over 60
            // seconds.
            const glm::dvec3 velocity = (moonGeocentric(tdb + 30) - moonGeocentric(tdb - 30)) / 60.0;
            return State{earth->p + moonGeocentric(tdb), earth->v + velocity};
        }
    }
    if (const MoonOrbits::Orbit* orbit = moons_.orbit(name)) {
        auto relative = moons_.relativeState(name, tdb);
        auto parent = relative ? state(orbit->parent, tdb, depth + 1) : std::nullopt;
        if (relative && parent) {
            // The end of this method shifts a model position by the same offset. For a parent that
            // came that way, subtracting it restores the unshifted point before the moon's
            // relative position is added.
            const glm::dvec3 offset = moons_.centerOffset(orbit->parent, tdb).value_or(glm::dvec3(0.0));
            return State{parent->p - offset + relative->p, parent->v + relative->v};
        }
    }

    const auto position = modelPosition(name, tdb);
    if (!position) return std::nullopt;
    State result{*position, glm::dvec3(0.0)};
    // The sun is the origin of these states and keeps zero velocity. Others get a central
    // difference over 120 seconds, in which a missing neighbour is replaced by the position
    // itself.
    if (name != "sun") {
        const glm::dvec3 after = modelPosition(name, tdb + 60).value_or(*position);
        const glm::dvec3 before = modelPosition(name, tdb - 60).value_or(*position);
        result.v = (after - before) / 120.0;
    }
    // Outside the residual's times the plain model stands, since extending the correction's cubic
    // could run far off.
    if (residual && residual->covers(tdb)) result = result + residual->state(tdb);
    if (auto offset = moons_.centerOffset(name, tdb)) result.p += *offset;
    return result;
}

// The static initialiser runs once, even with several threads, and loads the residual table before
// any caller receives the instance.
Ephemeris& Ephemeris::shared() {
    static Ephemeris& instance = []() -> Ephemeris& {
        static Ephemeris ephemeris(ephemerisFolder(), MoonOrbits::shared());
        ephemeris.loadTable("planets_residual");
        return ephemeris;
    }();
    return instance;
}

std::optional<std::filesystem::path> Ephemeris::tablePath(std::string_view name) const {
    // The check before the suffix: "" or ".." with ".json" added would pass as a name of its own.
    if (!isSafeRelativeName(name)) return std::nullopt;
    return safeJoin(tableFolder_, std::string(name) + ".json");
}

// Counts the reserved capacity of the sample arrays, not just the part in use; names and map nodes
// are left out. The number of tables includes names that failed to load.
platform::MemoryLedger::Use Ephemeris::memoryUse() const {
    const auto bytes = [](const Segment& s) {
        return std::uint64_t(s.t.capacity() * sizeof(double) + (s.p.capacity() + s.v.capacity()) * sizeof(glm::dvec3));
    };
    std::lock_guard guard(lock_);
    platform::MemoryLedger::Use use{0, 0, loadedFiles_.size(), "the tables the scenes named, kept for the run"};
    for (const auto& [name, list] : segments_)
        for (const auto& segment : *list) use.cpuBytes += bytes(*segment);
    for (const auto& [name, segment] : residual_) use.cpuBytes += bytes(*segment);
    return use;
}

} // namespace data
