/*
 * Draws the aurora in two stages: encodePrepass marches it into a small offscreen target, and
 * encodeComposite later adds that target to the frame. A pre-pass finds the site's map, asks the
 * schedule how much to march, writes a record into one of three rotating buffers and encodes the
 * eye probe and the march. The flag ready_ links the stages, so a composite without a successful
 * pre-pass draws nothing. Compute and fragment marches are interchangeable, with the fragment path
 * as the fallback. The probe's results are read back on the CPU some frames later through
 * addToProbe.
 */
#include "atmosphere/AuroraRenderer.hpp"

#include "data/DataRoot.hpp"
#include "data/decoders/AuroraSite.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/SafePath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/AdditiveComposite.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace atmosphere {

namespace {

// Must equal the thread count of the eye probe's dispatch and the floats in its buffers, since
// addToProbe reads this many values.
constexpr std::size_t auroraProbeCount = 576;

std::shared_ptr<gpu::Sampler> auroraSampler(gpu::Device& device, gpu::SamplerAddressMode mode, const char* label) {
    gpu::SamplerDescriptor d;
    d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
    d.mipFilter = gpu::SamplerMipFilter::linear;
    d.sAddressMode = d.tAddressMode = mode;
    d.label = label;
    return device.makeSampler(d);
}

} // namespace

std::unique_ptr<AuroraRenderer> AuroraRenderer::make(const render::PipelineFactory& factory,
                                                     gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                     const aurora::Settings& settings) {
    return make(factory, colorFormat, depthFormat, settings, data::DataRoot::url());
}

// Returns null both when the aurora is switched off and when a pipeline or record buffer cannot be
// made, so a caller needs just one test. Missing noise or depth state is tolerated here and
// handled where they are used.
std::unique_ptr<AuroraRenderer> AuroraRenderer::make(const render::PipelineFactory& factory,
                                                     gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                     const aurora::Settings& settings, std::filesystem::path root) {
    if (!settings.enabled) return nullptr;
    gpu::Device& device = factory.device();
    std::unique_ptr<AuroraRenderer> r(new AuroraRenderer(factory, settings, std::move(root)));
    if (!r->buildPipelines(colorFormat, depthFormat)) return nullptr;
    gpu::DepthStencilDescriptor depth;
    // The composite neither tests nor writes depth, so it leaves the depth buffer as it found it.
    depth.depthCompareFunction = gpu::CompareFunction::always;
    depth.depthWriteEnabled = false;
    depth.label = "Aurora composite";
    r->noDepth_ = device.makeDepthStencilState(depth);
    // One record per slot, so the CPU can write a new frame's record while the GPU still reads
    // earlier ones.
    for (int i = 0; i < 3; ++i) {
        auto buffer = device.makeBuffer(sizeof(gpu::NBAuroraUniforms));
        if (!buffer) return nullptr;
        buffer->setLabel("Aurora " + std::to_string(i));
        r->buffers_[std::size_t(i)] = std::move(buffer);
    }
    // The last argument asks for mipmaps, which bakeNoise fills; shaderWrite is there because a
    // compute kernel writes the base level.
    auto noise = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r8Unorm, 512, 512, true);
    noise.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    noise.storageMode = gpu::StorageMode::gpuPrivate;
    noise.label = "Aurora noise";
    r->noise_ = device.makeTexture(noise);
    // Clamped at the edges for the map, while the noise repeats so that it can tile beyond its 512
    // texels.
    r->mapSampler_ = auroraSampler(device, gpu::SamplerAddressMode::clampToEdge, "Aurora map");
    r->noiseSampler_ = auroraSampler(device, gpu::SamplerAddressMode::repeat, "Aurora noise");
    return r;
}

// The schedule receives just the interleave and the reference switch; the blend weight is passed
// on each call instead.
AuroraRenderer::AuroraRenderer(const render::PipelineFactory& factory, const aurora::Settings& settings,
                               std::filesystem::path root)
    : device_(factory.device()), factory_(factory), settings_(settings), root_(std::move(root)),
      schedule_(settings.interleave, settings.reference) {}

AuroraRenderer::~AuroraRenderer() = default;

