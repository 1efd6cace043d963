#include "data/decoders/Tour.hpp"

namespace data {

using platform::json::Value;

Tour::Sun Tour::Sun::decode(const Value& v) {
    return {v.required<double>("azimuth"), v.required<double>("elevation")};
}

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

double Tour::Site::duration() const {
    if (!keyframes.empty()) return keyframes.back().t;
    if (space) {
        if (space->duration) return *space->duration;
        if (space->camera.empty()) return 0;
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

} // namespace data
