// The spacecraft of space frames: culling, attitude, the matrices of an infinite reversed projection
// with a 0.25 m near plane, the Sun's and the nearest planet's light, each model's self-shadow map and
// the draws.

#include "space/SpaceModelPass.hpp"

#include "data/DataRoot.hpp"
#include "data/astronomy/Ephemeris.hpp"
#include "data/resources/ModelMesh.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "space/SpaceFrame.hpp"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <condition_variable>
#include <mutex>

namespace space {

// State shared between the pass and its background jobs. Jobs hold it by weak pointer and lock it
// only while they run, so the pass can go away with jobs still queued. The lock guards everything
// that changes after construction.
struct SpaceModelPass::Shared {
    std::shared_ptr<gpu::Device> device;
    std::optional<render::PipelineFactory> factory;
    gpu::PixelFormat colorFormat{};
    gpu::PixelFormat depthFormat{};
    std::mutex lock;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::RenderPipeline> shadowPipeline;
    std::shared_ptr<gpu::Texture> shadowTex;
    // Set when the build is queued and never cleared, so the build is queued at most once.
    bool building = false;
    bool failed = false;
    // Finished reads waiting for the next prepare(), which moves them into meshes_. A failed read
    // sits here as a null mesh.
    std::vector<std::pair<std::string, std::shared_ptr<const data::ModelMesh>>> loaded;
    std::condition_variable idle;
    // Raised under the lock before a job is queued, so a waiter cannot miss a job that has yet to
    // start.
    int jobs = 0;

    void endJob() {
        std::lock_guard guard(lock);
        if (--jobs == 0) idle.notify_all();
    }
};

namespace {

/// The direction of the star Canopus in the ecliptic frame: the roll reference of a craft whose model
/// entry gives none.
const glm::dvec3& canopus() {
    // Computed once, on the first call: a unit vector in ICRF axes, rotated into the ecliptic
    // frame that positions use.
    static const glm::dvec3 direction =
        data::Ephemeris::eclipticFromICRF * glm::dvec3(-0.0632223724393277, 0.6027434442115687, -0.7954264718269807);
    return direction;
}

std::shared_ptr<gpu::Texture> makeShadowMap(gpu::Device& device) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, SpaceModelPass::shadowMapSize,
                                               SpaceModelPass::shadowMapSize, false);
    // Rendered by renderShadow() and then sampled by the model draws, hence both usages.
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = "Space model shadow map";
    return device.makeTexture(d);
}

/// Builds the two pipelines and the first shadow map; none of them when a shader function is missing (no
/// log line), the pipelines built so far when a build fails (logged).
void buildPipelines(SpaceModelPass::Shared& s) {
    const render::PipelineFactory& factory = *s.factory;
    // All the names are looked up before anything is built, so a missing function leaves no
    // half-built set.
    for (const char* name : {"spaceModelVertex", "spaceModelFragment", "spaceModelShadowVertex"})
        if (!factory.library().hasFunction(name)) {
            std::lock_guard guard(s.lock);
            s.failed = true;
            return;
        }
    try {
        gpu::RenderPipelineDescriptor main;
        main.label = "Space model";
        main.vertexFunction = factory.function("spaceModelVertex");
        main.fragmentFunction = factory.function("spaceModelFragment");
        main.colorAttachments[0].pixelFormat = s.colorFormat;
        main.depthAttachmentPixelFormat = s.depthFormat;
        auto pipeline = factory.build(main);
        {
            // The lock is taken only to store the result. Building under it would stall prepare(),
            // which takes the same lock every frame that has models.
            std::lock_guard guard(s.lock);
            s.pipeline = pipeline;
        }
        // Depth only: no fragment function and no colour format. The depth format has to match the
        // texture that makeShadowMap() creates.
        gpu::RenderPipelineDescriptor shadow;
        shadow.label = "Space model shadow";
        shadow.vertexFunction = factory.function("spaceModelShadowVertex");
        shadow.depthAttachmentPixelFormat = gpu::PixelFormat::depth32Float;
        auto shadowPipeline = factory.build(shadow);
        std::lock_guard guard(s.lock);
        s.shadowPipeline = shadowPipeline;
    } catch (const platform::Error& error) {
        platform::Log::system(std::string("space model pipelines failed: ") + error.what());
        std::lock_guard guard(s.lock);
        s.failed = true;
        return;
    }
    // Reached only with both pipelines built. The texture comes last, and prepare() draws nothing
    // until it has all three.
    auto texture = makeShadowMap(*s.device);
    std::lock_guard guard(s.lock);
    s.shadowTex = texture;
}

