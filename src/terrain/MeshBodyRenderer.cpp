/*
 * Draws one mesh world per frame. prepare takes the world's assets and pipelines, picks a level of
 * detail, refreshes the sun shadow map when needed, fills the uniform record and culls clusters;
 * encodeMesh and encodeComaSky then turn that stored state into draw calls. prepare has to run
 * first in a frame, because it resets the pointers the encode methods test, and they draw nothing
 * after it returned false. Assets come from preload or from a worker started by assetsFor, and
 * like the pipelines they reach the frames through fields of Shared guarded by its lock.
 */
#include "data/astronomy/CameraMath.hpp"
#include "data/resources/PlanetResources.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/MeshBodyShared.hpp"

#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace terrain {

namespace {

std::shared_ptr<gpu::DepthStencilState> depthState(gpu::Device& device, gpu::CompareFunction compare, const char* label) {
    gpu::DepthStencilDescriptor d;
    d.depthCompareFunction = compare;
    d.depthWriteEnabled = true;
    d.label = label;
    return device.makeDepthStencilState(d);
}

// Turns east, north and up components into body axes: (0, 0, 2) becomes twice enu.up and,
// normalised, enu.up itself. A zero vector is passed through, which avoids dividing by zero. The w
// of 0 marks a direction, not a point.
glm::vec4 bodyVector(const glm::dvec3& enuVector, const data::CameraMath::ENU& enu) {
    const glm::dvec3 v = enuVector.x * enu.east + enuVector.y * enu.north + enuVector.z * enu.up;
    const double length = glm::length(v);
    return glm::vec4(glm::vec3(length > 0 ? v / length : v), 0);
}

} // namespace

MeshBodyRenderer::MeshBodyRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                                   gpu::PixelFormat depthFormat, const MeshBodySettings& settings)
    : shared_(std::make_shared<Shared>()), settings_(settings) {
    gpu::Device& device = factory.device();
    shared_->device = factory.sharedDevice();
    shared_->factory = factory;
    shared_->colorFormat = colorFormat;
    shared_->depthFormat = depthFormat;
    shared_->lowEnd = settings.lowEnd;
    // The two passes use opposite depth orders. In the body's pass the larger depth wins, so the
    // projection has to give nearer points larger values; the shadow map is cleared to 1.0 and
    // keeps the smaller depth.
    depthState_ = depthState(device, gpu::CompareFunction::greater, "Mesh body depth");
    shadowDepthState_ = depthState(device, gpu::CompareFunction::less, "Mesh shadow depth");
    // One texel that encodeMesh binds when the world has no shadow map, so the fragment shader's
    // texture slot is filled either way.
    auto placeholder = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth16Unorm, 1, 1, false);
    placeholder.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    placeholder.storageMode = gpu::StorageMode::gpuPrivate;
    placeholder.label = "Mesh placeholder shadow";
    placeholderShadow_ = device.makeTexture(placeholder);
    // One buffer per frame slot, so that writing this frame's record does not overwrite one the
    // GPU may still be reading for an earlier frame.
    for (std::size_t i = 0; i < uniformBuffers_.size(); ++i) {
        uniformBuffers_[i] = device.makeBuffer(sizeof(gpu::NBMeshUniforms));
        if (uniformBuffers_[i]) uniformBuffers_[i]->setLabel("Mesh uniforms " + std::to_string(i));
    }
}

MeshBodyRenderer::~MeshBodyRenderer() = default;

