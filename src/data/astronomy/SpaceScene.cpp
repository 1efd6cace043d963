/*
 * Builds a space scene from its site and manifest and then answers, for a given site time, where
 * the camera and the bodies are. The constructor settles the epoch, loads the ephemeris tables,
 * sorts the camera keys and prepares the time map, in an order where later steps use the results
 * of earlier ones. frameInput() goes from site time to ephemeris time, from there to the camera
 * and the body positions, and last to a sky expressed relative to that camera. Its sky objects
 * come from a pool shared between frames and guarded by a lock.
 */
#include "data/astronomy/SpaceScene.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/SpaceFrameInput.hpp"
#include "data/astronomy/SpaceKeyedCamera.hpp"
#include "data/astronomy/SpaceTime.hpp"
#include "data/decoders/SpaceModelSpec.hpp"
#include "platform/foundation/Log.hpp"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace data {

namespace {

// A body whose ephemeris value starts with this names, in the rest of the value, a table to load.
constexpr std::string_view tablePrefix = "table:";

} // namespace

SpaceScene::SpaceScene(std::string siteId, SpaceSite site, SpaceManifest manifest, const std::vector<Tour::POI>& pois,
                       double now, Ephemeris& ephemeris, const ProviderFactory& grandTour)
    : siteId_(std::move(siteId)), site_(std::move(site)), manifest_(std::move(manifest)), ephemeris_(ephemeris) {
    // "now" is the moment the scene is built, as is an epoch that does not parse or that lies beyond
    // the ephemeris' reach.
    const std::string epoch = site_.epoch.value_or("now");
    // Set first, so the paths below that reject the epoch need only leave it alone.
    epochTDB_ = tdbOfDate(now);
    if (epoch != "now") {
        const std::optional<double> parsed = SpaceTime::parse(epoch);
        const double tdb = parsed.value_or(0.0);
        if (parsed && std::abs(tdb) > Ephemeris::modelSpan)
            platform::Log::system(platform::stringf("space site %s: epoch %s lies beyond the ephemeris' range; it starts now",
                                                    siteId_.c_str(), epoch.c_str()));
        else if (parsed)
            epochTDB_ = tdb;
    }

    SpaceModelRegistry::registerSite(siteId_, site_.models);
    // Tables come from three places: the manifest's list, the bodies' own entries and the site's
    // trajectories. They must be loaded before reportUnknownBodies() asks the ephemeris which
    // bodies it knows.
    for (const std::string& name : manifest_.tables.value_or(std::vector<std::string>{})) ephemeris_.loadTable(name);
    for (const auto& body : manifest_.bodies)
        if (body.ephemeris && body.ephemeris->starts_with(tablePrefix))
            ephemeris_.loadTable(std::string_view(*body.ephemeris).substr(tablePrefix.size()));
    // A trajectory that names no table uses its id as the table name.
    for (const auto& trajectory : site_.trajectories.value_or(std::vector<SpaceSite::Trajectory>{}))
        ephemeris_.loadTable(trajectory.table.value_or(trajectory.id));

    // Without a list in the site every body of the manifest takes part. The order is the
    // manifest's, not that of the site's list.
    for (const auto& body : manifest_.bodies)
        if (!site_.bodies || std::find(site_.bodies->begin(), site_.bodies->end(), body.id) != site_.bodies->end())
            bodies_.push_back(body);

    keys_ = site_.camera;
    // Stable, so keys with equal times keep their written order; the keyed camera treats such a
    // pair as a cut from the first to the second.
    std::stable_sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.t < b.t; });

    for (const auto& poi : pois) {
        if (poi.body) anchors_.emplace_back(poi.id, *poi.body);
        // A time that does not parse is left out, and the point of interest keeps its other
        // anchors.
        if (poi.at)
            if (const auto at = SpaceTime::parse(*poi.at)) anchorTimes_.emplace(poi.id, *at);
        if (poi.direction && poi.direction->size() >= 3) {
            const glm::dvec3 d{(*poi.direction)[0], (*poi.direction)[1], (*poi.direction)[2]};
            // A direction of no length points nowhere; such a point of interest gets no direction.
            const double length = glm::length(d);
            if (length > 0 && std::isfinite(length)) anchorDirections_.emplace(poi.id, d / length);
        }
    }

    // Without a factory, or when the factory returns nothing, the scene falls back to its camera
    // keys.
    if (site_.cameraPath == "grandTour" && grandTour) cameraProvider_ = grandTour(epochTDB_, site_.duration);

    // A live site: its timeline runs up to the moment it is built, then on the wall clock.
    const Rows live = rowsWithAtLeast(site_.timelineFromNow.value_or(Rows{}), 2);
    // A live row holds a site time and an offset from the running clock. With rows (100, -5000)
    // and (130, 0) the scene shows now - 4900 at 100 s and now + 130 at 130 s, and from then on
    // runs at one second per second.
    if (!live.empty()) {
        const double n = tdbOfDate(now);
        Rows rows;
        // Only timeline rows before the first live row are kept, so the two parts do not
        // interleave.
        for (const auto& row : rowsWithAtLeast(site_.timeline.value_or(Rows{}), 2))
            if (row[0] < live.front()[0]) rows.push_back(row);
        double from = live.front()[0];
        for (const auto& row : live) {
            rows.push_back({row[0], n + row[0] + row[1]});
            // The rows are not sorted at this point, so the latest time is searched for.
            from = std::max(from, row[0]);
        }
        liveTimeline_ = std::move(rows);
        liveFrom_ = from;
        liveNow0_ = n;
    }
    // Needs the live timeline from above, which replaces the site's own.
    prepareTimeMap();
    reportUnknownBodies();
}

