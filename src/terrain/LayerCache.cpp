#include "terrain/LayerCache.hpp"

#include "data/resources/PlanetResources.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "terrain/LayerColorCache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace terrain {

namespace {

constexpr const char* heightKernelName = "layerCacheHeightKernel";
constexpr const char* checkKernelName = "layerCacheCheckKernel";
constexpr std::uint32_t cacheBufferSlot = gpu::terrainShaders::layerCacheBuffer;
constexpr std::uint32_t heightTableBytesSlot = gpu::terrainShaders::layerCacheTableBuffer;
constexpr double heightCheckSeconds = 2;
constexpr double heightStatsSeconds = 5;

// Bit patterns make the signature's comparison exact: the smallest change in a value counts, and a
// NaN equals itself instead of forcing a new generation every frame.
std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint64_t identity(const std::shared_ptr<gpu::Texture>& t) { return t ? t->identity() : 0; }


} // namespace

/// What the background builds and the GPU's completion handlers share with the cache.
struct LayerCache::Shared {
    // Guards all the fields below; builds and completion handlers run on other threads than
    // update.
    std::mutex lock;
    std::shared_ptr<gpu::ComputePipeline> heightKernel;
    std::shared_ptr<gpu::ComputePipeline> checkKernel;
    // Reaches zero after failed builds too, so it tells that the builds are over, not that the
    // kernels exist.
    int pendingBuilds = 0;

    // The statistics of the current window (the completion handlers add the GPU time).
    struct Stats {
        // `frames` counts updates while `gpuFrames` counts finished command buffers, which arrive
        // later and only for updates that encoded something. `fulls` sums the fill bands of the
        // plans.
        int frames = 0, texels = 0, jobs = 0, fulls = 0, gpuFrames = 0, ready = 0, drawn = 0;
        double gpu = 0, gpuMax = 0;
    };
    Stats stat;
    double statStart = platform::mediaTime();
};

/// The command buffer and compute encoder of one update, made on first need.
struct LayerCache::Encoding {
    // The references point at the arguments of the running update, so an Encoding must not outlive
    // that call.
    gpu::CommandQueue& queue;
    const std::shared_ptr<gpu::Buffer>& frameUniforms;
    const std::array<std::shared_ptr<gpu::Texture>, 5>& heights;
    const std::shared_ptr<gpu::Sampler>& sampler;
    const std::shared_ptr<gpu::Sampler>& colorSampler;
    std::shared_ptr<gpu::CommandBuffer> cmd;
    std::shared_ptr<gpu::ComputeEncoder> encoder;
    // Stops further attempts within the same update: after one failure the height and colour
    // passes both get null.
    bool failed = false;

    // Returns the one encoder that the height and colour passes share, or null on failure. An
    // update in which nobody calls it creates no command buffer and submits nothing.
    gpu::ComputeEncoder* get() {
        if (encoder || failed) return encoder.get();
        cmd = queue.makeCommandBuffer();
        if (cmd) encoder = cmd->makeComputeCommandEncoder();
        if (!encoder) {
            failed = true;
            cmd.reset();
            return nullptr;
        }
        cmd->setLabel("Layer cache");
        encoder->setLabel("Layer cache update");
        // Set once for the whole encoder: encodeJobs binds no samplers of its own and relies on
        // these two.
        encoder->setSamplerState(sampler, 0);
        encoder->setSamplerState(colorSampler, 1);
        return encoder.get();
    }
};