bool MeshBodyRenderer::prepare(gpu::CommandBuffer& cmd, const data::PlanetResources& planet,
                               const FrameContext& context) {
    // Cleared before the first return and before assetsFor can replace assets_: these raw pointers
    // lead into the old assets' levels and clusters and would dangle after the swap.
    frameUniform_ = nullptr;
    drawLevel_ = fadeLevel_ = nullptr;
    visible_.clear();
    fadeVisible_.clear();
    const auto assets = assetsFor(planet);
    if (!assets || assets->lods.empty()) return false;
    std::array<Pipeline, 2> body;
    Pipeline shadowPipeline, fadePipeline;
    {
        // The pipelines are copied out under the lock, so the frame works with one consistent set
        // even if the worker publishes in the meantime.
        std::lock_guard guard(shared_->lock);
        body = shared_->meshPipelines;
        shadowPipeline = shared_->shadowPipeline;
        fadePipeline = shared_->fadePipelines[context.enhanced ? 1 : 0];
    }
    // An enhanced frame falls back to the real variant when the enhanced pipeline is absent.
    // Without the real one either, nothing is drawn this frame.
    const Pipeline main = context.enhanced && body[1] ? body[1] : body[0];
    if (!main) return false;

    const MeshBodySettings& settings = settings_;
    const data::CameraPose& camera = context.input.camera;
    const glm::dvec3 eye = cameraPosition(camera, context.manifest.radius);
    // Dividing the angle by 360 rather than 180 gives half the field of view in radians. For a
    // height of 1000 and 90 degrees, tan(pi / 4) is 1 and the result is 500 pixels.
    const double pixelsPerRadian =
        double(context.drawableSize.height) / (2 * std::tan(camera.fovYDeg * std::numbers::pi / 360));
    const int loaded = int(assets->lods.size());
    const int chosen = MeshBodyFrame::chooseLOD(assets->lods, eye, assets->config.minTrianglePixels.value_or(1.5),
                                                pixelsPerRadian, levels_.currentLOD, settings.pinnedLOD);
    // Decides two things: whether levels may cross-fade, and whether cullLevels gets a triangle
    // budget. A pinned level or a single loaded one leaves nothing to switch between.
    const bool eligible = context.enhanced && !shared_->lowEnd && !settings.pinnedLOD && loaded >= 2;
    choice_ = MeshBodyFrame::advanceLevel(levels_, chosen, loaded, eligible, platform::mediaTime(),
                                          settings.fadeSeconds, fadePipeline != nullptr);

    const glm::dvec3 sun = glm::normalize(context.input.sunDirection);
    const bool spinning = context.input.sky && context.input.sky->spin;
    // A spinning body outside the low-end class uses level 1 for its shadow, others level 0. The
    // minimum keeps the index valid: with one loaded level, min(1, 0) is 0. This has to come
    // before fillRecord, which copies the matrix, texel and extent of the shadow map.
    updateShadow(cmd, *assets, std::min(spinning && !shared_->lowEnd ? 1 : 0, loaded - 1), sun, shadowPipeline);
    fillRecord(context, *assets, sun);
    cullLevels(context, *assets, eye, eligible ? std::optional(settings.triangleBudget) : std::nullopt);
    // fadeLevel_ is set by cullLevels, so the choice waits until after that call. During a fade
    // the incoming level needs the fade pipeline too.
    drawPipeline_ = fadeLevel_ ? fadePipeline : main;
    fadePipeline_ = fadePipeline;
    // The counter advances just while statistics are on, and a line is logged on each 120th such
    // frame.
    if (settings.stats && ++statFrames_ % 120 == 0)
        platform::Log::system(platform::stringf("MESH lod %d clusters %d/%d triangles %lld", choice_.level,
                                                int(visible_.size()), int(drawLevel_->clusters.size()),
                                                static_cast<long long>(frameTriangles_)));
    return true;
}

// New assets are noticed through the level: assetsFor sets shadowLOD_ to -1, which equals no valid
// level. The sun and level are recorded after a successful render, so a failed one does not count
// as up to date.
void MeshBodyRenderer::updateShadow(gpu::CommandBuffer& cmd, const MeshBodyAssets& assets, int level,
                                    const glm::dvec3& sun, const Pipeline& pipeline) {
    // Rendered again for new assets, another level or a sun that has turned noticeably.
    if (!assets.shadowMap || !pipeline || (level == shadowLOD_ && !MeshBodyFrame::sunTurned(sun, shadowSun_))) return;
    if (!renderShadow(cmd, assets, assets.lods[std::size_t(level)], sun, pipeline)) return;
    shadowSun_ = sun;
    shadowLOD_ = level;
}

void MeshBodyRenderer::cullLevels(const FrameContext& context, const MeshBodyAssets& assets, const glm::dvec3& eye,
                                  std::optional<double> budget) {
    const data::CameraPose& camera = context.input.camera;
    // The same product as viewProj in fillRecord, kept in double precision. The two must stay
    // alike, or clusters would be culled for a different view from the one drawn.
    const auto planes = MeshBodyFrame::frustumPlanes(context.proj * context.viewM * MeshBodyFrame::bodyToENU(camera));
    drawLevel_ = &assets.lods[std::size_t(choice_.level)];
    frameTriangles_ = MeshBodyFrame::cull(*drawLevel_, eye, planes, visible_);
    // The budget is updated before the fading level is added, so it sees the chosen level alone.
    // With 600,000 triangles there and 300,000 in the fading level, it receives 600,000 while
    // frameTriangles_ ends at 900,000.
    if (budget) MeshBodyFrame::updateBudget(levels_, choice_.level, frameTriangles_, assets.lods, *budget);
    // During a fade both levels are drawn, each with the fade pipeline.
    if (choice_.fadeFrom >= 0) {
        fadeLevel_ = &assets.lods[std::size_t(choice_.fadeFrom)];
        frameTriangles_ += MeshBodyFrame::cull(*fadeLevel_, eye, planes, fadeVisible_);
    }
}

