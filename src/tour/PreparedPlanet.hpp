#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "tour/TourController.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tour {

/// The documents of one world, read and decoded.
struct TourController::WorldFiles {
    data::PlanetManifest manifest;
    data::Tour tour;
    std::filesystem::path folder;
};

/// One world prepared in the background. The background work writes the results before it leaves
/// `done`; the main thread reads them only once `done` is left (waited on, or polled without waiting),
/// so the group is their only synchronisation. `resources` marks success.
struct TourController::PreparedPlanet {
    std::string id;
    /// Surface detail was on when the preparation started.
    bool enhanced = true;
    /// The site the preparation aims at; none: the tour's first.
    std::optional<std::string> site;
    /// Prepared for the launch: no cover was up and the renderer had no world yet.
    bool launch = false;
    /// The low-end bitmaps of the site are drawn during the preparation, under this system title and
    /// with label blurbs when `descriptions` is set.
    bool prebake = false;
    std::string systemTitle;
    bool descriptions = true;
    platform::DispatchGroup done;

    std::optional<WorldFiles> files;
    std::shared_ptr<data::PlanetResources> resources;
};

} // namespace tour