LayerCache::LayerCache(const render::PipelineFactory& factory, const LayerCacheSettings& settings)
    : settings_(settings), device_(factory.device()), shared_(std::make_shared<Shared>()),
      color_(LayerColorCache::make(factory, settings.color)) {
    // Bound in the cache's place while the cache is inactive, so that the shaders' buffer slot is
    // filled either way.
    dummy_ = device_.makeBuffer(64);
    if (dummy_) {
        dummy_->setLabel("Layer cache (empty)");
        std::memset(dummy_->contents(), 0, 64);
    }
    std::vector<std::pair<const char*, bool>> builds{{heightKernelName, false}};
    if (settings_.check) builds.push_back({checkKernelName, true});
    // Must be set before the first build is queued, since a quick build could otherwise decrement
    // the count before it is written.
    shared_->pendingBuilds = int(builds.size());
    // The builds hold only a weak reference, so a cache destroyed meanwhile is not kept alive and
    // the finished kernel is simply dropped. The factory is captured by value for the same reason.
    std::weak_ptr<Shared> weak = shared_;
    for (const auto& build : builds)
        platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak, factory, build] {
            const auto [name, check] = build;
            const gpu::BackgroundBuild background;
            std::shared_ptr<gpu::ComputePipeline> kernel;
            if (background) {
                try {
                    kernel = factory.computePipeline(name);
                } catch (const platform::Error&) {
                    // The factory logged it; the cache (or its check) stays off.
                }
            }
            // Reached with a null kernel as well, after an error or when the background build may
            // not run, so that the count still falls and kernelsSettled can become true.
            if (auto shared = weak.lock()) {
                std::lock_guard guard(shared->lock);
                (check ? shared->checkKernel : shared->heightKernel) = std::move(kernel);
                --shared->pendingBuilds;
            }
        });
}

LayerCache::~LayerCache() = default;

// Counts the height buffer and the colour texture only; the 64-byte dummy and the check buffers
// are left out.
platform::MemoryLedger::Use LayerCache::memoryUse() const {
    const auto& colors = color_ ? color_->texture() : nullptr;
    return {(buffer_ ? buffer_->length() : 0) + gpu::storageBytes(colors.get()), 0,
            std::uint64_t(buffer_ ? 1 : 0) + (colors ? 1 : 0),
            "fixed sizes (24 slices of 264 x 264 heights, the colour levels) while the low-end options are on"};
}

bool LayerCache::kernelsSettled() const {
    std::lock_guard guard(shared_->lock);
    return shared_->pendingBuilds == 0;
}

// Clearing the signature makes the next updateSignature see a difference and raise the generation,
// even if the world is unchanged. The table goes back to zeros along with the buffer, so no entry
// refers to a slice that is gone.
void LayerCache::release() {
    active = false;
    buffer_.reset();
    plan_.clear();
    signature_.clear();
    table_ = zeroTable_;
    platform::Log::system("LCACHE off (released)");
}

// Collects the inputs the cached values depend on into one list and raises the generation when any
// entry differs. Heights and colours share that generation, so a new colour texture also renews
// the height plan. An input that affects the cached values must be added here, or stale texels
// stay in use.
void LayerCache::updateSignature(const data::PlanetResources& planet,
                                 const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                                 const ColorInputs& colorInputs) {
    // Serial identities, never addresses: a new texture or world may reuse a freed one's address, and
    // its heights would then pass for the cached ones.
    std::vector<std::uint64_t> s{planet.identity()};
    // A missing texture adds a 0 rather than nothing, which keeps the later entries in their
    // places.
    for (const auto& t : heightTextures) s.push_back(identity(t));
    for (const auto& t : colorInputs.colorTextures) s.push_back(identity(t));
    for (const auto& t : colorInputs.residualTextures) s.push_back(identity(t));
    const auto& layers = planet.activeLayers();
    for (std::size_t i = 0; i < layers.size() && i < 5; ++i) {
        const gpu::NBLayer& l = layers[i].uniforms;
        for (float v : {l.originDeg.x, l.originDeg.y, l.sizeDeg.x, l.sizeDeg.y, l.texelDeg.x, l.texelDeg.y,
                        l.heightScale, l.heightOffset, l.blendMargin, l.heightMaxLod, l.colorTexelDeg.y,
                        l.residualScale})
            s.push_back(bits(v));
        s.push_back(l.flags);
        // The origin goes in a second time in double precision because encodeJobs derives its
        // coordinates from the descriptor. Near 180 degrees neighbouring floats lie about 0.000015
        // apart, so a shift of 0.000001 could vanish in the uniforms above.
        const auto& origin = layers[i].descriptor.originDeg;
        s.push_back(bits(origin.size() > 0 ? origin[0] : 0.0));
        s.push_back(bits(origin.size() > 1 ? origin[1] : 0.0));
    }
    s.push_back(bits(planet.manifest().radius));
    s.push_back(planet.enhanced() ? 1 : 0);
    if (s != signature_) {
        signature_ = std::move(s);
        ++generation_;
    }
}