void MeshBodyRenderer::fillRecord(const FrameContext& context, const MeshBodyAssets& assets, const glm::dvec3& sun) {
    const MeshConfig& config = assets.config;
    const data::CameraPose& camera = context.input.camera;
    gpu::NBMeshUniforms& r = record_;
    // Starting from zero drops what an earlier frame or world left behind, such as jets this world
    // does not have. It has to precede packJets, which is handed the same record.
    r = gpu::NBMeshUniforms{};
    r.viewProj = glm::mat4(context.proj * context.viewM * MeshBodyFrame::bodyToENU(camera));
    r.shadowMatrix = shadow_.matrix;
    // The fourth component is no coordinate: it carries the enhanced flag as 1 or 0.
    r.cameraPos = glm::vec4(glm::vec3(cameraPosition(camera, context.manifest.radius)), context.enhanced ? 1 : 0);
    r.sunDir = glm::vec4(glm::vec3(sun), 1);
    r.colour = glm::vec4(glm::vec3(config.colourOrDefault()), float(config.albedo.value_or(0.065)));
    r.photometry = glm::vec4(config.lambertShare.value_or(0.15), config.phaseSlope.value_or(1.15),
                             config.oppositionAmp.value_or(0.6), config.oppositionWidth.value_or(0.08));
    r.exposure = glm::vec4(context.exposure, float(config.displayGain.value_or(7)),
                           float(context.manifest.ambient.value_or(0.02)), float(context.input.time));
    r.detail = glm::vec4(config.detailMetres.value_or(6), config.detailStrength.value_or(0.5), shadow_.texel,
                         shadow_.extent);
    const MeshConfig::Coma coma = config.coma.value_or(MeshConfig::Coma{});
    const auto epoch = context.input.sky ? std::optional<std::string_view>(context.input.sky->epoch) : std::nullopt;
    // With the coma switched off the strength is 0, and wantsComa, which tests this value in the
    // record, then declines the pass.
    const double strength = settings_.coma ? assets.afRho.at(epoch) / (8 * std::numbers::pi) : 0.0;
    const int jets = config.jets ? MeshBodyFrame::packJets(*config.jets, sun, r) : 0;
    r.coma = glm::vec4(float(strength), float(coma.asymmetryOrDefault()), float(coma.samplesOrDefault()), float(jets));
    r.comaColour = glm::vec4(glm::vec3(coma.colourOrDefault()), 0.98f * shadow_.extent);
    const double w = context.drawableSize.width, h = context.drawableSize.height;
    // Holds the size of a pixel, the tangent of half the field of view and the aspect ratio; 1920
    // by 1080 gives 1/1920, 1/1080, the tangent and about 1.78. The lower bound of 1 prevents a
    // division by zero for an empty drawable.
    r.screen = glm::vec4(1 / std::max(w, 1.0), 1 / std::max(h, 1.0), std::tan(camera.fovYDeg * std::numbers::pi / 360),
                         w / std::max(h, 1.0));
    const auto enu = data::CameraMath::enuBasis(camera.lonDeg, camera.latDeg);
    const auto basis = camera.basisENU();
    r.right = bodyVector(basis.right, enu);
    r.up = bodyVector(basis.up, enu);
    r.forward = bodyVector(basis.forward, enu);
    // The clamp keeps the index inside the three buffers. If the buffer could not be made,
    // frameUniform_ is null and the encode methods return early.
    frameUniform_ = uniformBuffers_[std::size_t(std::clamp(context.slot, 0, 2))];
    if (frameUniform_ && frameUniform_->contents()) std::memcpy(frameUniform_->contents(), &r, sizeof r);
}

// The ray starts at the camera and stops short of the anchor, so that the ground around a label
// does not hide it: at 1000 m with a margin of 50, hits up to 950 m count.
double MeshBodyRenderer::occlusion(const glm::dvec3& anchor, const glm::dvec3& camera, double margin) const {
    if (!assets_ || !assets_->raycaster) return -1;
    const glm::dvec3 v = anchor - camera;
    const double length = glm::length(v);
    // Requires a ray longer than one metre. Written as a negation, the test also rejects a NaN
    // length, and it runs before the division by length.
    if (!(length > margin + 1)) return -1;
    return assets_->raycaster->hit(camera, v / length, length - margin) ? 1 : -1;
}