void SpaceScene::reportUnknownBodies() const {
    std::vector<std::string> unknown;
    const auto note = [&](const std::string& id, bool placed) {
        if (!placed && std::find(unknown.begin(), unknown.end(), id) == unknown.end()) unknown.push_back(id);
    };
    // Orbits and camera keys may also name something only the ephemeris knows, tested at the
    // epoch.
    const auto known = [&](const std::string& id) { return body(id) || ephemeris_.state(id, epochTDB_); };
    // A body in the site's list needs a manifest entry, since the scene's bodies are picked from
    // the manifest; a position alone is not enough.
    for (const auto& id : site_.bodies.value_or(std::vector<std::string>{})) note(id, body(id) != nullptr);
    for (const auto& orbit : site_.orbits.value_or(std::vector<SpaceSite::Orbit>{})) note(orbit.body, known(orbit.body));
    for (const auto& key : keys_) {
        if (key.centre && key.centre->id()) note(*key.centre->id(), known(*key.centre->id()));
        if (key.lookAt && key.lookAt->id()) note(*key.lookAt->id(), known(*key.lookAt->id()));
        for (const auto& id : key.fit.value_or(std::vector<std::string>{})) note(id, known(id));
    }
    if (unknown.empty()) return;
    std::string names;
    for (const auto& id : unknown) names += (names.empty() ? "" : ", ") + id;
    // One line for the whole site: the scene plays on without them.
    platform::Log::system(platform::stringf("space site %s: unknown bodies left out: %s", siteId_.c_str(), names.c_str()));
}

double SpaceScene::duration() const {
    if (site_.duration) return *site_.duration;
    // Relies on the keys being sorted, so the last one is the latest.
    return keys_.empty() ? 0 : keys_.back().t;
}

const SpaceManifest::Body* SpaceScene::body(std::string_view id) const { return manifest_.body(id); }

double SpaceScene::tdbOfDate(double unixSeconds) { return SpaceTime::tdb(unixSeconds); }

// The first source that applies decides: the live clock, the timeline, the time keys, then a
// constant rate.
double SpaceScene::tdb(double siteTime) const {
    if (liveFrom_ && siteTime >= *liveFrom_) return siteTime + liveNow0_;

    // Timeline rows hold absolute times, stored less their base, whereas time keys hold seconds
    // after the epoch.
    if (timelineOffsets_.size() >= 2) return timelineBase_ + monotoneSorted(timelineOffsets_, siteTime);
    if (timeKeyRows_.size() >= 2) return epochTDB_ + monotoneSorted(timeKeyRows_, siteTime);
    // A rate of 86400 shows one day per second, so site time 10 lies 864000 s after the epoch.
    return epochTDB_ + siteTime * site_.timeRate.value_or(1);
}