// Both pipelines must build for the renderer to exist. The kernels are not built here but on first
// use, since the renderer can do without them.
bool AuroraRenderer::buildPipelines(gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat) {
    try {
        // The class's constants are the only ones: the factory sets them.
        gpu::FunctionConstantValues constants;
        gpu::RenderPipelineDescriptor march;
        march.label = "Aurora march";
        // Must match the pixel format that makeTargets gives the textures, because the fragment
        // march renders into them.
        march.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba16Float;
        march_ = factory_.renderPipeline(march, "auroraVertex", "auroraMarchFragment",
                                                     &constants);
        auto composite = render::additiveComposite("Aurora composite", colorFormat, depthFormat);
        composite_ = factory_.renderPipeline(composite, "cmeVertex",
                                                         "cmeCompositeSmoothFragment", &constants);
        return true;
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("aurora pipelines failed: %s", error.what()));
        return false;
    }
}

// Gathers everything the shaders need for one frame. It reads lastStep_, so the frame's step must
// be stored before this is called.
gpu::NBAuroraUniforms AuroraRenderer::record(const Map& map, const data::AuroraSite& site,
                                             const aurora::BodyCamera& camera, double radius, double exposure,
                                             double pixelAngle, double time, bool enhanced) const {
    gpu::NBAuroraUniforms u{};
    // Without the enhanced mode the detail is 0 whatever the site says; with it, a site that names
    // none gets 0.8.
    const double detail = enhanced ? site.detail.value_or(0.8) : 0.0;
    aurora::fillMapTerms(u, map.meta, time, detail);
    u.camera = {float(camera.pose.position.x), float(camera.pose.position.y), float(camera.pose.position.z),
                float(radius)};
    // Vector i holds component i of the east, north and up axes. Summing the vectors weighted by a
    // body-frame vector's components therefore gives its east, north and up coordinates.
    for (int i = 0; i < 3; ++i)
        u.bodyToENU[i] = {float(camera.east[i]), float(camera.north[i]), float(camera.up[i]), 0.0f};
    u.shell.z = float(settings_.steps);
    // Three independent factors multiply: exposure 1.5, a site gain of 2 and a settings gain of 1
    // give 3.
    u.light.y = float(exposure * site.gain.value_or(1.0) * settings_.gain);
    u.light.z = float(pixelAngle);
    // Zero means that there is no eye model, so a real adaptation is kept at or above 1e-6 to stay
    // distinct from it.
    u.light.w = eye ? float(std::max(eye->adaptation, 1e-6)) : 0.0f;
    // The w lane carries the lanes and blend.x the blend weight; encodePrepass patches both when
    // the target is made anew.
    u.steps = {float(settings_.segmentMetres), settings_.reference ? 1.0f : 0.0f, float(lastStep_.phase),
               float(lastStep_.lanes)};
    u.blend = {float(lastStep_.blend), float(lastStep_.jitter), float(settings_.aniso), 0.0f};
    return u;
}

// Keeps a CPU copy besides the slot's buffer, so a later correction can start from lastRecord_
// instead of reading the buffer back.
void AuroraRenderer::writeRecord(const gpu::NBAuroraUniforms& u) {
    lastRecord_ = u;
    std::memcpy(buffers_[std::size_t(slot_)]->contents(), &u, sizeof u);
}

// Gathers maxima and counts over at least one second, then logs a line and starts again. The turn
// and move are absent on the first pre-pass and are skipped.
void AuroraRenderer::logStatistics(const aurora::MarchStep& step, double time) {
    if (step.turn) statTurn_ = std::max(statTurn_, *step.turn);
    if (step.move) statMove_ = std::max(statMove_, *step.move);
    ++statFrames_;
    // Counts frames the schedule owed, not those that are full because of the settings, so
    // reference mode alone does not raise it.
    if (step.owed) ++statFull_;
    const double now = platform::mediaTime();
    // The line appears on the first pre-pass after the second has passed, so a window can run
    // longer when frames are slow.
    if (now - statStart_ < 1.0) return;
    platform::Log::system(platform::stringf(
        "AURORA frames=%d full=%d maxTurn=%.3f deg maxMove=%.0f m target=%dx%d il=%d steps=%d aniso=%.0f t=%.1f",
        statFrames_, statFull_, statTurn_, statMove_, target_ ? int(target_->width()) : 0,
        target_ ? int(target_->height()) : 0, settings_.interleave, int(settings_.steps), settings_.aniso, time));
    statStart_ = now;
    statFrames_ = statFull_ = 0;
    statTurn_ = statMove_ = 0;
}

