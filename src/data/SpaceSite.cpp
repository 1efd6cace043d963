/*
 * Turns a site's space-scene JSON into a record: the camera list is required, with a time in each
 * key, and each trajectory needs an id, while durations, trajectories and table names may be
 * absent.
 */
#include "data/SpaceSite.hpp"

namespace data {

using platform::json::Value;

SpaceSite::CameraKey SpaceSite::CameraKey::decode(const Value& v) { return {v.required<double>("t")}; }

SpaceSite::Trajectory SpaceSite::Trajectory::decode(const Value& v) {
    return {v.required<std::string>("id"), v.optional<std::string>("table")};
}

SpaceSite SpaceSite::decode(const Value& v) {
    SpaceSite s;
    s.duration = v.optional<double>("duration");
    s.camera = v.required<std::vector<CameraKey>>("camera");
    s.trajectories = v.optional<std::vector<Trajectory>>("trajectories");
    return s;
}

} // namespace data
