#pragma once

#include "data/decoders/Tour.hpp"
#include "tour/ScenePlaylist.hpp"
#include "tour/SceneRoute.hpp"
#include "tour/WorldOnScreen.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tour {

/// Which scene plays next, or before, and what to load ahead for it: a handover, the next card of
/// the shuffle deck, the return from a handover sequence, the next site or the next world of the
/// rotation, skipping the worlds that fail to load. It owns the scene order (`ScenePlaylist`) and the
/// route (`SceneRoute`) and reads the world on screen; the tour starts the sites and loads the
/// worlds it chooses. Main thread.
class SceneNavigator {
public:
    /// What the navigator asks of the tour.
    struct Hooks {
        /// Starts the site at an index (wrapped) of the world on screen.
        std::function<void(int index)> startSite;
        /// Installs a world (from the end of its tour when `lastSite`); whether it was installed.
        std::function<bool(const std::string& id, bool lastSite)> loadWorld;
        /// Starts preparing a world in the background, aimed at a site (none: the tour's first).
        std::function<void(const std::string& id, const std::optional<std::string>& site)> prepareWorld;
        /// Loads the layer textures of a site of the world on screen ahead of use.
        std::function<void(const data::Tour::Site& site)> preloadLayers;
        /// The status text goes (a failure no longer stands).
        std::function<void()> clearStatus;
    };

    SceneNavigator(WorldOnScreen& world, std::string planetChoice, Hooks hooks);

    ScenePlaylist& playlist() { return playlist_; }
    const ScenePlaylist& playlist() const { return playlist_; }
    SceneRoute& route() { return route_; }

    /// The world the tour starts with.
    std::string initialWorld();
    /// The site a world just installed starts at: its first (last with `lastSite`) playable one, the
    /// one a load waits for, or the launch's own.
    int startIndex(bool lastSite);
    /// The first playable site of the world on screen met walking from `index` by `step`.
    std::optional<int> playableSite(const std::vector<data::Tour::Site>& sites, int index, int step) const {
        return playlist_.playableSite(world_.planetId(), sites, index, step);
    }

    /// Loads world `id`; when it cannot be loaded, remembers it for the rest of the process and carries
    /// on with the next world of the rotation that loads, until it comes back to the world on screen.
    /// Returns whether a world was installed; without one on screen either, the snapshots asked for are
    /// given up.
    bool loadWorldOrNext(std::string id, bool lastSite);
    /// Plays the next scene.
    void advance();
    /// Plays the previous scene.
    void retreat();
    /// Plays the scene `key` (body/site).
    void goToScene(const std::string& key);
    /// The next playable site of the world on screen (the first when scenes are excluded and none
    /// follows).
    void startNextSiteOfWorld();

    /// Prepares what the scene after `site` needs (`next` follows it in the world, within it when
    /// `nextInWorld`); returns the site whose layers stay loaded.
    const data::Tour::Site* prefetchFollowing(const data::Tour::Site& site, const data::Tour::Site& next,
                                              bool nextInWorld);

private:
    /// Loads world `id` or, when none loads, plays the next site of the world on screen.
    void loadOrStay(const std::string& id);
    bool playHandover(const data::SiteHandover& handover);
    /// The way back from a handover sequence, if one was taken.
    bool returnFromSequence();
    void advanceWithinRotation();
    bool stepBackInDeck();
    bool stepBackSequence();
    void startPreviousSiteOfWorld();
    /// Starts the site `id` when the world on screen is `world` and has it.
    bool startSiteNamed(const std::string& world, const std::string& id);
    /// The prefetch for the next shuffle card: the target site, or none when the deck gives no card.
    std::optional<const data::Tour::Site*> prefetchCard(const data::Tour::Site& next);
    /// The prefetch of the way back from a handover sequence; none when no sequence is under way.
    std::optional<const data::Tour::Site*> prefetchSequence(const data::Tour::Site& next);
    bool otherWorlds() const { return playlist_.otherWorldsThan(world_.planetId()); }

    WorldOnScreen& world_;
    ScenePlaylist playlist_;
    SceneRoute route_;
    Hooks hooks_;
};

} // namespace tour