// Filters and sorts the rows once, so that tdb() can interpolate at each call without sorting.
// Fewer than two rows define no slope, and tdb() passes on to its next source.
void SpaceScene::prepareTimeMap() {
    const Rows timeline = rowsWithAtLeast(liveTimeline_ ? *liveTimeline_ : site_.timeline.value_or(Rows{}), 2);
    if (timeline.size() >= 2) {
        // Interpolating offsets from the first row keeps the numbers small.
        timelineBase_ = timeline.front()[1];
        for (const auto& row : timeline) timelineOffsets_.push_back({row[0], row[1] - timelineBase_});
        timelineOffsets_ = rowSort(std::move(timelineOffsets_));
    }
    timeKeyRows_ = rowSort(rowsWithAtLeast(site_.timeKeys.value_or(Rows{}), 2));
}

double SpaceScene::monotone(const Rows& input, double x) { return monotoneSorted(rowSort(input), x); }

// A cubic Hermite curve through the rows that does not overshoot them, so rising rows give a time
// that never runs backward. The rows must be sorted and at least two, as the second is read
// without a check.
double SpaceScene::monotoneSorted(const Rows& rows, double x) {
    const std::size_t n = rows.size();
    const auto X = [&](std::size_t i) { return rows[i][0]; };
    const auto Y = [&](std::size_t i) { return rows[i][1]; };
    const auto D = [&](std::size_t i) {
        const double d = X(i + 1) - X(i);
        // The floor keeps rows with equal x from dividing by zero.
        return d <= 1e-9 ? 1e-9 : d;
    };
    const auto slope = [&](std::size_t i) { return (Y(i + 1) - Y(i)) / D(i); };
    const auto tangent = [&](std::size_t i) {
        if (i == 0) return slope(0);
        if (i == n - 1) return slope(n - 2);
        const double s0 = slope(i - 1), s1 = slope(i);
        // At a peak, a dip or a flat stretch the tangent is zero, which keeps the curve within its
        // rows.
        if (s0 * s1 <= 0) return 0.0;
        // The harmonic mean leans toward the gentler slope: 1 and 3 give 1.5 and not 2. It stays
        // below twice the smaller slope, which is what rules out overshoot.
        return 2 / (1 / s0 + 1 / s1);
    };
    // Outside the rows the curve goes on as a straight line with the slope of the nearest segment:
    // (0, 0) and (10, 100) give 120 at x = 12.
    if (x <= X(0)) return Y(0) + (x - X(0)) * (Y(1) - Y(0)) / D(0);
    if (x >= X(n - 1)) return Y(n - 1) + (x - X(n - 1)) * (Y(n - 1) - Y(n - 2)) / D(n - 2);
    // Row k ends the interval that holds x; when no inner row lies beyond x, it is the last one.
    std::size_t k = n - 1;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (x < X(i)) {
            k = i;
            break;
        }
    const double h = D(k - 1);
    const double t = (x - X(k - 1)) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * Y(k - 1) + (t3 - 2 * t2 + t) * h * tangent(k - 1) + (-2 * t3 + 3 * t2) * Y(k) +
           (t3 - t2) * h * tangent(k);
}

// Sums the binomial terms from j = a up, which rises from 0 to 1 for positive a and b. A larger a
// delays the start and a larger b softens the arrival. Shape (1, 1) is a straight line, (2, 2) is
// 3x^2 - 2x^3, and (5, 3) at x = 0.5 gives 29 / 128, about 0.23.
double SpaceScene::zoomProfile(double x, int a, int b) {
    x = std::clamp(x, 0.0, 1.0);
    const int n = a + b - 1;
    double sum = 0;
    double binomial = 1; // C(n, j), built up from j = 0
    for (int j = 0; j <= n; ++j) {
        // Each coefficient follows from the one before: for n = 7 they run 1, 7, 21.
        if (j > 0) binomial = binomial * (n - j + 1) / j;
        if (j >= std::max(a, 0)) sum += binomial * std::pow(x, j) * std::pow(1 - x, n - j);
    }
    return sum;
}

