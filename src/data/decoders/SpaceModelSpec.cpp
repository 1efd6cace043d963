/*
 * Decodes the spacecraft entries of a space site and keeps the process-wide tables that link sites
 * to models and objects to label radii. Both tables sit in one State behind one mutex. Each access
 * holds the lock for its whole lookup or write, and reads return copies, so no reference into the
 * maps leaves the lock.
 */
#include "data/decoders/SpaceModelSpec.hpp"

#include <map>
#include <mutex>

namespace data {

using platform::json::Builder;
using platform::json::Value;

SpaceModelSpec SpaceModelSpec::decode(const Value& v) {
    SpaceModelSpec s;
    s.model = v.required<std::string>("model");
    s.object = v.required<std::string>("object");
    s.pointAt = v.optional<std::string>("pointAt");
    s.rollStar = v.optional<std::vector<double>>("rollStar");
    s.scale = v.optional<double>("scale");
    return s;
}

Builder SpaceModelSpec::encode() const {
    Builder b = Builder::object();
    b.field("model", model).field("object", object).field("pointAt", pointAt).field("rollStar", rollStar);
    b.field("scale", scale);
    return b;
}

struct SpaceModelRegistry::State {
    std::mutex lock;
    std::map<std::string, std::vector<SpaceModelSpec>> siteModels;
    std::map<std::string, double> objectRadius;
};

SpaceModelRegistry::State& SpaceModelRegistry::state() {
    // Built by the first caller; the language makes this initialisation run once even when threads
    // race to it.
    static State s;
    return s;
}

void SpaceModelRegistry::registerSite(const std::string& siteId,
                                      const std::optional<std::vector<SpaceModelSpec>>& models) {
    State& s = state();
    std::lock_guard guard(s.lock);
    // Overwrites rather than appends, so restarting a site does not pile up its models.
    s.siteModels[siteId] = models.value_or(std::vector<SpaceModelSpec>{});
}

std::vector<SpaceModelSpec> SpaceModelRegistry::siteModels(const std::string& siteId) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.siteModels.find(siteId);
    // The copy is made before the guard releases the lock, so a later registration cannot change
    // the list the caller holds.
    return it == s.siteModels.end() ? std::vector<SpaceModelSpec>{} : it->second;
}

void SpaceModelRegistry::publishRadius(const std::string& object, double radius) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.objectRadius[object] = radius;
}

std::optional<double> SpaceModelRegistry::labelRadius(const std::string& object) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.objectRadius.find(object);
    // An unknown object yields nullopt, which stays distinct from a published radius of 0.
    if (it == s.objectRadius.end()) return std::nullopt;
    return it->second;
}

} // namespace data