// Runs once per frame, before the binds. Parts that were switched off are released first, ahead of
// the early return, so that turning an option off works even in a frame without levels.
void LayerCache::update(bool heights, bool color, gpu::CommandQueue& queue,
                        const std::vector<Clipmap::LevelInfo>& levels, const data::PlanetResources& planet,
                        const data::CameraPose& camera, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                        const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                        const std::shared_ptr<gpu::Sampler>& sampler,
                        const std::shared_ptr<gpu::Sampler>& colorSampler, const ColorInputs& colorInputs) {
    lastTexels_ = 0;
    lastCommandBuffer_.reset();
    if (!heights && active) release();
    if (!color && colorActive) {
        color_->release();
        colorActive = false;
        platform::Log::system("LCACHE color off (released)");
    }
    if (levels.empty() || (!heights && !color)) return;

    std::shared_ptr<gpu::ComputePipeline> heightKernel;
    {
        std::lock_guard guard(shared_->lock);
        heightKernel = shared_->heightKernel;
    }
    // The buffer waits for the kernel: without a kernel nothing could fill it, and a failed build
    // then costs no memory.
    if (heights && heightKernel && !buffer_) {
        buffer_ = device_.makeBuffer(bufferBytes);
        if (buffer_) {
            buffer_->setLabel("Layer cache");
            // A new buffer holds no heights, so the plan must start over rather than count on
            // slices filled in an earlier one.
            plan_.reset();
            allocationLogged_ = false;
            platform::Log::system(platform::stringf("LCACHE on: %d slices of %d x %d (%.1f MB)",
                                                    HeightCachePlan::sliceCount, HeightCachePlan::sliceSize,
                                                    HeightCachePlan::sliceSize, double(bufferBytes) / (1 << 20)));
        } else if (!allocationLogged_) {
            // Tried again at the next update; the terrain reads its layers meanwhile.
            allocationLogged_ = true;
            platform::Log::system("LCACHE off (released)");
        }
    }
    active = heights && heightKernel && buffer_;
    ++frame_;
    // Has to come before planning, which takes the generation that this call may raise.
    updateSignature(planet, heightTextures, colorInputs);

    Encoding encoding{queue, frameUniforms, heightTextures, sampler, colorSampler, nullptr, nullptr, false};
    int texels = 0, jobs = 0, bands = 0, ready = 0;
    if (active) {
        // Planning only proposes. The plan's own state and the table change after the dispatches
        // are encoded, so that no slice is recorded as filled without the work that fills it.
        HeightCachePlan::Frame planned = plan_.plan(levels, settings_.budget, generation_, frame_);
        if (encodeJobs(planned.jobs, encoding, planet, camera)) {
            plan_.commit(planned);
            table_ = planned.table;
            for (const auto& job : planned.jobs) texels += int(job.w * job.h);
            jobs = int(planned.jobs.size());
            bands = planned.fillBands;
            ready = planned.readyLevels;
        } else {
            // Without their dispatches the rows are not filled: the slices keep what they held, the
            // next frame plans them again, and this one reads the layers.
            table_ = zeroTable_;
        }
        // Kept for selfCheck, which has to compare the cache with the same levels, textures and
        // camera that this update used.
        last_ = {levels, frameUniforms, heightTextures, sampler, camera, planet.manifest().radius};
    } else {
        table_ = zeroTable_;
    }

    if (color) {
        colorActive = true;
        // Slots 0 to 4 take the heights, 5 to 9 the colours and 14 to 18 the residuals; 10 to 13
        // repeat the first height texture so that they are not left null.
        std::array<std::shared_ptr<gpu::Texture>, 19> textures;
        for (std::size_t i = 0; i < 5; ++i) {
            textures[i] = heightTextures[i];
            textures[5 + i] = colorInputs.colorTextures[i];
            textures[14 + i] = colorInputs.residualTextures[i];
        }
        for (std::size_t i = 10; i < 14; ++i) textures[i] = heightTextures[0];
        LayerColorCache::Frame frame{&planet, camera, colorInputs.groundHeight, colorInputs.pixelAngle,
                                     colorInputs.residualGain, generation_};
        // The encoder is passed as a function, so the colour cache causes a command buffer only if
        // it asks for one. Its dispatches follow the height fills in the same encoder.
        texels += color_->update(frame, [&encoding] { return encoding.get(); }, frameUniforms, textures);
    }

    if (encoding.encoder) {
        encoding.encoder->endEncoding();
        // The handler may run after the cache is destroyed, and then it drops its timing.
        std::weak_ptr<Shared> weak = shared_;
        encoding.cmd->addCompletedHandler([weak](gpu::CommandBuffer& cmd) {
            auto shared = weak.lock();
            if (!shared) return;
            const double ms = (cmd.gpuEndTime() - cmd.gpuStartTime()) * 1000;
            std::lock_guard guard(shared->lock);
            shared->stat.gpu += ms;
            shared->stat.gpuMax = std::max(shared->stat.gpuMax, ms);
            ++shared->stat.gpuFrames;
        });
        encoding.cmd->commit();
        lastCommandBuffer_ = encoding.cmd;
    }
    lastTexels_ = texels;

    // Comes after the commit above, so on the same queue the check's command buffers follow the
    // fills they examine.
    if (settings_.check && active && platform::mediaTime() - lastCheck_ >= heightCheckSeconds) {
        lastCheck_ = platform::mediaTime();
        selfCheck(queue, false, nullptr);
    }
    count(texels, jobs, bands, ready, int(levels.size()));
}