// The pipelines are requested first so that the worker can build them while this thread builds the
// assets. A null result is delivered as well, which records the world as failed. assets_ is left
// alone here, since it belongs to the main thread.
void MeshBodyRenderer::preload(const data::PlanetResources& planet) {
    if (!planet.manifest().isMeshBody()) return;
    shared_->requestPipelines(shared_);
    shared_->deliver(planet.manifest().id, shared_->buildAssets(planet));
}

// Tries the current assets, then the delivered ones, and otherwise starts a build and returns
// null. The caller asks again on later frames until the delivery arrives.
std::shared_ptr<MeshBodyAssets> MeshBodyRenderer::assetsFor(const data::PlanetResources& planet) {
    const std::string& id = planet.manifest().id;
    if (assets_ && assets_->id == id) return assets_;
    {
        std::lock_guard guard(shared_->lock);
        // A failed build is also delivered, with null assets, so the id alone does not prove there
        // is something to take.
        if (shared_->pending && shared_->pending->id == id && shared_->pending->assets) {
            assets_ = std::move(shared_->pending->assets);
            shared_->pending.reset();
            shadowLOD_ = -1;
            return assets_;
        }
        // Stops a second worker for a world that is already loading, and stops frames from
        // retrying a failed one. A later successful delivery, for instance through preload,
        // removes the id from the failed set.
        if (shared_->loadingId == id || shared_->failedIds.count(id)) return nullptr;
        shared_->loadingId = id;
    }
    shared_->requestPipelines(shared_);
    // The task holds its own references to the shared state and the planet, so both stay valid if
    // the renderer or the caller lets go of them meanwhile.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([shared = shared_, planet = planet.shared_from_this(), id] {
            // GPU objects are made on this worker's context: not while the process exits.
            const gpu::BackgroundBuild token;
            if (token) shared->deliver(id, shared->buildAssets(*planet));
        });
    return nullptr;
}

// Taken under the lock because the worker assigns these pointers. The variants that frames can do
// without are left out of the test.
bool MeshBodyRenderer::isWarm() {
    std::lock_guard guard(shared_->lock);
    return !shared_->pipelinesRequested || (shared_->meshPipelines[0] && shared_->shadowPipeline);
}

// The mesh body's GPU work: the sun shadow map, the body's clusters (with the level cross-fade) and the
// coma over the sky.

bool MeshBodyRenderer::renderShadow(gpu::CommandBuffer& cmd, const MeshBodyAssets& assets, const MeshLevel& level,
                                    const glm::dvec3& sun, const Pipeline& pipeline) {
    // The projection is fitted to this level's bounds and the map's width. It goes into a local
    // record and reaches shadow_ after encoding, so the matrix used for lookups matches what the
    // map contains.
    const auto projection = MeshBodyFrame::shadowProjection(sun, level.bboxMin, level.bboxMax, assets.shadowMap->width());
    gpu::NBMeshUniforms record{};
    record.shadowMatrix = projection.matrix;
    gpu::RenderPassDescriptor pass;
    pass.depthAttachment.texture = assets.shadowMap;
    // Clearing to 1.0, the farthest depth, lets the first fragment pass the less test. The result
    // has to be stored because encodeMesh samples it in a later pass.
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.clearDepth = 1.0;
    pass.depthAttachment.storeAction = gpu::StoreAction::store;
    const auto encoder = cmd.makeRenderCommandEncoder(pass);
    // Without an encoder the map keeps what it showed, and so does the state that describes it: the
    // next frame tries again.
    if (!encoder) return false;
    encoder->setLabel("Mesh shadow map");
    encoder->setRenderPipelineState(pipeline);
    encoder->setDepthStencilState(shadowDepthState_);
    // Culling front faces stores the depth of the surfaces turned away from the sun, which
    // together with the bias helps keep lit ground from shadowing itself.
    encoder->setCullMode(gpu::CullMode::front);
    encoder->setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder->setDepthBias(0, 1.5f, 0.002f);
    encoder->setVertexBytes(&record, sizeof record, 1);
    for (const MeshCluster& c : level.clusters) {
        encoder->setVertexBuffer(level.vertices, 0, 0);
        // Indices take 2 bytes, so indexStart 300 becomes byte offset 600. vertexStart is added to
        // each index, which lets 16-bit indices reach vertices beyond 65,535.
        encoder->drawIndexedPrimitives(gpu::PrimitiveType::triangle, c.indexCount, gpu::IndexType::uint16, level.indices,
                                       2 * std::size_t(c.indexStart), 1, std::int32_t(c.vertexStart));
    }
    encoder->endEncoding();
    shadow_ = projection;
    ++shadowRenders_;
    return true;
}

