/*
 * Plays a tour by joining the world on screen, a world prepared in the background, the scene order
 * and the change between scenes. The navigator picks scenes and calls back through hooks to load
 * worlds and start sites, while the transition makes its moves through the navigator. A load takes
 * the matching preparation or reads the files on the spot, installs the world, then starts a site,
 * which resets the clock and hands the new scene to the renderer and the overlay. A world has to
 * be installed before one of its sites can start.
 */
#include "tour/TourStage.hpp"

#include "data/resources/PlanetResources.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "renderer/Renderer.hpp"
#include "tour/SiteLayers.hpp"
#include "tour/TourOverlay.hpp"
#include "tour/TourSettings.hpp"

namespace tour {

// Members are built in declaration order, so world_ already exists when the navigator and the
// transition receive it. The hooks and moves capture this, which is why the stage must stay at one
// address.
TourStage::TourStage(Owner& owner, std::string planetChoice, bool enhanced)
    : owner_(owner), enhanced_(enhanced), navigator_(world_, std::move(planetChoice), navigatorHooks()),
      transition_(transitionMoves(), world_, [this] { owner_.overlay().announceChange(); }) {}

SceneNavigator::Hooks TourStage::navigatorHooks() {
    SceneNavigator::Hooks hooks;
    hooks.startSite = [this](int index) { startSite(index); };
    hooks.loadWorld = [this](const std::string& id, bool lastSite) { return loadPlanet(id, lastSite); };
    hooks.prepareWorld = [this](const std::string& id, const std::optional<std::string>& site) {
        preparePlanet(id, site);
    };
    hooks.preloadLayers = [this](const data::Tour::Site& site) {
        const auto& renderer = owner_.renderer();
        if (renderer && renderer->planet()) renderer->planet()->preload(SiteLayers::of(site));
    };
    hooks.clearStatus = [this] { owner_.overlay().texts.statusText.clear(); };
    return hooks;
}

SceneTransition::Moves TourStage::transitionMoves() {
    SceneTransition::Moves moves;
    moves.advance = [this] { navigator_.advance(); };
    moves.retreat = [this] { navigator_.retreat(); };
    moves.loadWorld = [this](const std::string& id) { return navigator_.loadWorldOrNext(id, false); };
    moves.nextSiteOfWorld = [this] { navigator_.startNextSiteOfWorld(); };
    return moves;
}

// ---- Worlds -------------------------------------------------------------------------------------

void TourStage::preparePlanet(const std::string& id, const std::optional<std::string>& site) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const auto& renderer = owner_.renderer();
    // Does nothing without a renderer, when this world is already held, or when the world is
    // listed as failed, so repeated requests for one world do not restart its preparation.
    if (!renderer || preparation_.id() == id || ScenePlaylist::failedWorlds().contains(id)) return;
    WorldPreparation::Request request;
    request.id = id;
    request.enhanced = enhanced_;
    request.site = site;
    request.launch = !owner_.covered() && !renderer->planet();
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        // The system title and the descriptions switch are copied into the callback now, on the
        // main thread, so it does not reach back into the catalog or the overlay when it runs.
        request.prebake = [systemTitle = ScenePlaylist::catalog().systemTitle(id),
                           descriptions = owner_.overlay().switches.descriptions](
                              const std::string& planetName, const data::Tour::Site& aimed) {
            TourOverlay::prebakeSite(systemTitle, planetName, aimed, descriptions);
        };
    }
    preparation_.start(std::move(request), renderer);
}

bool TourStage::loadPlanet(const std::string& id, bool lastSite) {
    return render::HitchLog::time([&] { return "loadPlanet " + id; }, 0, [&] { return loadPlanetBody(id, lastSite); });
}

bool TourStage::loadPlanetBody(const std::string& id, bool lastSite) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!owner_.renderer()) {
        owner_.overlay().texts.statusText = "No planet data";
        return false;
    }
    // A preparation is used just when its world and surface detail setting match and the load does
    // not start from the end of the tour. While launch overrides are pending it must also have
    // been requested as the launch's.
    auto taken = preparation_.take([&](const WorldPreparation::Request& request) {
        return request.id == id && request.enhanced == enhanced_ && !lastSite &&
               (!world_.launchOverridesPending() || request.launch);
    });
    // Recorded before readWorldHere can fill taken; after that, both cases would look the same and
    // installWorld could not tell whether the resources are already made.
    const bool prepared = taken.has_value();
    // Both documents are read before anything of the world is installed: a world that fails leaves
    // the one on screen whole.
    if (!taken) taken = readWorldHere(id);
    if (!taken) return false;
    installWorld(id, std::move(*taken), prepared);
    startSite(navigator_.startIndex(lastSite));
    // startSite has just set the site clock to 0, so the start time has to be applied after it: a
    // startTime of 12 leaves the clock at 12. Spending the overrides afterwards keeps them from
    // applying to the next world loaded.
    if (world_.launchOverridesPending()) {
        world_.setSiteTime(settings::reads().number("startTime").value_or(0));
        if (settings::reads().flag("startPaused")) owner_.pauseAtLaunch();
        world_.spendLaunchOverrides();
    }
    return true;
}

void TourStage::prepareFirstWorld() {
    const std::string id = navigator_.initialWorld();
    owner_.setMusicWorld(id);
    const auto startSite = settings::reads().text("startSite");
    // A startSite setting wins over the launch site of the route.
    preparePlanet(id, startSite ? startSite : navigator_.route().launchSite());
}

