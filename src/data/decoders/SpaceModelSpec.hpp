#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <optional>
#include <string>
#include <vector>

namespace data {

/// One spacecraft model shown at a space site (an entry of the space block's "models").
struct SpaceModelSpec {
    std::string model;  ///< `<data root>/models/<model>.nbm`
    std::string object; ///< ephemeris name of the craft
    std::optional<std::string> pointAt;        ///< body the model's +z axis points at; the Sun when absent or "sun"
    std::optional<std::vector<double>> rollStar; ///< roll reference direction; used with at least three numbers
    std::optional<double> scale;               ///< 1 when absent

    static SpaceModelSpec decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

/// The process-wide registry of space models: which models each site shows, registered when a site
/// starts, and the label radius published for each spacecraft once the model pass has prepared it.
/// Entries outlive sites; a site registered again replaces its entry, radii are never removed.
/// Thread-safe: every access takes one leaf lock.
class SpaceModelRegistry {
public:
    /// Sets the models of a site (an absent list registers an empty one).
    static void registerSite(const std::string& siteId, const std::optional<std::vector<SpaceModelSpec>>& models);
    /// The models registered for a site; empty for a site never registered.
    static std::vector<SpaceModelSpec> siteModels(const std::string& siteId);
    /// Publishes the label radius (metres) of an ephemeris object.
    static void publishRadius(const std::string& object, double radius);
    /// The published label radius of an object, or nullopt before its model was prepared.
    static std::optional<double> labelRadius(const std::string& object);

private:
    struct State;
    static State& state();
};

} // namespace data
