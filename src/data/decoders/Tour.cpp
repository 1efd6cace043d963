/*
 * Builds a whole tour from its JSON, works out how long a site runs and brings live distances into
 * its labels. Tour::decode leads to the sites, and each site to its keyframes, points of interest,
 * models, sky and special blocks through the nested types. Missing optional keys stay empty
 * instead of getting a filler number, which later lets duration() choose between its time sources.
 * expandingJourneyTokens() works on a tour that is already decoded and returns a changed copy,
 * loading ephemeris tables on the way.
 */
#include "data/decoders/Tour.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/decoders/JourneyText.hpp"

#include <algorithm>

namespace data {

using platform::json::Value;

Tour::Sun Tour::Sun::decode(const Value& v) {
    return {v.required<double>("azimuth"), v.required<double>("elevation")};
}

// Position, `heading` and `pitch` are mandatory even for a keyframe that carries `f` and `u`,
// because those two count only when the whole site has them. The length of neither list is checked
// here.
Tour::Keyframe Tour::Keyframe::decode(const Value& v) {
    Keyframe k;
    k.t = v.required<double>("t");
    k.lon = v.required<double>("lon");
    k.lat = v.required<double>("lat");
    k.alt = v.required<double>("alt");
    k.heading = v.required<double>("heading");
    k.pitch = v.required<double>("pitch");
    k.roll = v.optional<double>("roll");
    k.fov = v.optional<double>("fov");
    k.f = v.optional<std::vector<double>>("f");
    k.u = v.optional<std::vector<double>>("u");
    return k;
}

// `keyframes` and `pois` must be present even where they have nothing to hold: a site timed by its
// `space` block gives an empty `keyframes` list, and duration() takes that emptiness as the cue to
// look at the block.
Tour::Site Tour::Site::decode(const Value& v) {
    Site s;
    s.id = v.required<std::string>("id");
    s.name = v.required<std::string>("name");
    s.subtitle = v.optional<std::string>("subtitle");
    s.description = v.required<std::string>("description");
    s.sun = v.optional<Sun>("sun");
    s.exposure = v.optional<double>("exposure");
    s.keyframes = v.required<std::vector<Keyframe>>("keyframes");
    s.pois = v.required<std::vector<POI>>("pois");
    s.transitionSeconds = v.optional<double>("transitionSeconds");
    s.layers = v.optional<std::vector<PlanetManifest::Layer>>("layers");
    s.spacecraft = v.optional<std::vector<Spacecraft>>("spacecraft");
    s.sky = v.optional<Sky>("sky");
    s.mode = v.optional<std::string>("mode");
    s.ring = v.optional<RingFlight>("ring");
    s.cme = v.optional<CMESite>("cme");
    s.aurora = v.optional<AuroraSite>("aurora");
    s.earth = v.optional<EarthSite>("earth");
    s.space = v.optional<SpaceSite>("space");
    s.handover = v.optional<SiteHandover>("handover");
    s.sequenceOnly = v.optional<bool>("sequenceOnly");
    s.comet = v.optional<CometSky>("comet");
    s.star = v.optional<StarSite>("star");
    s.maxRenderScale = v.optional<double>("maxRenderScale");
    s.groundLevelsMax = v.optional<std::int64_t>("groundLevelsMax");
    return s;
}

// Tries the time sources in a fixed order, so the `space` block is ignored as soon as one keyframe
// exists.
double Tour::Site::duration() const {
    if (!keyframes.empty()) return keyframes.back().t;
    if (space) {
        // A given duration is returned as it stands, even when it is 0 or shorter than the camera
        // keys.
        if (space->duration) return *space->duration;
        // Must come before front() below, which is undefined on an empty list.
        if (space->camera.empty()) return 0;
        // Searches for the largest time, so the camera keys need no order: times 0, 20, 8 give 20,
        // whereas keyframes with those times would give 8. Starting from the first key rather than
        // from 0 keeps the result one of the listed times.
        double longest = space->camera.front().t;
        for (const auto& key : space->camera) {
            if (key.t > longest) longest = key.t;
        }
        return longest;
    }
    return 0;
}

Tour Tour::decode(const Value& v) {
    return {v.required<std::string>("planet"), v.required<std::vector<Site>>("sites")};
}

Tour::POI Tour::POI::decode(const Value& v) {
    POI p;
    p.id = v.required<std::string>("id");
    p.name = v.required<std::string>("name");
    p.lon = v.required<double>("lon");
    p.lat = v.required<double>("lat");
    p.alt = v.required<double>("alt");
    p.blurb = v.optional<std::string>("blurb");
    p.showFrom = v.optional<double>("showFrom");
    p.showUntil = v.optional<double>("showUntil");
    p.priority = v.optional<double>("priority");
    p.radius = v.optional<double>("radius");
    p.lonRate = v.optional<double>("lonRate");
    p.body = v.optional<std::string>("body");
    p.at = v.optional<std::string>("at");
    p.direction = v.optional<std::vector<double>>("direction");
    p.anchor = v.optional<std::string>("anchor");
    return p;
}

Tour::Spacecraft Tour::Spacecraft::decode(const Value& v) {
    Spacecraft s;
    s.id = v.required<std::string>("id");
    s.model = v.required<std::string>("model");
    s.lon = v.required<double>("lon");
    s.lat = v.required<double>("lat");
    s.heading = v.required<double>("heading");
    s.pitch = v.optional<double>("pitch");
    s.roll = v.optional<double>("roll");
    s.state = v.required<std::string>("state");
    s.scale = v.optional<double>("scale");
    s.height = v.optional<double>("height");
    s.snap = v.optional<bool>("snap");
    s.offset = v.optional<double>("offset");
    s.variant = v.optional<std::uint32_t>("variant");
    s.flatten = v.optional<bool>("flatten");
    s.name = v.optional<std::string>("name");
    return s;
}

Tour::Sky::Spin Tour::Sky::Spin::decode(const Value& v) {
    return {v.required<double>("degPerSecond"), v.optional<std::vector<double>>("axis")};
}

Tour::Sky::Body Tour::Sky::Body::decode(const Value& v) {
    Body b;
    b.name = v.required<std::string>("name");
    b.positionM = v.required<std::vector<double>>("positionM");
    b.radiusKm = v.required<double>("radiusKm");
    b.bodyToFrame = v.optional<std::vector<std::vector<double>>>("bodyToFrame");
    b.sunDir = v.required<std::vector<double>>("sunDir");
    b.phaseAngleDeg = v.optional<double>("phaseAngleDeg");
    b.polarRadiusKm = v.optional<double>("polarRadiusKm");
    b.meanRadiusKm = v.optional<double>("meanRadiusKm");
    b.albedo = v.optional<double>("albedo");
    b.colour = v.optional<std::vector<double>>("colour");
    b.rings = v.optional<bool>("rings");
    return b;
}

Tour::Sky Tour::Sky::decode(const Value& v) {
    Sky s;
    s.epoch = v.required<std::string>("epoch");
    s.sunDir = v.required<std::vector<double>>("sunDir");
    s.sunDistanceAU = v.required<double>("sunDistanceAU");
    s.sunAngularRadiusDeg = v.required<double>("sunAngularRadiusDeg");
    s.icrfToBody = v.optional<std::vector<std::vector<double>>>("icrfToBody");
    s.spin = v.optional<Spin>("spin");
    s.bodies = v.optional<std::vector<Body>>("bodies");
    return s;
}

Tour Tour::expandingJourneyTokens(double now) const { return expandingJourneyTokens(now, Ephemeris::shared()); }

// Changes only the copy, so the decoded tour keeps its tokens and can be expanded again for a
// later `now`.
Tour Tour::expandingJourneyTokens(double now, Ephemeris& ephemeris) const {
    // A brace anywhere in the blurb counts; this is only a cheap filter, and JourneyText::expand()
    // decides what becomes of the text.
    auto hasToken = [](const POI& poi) { return poi.blurb && poi.blurb->find('{') != std::string::npos; };
    Tour copy = *this;
    for (Site& site : copy.sites) {
        // Leaves early so that sites with nothing to expand cause no table reads.
        if (!site.space || std::none_of(site.pois.begin(), site.pois.end(), hasToken)) continue;
        // A spacecraft known only from its trajectory table resolves once that table is loaded.
        if (site.space->trajectories)
            for (const SpaceSite::Trajectory& trajectory : *site.space->trajectories)
                ephemeris.loadTable(trajectory.table.value_or(trajectory.id));
        for (POI& poi : site.pois)
            if (hasToken(poi)) poi.blurb = JourneyText::expand(*poi.blurb, now, ephemeris);
    }
    return copy;
}

} // namespace data
