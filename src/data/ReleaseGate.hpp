#pragma once

#include <set>
#include <string>
#include <string_view>

namespace data {

/// Worlds and scenes held back from the catalogues and the tour's site selection, unless the standard
/// defaults' `showWIP` is true.
struct ReleaseGate {
    /// World ids left out of the world catalogue.
    std::set<std::string, std::less<>> hiddenBodies;
    /// Scene keys (world id, "/", site id) left out of the scene catalogue and the tour's selection.
    std::set<std::string, std::less<>> hiddenSites;

    /// The gate of this build (both sets empty).
    static const ReleaseGate& shared();

    /// The `showWIP` setting, read afresh on every call.
    static bool showWIP();

    /// Whether a world or scene stays out now: in its set and `showWIP` off.
    bool hidesBody(std::string_view id) const;
    bool hidesSite(std::string_view sceneKey) const;
};

} // namespace data