// glm's constructor takes columns, so the four rows go in as columns and are transposed. The
// narrowing to float comes last.
glm::mat4 rows(const glm::dvec4& r0, const glm::dvec4& r1, const glm::dvec4& r2, const glm::dvec4& r3) {
    return glm::mat4(glm::transpose(glm::dmat4(r0, r1, r2, r3)));
}

} // namespace

SpaceModelPass::SpaceModelPass(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                               gpu::PixelFormat depthFormat, bool log)
    : depthState(factory.device().makeDepthStencilState({gpu::CompareFunction::greaterEqual, true, "Space models"})),
      shadowDepthState(
          factory.device().makeDepthStencilState({gpu::CompareFunction::less, true, "Space model shadows"})),
      dataRoot(data::DataRoot::url()), shared_(std::make_shared<Shared>()) {
    log_ = log;
    // Filled in before any job is queued, so jobs read these fields without the lock.
    shared_->device = factory.sharedDevice();
    shared_->factory = factory;
    shared_->colorFormat = colorFormat;
    shared_->depthFormat = depthFormat;
}

// Does not wait for jobs: one that starts after the shared state is gone finds its weak pointer
// empty and returns.
SpaceModelPass::~SpaceModelPass() = default;

// Builds a right-handed orthonormal basis. With z = (0, 0, 1) and a star at (0.6, 0, 0.8),
// removing the part along z leaves (0.6, 0, 0), so x = (1, 0, 0) and y = z × x = (0, 1, 0).
glm::dmat3 SpaceModelPass::attitude(const glm::dvec3& position, const data::SpaceModelSpec& entry, double tdb) {
    // Positions are heliocentric, so the origin is the Sun and serves as the default target.
    glm::dvec3 target(0.0);
    if (entry.pointAt && *entry.pointAt != "sun")
        if (const auto state = data::Ephemeris::shared().state(*entry.pointAt, tdb)) target = state->p;
    const glm::dvec3 toTarget = target - position;
    // A craft exactly at its target has no direction to it, and normalizing zero would give NaN.
    const glm::dvec3 z = glm::length(toTarget) > 0 ? glm::normalize(toTarget) : glm::dvec3(0, 0, 1);
    const auto& star = entry.rollStar;
    glm::dvec3 r = star && star->size() >= 3 ? glm::dvec3((*star)[0], (*star)[1], (*star)[2]) : canopus();
    // A zero star vector is left as it is; x then comes out zero and takes the fallback below.
    if (glm::length(r) > 0) r = glm::normalize(r);
    glm::dvec3 x = r - z * glm::dot(r, z);
    // The star lies along z, so it gives no roll. The ecliptic x axis, less its part along z,
    // takes its place.
    if (glm::length(x) < 1e-6) x = glm::dvec3(1, 0, 0) - z * z.x;
    x = glm::normalize(x);
    return glm::dmat3(x, glm::cross(z, x), z);
}

// Returns the mesh when it is ready and null otherwise, queueing a read the first time a name is
// asked for. The job never touches meshes_: its result goes through the shared list, so the map
// needs no lock.
std::shared_ptr<const data::ModelMesh> SpaceModelPass::mesh(const std::string& name) {
    if (const auto found = meshes_.find(name); found != meshes_.end()) return found->second;
    if (requested_.contains(name)) return nullptr;
    requested_.insert(name);
    // Read in the background; a failure is logged once and the name never read again.
    std::weak_ptr<Shared> weak = shared_;
    // Resolved here and captured by value, so the job needs nothing from the pass itself.
    const auto path = data::modelPath(dataRoot, name);
    {
        std::lock_guard guard(shared_->lock);
        ++shared_->jobs;
    }
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak, path, name] {
        const auto s = weak.lock();
        if (!s) return;
        auto loaded = path ? data::ModelMesh::load(*path, *s->device) : nullptr;
        if (!loaded) platform::Log::system(platform::stringf("space model %s unavailable", name.c_str()));
        {
            std::lock_guard guard(s->lock);
            s->loaded.emplace_back(name, std::move(loaded));
        }
        // Comes after the result is stored, so whoever waits for idle finds it in the list.
        s->endJob();
    });
    return nullptr;
}