// The pinned setting overrides everything, then comes the provider, then the keys.
SpaceScene::Camera SpaceScene::camera(double siteTime, double tdb, double aspect) const {
    const SpaceKeyedCamera keyed(*this);
    if (const auto& debug = spaceCamSetting()) return keyed.pinned(*debug, tdb, aspect);
    if (cameraProvider_) return cameraProvider_->camera(siteTime, tdb);
    // The keyed camera needs at least one key, so a scene without any gets a fixed view from 1e11
    // m above the Sun, looking down on the ecliptic.
    if (keys_.empty()) return {{0, 0, 1e11}, {0, 0, -1}, {0, 1, 0}, 50};
    return keyed.at(siteTime, tdb, aspect);
}

// A space scene's frame: the bodies at their ephemeris positions, and the Sun and bodies handed to the
// sky as seen from the camera.

namespace {

// The sky's bodies sit in a frame whose camera is 1e12 m above the origin of its local frame.
constexpr double skyLift = 1e12;

/// `values` in `out`, reusing its storage.
void assign(std::vector<double>& out, std::initializer_list<double> values) { out.assign(values); }

/// The rows of `m` in `out` (three lists of three), reusing its storage.
void assignRows(std::optional<std::vector<std::vector<double>>>& out, const glm::dmat3& m) {
    // Resizing keeps the inner lists of an earlier frame, so their storage is used again.
    if (!out) out.emplace();
    out->resize(3);
    // GLM indexes columns first: m[column][row].
    for (int r = 0; r < 3; ++r) assign((*out)[std::size_t(r)], {m[0][r], m[1][r], m[2][r]});
}

/// Whether the Earth's disc overlaps the disc of `body`, a body farther from the camera than the Earth.
bool earthOverlaps(const SpaceBodyState& earth, const glm::dvec3& v, double radius, const glm::dvec3& camera) {
    const double w = glm::length(v);
    const glm::dvec3 toEarth = earth.position - camera;
    const double e = glm::length(toEarth);
    // Only a body behind the Earth matters; at equal distance the answer is no.
    if (!(w > e)) return false;
    // Rounding can push the cosine just past 1, where acos has no result.
    const double q = std::clamp(glm::dot(v / w, toEarth / e), -1.0, 1.0);
    // The discs overlap when the angle between the centres is below the sum of their angular
    // radii. For the Earth (6371 km) seen from 63710 km and a body of 1737 km at 400000 km that is
    // 5.74 + 0.25, about 6 degrees. The limit of 1 covers a camera inside a body.
    return std::acos(q) < std::asin(std::min(earth.radius / e, 1.0)) + std::asin(std::min(radius / w, 1.0));
}

} // namespace

// Hands out a sky that may still hold the values of an earlier frame, so the caller has to set or
// clear what it contains.
std::shared_ptr<Tour::Sky> SpaceScene::reusableSky() const {
    std::lock_guard guard(skyLock_);
    for (auto& slot : skyPool_) {
        // The copy returned raises the count to two while the lock is held, so the next caller
        // sees the slot as taken until the frame lets go.
        if (!slot) slot = std::make_shared<Tour::Sky>();
        // Held by the pool alone: no frame reads it any more.
        if (slot.use_count() == 1) return slot;
    }
    // With the whole pool in use the frame gets a sky of its own, freed with its last owner.
    return std::make_shared<Tour::Sky>();
}

