#include "tour/WorldPreparation.hpp"

#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "render/diagnostics/HitchLog.hpp"
#include "renderer/Renderer.hpp"

namespace tour {

/// One world prepared in the background. The background work writes the results before it leaves
/// `done`; the main thread reads them only once `done` is left (waited on, or polled without waiting),
/// so the group is their only synchronisation. `resources` marks success.
struct WorldPreparation::Record {
    Request request;
    platform::DispatchGroup done;
    std::optional<data::WorldFiles> files;
    std::shared_ptr<data::PlanetResources> resources;
};

WorldPreparation::WorldPreparation() = default;

WorldPreparation::~WorldPreparation() = default;

std::optional<std::string> WorldPreparation::id() const {
    if (!record_) return std::nullopt;
    return record_->request.id;
}

bool WorldPreparation::done() const { return record_ && record_->done.wait(0); }

void WorldPreparation::drop() { record_.reset(); }

/// The background half of a world's preparation: everything that reads files, decodes or loads
/// textures. It touches only the record, the renderer's sub-renderers and what it makes itself.
void WorldPreparation::prepareInBackground(Record& record, renderer::Renderer& renderer) {
    std::string error;
    auto files = data::WorldFiles::read(record.request.id, error);
    if (!files) return;
    renderer.prepareWorld(files->manifest, files->folder, files->tour.sites);
    auto resources = data::PlanetResources::make(files->manifest, files->folder, renderer.device());
    resources->setEnhanced(record.request.enhanced);
    const auto& sites = files->tour.sites;
    if (!sites.empty()) {
        const data::Tour::Site* site = &sites.front();
        for (const auto& candidate : sites) {
            if (record.request.site && candidate.id == *record.request.site) {
                site = &candidate;
                break;
            }
        }
        resources->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
        if (record.request.prebake) record.request.prebake(files->manifest.name, *site);
    }
    renderer.preloadWorld(*resources);
    record.files = std::move(files);
    record.resources = std::move(resources);
}

void WorldPreparation::start(Request request, std::shared_ptr<renderer::Renderer> renderer) {
    auto record = std::make_shared<Record>();
    record->request = std::move(request);
    record->done.enter();
    const std::string id = record->request.id;
    if (render::HitchLog::enabled()) render::HitchLog::note("preparePlanet " + id + " start");
    // The work keeps the renderer, whose sub-renderers it calls, until it ends; the renderer is then
    // let go of on the main thread, where it was made.
    platform::DispatchQueue::global(platform::QualityOfService::utility)
        .async([record, renderer = std::move(renderer)]() mutable {
            // Whatever happens, the group is left, so that a load waiting for this world goes on; a
            // world that could not be prepared is read again, and its failure reported, by the load.
            try {
                prepareInBackground(*record, *renderer);
            } catch (...) {
            }
            record->done.leave();
            if (render::HitchLog::enabled()) render::HitchLog::note("preparePlanet " + record->request.id + " done");
            platform::DispatchQueue::main().async([renderer = std::move(renderer)] {});
        });
    record_ = std::move(record);
}

std::optional<WorldPreparation::Prepared> WorldPreparation::take(const std::function<bool(const Request&)>& accept) {
    std::shared_ptr<Record> taken = std::move(record_);
    record_.reset();
    if (!taken || !accept(taken->request)) return std::nullopt;
    render::HitchLog::time([] { return std::string("loadPlanet wait for prepared"); }, 0, [&] { taken->done.wait(); });
    if (!taken->resources) return std::nullopt;
    return Prepared{std::move(*taken->files), std::move(taken->resources)};
}

} // namespace tour