// Waits for jobs already queued, not for their results to be taken up. From a cold start the first
// prepare() queues the pipelines, the second the meshes, and the third can draw, with a wait after
// each of the first two.
void SpaceModelPass::waitForBackgroundWork() {
    std::unique_lock guard(shared_->lock);
    shared_->idle.wait(guard, [&] { return shared_->jobs == 0; });
}

void SpaceModelPass::prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) {
    // Cleared before the early returns below, so a frame that stops at one of them leaves encode()
    // nothing to draw.
    draws_.clear();
    ++logCount_;
    const auto entries = data::SpaceModelRegistry::siteModels(frame.siteId);
    if (entries.empty()) return;
    {
        // Takes over finished reads, starts the build if needed and copies the shared pointers
        // under one lock. The rest of the frame uses the pass's own copies and needs no lock.
        std::lock_guard guard(shared_->lock);
        for (auto& [name, loaded] : shared_->loaded)
            if (loaded) meshes_[name] = std::move(loaded);
        shared_->loaded.clear();
        if (!shared_->pipeline && !shared_->building && !shared_->failed) {
            shared_->building = true;
            ++shared_->jobs;
            std::weak_ptr<Shared> weak = shared_;
            platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak] {
                const auto s = weak.lock();
                if (!s) return;
                // The job is counted as ended whether or not the token lets the build run,
                // otherwise waitForBackgroundWork() would hang.
                const gpu::BackgroundBuild token;
                if (token) buildPipelines(*s);
                s->endJob();
            });
        }
        pipeline_ = shared_->pipeline;
        shadowPipeline_ = shared_->shadowPipeline;
        shadowTex_ = shared_->shadowTex;
    }
    if (!pipeline_ || !shadowPipeline_ || !shadowTex_) return;

    const double W = frame.drawableSize.width, H = frame.drawableSize.height;
    // Half the view's height at unit depth. With H = 1080 and a pixel angle of 0.001, t = 0.54,
    // and for W = 1920 the half width W * t / H is 0.96.
    const double t = H * frame.pixelAngle / 2;
    // The negated comparisons also turn away NaN.
    if (!(t > 0) || !(W > 0)) return;
    const glm::dvec3& camera = frame.cameraPosition;
    for (const data::SpaceModelSpec& entry : entries) {
        const auto state = data::Ephemeris::shared().state(entry.object, frame.tdb);
        if (!state) continue;
        const auto m = mesh(entry.model);
        if (!m || m->lods.empty()) continue;
        const glm::dvec3 p = state->p;
        const double scale = entry.scale.value_or(1);
        const double R = scale * m->radius;
        // Needs the mesh's radius, so nothing is published until the model has been read.
        data::SpaceModelRegistry::publishRadius(entry.object, 0.45 * R);

        // Subtracted in double before anything is narrowed: near 1.5e11 m a float resolves only
        // about 16 km.
        const glm::dvec3 rel = p - camera;
        const double depth = glm::dot(rel, frame.forward);
        // Drops a craft whose sphere lies wholly behind the camera plane.
        if (!(depth > -R)) continue;
        const double dist = glm::length(rel);
        // The radius on screen in pixels: 10 m seen from 20 km at a pixel angle of 0.001 gives
        // 0.5, the smallest size still drawn. The floor on the distance avoids a division by zero.
        const double px = R / std::max(dist, 0.001) / frame.pixelAngle;
        if (!(px >= 0.5)) continue;
        // The side tests widen the view by the sphere's own size, R / depth. With t = 0.54, R = 10
        // and depth 100 the vertical limit is 0.64, so a craft 60 m up stays and one 70 m up goes.
        // They are skipped when the sphere reaches the camera plane, where the ratio means little.
        if (depth > R && (std::abs(glm::dot(rel, frame.right)) / std::max(depth, 0.001) > W * t / H + R / depth ||
                          std::abs(glm::dot(rel, frame.up)) / std::max(depth, 0.001) > t + R / depth))
            continue;

        const glm::dmat3 A = attitude(p, entry, frame.tdb);
        // Model space to camera-relative space: scaled attitude axes, with the craft's offset from
        // the camera as translation.
        const glm::dmat4 M(glm::dvec4(A[0] * scale, 0), glm::dvec4(A[1] * scale, 0), glm::dvec4(A[2] * scale, 0),
                           glm::dvec4(rel, 1));
        const double sx = H / (W * t), sy = 1 / t;
        // Written as rows and transposed. Clip z is the constant 0.25 and w the distance along
        // forward, so depth is 0.25 / distance: 1 at 0.25 m, 0.01 at 25 m, towards 0 at infinity.
        const glm::dmat4 P = glm::transpose(glm::dmat4(glm::dvec4(sx * frame.right, 0), glm::dvec4(sy * frame.up, 0),
                                                       glm::dvec4(0, 0, 0, 0.25), glm::dvec4(frame.forward, 0)));
        const glm::dmat4 inverse = glm::inverse(M);
        Draw draw;
        draw.mesh = m;
        draw.u.mvp = glm::mat4(P * M);
        draw.u.model = glm::mat4(M);
        // The craft's direction to the Sun in model space; w = 0 leaves out the translation.
        const glm::dvec3 s = glm::normalize(glm::dvec3(inverse * glm::dvec4(glm::normalize(-p), 0)));
        // Sunlight at the craft relative to that at the camera, by the inverse square: camera at 1
        // AU and craft at 2 AU give 0.25.
        const double sunRatio = glm::length(camera) / std::max(glm::length(p), 1.0);
        draw.u.sunModel = glm::vec4(glm::vec3(s), float(sunRatio * sunRatio));
        draw.u.camModel = glm::vec4(glm::vec3(inverse * glm::dvec4(camera - p, 0)), 0);

        // The light's view: along the sunlight, fitted to the model's bounding sphere, depth 0 towards
        // the Sun.
        const glm::dvec3 h = std::abs(s.z) < 0.9 ? glm::dvec3(0, 0, 1) : glm::dvec3(1, 0, 0);
        // Two axes across the light. The helper axis h switches to x when s is within about 26
        // degrees of z, as the cross product would otherwise shrink towards zero.
        const glm::dvec3 u = glm::normalize(glm::cross(h, s)), v = glm::cross(s, u);
        const glm::dvec3 c(m->centre());
        // Two percent of margin around the sphere. Depth then runs from about 0.01 at the point
        // nearest the Sun to 0.99 at the farthest.
        const double e = 1.02 * m->radius;
        draw.u.light = rows({u / e, -glm::dot(u, c) / e}, {v / e, -glm::dot(v, c) / e},
                            {-s / (2 * e), glm::dot(s, c) / (2 * e) + 0.5}, {0, 0, 0, 1});

        // The nearest planet by distance in its own radii; its light when the craft is outside it.
        const data::SpaceBodyState* nearest = nullptr;
        double best = 0;
        for (const auto& b : frame.bodies) {
            if (b.id == "sun" || !(b.radius > 0)) continue;
            // Measured in radii, a large body can win from farther off: 30000 km from a 6371 km
            // body is 4.7 radii, 10000 km from a 1737 km one is 5.8.
            const double k = glm::length(b.position - p) / b.radius;
            if (!nearest || k < best) nearest = &b, best = k;
        }
        // No planet light: zero strength, with a direction that is still a unit vector.
        draw.u.planetModel = {0, 0, 1, 0};
        if (nearest && glm::length(nearest->position - p) > nearest->radius) {
            const glm::dvec3 toPlanet = nearest->position - p;
            // The lit share of the planet as the craft sees it: 1 above the subsolar point, 0.5
            // above the terminator, 0 behind the night side.
            const double phase = (glm::dot(glm::normalize(-nearest->position), glm::normalize(p - nearest->position)) + 1) / 2;
            const double lit = glm::length(camera) / std::max(glm::length(nearest->position), 1.0);
            const double ratio = nearest->radius / glm::length(toPlanet);
            // Strength falls with the square of the planet's apparent size. At two radii from the
            // centre, with full phase and equal sunlight, it is 0.4 * 0.25 = 0.1.
            draw.u.planetModel = glm::vec4(glm::vec3(glm::normalize(glm::dvec3(inverse * glm::dvec4(toPlanet, 0)))),
                                           float(lit * lit * 0.4 * ratio * ratio * phase));
        }
        // The last value is the width of a shadow map texel in model units: a radius of 10 gives
        // 20.4 / 1024, about 0.02.
        draw.u.params = glm::vec4(float(frame.exposure), 1, 0, float(2 * 1.02 * m->radius / shadowMapSize));
        draw.lod = px <= 150 && m->lods.size() >= 2 ? 1 : 0;
        // Taken before the push, so the size is this draw's own index and no two draws share a
        // map.
        draw.shadowMap = shadowMapFor(draws_.size());
        draws_.push_back(std::move(draw));
        if (log_ && logCount_ % 60 == 0)
            platform::Log::system(platform::stringf("space model %s at %.1f m, %.0f px, depth %.1f m", entry.object.c_str(),
                                                    dist, px, depth));
    }
    // Every model is shadowed by itself alone, in its own space: a map shared by all of them would
    // hold one model's silhouette in that model's light frame, wrong for every other model.
    for (const Draw& draw : draws_)
        if (draw.shadowMap) renderShadow(cmd, draw);
}

