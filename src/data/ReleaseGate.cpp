/*
 * Decides whether a world or scene is held back, asking showWIP before the sets and caching no
 * answer between calls.
 */
#include "data/ReleaseGate.hpp"

#include "platform/foundation/Defaults.hpp"

namespace data {

const ReleaseGate& ReleaseGate::shared() {
    static const ReleaseGate gate;
    return gate;
}

bool ReleaseGate::showWIP() { return platform::Defaults::standard().boolean("showWIP"); }

bool ReleaseGate::hidesBody(std::string_view id) const { return !showWIP() && hiddenBodies.count(id) > 0; }

bool ReleaseGate::hidesSite(std::string_view sceneKey) const { return !showWIP() && hiddenSites.count(sceneKey) > 0; }

} // namespace data
