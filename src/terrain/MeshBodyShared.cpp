// The mesh renderer's background work: a world's assets (its `mesh` block, its level files, the ray
// caster, the shadow map and the activity curve) and the six pipelines, built off the main thread and
// handed over under the lock.

#include "terrain/MeshBodyShared.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <numeric>

namespace terrain {

namespace {

// A missing file, undecodable text and an absent mesh block all end as an empty result with a log
// line of their own. buildAssets then returns null, and deliver marks the world as failed.
std::optional<MeshConfig> readMeshBlock(const data::PlanetResources& planet) {
    const std::string& id = planet.manifest().id;
    try {
        const auto text = data::readWholeFile(planet.folder() / "planet.json");
        // Thrown so that an unreadable file takes the same path, and the same log line, as a
        // decoding error.
        if (!text) throw platform::Error("POSIX", 2, "planet.json cannot be read");
        auto extras = platform::json::decode<MeshManifestExtras>(*text);
        if (!extras.mesh) platform::Log::system(platform::stringf("%s has kind mesh but no mesh block", id.c_str()));
        return extras.mesh;
    } catch (const platform::Error& error) {
        platform::Log::system(platform::stringf("mesh block of %s unreadable: %s", id.c_str(), error.what()));
        return std::nullopt;
    }
}

// One level on its way from file to assets. The positions and indices stay empty unless CPU copies
// were asked for; they feed the ray caster, not the drawing.
struct LoadedLevel {
    MeshLevel level;
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
};

std::optional<LoadedLevel> loadLevel(gpu::Device& device, const std::filesystem::path& folder, const std::string& file,
                                     bool keepCPU) {
    const std::string name = std::filesystem::path(file).filename().string();
    const auto path = data::safeJoin(folder, file);
    // A file name that safeJoin does not accept yields no path and is then reported as
    // unavailable, just like a file that cannot be opened.
    const auto mapped = path ? MappedFile::open(*path) : std::nullopt;
    MeshFileLayout layout;
    const MeshFileProblem problem =
        mapped ? parseMeshFile(mapped->bytes(), layout) : MeshFileProblem::unavailable;
    if (problem != MeshFileProblem::none) {
        platform::Log::system(meshFileProblemLine(problem, name));
        return std::nullopt;
    }
    // A view into the mapped file, valid while `mapped` lives, which is until this function
    // returns. The offsets and counts used below come from the layout that parseMeshFile filled
    // in.
    const auto bytes = mapped->bytes();
    LoadedLevel out;
    MeshLevel& level = out.level;
    level.vertices = device.makeBuffer(bytes.data() + layout.vertexOffset,
                                       MeshFileLayout::vertexBytes * std::size_t(layout.vertexCount));
    // A buffer of at least 4 bytes, the bytes beyond the file's indices zero.
    std::vector<std::byte> indexBytes(std::max<std::size_t>(2 * std::size_t(layout.indexCount), 4), std::byte{0});
    // With a single index the buffer has 4 bytes, 2 from the file and 2 zeros; with none, nothing
    // is copied and 4 zeros remain.
    std::copy_n(bytes.data() + layout.indexOffset, 2 * std::size_t(layout.indexCount), indexBytes.begin());
    level.indices = device.makeBuffer(indexBytes.data(), indexBytes.size());
    // A level needs both buffers. The caller skips an empty result and carries on with the
    // remaining levels.
    if (!level.vertices || !level.indices) return std::nullopt;
    level.vertices->setLabel(name + " vertices");
    level.indices->setLabel(name + " indices");
    level.clusters = std::move(layout.clusters);
    level.triangles = layout.triangles;
    level.edgeMetres = meshEdgeMetres(layout.triangles);
    level.bboxMin = layout.bboxMin;
    level.bboxMax = layout.bboxMax;
    if (keepCPU) {
        // The clusters were moved into the level above, so they are copied back: the two calls
        // below read the layout and would otherwise get it without its clusters.
        layout.clusters = level.clusters;
        out.positions = meshPositions(bytes, layout);
        out.indices = meshAbsoluteIndices(bytes, layout);
    }
    return out;
}

// The edge is tested as a 64-bit number before it is narrowed. Otherwise 4294968320 would wrap to
// 1024 and pass as an ordinary size.
std::shared_ptr<gpu::Texture> makeShadowMap(gpu::Device& device, std::int64_t edge) {
    // An edge no texture can have leaves the body without a shadow map.
    if (edge < 1 || edge > std::int64_t(device.maxTextureSize())) return nullptr;
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth16Unorm, std::uint32_t(edge), std::uint32_t(edge),
                                               false);
    // Needs both uses: renderShadow draws into the texture and encodeMesh binds it for reading.
    // Its depth format must stay the one in shadowDescriptor.
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = "Mesh shadow map";
    return device.makeTexture(d);
}

// Puts a slash between entries but not before the first, so levels of 5000 and 1200 triangles read
// 5000/1200.
std::string joinedTriangles(const std::vector<MeshLevel>& lods) {
    std::string out;
    for (const MeshLevel& level : lods) out += (out.empty() ? "" : "/") + std::to_string(level.triangles);
    return out;
}

} // namespace

