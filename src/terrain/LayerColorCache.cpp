/*
 * Keeps a texture array of terrain colour filled by a compute kernel and binds it for the
 * terrain's fragments. `make` starts the kernel's build in the background, and until that ends
 * `update` does nothing. From then on each update allocates the texture if needed, lets the
 * ColorCachePlan choose the jobs and encodes them; `bind` then hands out the texture with the
 * table of that plan, so it belongs after the update. The kernel pointer crosses threads under
 * kernelLock_, and the counters have a lock of their own.
 */
#include "terrain/LayerColorCache.hpp"

#include "data/resources/PlanetResources.hpp"
#include "gpu/FunctionConstants.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrain {

namespace {

constexpr const char* colorKernelName = "layerCacheColorKernel";
// Serves both sides: the fill kernel gets its target at this index and the fragments their source.
constexpr std::uint32_t colorTextureSlot = gpu::terrainShaders::colourCacheTexture;
constexpr std::uint32_t colorTableBytesSlot = gpu::terrainShaders::colourCacheTableBuffer;
constexpr std::uint32_t colorSamplerSlot = gpu::terrainShaders::colourCacheSampler;

} // namespace

// Finds the finest latitude texel and the largest residual factor among the first five layers that
// have colour. Colour texels of 0.01 and 0.004 degrees with a residual of 0.002 give 0.002.
// Without a colour layer texelDeg is 0, which makes the plan publish an empty table.
ColorLayerTexel colorLayerTexel(const data::PlanetResources& planet, double residualGain) {
    ColorLayerTexel out;
    double t = INFINITY, u = 0;
    int used = 0;
    for (const data::LoadedLayer& layer : planet.activeLayers()) {
        // Layers without colour do not use up one of the five places.
        if (used == 5) break;
        if (!layer.color) continue;
        ++used;
        const gpu::NBLayer& l = layer.uniforms;
        // A texel that is not a number compares false here and below, and leaves t as it was.
        t = std::min(t, double(l.colorTexelDeg.y));
        if ((l.flags & gpu::NBLayerFlags::residualTexture) != 0 && l.residualTexelDeg.y < t)
            t = double(l.residualTexelDeg.y);
        u = std::max({u, 0.0, residualGain * double(l.residualScale)});
    }
    out.texelDeg = used > 0 && std::isfinite(t) && t > 0 ? t : 0;
    // An infinite factor becomes 0, since it would otherwise reach the plan's key and the kernel.
    out.residualFactor = std::isfinite(u) ? u : 0;
    return out;
}

std::shared_ptr<LayerColorCache> LayerColorCache::make(const render::PipelineFactory& factory,
                                                       const ColorCacheSettings& settings) {
    std::shared_ptr<LayerColorCache> cache(new LayerColorCache(factory.device(), settings));
    // The task holds a weak pointer, so a build under way does not keep a discarded cache alive;
    // its result is then dropped.
    std::weak_ptr<LayerColorCache> weak = cache;
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated).async([weak, factory] {
        const gpu::BackgroundBuild build;
        // Ending here leaves the kernel null, as a failed build does, and `update` keeps returning
        // 0.
        if (!build) return;
        gpu::FunctionConstantValues constants;
        constants.setBool(gpu::constant::detailTiles, false);
        constants.setUInt(gpu::constant::detailTier, 0);
        constants.setBool(gpu::constant::cloudDeck, false);
        constants.setBool(gpu::constant::modelsVariant, false);
        constants.setBool(gpu::constant::debugViews, false);
        std::shared_ptr<gpu::ComputePipeline> kernel;
        try {
            kernel = factory.computePipeline(colorKernelName, &constants);
        } catch (const platform::Error&) {
            return; // the factory logged it; the colour cache stays off
        }
        if (auto self = weak.lock()) {
            // Pairs with the locks in `kernelReady` and `encode`, which run on the updating
            // thread.
            std::lock_guard guard(self->kernelLock_);
            self->kernel_ = std::move(kernel);
        }
    });
    return cache;
}

LayerColorCache::LayerColorCache(gpu::Device& device, ColorCacheSettings settings)
    : device_(device), plan_(settings), emptyTable_(plan_.emptyTable()), statStart_(platform::mediaTime()) {
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type2DArray;
    d.pixelFormat = gpu::PixelFormat::rgba16Float;
    d.label = "Layer color cache (empty)";
    // Stands in while the cache is off, so that the fragment slot has a texture of the array type
    // bound.
    dummy_ = device.makeTexture(d);
    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
    // The slices are toroidal: column 0 follows column N - 1, and linear filtering has to blend
    // across that edge.
    s.sAddressMode = s.tAddressMode = gpu::SamplerAddressMode::repeat;
    s.label = "Layer color cache";
    sampler_ = device.makeSampler(s);
}