// Returns true only when a march was encoded. The order inside matters: the step feeds the record,
// the record must be in its buffer before the passes are encoded, and the noise bake comes before
// the passes that sample it.
bool AuroraRenderer::encodePrepass(gpu::CommandBuffer& cmd, const data::AuroraSite& site,
                                   const render::FrameInput& input, const data::PlanetManifest& manifest,
                                   const std::shared_ptr<gpu::Buffer>& frameUniforms, double exposure,
                                   platform::Size drawable, bool enhanced) {
    // Cleared before any early return, so a skipped pre-pass cannot leave an older result to be
    // composited.
    ready_ = false;
    const Map* loaded = map(site.map);
    if (!loaded) return false;
    // Written as negated comparisons so that NaN is refused as well. It also protects targetSize,
    // which divides by the height.
    if (!(drawable.width > 0) || !(drawable.height > 0)) return false;
    // Advanced only once the map and the drawable are accepted. The slot names this frame's record
    // and probe buffer for the rest of the call.
    slot_ = (slot_ + 1) % 3;

    const auto size = aurora::targetSize(drawable.width, drawable.height, settings_.scale, settings_.maxRows);
    const auto camera = aurora::bodyCamera(input.camera, input.time, manifest.radius, manifest.flattening);
    // The angle one target row covers at the view's centre: fovYDeg * pi / 360 is half the field
    // of view in radians. For 60 degrees and 432 rows it is 2 * 0.57735 / 432, about 0.00267.
    const double pixelAngle = 2.0 * std::tan(input.camera.fovYDeg * std::numbers::pi / 360.0) / double(size.height);

    aurora::MarchStep step = schedule_.next(camera.pose, settings_.blend);
    if (settings_.stats) logStatistics(step, input.time);
    // Stored before record() runs, which takes the phase, lanes, blend and jitter from here.
    lastStep_ = step;
    writeRecord(record(*loaded, site, camera, manifest.radius, exposure, pixelAngle, input.time, enhanced));
    bakeNoise(cmd);

    // Covers the first frame, a resized drawable and an earlier failed allocation, which leaves
    // target_ null.
    if (!target_ || target_->width() != size.width || target_->height() != size.height) {
        if (makeTargets(size)) {
            // New textures hold nothing worth keeping, so the step becomes a full one. The record
            // was already written with the old step, so its lanes and blend are set to 1 and it is
            // written again into the same slot.
            schedule_.targetRecreated(lastStep_);
            auto u = lastRecord_;
            u.steps.w = 1.0f;
            u.blend.x = 1.0f;
            writeRecord(u);
        }
    }
    // Encoded ahead of the target test, so the eye still gets its light when the target could not
    // be made.
    encodeEyeProbe(cmd, frameUniforms, loaded->texture);
    if (!target_) return false;

    // Reference mode is tested first, so it never builds the march kernel. A failed kernel or a
    // missing history texture leads to the fragment path, which needs target_ alone.
    const bool computePath = !settings_.reference && marchKernel() && history_;
    ready_ = computePath ? encodeComputeMarch(cmd, frameUniforms, loaded->texture)
                         : encodeFragmentMarch(cmd, frameUniforms, loaded->texture);
    return ready_;
}

// Success depends on target_ alone. A missing history_ is acceptable, because encodePrepass then
// picks the fragment march.
bool AuroraRenderer::makeTargets(aurora::TargetSize size) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, size.width, size.height, false);
    // Both textures carry all three usages since the compute march swaps them and either path may
    // write: shaderWrite serves the kernel and renderTarget the fragment pass.
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite | gpu::TextureUsage::renderTarget;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = "Aurora march";
    target_ = device_.makeTexture(d);
    d.label = "Aurora march (previous)";
    history_ = device_.makeTexture(d);
    return target_ != nullptr;
}