// Encodes one dispatch per job. False means that no encoder, kernel or buffer was available and
// nothing was encoded, in which case the caller must not commit the plan.
bool LayerCache::encodeJobs(const std::vector<HeightCachePlan::Job>& jobs, Encoding& encoding,
                            const data::PlanetResources& planet, const data::CameraPose& camera) {
    // No jobs counts as success and leaves the encoder unrequested, so a frame whose slices are up
    // to date submits no height work.
    if (jobs.empty()) return true;
    std::shared_ptr<gpu::ComputePipeline> kernel;
    {
        std::lock_guard guard(shared_->lock);
        kernel = shared_->heightKernel;
    }
    gpu::ComputeEncoder* e = kernel && buffer_ ? encoding.get() : nullptr;
    if (!e) return false;
    e->setComputePipelineState(kernel);
    e->setBuffer(encoding.frameUniforms, 0, 0);
    e->setBuffer(buffer_, 0, 2);
    for (std::uint32_t i = 0; i < 5; ++i) e->setTexture(encoding.heights[i], i);
    const auto& layers = planet.activeLayers();
    for (const HeightCachePlan::Job& job : jobs) {
        // Both sizes are narrowed to int below, and an empty dispatch has nothing to fill.
        if (job.w <= 0 || job.h <= 0 || job.w >= (std::int64_t(1) << 31) || job.h >= (std::int64_t(1) << 31)) continue;
        const double sDeg = job.level.sDeg;
        // Sample indices are global, so the position is index times spacing: gx = -3 at 0.5
        // degrees gives -1.5. The arithmetic stays in double and is narrowed only for the kernel.
        const double lon0 = double(job.gx) * sDeg, lat0 = double(job.gy) * sDeg;
        gpu::NBCacheFill p;
        p.size = {int(job.w), int(job.h)};
        // A slice is addressed as a ring in both directions: with 264 samples a side, gx = 270
        // lands on 6 and gx = -1 on 263. A sample thus keeps its texel while the window moves, and
        // only newly exposed rows and columns need filling.
        p.texel = {int(positiveMod(job.gx, HeightCachePlan::sliceSize)),
                   int(positiveMod(job.gy, HeightCachePlan::sliceSize))};
        p.slice = std::uint32_t(job.slice);
        p.sDeg = float(sDeg);
        p.lat0 = float(lat0);
        for (std::size_t i = 0; i < layers.size() && i < 5; ++i) {
            const auto& d = layers[i].descriptor;
            // A zero size would divide by zero below; such a layer keeps the default coordinates
            // of NBCacheFill.
            if (d.originDeg.size() < 2 || d.sizeDeg.size() < 2 || !(d.sizeDeg[0] != 0) || !(d.sizeDeg[1] != 0)) continue;
            const double o0 = d.originDeg[0], o1 = d.originDeg[1], s0 = d.sizeDeg[0], s1 = d.sizeDeg[1];
            double u;
            // A global layer wraps, so only the fraction counts: with origin -180 and size 360,
            // longitude 190 gives 370 / 360, hence u of about 0.028.
            if (d.global.value_or(false)) {
                const double x = (lon0 - o0) / s0;
                u = x - std::floor(x);
            } else {
                // A regional layer's origin is taken relative to the camera and wrapped to [-180,
                // 180). With the camera at 179, an origin of -179 and a size of 10, dd goes from
                // -358 to 2, and longitude 182 gives u = (182 - 179 - 2) / 10 = 0.1 instead of
                // 36.1.
                double dd = o0 - camera.lonDeg;
                dd -= 360 * std::floor((dd + 180) / 360);
                u = (lon0 - camera.lonDeg - dd) / s0;
            }
            // The v coordinate grows southwards from the layer's origin: with origin 90 and size
            // 180, latitude 45 gives 0.25.
            p.layerUV[i] = {float(u), float((o1 - lat0) / s1)};
        }
        // Relative to the camera, the longitude wrapped: the window of a level near the camera never
        // straddles a turn of the globe in the kernel's single precision.
        double dLon = lon0 - camera.lonDeg;
        dLon -= 360 * std::floor((dLon + 180) / 360);
        p.relDeg = {float(dLon), float(lat0 - camera.latDeg)};
        e->setBytes(&p, sizeof p, 1);
        render::nb_dispatchThreads(*e, {std::uint32_t(job.w), std::uint32_t(job.h), 1}, {8, 8, 1});
    }
    return true;
}