// `encode` sets the kernel without testing it, so `update` has to ask here first.
bool LayerColorCache::kernelReady() const {
    std::lock_guard guard(kernelLock_);
    return kernel_ != nullptr;
}

// Gives up the texture and the plan together, since slots without their texels would claim data
// that is gone. The kernel stays, so a later update can start again without a build.
void LayerColorCache::release() {
    texture_.reset();
    view_.reset();
    plan_.clear();
}

bool LayerColorCache::makeTexture() {
    const ColorCacheSettings& s = plan_.settings;
    gpu::TextureDescriptor d;
    d.textureType = gpu::TextureType::type2DArray;
    d.width = d.height = std::uint32_t(s.n);
    d.arrayLength = std::uint32_t(s.levels);
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = "Layer color cache";
    if (s.eightBit) {
        d.pixelFormat = gpu::PixelFormat::rgba8Unorm;
        d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite | gpu::TextureUsage::pixelFormatView;
    } else {
        d.pixelFormat = gpu::PixelFormat::rgba16Float;
        d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    }
    texture_ = device_.makeTexture(d);
    if (!texture_) return false;
    // In 8-bit storage the kernel writes to the linear texture and the fragments sample the same
    // texels through an sRGB view, which decodes them. In half float both are one texture.
    view_ = s.eightBit ? texture_->makeTextureView(gpu::PixelFormat::rgba8Unorm_sRGB) : texture_;
    if (!view_) {
        // A texture without its view is dropped as well; otherwise the next update would find
        // texture_ set and not try again.
        texture_.reset();
        return false;
    }
    // The slots are made after the texture exists and start empty, because a new texture holds
    // nothing usable.
    plan_.reset();
    platform::Log::system(platform::stringf("LCACHE color on: %d levels of %d x %d %s (%.1f MB)", s.levels, s.n, s.n,
                                            s.eightBit ? "rgba8" : "rgba16Float", s.megabytes()));
    return true;
}

// Returns the texels dispatched, 0 when there was nothing to do. The encoder is asked for through
// a callback, and not before there are jobs, so an update without fills does not request one.
int LayerColorCache::update(const Frame& frame, const std::function<gpu::ComputeEncoder*()>& encoder,
                            const std::shared_ptr<gpu::Buffer>& frameUniforms,
                            const std::array<std::shared_ptr<gpu::Texture>, 19>& textures) {
    if (!kernelReady() || !frame.planet) return 0;
    if (!texture_ && !makeTexture()) {
        // Tried again at the next update; the fragments read the colour layers meanwhile.
        if (!allocationLogged_) platform::Log::system("LCACHE color off (released)");
        allocationLogged_ = true;
        plan_.table = emptyTable_;
        return 0;
    }
    allocationLogged_ = false;
    const data::PlanetManifest& manifest = frame.planet->manifest();
    const ColorLayerTexel layer = colorLayerTexel(*frame.planet, frame.residualFactor);
    ColorCachePlan::Inputs in;
    in.longitude = frame.camera.lonDeg;
    in.latitude = frame.camera.latDeg;
    in.altitude = frame.camera.altitude;
    in.heading = frame.camera.headingDeg;
    in.groundHeight = frame.groundHeight;
    in.pixelAngle = frame.pixelAngle;
    in.radius = manifest.radius;
    in.minHeight = manifest.minHeight;
    in.maxHeight = manifest.maxHeight;
    in.texelDeg = layer.texelDeg;
    in.residualFactor = layer.residualFactor;
    in.cacheGeneration = frame.cacheGeneration;
    // This already marks the planned rows as filled and writes the new table, so the jobs must be
    // encoded before anything is drawn with it.
    const ColorCachePlan::Frame planned = plan_.plan(in);
    // The finest level of the chosen range, whether or not it is filled yet; -1 when no range was
    // chosen.
    finestPlanned_ = planned.levels > 0 ? planned.kMin : -1;
    int texels = 0;
    if (!planned.jobs.empty()) {
        if (gpu::ComputeEncoder* e = encoder()) {
            encode(planned.jobs, planned, frame, *e, frameUniforms, textures);
            for (const auto& job : planned.jobs) texels += int(job.r.area());
        } else {
            // Nothing was written: the levels these jobs were to fill must not be read.
            release();
        }
    }
    // A radius of 0 passes 0 degrees per metre, which `count` takes as the sign not to divide by
    // it.
    count(planned, texels, manifest.radius > 0 ? 180 / (std::numbers::pi * manifest.radius) : 0);
    return texels;
}