std::string TourStage::installPreparedWorld() {
    // Requires a held preparation, since its id is read without a check. The id is copied first
    // because loading may take the preparation away, and it is still needed as the result when no
    // world loads.
    const std::string id = *preparation_.id();
    return navigator_.loadWorldOrNext(id, false) ? world_.planetId() : id;
}

std::optional<WorldPreparation::Prepared> TourStage::readWorldHere(const std::string& id) {
    std::string error;
    auto files = data::WorldFiles::read(id, error);
    if (!files) {
        auto& status = owner_.overlay().texts.statusText;
        status = "Failed to load " + id + ": " + error;
        platform::Log::system(status);
        return std::nullopt;
    }
    // The null resources go with prepared being false in loadPlanetBody, which makes installWorld
    // build them.
    return WorldPreparation::Prepared{std::move(*files), nullptr};
}

// Puts the world's parts in place after its files were read successfully, so the step has no
// failure result. The caller must have checked that a renderer exists, as it is used here without
// a test.
void TourStage::installWorld(const std::string& id, WorldPreparation::Prepared world, bool prepared) {
    world_.installManifest(id, std::move(world.files.manifest));
    owner_.setMusicWorld(id);
    owner_.overlay().showWorld(world_.manifest()->name, ScenePlaylist::catalog().systemTitle(id));
    settings::store().set("lastPlanet", id);
    const auto& renderer = owner_.renderer();
    // The manifest was moved into world_ above, so the resources are made from world_.manifest()
    // and not from the emptied one in world.files.
    renderer->setPlanet(prepared ? std::move(world.resources)
                                 : data::PlanetResources::make(*world_.manifest(), world.files.folder,
                                                               renderer->device()));
    world_.installTour(std::move(world.files.tour));
    frames_.forgetBlocks();
}

// ---- Sites --------------------------------------------------------------------------------------

void TourStage::startSite(int index) {
    render::HitchLog::time([] { return std::string("startSite total"); }, 0, [&] { startSiteBody(index); });
}

void TourStage::startSiteBody(int index) {
    const data::Tour::Site* entered = world_.enterSite(index);
    // Without a site to enter, the clock, the layers and the overlay stay as they were.
    if (!entered) return;
    const data::Tour::Site& site = *entered;
    platform::Log::system(platform::stringf("scene %s/%s starts", world_.planetId().c_str(), site.id.c_str()));
    const auto& renderer = owner_.renderer();
    const auto planet = renderer ? renderer->planet() : nullptr;
    if (planet) SiteLayers::activate(*planet, site);
    // The layers of this site are activated first, then the following site is chosen, and unused
    // ones are evicted last, because eviction has to know both the site shown and the target whose
    // textures stay loaded.
    const Following following = prefetchFollowing(site);
    const data::Tour::Site& target = *following.target;
    if (planet) SiteLayers::evictUnused(*planet, site, target);

    // The clock and the quality bookkeeping start again.
    const double now = platform::mediaTime();
    world_.setSiteTime(0);
    owner_.startSiteQuality(now);
    startSiteScene(site, following);
    world_.countSiteStart();
    // now was read before the scene was set up and the second time is read after it, so the
    // transition receives both ends of that work.
    transition_.siteStarts(owner_.covered(), frames_.framesSourced(), now, platform::mediaTime());
}

void TourStage::startSiteScene(const data::Tour::Site& site, const Following& following) {
    const data::Tour::Site& target = *following.target;
    frames_.startPath(site);
    const auto& renderer = owner_.renderer();
    if (renderer) renderer->beginSite(frames_.siteStep(site, target, world_.manifestIfAny(), enhanced_));
    // Labels of the previous site must not keep their slots and fades into this one.
    TourOverlay& overlay = owner_.overlay();
    overlay.labels().forgetLayout();

    // One reading of the wall clock serves both the scene and the overlay, so the date in the
    // site's words matches the one the scene is started with.
    const double date = platform::wallClock();
    frames_.startScene(site, world_.manifestIfAny(), date);
    overlay.labels().forgetSpacePlan();
    overlay.showSite(site, date);
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        // The target may be the first site again or lie in another world, and then no next site is
        // passed. In a tour of 5 sites at index 4, 4 + 1 < 5 is false, so the overlay gets null.
        const bool nextInTour = world_.siteIndex() + 1 < static_cast<int>(world_.tour()->sites.size());
        overlay.lowEndSiteStart(site, following.nextInWorld && nextInTour ? &target : nullptr);
    }
}

TourStage::Following TourStage::prefetchFollowing(const data::Tour::Site& site) {
    // The site that follows in this world, and what to load ahead for the scene after this one.
    const auto& sites = world_.tour()->sites;
    const int count = static_cast<int>(sites.size());
    const std::optional<int> nextPlayable = navigator_.playableSite(sites, world_.siteIndex() + 1, 1);
    // With no playable site ahead, the plain next index is used and wrapped: at index 4 of 5
    // sites, 5 % 5 gives site 0. The flag returned beside the target still says that nothing
    // playable follows in this world. The tour must have at least one site for the remainder to be
    // defined.
    const int next = nextPlayable.value_or(world_.siteIndex() + 1);
    const data::Tour::Site& following = sites[static_cast<std::size_t>(next % count)];
    return {navigator_.prefetchFollowing(site, following, nextPlayable.has_value()), nextPlayable.has_value()};
}

// ---- Scene changes ------------------------------------------------------------------------------

void TourStage::requestChange(const SceneTransition::Change& change) {
    transition_.request(change, owner_.covered(), platform::mediaTime());
}

void TourStage::clear() {
    // The preparation is left alone here, so a world being prepared is still held afterwards.
    world_.clear();
    frames_.forget();
    navigator_.route().clear();
    transition_.stop();
}

} // namespace tour