// Lets the passes bind something valid at the noise index when the noise texture could not be
// made. The result may refer to the argument, so it must not outlive it.
const std::shared_ptr<gpu::Texture>& AuroraRenderer::noiseOr(const std::shared_ptr<gpu::Texture>& texture) const {
    return noise_ ? noise_ : texture;
}

std::shared_ptr<gpu::ComputePipeline> AuroraRenderer::marchKernel() {
    // Built on the first request; afterwards this returns the kernel, or null after a failure,
    // without trying again.
    if (marchCompute_ || marchComputeFailed_) return marchCompute_;
    try {
        gpu::FunctionConstantValues constants;
        marchCompute_ = factory_.computePipeline("auroraMarchKernel", &constants);
    } catch (const std::exception& error) {
        marchComputeFailed_ = true;
        platform::Log::system(platform::stringf("aurora march kernel failed (fragment march): %s", error.what()));
    }
    return marchCompute_;
}

// Draws into an encoder the caller owns and leaves open. The pipeline, depth state, cull mode and
// texture it sets stay bound afterwards.
void AuroraRenderer::encodeComposite(gpu::RenderEncoder& encoder) {
    if (!ready_ || !target_) return;
    // One pre-pass feeds one composite: a second call without a new march draws nothing, so the
    // light is not added twice.
    ready_ = false;
    encoder.pushDebugGroup("Aurora composite");
    encoder.setRenderPipelineState(composite_);
    if (noDepth_) encoder.setDepthStencilState(noDepth_);
    encoder.setCullMode(gpu::CullMode::none);
    // After a compute march the textures were swapped first, so target_ is the newest result on
    // either path.
    encoder.setFragmentTexture(target_, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder.popDebugGroup();
}

// Adds the aurora's light to a probe that the caller has already filled. It does nothing until the
// slot about to be reused has been written, so the first frames contribute nothing.
void AuroraRenderer::addToProbe(std::optional<EyeProbe>& probe) {
    if (!probe || !eyeBuffers_[0] || !eyeBuffers_[1] || !eyeBuffers_[2]) return;
    // The buffer the next pre-pass reuses, written three pre-passes ago: its frame has completed, since
    // no more frames are in flight.
    const auto i = std::size_t((slot_ + 1) % 3);
    // With slot_ at 2 the index is 0. The size test keeps the loop below inside the caller's
    // array.
    if (!eyeWritten_[i] || probe->radiance.size() != auroraProbeCount) return;
    const auto* values = static_cast<const float*>(eyeBuffers_[i]->contents());
    if (!values) return;
    for (std::size_t k = 0; k < auroraProbeCount; ++k) {
        const float v = values[k];
        // NaN, infinity, zero and negative values are skipped; one bad value added in would spoil
        // that direction's sum.
        if (std::isfinite(v) && v > 0.0f) probe->radiance[k] += v;
    }
}

namespace {

/// The map document of `name` under `cme/` of the data root; throws what a missing file throws.
data::AuroraMap readAuroraMap(const std::filesystem::path& folder, const std::string& name) {
    // The join throws when the name would lead outside the folder, so the file is not opened in
    // that case.
    const auto path = data::safeJoinOrThrow(folder, name + ".json");
    const auto text = data::readWholeFile(path);
    // What a name that leaves the folder throws (the line logged names the map).
    if (!text) throw platform::Error("POSIX", ENOENT, std::strerror(ENOENT));
    return platform::json::decode<data::AuroraMap>(*text);
}

} // namespace

// Looks a site's map up and loads it on first use, on the calling thread. Null means that it is
// unavailable, and encodePrepass then skips the aurora for that frame.
const AuroraRenderer::Map* AuroraRenderer::map(const std::string& name) {
    if (const auto it = maps_.find(name); it != maps_.end()) return &it->second;
    if (failedMaps_.contains(name)) return nullptr;
    const auto folder = root_ / "cme";
    try {
        Map loaded;
        loaded.meta = readAuroraMap(folder, name);
        try {
            const auto texturePath = data::safeJoinOrThrow(folder, loaded.meta.texture);
            loaded.texture = data::TextureLoader::load(texturePath, device_, "Aurora " + name);
        } catch (const std::exception& error) {
            // Rethrown with the texture's name in front, since the outer handler logs only the
            // map's name and this message.
            throw platform::Error("Nimbrel", 1, loaded.meta.texture + ": " + error.what());
        }
        if (!loaded.texture) throw platform::Error("Nimbrel", 1, "no texture " + loaded.meta.texture);
        // Reached only with the document decoded and a texture in hand, so encodePrepass can use
        // both without testing them.
        return &maps_.emplace(name, std::move(loaded)).first->second;
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("aurora map %s: %s", name.c_str(), error.what()));
        // Makes the failure last for the renderer's lifetime: a file that appears later is not
        // picked up.
        failedMaps_.insert(name);
        return nullptr;
    }
}

