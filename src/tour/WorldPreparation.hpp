#pragma once

#include "data/decoders/Tour.hpp"
#include "data/decoders/WorldFiles.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace data {
class PlanetResources;
}

namespace renderer {
class Renderer;
}

namespace tour {

/// The next world made ready on a background queue while the tour plays: its documents read, its
/// textures loaded and its renderer's parts prepared, so that the load that takes it only installs
/// them. One world at a time. Main thread, but for the background work.
class WorldPreparation {
public:
    /// What a preparation is for.
    struct Request {
        std::string id;
        /// Surface detail was on when the preparation started.
        bool enhanced = true;
        /// The site the preparation aims at; none: the tour's first.
        std::optional<std::string> site;
        /// Prepared for the launch: no cover was up and the renderer had no world yet.
        bool launch = false;
        /// Draws the low-end bitmaps of the site (its world's name given) during the preparation.
        std::function<void(const std::string& planetName, const data::Tour::Site& site)> prebake;
    };
    /// A prepared world, handed over to its load.
    struct Prepared {
        data::WorldFiles files;
        std::shared_ptr<data::PlanetResources> resources;
    };

    WorldPreparation();
    ~WorldPreparation();
    WorldPreparation(const WorldPreparation&) = delete;
    WorldPreparation& operator=(const WorldPreparation&) = delete;

    /// The world being prepared (or prepared), if any.
    std::optional<std::string> id() const;
    /// Its background work has ended (false when none is held).
    bool done() const;
    /// Starts preparing `request` with `renderer`, which the work keeps until it ends, in place of any
    /// world held.
    void start(Request request, std::shared_ptr<renderer::Renderer> renderer);
    /// Hands over the world held when `accept` takes its request, once its work has ended; none when it
    /// could not be prepared or was not accepted. Nothing is held afterwards.
    std::optional<Prepared> take(const std::function<bool(const Request&)>& accept);
    /// Lets go of the world held.
    void drop();

private:
    struct Record;
    static void prepareInBackground(Record& record, renderer::Renderer& renderer);
    std::shared_ptr<Record> record_;
};

} // namespace tour
