#pragma once

#include "data/decoders/SceneCatalog.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tour {

/// The scenes a tour may play, worked out from the user's world choice and excluded scenes. A scene
/// key is a body id, a slash and a site id.
struct SceneSelection {
    /// The scenes that may play: by world in rotation order, within a world in the catalogue's order.
    std::vector<std::string> included;
    /// The user's exclusions that name scenes of the rotation's worlds; empty when they are ignored.
    std::set<std::string> excluded;
    /// Worlds of the rotation that have no scene left; empty while no exclusion applies.
    std::set<std::string> excludedBodies;
    /// How many scenes the rotation's worlds hold in the catalogue.
    std::size_t listed = 0;
    /// Every scene was excluded, so the exclusions were set aside.
    bool exclusionsIgnored = false;

    /// The selection from the scene catalogue, the worlds of the world choice (in rotation order) and
    /// the user's exclusions. Excluding every scene ignores the exclusions as a whole rather than
    /// leaving nothing to play.
    static SceneSelection make(const std::vector<data::SceneCatalog::Body>& catalog,
                               const std::vector<std::string>& worlds, const std::set<std::string>& exclusions);

    /// The halves of a scene key, split at its first slash: "a/b/c" is body "a" and site "b/c"; empty
    /// pieces are dropped, so "/x" is body "x" with an empty site.
    static std::string sceneBody(std::string_view key);
    static std::string sceneSite(std::string_view key);
};

} // namespace tour