// Called on each pre-pass but does its work on the first one that has a noise texture. A failed
// bake is logged and the aurora carries on.
void AuroraRenderer::bakeNoise(gpu::CommandBuffer& cmd) {
    if (noiseBaked_ || !noise_) return;
    noiseBaked_ = true; // attempted once per renderer, whatever happens below
    std::shared_ptr<gpu::ComputePipeline> kernel;
    try {
        kernel = factory_.computePipeline("auroraNoiseKernel");
    } catch (const std::exception&) {
    }
    auto encoder = kernel ? cmd.makeComputeCommandEncoder() : nullptr;
    if (!encoder) {
        platform::Log::system("aurora noise bake failed");
        return;
    }
    encoder->setLabel("Aurora noise bake");
    encoder->setComputePipelineState(kernel);
    encoder->setTexture(noise_, 0);
    // The thread counts match the 512 x 512 texture that make() describes; changing one means
    // changing the other.
    encoder->dispatchThreads({512, 512, 1}, {8, 8, 1});
    encoder->endEncoding();
    if (auto blit = cmd.makeBlitCommandEncoder()) {
        blit->generateMipmaps(noise_);
        blit->endEncoding();
    }
}

namespace {

// Sized for auroraProbeCount floats, 4 bytes each: 2304 bytes.
constexpr std::size_t auroraEyeBytes = 576 * sizeof(float);

// Rounds up so that the last, partly covered block is marched too: 433 rows in blocks of 2 make
// 217.
std::uint32_t blocksOf(std::uint32_t v, std::uint32_t d) { return (v + d - 1) / d; }

/// The grid of the march kernel: one thread per block of 1 x 1, 1 x 2, 2 x 2 or 2 x 4 pixels.
gpu::Size marchGrid(int lanes, std::uint32_t w, std::uint32_t h) {
    // The cases mirror the values interleaveFor can return. For a 768 x 432 target, 4 lanes give
    // 384 x 216 threads and 8 lanes 384 x 108.
    switch (lanes) {
    case 2: return {w, blocksOf(h, 2), 1};
    case 4: return {blocksOf(w, 2), blocksOf(h, 2), 1};
    case 8: return {blocksOf(w, 2), blocksOf(h, 4), 1};
    default: return {w, h, 1};
    }
}

} // namespace

// Writes 576 light values for the eye into this slot's buffer, to be read by addToProbe two
// pre-passes later, just before the slot comes round again. Each failure simply leaves the slot
// unwritten for this frame.
void AuroraRenderer::encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                    const std::shared_ptr<gpu::Texture>& texture) {
    if (!eye) return;
    if (!eyeBuffers_[0]) {
        decltype(eyeBuffers_) made;
        for (int i = 0; i < 3; ++i) {
            made[std::size_t(i)] = device_.makeBuffer(auroraEyeBytes);
            if (!made[std::size_t(i)]) return;
            made[std::size_t(i)]->setLabel("Aurora eye probe " + std::to_string(i));
        }
        // Moved in only when complete, which is why the test of the first element above stands for
        // all three.
        eyeBuffers_ = std::move(made);
    }
    if (!eyeKernel_) {
        if (eyeKernelFailed_) return;
        try {
            gpu::FunctionConstantValues constants;
            // Passed without constants of its own; the factory adds the device class's.
            eyeKernel_ = factory_.computePipeline("auroraEyeKernel", &constants);
        } catch (const std::exception& error) {
            eyeKernelFailed_ = true;
            platform::Log::system(platform::stringf("aurora eye kernel failed: %s", error.what()));
            return;
        }
    }
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;
    const auto slot = std::size_t(slot_);
    encoder->setLabel("Aurora eye probe");
    encoder->setComputePipelineState(eyeKernel_);
    encoder->setBuffer(uniforms, 0, 0);
    encoder->setBuffer(buffers_[slot], 0, 1);
    encoder->setBuffer(eyeBuffers_[slot], 0, 2);
    encoder->setTexture(texture, 0);
    encoder->setTexture(noiseOr(texture), 1);
    encoder->setSamplerState(mapSampler_, 0);
    encoder->setSamplerState(noiseSampler_, 1);
    // Nine groups of 64 threads, one thread for each value in the buffer.
    encoder->dispatchThreads({576, 1, 1}, {64, 1, 1});
    encoder->endEncoding();
    // Tells addToProbe that the slot holds values. The flag is not cleared later, so it says that
    // the slot was written at some time, not in this frame.
    eyeWritten_[slot] = true;
}