void LayerColorCache::encode(const std::vector<ColorCachePlan::Job>& jobs, const ColorCachePlan::Frame& planned,
                             const Frame& frame, gpu::ComputeEncoder& e,
                             const std::shared_ptr<gpu::Buffer>& frameUniforms,
                             const std::array<std::shared_ptr<gpu::Texture>, 19>& textures) {
    // Copied under the lock, so that the lock is not held while the jobs are encoded.
    std::shared_ptr<gpu::ComputePipeline> kernel;
    {
        std::lock_guard guard(kernelLock_);
        kernel = kernel_;
    }
    const int N = plan_.settings.n;
    e.setComputePipelineState(kernel);
    e.setBuffer(frameUniforms, 0, 0);
    for (std::uint32_t i = 0; i < textures.size(); ++i) e.setTexture(textures[i], i);
    e.setTexture(texture_, colorTextureSlot);
    for (const ColorCachePlan::Job& job : jobs) {
        // Texels double in size with each level: level 3 has eight times the base size on both
        // axes.
        const double latTexel = planned.t0 * std::exp2(job.k), lonTexel = planned.lonTexel0 * std::exp2(job.k);
        gpu::NBColorFill p;
        p.size = {int(job.r.width()), int(job.r.height())};
        // The second modulo brings negative cells into range: -3 with N = 640 becomes 637. Just
        // the first texel is wrapped; a job starting at 600 and 100 wide runs past the edge, which
        // is why N goes along in p.n.
        const auto wrap = [N](std::int64_t v) { return int(((v % N) + N) % N); };
        p.texel = {wrap(job.r.x0), wrap(job.r.y0)};
        p.slice = std::uint32_t(job.slot);
        // Read back from the plan's key, so the fill uses the very factor its generation stands
        // for.
        p.residualFactor = float(plan_.key.size() > 3 ? plan_.key[3] : 0);
        p.texelDeg = {float(lonTexel), float(latTexel)};
        // The first texel's centre relative to the camera, in degrees; the longitude wrapped so that a
        // window across the date line stays next to the camera.
        double dLon = (double(job.r.x0) + 0.5) * lonTexel - frame.camera.lonDeg;
        dLon -= 360 * std::floor((dLon + 180) / 360);
        // Rows run southward, hence the minus sign: row 99 with texels of 0.01 degrees is centred
        // at -0.995, and seen from latitude -1 that is 0.005 to the north. Subtracting in double
        // precision keeps the small difference exact enough for a float.
        p.relDeg = {float(dLon), float(-(double(job.r.y0) + 0.5) * latTexel - frame.camera.latDeg)};
        p.n = N;
        p.eightBit = plan_.settings.eightBit ? 1 : 0;
        e.setBytes(&p, sizeof p, 1);
        render::nb_dispatchThreads(e, {std::uint32_t(job.r.width()), std::uint32_t(job.r.height()), 1}, {8, 8, 1});
    }
}

// Sums the updates and logs their averages once statsSeconds have passed; the sums then start
// again from zero.
void LayerColorCache::count(const ColorCachePlan::Frame& planned, int texels, double degPerMetre) {
    std::unique_lock guard(statsLock_);
    ++stat_.frames;
    stat_.texels += texels;
    stat_.dropped += planned.dropped;
    stat_.levels += std::max(planned.levels, 0);
    stat_.ready += planned.ready;
    const double now = platform::mediaTime();
    if (now - statStart_ < statsSeconds) return;
    const Stats s = stat_;
    stat_ = {};
    statStart_ = now;
    // The totals were copied and reset under the lock, so formatting and logging can go on without
    // it.
    guard.unlock();
    const auto& t = plan_.table;
    platform::Log::system(platform::stringf(
        "LCACHE color %d frames: %.0f texels/frame, %d levels dropped, levels ready %.1f of %.1f (k %d..%d, t0 %.2f m)",
        s.frames, double(s.texels) / std::max(s.frames, 1), s.dropped, double(s.ready) / std::max(s.frames, 1),
        double(s.levels) / std::max(s.frames, 1), t.kMin, t.kMax, degPerMetre > 0 ? planned.t0 / degPerMetre : 0.0));
}

// Fills the same three slots whether the cache is on or off. Without a view, or when inactive, the
// placeholder texture goes with the empty table, whose range has kMin above kMax; pairing it with
// the plan's table would announce levels that are not there.
void LayerColorCache::bind(gpu::RenderEncoder& encoder, bool active) const {
    const bool on = active && view_;
    encoder.setFragmentTexture(on ? view_ : dummy_, colorTextureSlot);
    const gpu::NBColorCache& table = on ? plan_.table : emptyTable_;
    encoder.setFragmentBytes(&table, sizeof table, colorTableBytesSlot);
    encoder.setFragmentSamplerState(sampler_, colorSamplerSlot);
}

} // namespace terrain