// The scene must be owned by a shared_ptr, because the frame keeps it alive through
// shared_from_this().
SpaceScene::Frame SpaceScene::frameInput(double siteTime, double aspect, double exposure, double diagramAlpha,
                                         bool /*sunDrawnElsewhere*/) const {
    Frame frame;
    SpaceFrameInput& space = frame.space;
    space.scene = shared_from_this();
    space.siteTime = siteTime;
    // The time comes first, since both the camera and the bodies are placed at it.
    space.tdb = tdb(siteTime);
    space.camera = camera(siteTime, space.tdb, aspect);
    space.diagramAlpha = diagramAlpha;
    const glm::dvec3 cam = space.camera.position;

    space.bodies.reserve(bodies_.size());
    for (const auto& body : bodies_)
        if (const auto state = ephemeris_.state(body.id, space.tdb))
            space.bodies.push_back({body.id, state->p, body.radiusKm * 1000});

    // At least 1 m, as distances to the Sun are divided by below.
    const double dc = std::max(glm::length(cam), 1.0);
    const SpaceBodyState* earth = nullptr;
    // The pointer stays valid because no body is added to the list after this point.
    for (const auto& state : space.bodies)
        if (!earth && state.id == "earth") earth = &state;

    const std::shared_ptr<Tour::Sky> sky = reusableSky();
    if (!sky->bodies) sky->bodies.emplace();
    std::vector<Tour::Sky::Body>& skyBodies = *sky->bodies;
    std::size_t count = 0;
    for (const auto& state : space.bodies) {
        const SpaceManifest::Body* b = body(state.id);
        // The Sun is not among the sky's bodies; the sky carries it as a direction, a distance and
        // an angular radius.
        if (state.id == "sun" || !b) continue;
        const glm::dvec3 v = state.position - cam;
        if (earth && state.id != "earth" && earthOverlaps(*earth, v, b->radiusKm * 1000, cam))
            space.earthOverBodies = true;
        const double ds = std::max(glm::length(state.position), 1.0);
        // The transpose of a rotation is its inverse: it leads from the body to ICRF, and the
        // matrix on its left from there to the ecliptic. A body without a rotation model keeps the
        // ecliptic axes.
        const glm::dmat3 toFrame =
            b->rotation ? Ephemeris::eclipticFromICRF * glm::transpose(b->rotation->icrfToBody(space.tdb)) : glm::dmat3(1.0);
        // Entries of an earlier frame are overwritten in place and new ones added only when they
        // run out.
        if (count == skyBodies.size()) skyBodies.emplace_back();
        Tour::Sky::Body& sb = skyBodies[count++];
        sb.name = b->sky.value_or(b->id);
        // Relative to the camera, then raised by the height at which the sky's camera sits.
        assign(sb.positionM, {v.x, v.y, v.z + skyLift});
        sb.radiusKm = b->radiusKm;
        assignRows(sb.bodyToFrame, toFrame);
        // The Sun is at the origin, so the direction to it is the reversed position.
        const glm::dvec3 sun = -state.position / ds;
        assign(sb.sunDir, {sun.x, sun.y, sun.z});
        // The entry may be a reused one, so values this frame does not supply are cleared.
        sb.phaseAngleDeg.reset();
        sb.polarRadiusKm = b->polarRadiusKm;
        sb.meanRadiusKm.reset();
        // Sunlight weakens with the square of the distance, and the sky holds one Sun distance,
        // the camera's. The albedo makes up the difference: seen from 1 AU, a body at 5.2 AU with
        // albedo 0.3 gets about 0.011.
        sb.albedo = b->albedo.value_or(0.3) * (dc / ds) * (dc / ds);
        if (b->colour && sb.colour) sb.colour->assign(b->colour->begin(), b->colour->end());
        else sb.colour = b->colour;
        sb.rings = b->rings;
    }
    // Drops entries left over from an earlier frame with more bodies.
    skyBodies.resize(count);

    const glm::dvec3 toSun = -cam / dc;
    sky->epoch = siteId_;
    assign(sky->sunDir, {toSun.x, toSun.y, toSun.z});
    sky->sunDistanceAU = dc / Ephemeris::astronomicalUnit;
    // The limit of 1 gives 90 degrees for a camera inside the Sun, where asin would have no
    // result.
    sky->sunAngularRadiusDeg = std::asin(std::min(Ephemeris::sunRadius / dc, 1.0)) * 180 / std::numbers::pi;
    // The sky's local frame is the ecliptic here, so this matrix takes the place of a planet's
    // rotation.
    assignRows(sky->icrfToBody, Ephemeris::eclipticFromICRF);
    sky->spin.reset();
    frame.sky = sky;

    // A pose whose local east, north and up are the ecliptic x, y and z; the body frame carries the view.
    frame.camera.lonDeg = -90;
    frame.camera.latDeg = 90;
    // Has to equal skyLift: the camera's height cancels the amount added to each body's z.
    frame.camera.altitude = 1e12;
    frame.camera.headingDeg = 0;
    frame.camera.pitchDeg = -20;
    frame.camera.rollDeg = 0;
    frame.camera.fovYDeg = space.camera.fovY;
    frame.camera.bodyFrame = CameraPose::BodyFrame{space.camera.forward, space.camera.up};
    frame.sunDirection = toSun;
    frame.time = siteTime;
    frame.exposure = exposure;
    return frame;
}

} // namespace data