bool AuroraRenderer::encodeComputeMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                        const std::shared_ptr<gpu::Texture>& texture) {
    // The texture marched into now is the one written two frames ago; `history_` holds the last result.
    std::swap(target_, history_);
    // Brings the last result into the texture about to be written, so pixels this step does not
    // march keep their latest value. Full steps with blend 1 do without it.
    if (lastStep_.lanes > 1 || lastStep_.blend < 1.0) {
        if (auto blit = cmd.makeBlitCommandEncoder()) {
            blit->setLabel("Aurora march copy");
            blit->copyFromTexture(history_, 0, 0, {}, {history_->width(), history_->height(), 1}, target_, 0, 0, {});
            blit->endEncoding();
        }
    }
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setLabel("Aurora march");
    encoder->setComputePipelineState(marchCompute_);
    encoder->setBuffer(uniforms, 0, 0);
    encoder->setBuffer(buffers_[std::size_t(slot_)], 0, 1);
    encoder->setTexture(texture, 0);
    encoder->setTexture(noiseOr(texture), 1);
    encoder->setTexture(target_, 2);
    // Bound as a separate input because the kernel writes target_ in the same pass; after the swap
    // this is the previous frame's result.
    encoder->setTexture(history_, 3);
    encoder->setSamplerState(mapSampler_, 0);
    encoder->setSamplerState(noiseSampler_, 1);
    // The grid counts blocks rather than pixels, so the kernel has to work out its pixel from the
    // lanes and phase in the record.
    encoder->dispatchThreads(marchGrid(lastStep_.lanes, target_->width(), target_->height()), {8, 8, 1});
    encoder->endEncoding();
    return true;
}

bool AuroraRenderer::encodeFragmentMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                                         const std::shared_ptr<gpu::Texture>& texture) {
    gpu::RenderPassDescriptor pass;
    auto& colour = pass.colorAttachments[0];
    colour.texture = target_;
    // This path has no history texture: with several lanes the old pixels survive by being loaded
    // from the target itself.
    colour.loadAction = lastStep_.lanes > 1 ? gpu::LoadAction::load : gpu::LoadAction::dontCare;
    colour.storeAction = gpu::StoreAction::store;
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return false;
    encoder->setLabel("Aurora march");
    encoder->setRenderPipelineState(march_);
    encoder->setFragmentBuffer(uniforms, 0, 0);
    encoder->setFragmentBuffer(buffers_[std::size_t(slot_)], 0, 1);
    encoder->setFragmentTexture(texture, 0);
    encoder->setFragmentTexture(noiseOr(texture), 1);
    encoder->setFragmentSamplerState(mapSampler_, 0);
    encoder->setFragmentSamplerState(noiseSampler_, 1);
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
    return true;
}

// The first sum covers the noise and the two targets, and the loop adds each cached map's texture.
// Maps are not evicted, so the figure grows with the number of sites visited.
platform::MemoryLedger::Use AuroraRenderer::memoryUse() const {
    platform::MemoryLedger::Use use{gpu::storageBytes(noise_.get()) + gpu::storageBytes(target_.get()) +
                                        gpu::storageBytes(history_.get()),
                                    0, maps_.size(), "the aurora sites' maps, kept for the run; fixed targets"};
    for (const auto& [name, map] : maps_) use.gpuBytes += gpu::storageBytes(map.texture.get());
    return use;
}

} // namespace atmosphere