// Reads the device and the low-end flag and changes nothing in Shared, so it takes no lock and can
// run for a long time without holding up a frame. Null means the mesh block was unusable or no
// level could be loaded; a missing ray caster or shadow map does not fail the build.
std::shared_ptr<MeshBodyAssets> MeshBodyRenderer::Shared::buildAssets(const data::PlanetResources& planet) const {
    const double start = platform::mediaTime();
    auto config = readMeshBlock(planet);
    if (!config) return nullptr;
    auto assets = std::make_shared<MeshBodyAssets>();
    assets->id = planet.manifest().id;
    assets->config = std::move(*config);
    const auto& lods = assets->config.lods;
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
    bool coarsestLoaded = false;
    // A level that fails is skipped, so positions in assets->lods can differ from those in the
    // configuration: if files 0 and 2 load and 1 does not, file 2 sits at index 1.
    for (const std::size_t i : assets->config.levelsToLoad(lowEnd)) {
        // Compared with the full configured list, not with what was loaded. Of three levels just
        // index 2 keeps CPU copies; if that one is not selected or fails, there is no ray caster
        // and occlusion answers -1.
        const bool coarsest = i + 1 == lods.size();
        auto loaded = loadLevel(*device, planet.folder(), lods[i].file, coarsest);
        if (!loaded) continue;
        assets->lods.push_back(std::move(loaded->level));
        if (coarsest) {
            coarsestLoaded = true;
            positions = std::move(loaded->positions);
            indices = std::move(loaded->indices);
        }
    }
    if (assets->lods.empty()) return nullptr;
    if (coarsestLoaded) {
        assets->raycaster = MeshRaycaster::make(std::move(positions), std::move(indices), 40);
        // The body is still drawn in this case; occlusion finds no ray caster and reports labels
        // as visible.
        if (!assets->raycaster)
            platform::Log::system(platform::stringf("mesh body %s: no vertices with finite positions, labels are not hidden",
                                                    assets->id.c_str()));
    }
    const std::int64_t edge = assets->config.shadowMapEdge(lowEnd);
    // A null map is accepted: updateShadow then returns at once and encodeMesh binds its
    // placeholder.
    assets->shadowMap = makeShadowMap(*device, edge);
    if (assets->config.coma && assets->config.coma->afRho) assets->afRho = ActivityCurve::parse(*assets->config.coma->afRho);
    platform::Log::system(platform::stringf("mesh body %s: %d level(s) (%s triangles), shadow map %lld, loaded in %.2f s",
                                            assets->id.c_str(), int(assets->lods.size()),
                                            joinedTriangles(assets->lods).c_str(), static_cast<long long>(edge),
                                            platform::mediaTime() - start));
    return assets;
}

// Ends a build, successful or not. Success takes the world off the failed list and failure puts it
// there, which stops assetsFor from starting another worker for it on later frames.
void MeshBodyRenderer::Shared::deliver(const std::string& id, std::shared_ptr<MeshBodyAssets> assets) {
    std::lock_guard guard(lock);
    if (assets)
        failedIds.erase(id);
    else
        failedIds.insert(id);
    // There is one slot, so a new delivery replaces one that no frame has taken yet. The move
    // comes after the null test above, which needs the pointer intact.
    pending = Pending{id, std::move(assets)};
    // Cleared only for this world: if A finishes after a load of B has begun, the mark for B stays
    // and B is not started twice.
    if (loadingId == id) loadingId.reset();
}

// The mesh body's six pipelines, built together once on a worker.