std::shared_ptr<gpu::Texture> SpaceModelPass::shadowMapFor(std::size_t index) {
    // Index 0 is the shared build's map, so draw n uses entry n - 1 of the extra maps.
    if (index == 0) return shadowTex_;
    while (moreShadowMaps_.size() < index) moreShadowMaps_.push_back(makeShadowMap(*shared_->device));
    return moreShadowMaps_[index - 1];
}

void SpaceModelPass::renderShadow(gpu::CommandBuffer& cmd, const Draw& draw) {
    gpu::RenderPassDescriptor pass;
    pass.depthAttachment.texture = draw.shadowMap;
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    // Cleared to the farthest depth; with the less test the surface nearest the Sun remains.
    pass.depthAttachment.clearDepth = 1.0;
    pass.depthAttachment.storeAction = gpu::StoreAction::store;
    const auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setLabel("Space model shadow");
    encoder->setRenderPipelineState(shadowPipeline_);
    encoder->setDepthStencilState(shadowDepthState);
    encoder->setCullMode(gpu::CullMode::none);
    encoder->setVertexBytes(&draw.u, sizeof draw.u, 1);
    // The first level is used whatever level the draw itself has. prepare() skips meshes without
    // levels, so there is one.
    const data::ModelLOD& level = draw.mesh->lods.front();
    encoder->setVertexBuffer(draw.mesh->buffer, std::size_t(level.vertexOffset), 2);
    encoder->drawIndexedPrimitives(gpu::PrimitiveType::triangle, std::uint32_t(level.indexCount), gpu::IndexType::uint32,
                                   draw.mesh->buffer, std::size_t(level.indexOffset));
    encoder->endEncoding();
    ++shadowRenders_;
}

