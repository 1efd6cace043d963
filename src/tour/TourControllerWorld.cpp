#include "tour/TourController.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "overlay/OverlayStyle.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "render/DeviceClass.hpp"
#include "render/HitchLog.hpp"
#include "render/SettingsStore.hpp"
#include "renderer/Renderer.hpp"
#include "tour/PreparedPlanet.hpp"

namespace tour {

namespace {

template <class T>
std::optional<T> decodeFile(const std::filesystem::path& path, const std::string& name, std::string& error) {
    const auto text = data::readWholeFile(path);
    if (!text) {
        error = name + " cannot be read";
        return std::nullopt;
    }
    try {
        return platform::json::decode<T>(*text);
    } catch (const platform::json::DecodeError& e) {
        error = name + ": " + e.description();
        return std::nullopt;
    }
}

} // namespace

/// The background half of a world's preparation: everything that reads files, decodes or loads
/// textures. It touches only the record, the renderer's sub-renderers and what it makes itself.
void TourController::prepareInBackground(PreparedPlanet& record, render::Renderer& renderer, bool lowEnd) {
    std::string error;
    auto files = readWorld(record.id, error);
    if (!files) return;
    renderer.prepareWorld(files->manifest, files->folder, files->tour.sites);
    auto resources = data::PlanetResources::make(files->manifest, files->folder, renderer.device);
    resources->setEnhanced(record.enhanced);
    const auto& sites = files->tour.sites;
    if (!sites.empty()) {
        const data::Tour::Site* site = &sites.front();
        for (const auto& candidate : sites) {
            if (record.site && candidate.id == *record.site) {
                site = &candidate;
                break;
            }
        }
        resources->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
        if (record.prebake) prebakeSite(record.systemTitle, files->manifest.name, *site, record.descriptions);
    }
    renderer.preloadWorld(*resources, lowEnd);
    record.files = std::move(files);
    record.resources = std::move(resources);
}

std::optional<TourController::WorldFiles> TourController::readWorld(const std::string& id, std::string& error) {
    const auto folder = data::DataRoot::worldFolder(id);
    if (!folder) {
        error = "planet.json cannot be read";
        return std::nullopt;
    }
    auto manifest = decodeFile<data::PlanetManifest>(*folder / "planet.json", "planet.json", error);
    if (!manifest) return std::nullopt;
    // A tour file name that would leave the world folder counts as a missing file.
    const auto tourPath = data::safeJoin(*folder, manifest->tour);
    if (!tourPath) {
        error = manifest->tour + " cannot be read";
        return std::nullopt;
    }
    auto tour = decodeFile<data::Tour>(*tourPath, manifest->tour, error);
    if (!tour) return std::nullopt;
    return WorldFiles{std::move(*manifest), tour->expandingJourneyTokens(platform::wallClock()), *folder};
}

std::optional<std::string> TourController::preparedId() const {
    if (!prepared_) return std::nullopt;
    return prepared_->id;
}

void TourController::preparePlanet(const std::string& id, const std::optional<std::string>& site) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderer_) return;
    if (prepared_ && prepared_->id == id) return;
    if (failedWorlds().contains(id)) return;
    auto record = std::make_shared<PreparedPlanet>();
    record->id = id;
    record->enhanced = surfaceDetail_ != 0;
    record->site = site;
    record->launch = coverPhase_ == CoverPhase::off && !renderer_->planet();
    if (overlay::OverlaySettings::current().lowEndOverlay) {
        record->prebake = true;
        record->systemTitle = catalog().systemTitle(id);
        record->descriptions = descriptionsEnabled;
    }
    record->done.enter();
    if (render::HitchLog::enabled()) render::HitchLog::note("preparePlanet " + id + " start");
    // The work keeps the renderer, whose sub-renderers it calls, until it ends; the renderer is then
    // let go of on the main thread, where it was made.
    platform::DispatchQueue::global(platform::QualityOfService::utility)
        .async([record, renderer = renderer_, lowEnd = render::DeviceClass::lowEnd()]() mutable {
            // Whatever happens, the group is left, so that a load waiting for this world goes on; a
            // world that could not be prepared is read again, and its failure reported, by the load.
            try {
                prepareInBackground(*record, *renderer, lowEnd);
            } catch (...) {
            }
            record->done.leave();
            if (render::HitchLog::enabled()) render::HitchLog::note("preparePlanet " + record->id + " done");
            platform::DispatchQueue::main().async([renderer = std::move(renderer)] {});
        });
    prepared_ = std::move(record);
}