// Runs the check kernel over each level of the last update whose table entry has bit 0 set, in a
// command buffer per level, and logs the differences it reports. With `wait` it blocks on each
// level in turn and appends the outcome to `results`, which may be null.
void LayerCache::selfCheck(gpu::CommandQueue& queue, bool wait,
                           std::vector<std::pair<int, gpu::NBCacheCheck>>* results) {
    std::shared_ptr<gpu::ComputePipeline> kernel;
    {
        std::lock_guard guard(shared_->lock);
        kernel = shared_->checkKernel;
    }
    // Returns silently without a check kernel, without a height buffer, or before the first update
    // with the cache active.
    if (!kernel || !buffer_ || !last_.frameUniforms) return;
    std::size_t used = 0;
    for (const Clipmap::LevelInfo& level : last_.levels) {
        if (level.level < 0 || level.level >= HeightCachePlan::tableSize) continue;
        const gpu::NBCacheLevel& entry = table_[std::size_t(level.level)];
        if ((entry.flags & 1) == 0) continue;
        // Result buffers are made on demand, one per checked level, and kept for later checks.
        if (checkBuffers_.size() <= used) {
            auto b = device_.makeBuffer(sizeof(gpu::NBCacheCheck));
            if (!b) return;
            b->setLabel("Layer cache check");
            checkBuffers_.push_back(std::move(b));
        }
        const std::shared_ptr<gpu::Buffer> result = checkBuffers_[used++];
        // Cleared first so that figures of an earlier check do not remain in the reused buffer.
        std::memset(result->contents(), 0, sizeof(gpu::NBCacheCheck));
        auto cmd = queue.makeCommandBuffer();
        auto e = cmd ? cmd->makeComputeCommandEncoder() : nullptr;
        if (!e) return;
        // Vertices, not cells: a halfCells of 64 means 128 cells and 129 vertices a side.
        const int n = 2 * level.halfCells + 1;
        const CacheRect needed = HeightCachePlan::neededWindow(level);
        gpu::NBCacheFill p;
        p.size = {n, n};
        // Must match the ring addressing and camera-relative longitude of encodeJobs, or the check
        // would look at other texels than those filled.
        p.texel = {int(positiveMod(needed.x0, HeightCachePlan::sliceSize)),
                   int(positiveMod(needed.y0, HeightCachePlan::sliceSize))};
        p.slice = entry.slice;
        p.sDeg = float(level.sDeg);
        p.lat0 = float(double(needed.y0) * level.sDeg);
        double dLon = double(needed.x0) * level.sDeg - last_.camera.lonDeg;
        dLon -= 360 * std::floor((dLon + 180) / 360);
        p.relDeg = {float(dLon), float(double(needed.y0) * level.sDeg - last_.camera.latDeg)};
        e->setComputePipelineState(kernel);
        e->setSamplerState(last_.sampler, 0);
        e->setSamplerState(last_.sampler, 1);
        e->setBuffer(last_.frameUniforms, 0, 0);
        e->setBytes(&p, sizeof p, 1);
        e->setBuffer(buffer_, 0, 2);
        e->setBuffer(result, 0, 3);
        for (std::uint32_t i = 0; i < 5; ++i) e->setTexture(last_.heights[i], i);
        render::nb_dispatchThreads(*e, {std::uint32_t(n), std::uint32_t(n), 1}, {8, 8, 1});
        e->endEncoding();
        const int L = level.level;
        // Arc length of one cell: a radius of 1,000,000 m and 0.001 degrees give about 17.45 m.
        const double cellMetres = last_.radius * level.sDeg * std::numbers::pi / 180;
        // Captures the result buffer and plain numbers rather than the cache, so it can run after
        // the cache is gone.
        cmd->addCompletedHandler([result, L, cellMetres](gpu::CommandBuffer&) {
            gpu::NBCacheCheck c;
            std::memcpy(&c, result->contents(), sizeof c);
            platform::Log::system(platform::stringf(
                "LCACHE check level %d (cell %.2f m): max |dh| %.4f m (|h| up to %.0f m), max |d slope| %.5f, %u "
                "texels, %u off by > 1e-4 cell (last at %u, %u)",
                L, cellMetres, double(c.maxDh), double(c.maxH), double(c.maxDSlope), c.compared, c.off,
                unsigned(c.lastX), unsigned(c.lastY)));
        });
        cmd->commit();
        if (wait) {
            cmd->waitUntilCompleted();
            gpu::NBCacheCheck c;
            std::memcpy(&c, result->contents(), sizeof c);
            if (results) results->emplace_back(L, c);
        }
    }
}