namespace {

/// The function of `name`, with the class's constants added to `constants` when there are any.
std::shared_ptr<gpu::Function> meshFunction(const render::PipelineFactory& factory, const std::string& name,
                                            gpu::FunctionConstantValues* constants) {
    auto function = factory.function(name, constants);
    // Raised rather than returned as null, so that the descriptor functions need no checks of
    // their own; build turns it into a log line.
    if (!function) throw platform::Error("Nimbrel", 2, "no function " + name);
    return function;
}

gpu::RenderPipelineDescriptor bodyDescriptor(const render::PipelineFactory& factory, bool enhanced, bool fade,
                                             gpu::PixelFormat color, gpu::PixelFormat depth) {
    // Created anew for each descriptor, because meshFunction hands it on through a non-const
    // pointer. One object serves both stages, which keeps their variants the same.
    gpu::FunctionConstantValues constants;
    constants.setBool(gpu::constant::meshEnhanced, enhanced);
    constants.setBool(gpu::constant::levelFade, fade);
    gpu::RenderPipelineDescriptor d;
    d.label = std::string(enhanced ? "Mesh body (enhanced)" : "Mesh body (real)") + (fade ? " LOD fade" : "");
    d.vertexFunction = meshFunction(factory, "meshVertex", &constants);
    d.fragmentFunction = meshFunction(factory, "meshFragment", &constants);
    d.colorAttachments[0].pixelFormat = color;
    d.depthAttachmentPixelFormat = depth;
    return d;
}

// With neither a fragment function nor a colour attachment, the pass writes depth alone, in the
// format makeShadowMap gives its texture.
gpu::RenderPipelineDescriptor shadowDescriptor(const render::PipelineFactory& factory) {
    gpu::RenderPipelineDescriptor d;
    d.label = "Mesh shadow map";
    d.vertexFunction = meshFunction(factory, "meshShadowVertex", nullptr);
    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
    return d;
}

gpu::RenderPipelineDescriptor comaDescriptor(const render::PipelineFactory& factory, gpu::PixelFormat color,
                                             gpu::PixelFormat depth) {
    gpu::FunctionConstantValues constants;
    // Set to true without a parameter: wantsComa declines frames that are not enhanced, so no
    // other variant is needed.
    constants.setBool(gpu::constant::meshEnhanced, true);
    gpu::RenderPipelineDescriptor d;
    d.label = "Mesh coma";
    d.vertexFunction = meshFunction(factory, "meshComaVertex", nullptr);
    d.fragmentFunction = meshFunction(factory, "meshComaSkyFragment", &constants);
    auto& a = d.colorAttachments[0];
    a.pixelFormat = color;
    a.blendingEnabled = true;
    // Weights of one on both sides make the blend additive, so the coma brightens the sky behind
    // it: 0.1 over 0.3 gives 0.4.
    a.sourceRGBBlendFactor = gpu::BlendFactor::one;
    a.destinationRGBBlendFactor = gpu::BlendFactor::one;
    // The destination's alpha stays as it is.
    a.sourceAlphaBlendFactor = gpu::BlendFactor::zero;
    a.destinationAlphaBlendFactor = gpu::BlendFactor::one;
    d.depthAttachmentPixelFormat = depth;
    return d;
}

/// The pipeline, or none with the line the failure logs.
template <class Describe>
std::shared_ptr<gpu::RenderPipeline> build(const render::PipelineFactory& factory, Describe describe,
                                           const std::string& failureFormat) {
    // The callable runs inside the try, so errors from looking up functions are caught along with
    // those from the build. One failure costs one pipeline; the others are still attempted.
    try {
        return factory.build(describe());
    } catch (const platform::Error& error) {
        platform::Log::system(failureFormat + error.what());
        return nullptr;
    }
}

} // namespace

void MeshBodyRenderer::Shared::requestPipelines(const std::shared_ptr<Shared>& self) {
    {
        // The flag is tested and set in one locked step, so preload and assetsFor can both call
        // this from their own threads and still queue a single build.
        std::lock_guard guard(lock);
        if (pipelinesRequested) return;
        pipelinesRequested = true;
    }
    // The task owns a reference to Shared, which keeps the factory, the formats and the lock valid
    // even after the renderer is gone.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([self] {
        const gpu::BackgroundBuild token;
        if (!token) return;
        const double start = platform::mediaTime();
        const render::PipelineFactory& factory = *self->factory;
        std::array<Pipeline, 4> body{};
        // Slot numbers follow enhanced + 2 * fade, so real with fade is 2 and enhanced without
        // fade is 1. The assignments below take 0 and 1 as the plain pair and 2 and 3 as the fade
        // pair, indexed by enhanced.
        for (int fade = 0; fade < 2; ++fade)
            for (int enhanced = 0; enhanced < 2; ++enhanced)
                body[std::size_t(enhanced + 2 * fade)] = build(
                    factory,
                    [&] {
                        return bodyDescriptor(factory, enhanced != 0, fade != 0, self->colorFormat, self->depthFormat);
                    },
                    platform::stringf("mesh pipeline (enhanced %d): ", enhanced));
        auto shadow = build(factory, [&] { return shadowDescriptor(factory); }, "mesh shadow pipeline: ");
        auto coma = build(
            factory, [&] { return comaDescriptor(factory, self->colorFormat, self->depthFormat); },
            "mesh coma pipeline: ");
        {
            // Taken after the slow work is finished. Publishing the set in one locked step means
            // prepare cannot see body pipelines from this build without its shadow pipeline. A
            // pipeline that failed is published as null, and the frames test for that.
            std::lock_guard guard(self->lock);
            self->meshPipelines = {body[0], body[1]};
            self->fadePipelines = {body[2], body[3]};
            self->shadowPipeline = shadow;
            self->comaPipeline = coma;
        }
        platform::Log::system(platform::stringf("mesh body pipelines built in %.2f s", platform::mediaTime() - start));
    });
}

} // namespace terrain