bool TourController::loadPlanetBody(const std::string& id, bool lastSite) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!renderer_) {
        statusText = "No planet data";
        return false;
    }
    std::shared_ptr<PreparedPlanet> taken = std::move(prepared_);
    prepared_.reset();
    if (taken && !(taken->id == id && taken->enhanced == (surfaceDetail_ != 0) && !lastSite &&
                   (!launchOverridesPending_ || taken->launch))) {
        taken.reset();
    }
    if (taken) {
        render::HitchLog::time([] { return std::string("loadPlanet wait for prepared"); }, 0,
                               [&] { taken->done.wait(); });
        if (!taken->resources) taken.reset();
    }

    // Both documents are read before anything of the world is installed: a world that fails leaves
    // the one on screen whole.
    std::optional<WorldFiles> files;
    if (taken) {
        files = std::move(taken->files);
    } else {
        std::string error;
        files = readWorld(id, error);
        if (!files) {
            statusText = "Failed to load " + id + ": " + error;
            platform::Log::system(statusText);
            return false;
        }
    }

    manifest_ = std::move(files->manifest);
    currentPlanetId_ = id;
    const auto body = catalog().body(id);
    music.setWorld(id, body ? body->group : "");
    announceChange();
    planetName = manifest_->name;
    announceChange();
    systemName = catalog().systemTitle(id);
    render::settingsStore().set("lastPlanet", id);
    renderer_->setPlanet(taken ? std::move(taken->resources)
                               : data::PlanetResources::make(*manifest_, files->folder, renderer_->device));
    tour_ = std::move(files->tour);
    siteBlocksOf_ = nullptr;

    startSite(chooseStartIndex(lastSite));

    if (launchOverridesPending_) {
        siteTime_ = render::settingsStore().doubleValue("startTime");
        if (render::settingsStore().boolean("startPaused")) isPaused = true;
        launchOverridesPending_ = false;
    }
    return true;
}

int TourController::chooseStartIndex(bool lastSite) {
    siteIndex_ = 0;
    const auto& sites = tour_->sites;
    const int count = static_cast<int>(sites.size());
    int index = lastSite ? std::max(count - 1, 0) : 0;
    if (!launchOverridesPending_) index = playableSite(sites, index, lastSite ? -1 : 1).value_or(index);
    const auto siteNamed = [&](const std::string& id) -> std::optional<int> {
        for (int i = 0; i < count; ++i) {
            if (sites[static_cast<std::size_t>(i)].id == id) return i;
        }
        return std::nullopt;
    };
    if (pendingStart_) {
        const PendingStart start = *pendingStart_;
        pendingStart_.reset();
        if (start.siteId) {
            index = siteNamed(*start.siteId).value_or(index);
        } else if (start.index && *start.index >= 0 && *start.index < count) {
            const int pending = *start.index;
            if (const auto found = playableSite(sites, pending, 1)) {
                index = *found;
            } else if (!excludedScenes_.empty()) {
                index = playableSite(sites, 0, 1).value_or(pending);
            } else {
                index = pending;
            }
        }
    }
    if (launchOverridesPending_) {
        const auto startSite = render::settingsStore().string("startSite");
        if (const auto named = startSite ? siteNamed(*startSite) : std::nullopt) {
            index = *named;
        } else if (!excludedScenes_.empty()) {
            index = playableSite(sites, index, 1).value_or(index);
        }
    }
    if (launchSite_) {
        const std::string id = *launchSite_;
        launchSite_.reset();
        index = siteNamed(id).value_or(index);
    }
    return index;
}

} // namespace tour