// The clusters of a level share its two buffers, so the vertices are bound once. The caller must
// already have set the pipeline, the uniforms and the fragment values.
void MeshBodyRenderer::drawClusters(gpu::RenderEncoder& encoder, const MeshLevel& level,
                                    const std::vector<const MeshCluster*>& clusters) {
    encoder.setVertexBuffer(level.vertices, 0, 0);
    for (const MeshCluster* c : clusters)
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, c->indexCount, gpu::IndexType::uint16, level.indices,
                                      2 * std::size_t(c->indexStart), 1, std::int32_t(c->vertexStart));
}

void MeshBodyRenderer::encodeMesh(gpu::RenderEncoder& encoder, bool wireframe) {
    if (!drawLevel_ || !frameUniform_) return;
    encoder.setRenderPipelineState(drawPipeline_);
    encoder.setDepthStencilState(depthState_);
    encoder.setCullMode(gpu::CullMode::back);
    encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
    encoder.setTriangleFillMode(wireframe ? gpu::TriangleFillMode::lines : gpu::TriangleFillMode::fill);
    encoder.setVertexBuffer(frameUniform_, 0, 1);
    encoder.setFragmentBuffer(frameUniform_, 0, 1);
    encoder.setFragmentTexture(assets_ && assets_->shadowMap ? assets_->shadowMap : placeholderShadow_, 0);
    // The fade's progress and a sign that tells the two levels apart: at 0.3 the incoming level
    // gets {0.3, 1} and the outgoing one {0.3, -1}. Without a fade the progress is 1.
    const std::array<float, 2> incoming{fadeLevel_ ? choice_.progress : 1.0f, 1.0f};
    encoder.setFragmentBytes(incoming.data(), sizeof incoming, 2);
    drawClusters(encoder, *drawLevel_, visible_);
    if (fadeLevel_) {
        // Uniforms, texture, depth and cull state carry over from the first level; what changes is
        // the fragment values and, in drawClusters, the vertex buffer.
        encoder.setRenderPipelineState(fadePipeline_);
        const std::array<float, 2> outgoing{choice_.progress, -1.0f};
        encoder.setFragmentBytes(outgoing.data(), sizeof outgoing, 2);
        drawClusters(encoder, *fadeLevel_, fadeVisible_);
    }
    // The encoder belongs to the caller, so the fill mode is put back; otherwise later draws in
    // the same pass would come out as wireframes.
    encoder.setTriangleFillMode(gpu::TriangleFillMode::fill);
}

// The pointer tests come first because record_ keeps an earlier frame's values when prepare
// returns early.
bool MeshBodyRenderer::wantsComa(bool enhanced) {
    if (!enhanced || !drawLevel_ || !frameUniform_) return false;
    {
        std::lock_guard guard(shared_->lock);
        if (!shared_->comaPipeline) return false;
    }
    return record_.coma.x > 0;
}

void MeshBodyRenderer::encodeComaSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::DepthStencilState>& skyDepth) {
    Pipeline coma;
    {
        std::lock_guard guard(shared_->lock);
        coma = shared_->comaPipeline;
    }
    if (!frameUniform_ || !coma) return;
    encoder.setRenderPipelineState(coma);
    encoder.setDepthStencilState(skyDepth);
    // Draws one triangle and binds no vertex buffer for it; without culling its winding does not
    // matter.
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(frameUniform_, 0, 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

platform::MemoryLedger::Use MeshBodyRenderer::memoryUse() const {
    const auto add = [](const std::shared_ptr<MeshBodyAssets>& a, platform::MemoryLedger::Use& use) {
        if (!a) return;
        ++use.entries;
        use.gpuBytes += gpu::storageBytes(a->shadowMap.get());
        for (const MeshLevel& level : a->lods) {
            use.gpuBytes += (level.vertices ? level.vertices->length() : 0) + (level.indices ? level.indices->length() : 0);
            // Capacity rather than size, because that is the memory the vector holds.
            use.cpuBytes += level.clusters.capacity() * sizeof(MeshCluster);
        }
    };
    platform::MemoryLedger::Use use{0, 0, 0, "one mesh world's, kept until another mesh world is drawn, and one built ahead"};
    add(assets_, use);
    // Assets waiting to be taken count as a second entry. The worker may replace them at this
    // moment, hence the lock.
    const std::lock_guard guard(shared_->lock);
    if (shared_->pending) add(shared_->pending->assets, use);
    return use;
}

} // namespace terrain