void SpaceModelPass::encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) {
    // Models belong to the front stage only. The draws are those the frame's prepare() left, with
    // their shadow maps already recorded.
    if (stage != SpaceStage::front || draws_.empty() || !pipeline_ || !shadowTex_) return;
    encoder.pushDebugGroup("Space models");
    encoder.setRenderPipelineState(pipeline_);
    encoder.setDepthStencilState(depthState);
    encoder.setCullMode(gpu::CullMode::none);
    if (frame.uniforms) encoder.setFragmentBuffer(frame.uniforms, 0, 0);
    for (const Draw& d : draws_) {
        if (!d.shadowMap) continue;
        encoder.setFragmentTexture(d.shadowMap, 0);
        // The same block goes to both stages, since the matrices and the light values travel in
        // one record.
        encoder.setVertexBytes(&d.u, sizeof d.u, 1);
        encoder.setFragmentBytes(&d.u, sizeof d.u, 1);
        const data::ModelLOD& level = d.mesh->level(d.lod);
        encoder.setVertexBuffer(d.mesh->buffer, std::size_t(level.vertexOffset), 2);
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, std::uint32_t(level.indexCount),
                                      gpu::IndexType::uint32, d.mesh->buffer, std::size_t(level.indexOffset));
    }
    encoder.popDebugGroup();
}

platform::MemoryLedger::Use SpaceModelPass::memoryUse() const {
    // Starts from the first shadow map; the mesh buffers and the extra maps are added below.
    platform::MemoryLedger::Use use{gpu::storageBytes(shadowTex_.get()), 0, meshes_.size(),
                                    "every model the space scenes named, kept for the run; a shadow map per model drawn"};
    for (const auto& [name, mesh] : meshes_)
        if (mesh && mesh->buffer) use.gpuBytes += mesh->buffer->length();
    for (const auto& texture : moreShadowMaps_) use.gpuBytes += gpu::storageBytes(texture.get());
    return use;
}

} // namespace space