// Blocks until the GPU is done. The result is empty unless the settings asked for the check, since
// only then is its kernel built.
std::vector<std::pair<int, gpu::NBCacheCheck>> LayerCache::checkNow(gpu::CommandQueue& queue) {
    std::vector<std::pair<int, gpu::NBCacheCheck>> results;
    selfCheck(queue, true, &results);
    return results;
}

// Adds one update to the window and logs the averages once the window is long enough. The window
// closes only from here, so it lasts at least heightStatsSeconds and longer if updates pause.
void LayerCache::count(int texels, int jobs, int bands, int ready, int drawn) {
    std::unique_lock guard(shared_->lock);
    Shared::Stats& s = shared_->stat;
    ++s.frames;
    s.texels += texels;
    s.jobs += jobs;
    s.fulls += bands;
    s.ready += ready;
    s.drawn += drawn;
    const double now = platform::mediaTime();
    if (now - shared_->statStart < heightStatsSeconds) return;
    // Copied and reset under the lock, then formatted after unlocking, so completion handlers need
    // not wait for the log. GPU time that arrives later counts towards the next window.
    const Shared::Stats t = s;
    s = {};
    shared_->statStart = now;
    guard.unlock();
    const int frames = std::max(t.frames, 1);
    platform::Log::system(platform::stringf(
        "LCACHE %d frames: %.0f texels/frame (%d jobs, %d fill bands), gpu %.3f ms/update (max %.3f, %d updates), "
        "levels ready %.1f of %.1f",
        t.frames, double(t.texels) / frames, t.jobs, t.fulls, t.gpu / std::max(t.gpuFrames, 1), t.gpuMax, t.gpuFrames,
        double(t.ready) / frames, double(t.drawn) / frames));
}

// Binds buffer and table as a pair: a live table with the dummy buffer would send the shader to
// slices that are not there.
void LayerCache::bind(gpu::RenderEncoder& encoder) {
    color_->bind(encoder, colorActive);
    if (active && buffer_) {
        encoder.setVertexBuffer(buffer_, 0, cacheBufferSlot);
        encoder.setVertexBytes(table_.data(), sizeof table_, heightTableBytesSlot);
    } else {
        encoder.setVertexBuffer(dummy_, 0, cacheBufferSlot);
        encoder.setVertexBytes(zeroTable_.data(), sizeof zeroTable_, heightTableBytesSlot);
    }
}

// Makes the same choice as bind, for a compute pass, so a kernel and the vertex function of one
// frame read the same heights.
void LayerCache::bindHeights(gpu::ComputeEncoder& encoder, std::uint32_t bufferIndex,
                             std::uint32_t tableIndex) const {
    const bool on = active && buffer_;
    encoder.setBuffer(on ? buffer_ : dummy_, 0, bufferIndex);
    encoder.setBytes(on ? table_.data() : zeroTable_.data(), sizeof table_, tableIndex);
}

} // namespace terrain
