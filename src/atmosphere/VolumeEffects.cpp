/*
 * Draws haze and plumes in step with a frame, around one uniform block and buffer per slot.
 * Preparing a frame picks the slot, decides which effects and which sky form apply, and copies the
 * block into the slot's buffer; everything later reads those decisions. The limb tables, haze
 * table and plume splats are then encoded as passes of their own, before the render pass that
 * binds the sky and terrain and draws the plumes. A pass that cannot run falls back by changing
 * the frame's state, so pipelines must be chosen after the pre-passes.
 */
#include "atmosphere/VolumeEffects.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/PlumeRecords.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/ExposureCurve.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace atmosphere {
namespace {

/// Bytes of the haze aerial table after the block: 32 x 8 x 32 cells of 48 bytes.
constexpr std::size_t hazeTableBytes = 393216;

} // namespace

// `settings_` takes over the argument before `pipelines_` reads it, because members are
// initialised in the order the class declares them. Moving `pipelines_` ahead of `settings_` there
// would build the options from settings not yet constructed.
VolumeEffects::VolumeEffects(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                             gpu::PixelFormat depthFormat, Settings settings)
    : device_(factory.device()), settings_(std::move(settings)),
      pipelines_(std::make_unique<VolumePipelines>(
          factory, colorFormat, depthFormat,
          VolumePipelines::Options{settings_.gridLow, settings_.table, settings_.tableTextures,
                                   settings_.layeredKernel, settings_.skyTab})) {
    // The table shares the buffer with the block: 32 x 8 x 32 = 8192 cells of 48 bytes make the
    // 393216 bytes added here.
    const std::size_t length = sizeof(gpu::NBVolumeUniforms) + (settings_.table ? hazeTableBytes : 0);
    for (int slot = 0; slot < 3; ++slot) {
        auto made = device_.makeBuffer(length);
        if (made) made->setLabel("Volume " + std::to_string(slot));
        // A failed buffer is stored as null, so that index and slot still agree; `prepare` tests
        // for it before it writes.
        buffers_.push_back(std::move(made));
    }
}

VolumeEffects::~VolumeEffects() = default;

// Reads only the settings and the manifest, never the frame state, so it can run beside the main
// thread's drawing.
void VolumeEffects::prewarm(const data::PlanetManifest& manifest) {
    const bool haze = manifest.haze && !manifest.haze->layers.empty();
    const bool plumes = manifest.plumes && !manifest.plumes->sources.empty();
    if (!settings_.effects || (!haze && !plumes)) return;
    // The same test with the same arguments as in `prepare`; if the two differed, the prewarm
    // would build the plume pipelines the frames do not use.
    const bool splat = plumes && PlumeRecords::splats(*manifest.plumes, settings_.plumeSplat, settings_.lowEnd);
    pipelines_->prewarm(haze, plumes, splat);
}

std::function<void()> VolumeEffects::rebuildForPerfOptions() { return pipelines_->rebuildForPerfOptions(); }

bool VolumeEffects::failed() const { return pipelines_->failed(); }

int VolumeEffects::hazeTerrainVariants() const { return pipelines_->hazeTerrainVariants(); }

// Must come before the other calls of a frame, which read the slot, buffer and flags it leaves.
// The block is assembled on the stack and copied once at the end. The copy does not wait for the
// GPU, so the slot's earlier frame must have finished.
VolumeEffects::Frame VolumeEffects::prepare(int slot, const data::PlanetManifest& manifest,
                                            const render::FrameInput& input, double cameraAltitude, bool enhanced,
                                            const View& view, const HazeLayers::FrameSettings& hazeSettings) {
    slot_ = std::clamp(slot, 0, 2);
    hazeFrame_ = hazeSettings;
    buffer = buffers_[std::size_t(slot_)];
    // A height that is zero, negative or not finite keeps the last valid size. A bad aspect alone
    // falls back to 16:9, so a height of 1080 gives 1920 x 1080.
    if (view.drawableHeight > 0 && std::isfinite(view.drawableHeight)) {
        const double aspect = view.aspect > 0 && std::isfinite(view.aspect) ? view.aspect : 16.0 / 9.0;
        viewPixels_ = {int(std::round(view.drawableHeight * aspect)), int(std::round(view.drawableHeight))};
    }
    // Cleared before the early return, so a frame without effects cannot inherit the last frame's
    // haze or plumes. `splatPlumes_` is not reset; the plume passes test `frame_.plumes` along
    // with it.
    frame_ = {};
    plumeCount_ = 0;
    if (!settings_.effects || !enhanced) return frame_;
    gpu::NBVolumeUniforms block{};
    if (manifest.haze && !manifest.haze->layers.empty()) {
        const data::Haze& haze = *manifest.haze;
        frame_.haze = true;
        frame_.hazeBands = std::any_of(haze.layers.begin(), haze.layers.end(),
                                       [](const data::Haze::Layer& l) { return l.kind == "bands"; });
        HazeLayers::fill(block, haze, settings_.lowEnd, hazeFrame_);
        frame_.exposure = data::exposureCurve(haze.exposureCurve, cameraAltitude);
        const double hazeTop = HazeLayers::top(haze);
        // Only a camera below the haze top uses the table. Zero steps stop the terrain's own
        // march, and `encodeHazeTable` puts a count back if it cannot fill the table.
        if (settings_.table && cameraAltitude < hazeTop) {
            frame_.hazeTable = true;
            block.terrainSteps = 0;
        }
        // The setting wins over the manifest, and the manifest over 0.4 of the haze top: with a
        // top of 50000 and neither given, the grid is used below 20000.
        const double gridBelow = settings_.gridBelow.value_or(haze.skyGridBelow.value_or(0.4 * hazeTop));
        frame_.skyGrid = cameraAltitude < gridBelow;
        const double limbTop = HazeLayers::limbTop(haze);
        // The limb sky never joins the grid and starts 1000 above the limb top: for a top of
        // 80000, above 81000. A camera between the two ranges gets the plain haze sky.
        if (!frame_.skyGrid && settings_.limb && cameraAltitude > limbTop + 1000) {
            frame_.skyLimb = true;
            HazeLayers::LimbView limbView{view.right, view.up, view.back, view.tanHalfFovY, view.aspect,
                                          view.drawableHeight};
            const auto [rows, columns] = HazeLayers::fillLimb(block, manifest.radius, cameraAltitude, limbTop, limbView);
            frame_.limbSize = {rows, columns};
        }
    }
    if (manifest.plumes && !manifest.plumes->sources.empty()) {
        frame_.plumes = true;
        splatPlumes_ = PlumeRecords::splats(*manifest.plumes, settings_.plumeSplat, settings_.lowEnd);
        std::vector<std::size_t> skipped;
        // The count covers the plumes written to the block and can be 0 although `frame_.plumes`
        // is set; `encodeSplats` tests for that.
        plumeCount_ = PlumeRecords::fill(block, *manifest.plumes, input.camera,
                                         {manifest.radius, manifest.flattening}, &skipped);
        // `insert` succeeds once per world id, so the message is not repeated every frame. It is
        // reached only when a plume was skipped, so a world without skipped plumes is not marked
        // as reported.
        if (!skipped.empty() && reportedPlumes_.insert(manifest.id).second)
            platform::Log::system(platform::stringf("%zu plumes of %s left out: their shapes cannot be drawn",
                                                    skipped.size(), manifest.id.c_str()));
    }
    block.flags = (frame_.haze ? gpu::NBVolumeFlags::haze : 0u) | (frame_.plumes ? gpu::NBVolumeFlags::plumes : 0u);
    if (frame_.haze) {
        const glm::dvec3 up = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg).up;
        // The cosine of the Sun's angle from the zenith, at the camera's place.
        const double mu = glm::dot(input.sunDirection, up);
        // The vertical depth is stretched by the slant of the Sun's path. The floor of 0.05 limits
        // that to 20 times and keeps a Sun at or below the horizon from dividing by zero or a
        // negative number. A depth of 0.5 passes 0.61 from an overhead Sun, and exp(-10), about
        // 0.00005, at the horizon.
        block.sunTransmittance =
            float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, cameraAltitude) / std::max(mu, 0.05)));
        // Straight up from altitude 0, with no slant, so it depends on the haze alone.
        block.groundTransmittance = float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, 0)));
    }
    // Copies the block only; the table bytes behind it are left to the GPU.
    if (buffer && buffer->contents()) std::memcpy(buffer->contents(), &block, sizeof block);
    return frame_;
}

// Call it after `prepare`, whose haze flag it tests, and once per record: the haze is added and
// multiplied in, so a second call would count it twice. The Sun's slant is floored at 0.05 as in
// `prepare`.
void VolumeEffects::adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest& manifest,
                              double cameraAltitude) {
    if (!frame_.haze || !manifest.haze) return;
    const double tau = HazeLayers::tauUpGreen(*manifest.haze, cameraAltitude);
    applyHaze(uniforms, tau, std::exp(-tau / std::max(double(uniforms.sunENU.z), 0.05)));
}

void VolumeEffects::applyHaze(gpu::NBFrameUniforms& uniforms, double opticalDepth, double sunTransmittance) {
    for (int lane = 0; lane < 3; ++lane) uniforms.skyExtinction[lane] += static_cast<float>(opticalDepth);
    uniforms.sun[2] *= static_cast<float>(sunTransmittance);
    uniforms.sun[3] *= static_cast<float>(sunTransmittance);
    // Written as a negated comparison so that NaN also turns the Sun off. With the Sun at the 0.05
    // floor, a depth of 0.30 gives exp(-6) = 0.0025 and keeps the disc, while 0.32 gives exp(-6.4)
    // = 0.0017 and drops it.
    if (!(sunTransmittance >= 0.002)) uniforms.skyFlags &= ~(gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare);
    if (opticalDepth > 6) uniforms.skyFlags &= ~gpu::NBSkyFlags::stars;
}

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::terrainPipeline(int variant) const {
    if (!frame_.haze || failed()) return nullptr;
    return pipelines_->terrain(variant);
}

// Depends on `encodeLimb`, which may clear `skyLimb`: a kind asked for earlier could name the limb
// pipeline for a frame without limb tables.
VolumeEffects::SkyKind VolumeEffects::skyKind() const {
    if (frame_.skyGrid) {
        // The table can replace the march only if this frame uses it, no layer is of kind "bands"
        // and its kernel exists. Otherwise the grid works without it.
        if (settings_.skyTab && frame_.hazeTable && !frame_.hazeBands && pipelines_->hasHazeTableKernel())
            return SkyKind::gridTab;
        return SkyKind::grid;
    }
    return frame_.skyLimb ? SkyKind::limb : SkyKind::haze;
}

std::shared_ptr<gpu::RenderPipeline> VolumeEffects::skyPipeline() const {
    if (!frame_.haze || failed()) return nullptr;
    return pipelines_->sky(skyKind());
}

// The limb and plain haze skies both take the 3-vertex path. It must follow the same settings as
// `bindSky`, or the low grid's sky would be drawn twice or not at all.
std::uint32_t VolumeEffects::skyVertexCount() const {
    if (!frame_.skyGrid) return 3;
    return settings_.gridLow ? 0 : 55296;
}

std::pair<int, int> VolumeEffects::plumeTargetSize() const {
    return PlumeRecords::targetSize(viewPixels_.first, viewPixels_.second, settings_.plumeScale);
}


// The haze's passes: the limb sky tables, the low-end haze table, the sky grid and the bindings of the
// haze terrain and sky.

namespace {

// Where the table starts in the slot's buffer. Valid only with `settings_.table`; otherwise the
// buffer ends here.
constexpr std::size_t tableOffset = sizeof(gpu::NBVolumeUniforms);

// `layers` is the slice count of an array or the depth of a 3D texture, and is ignored for other
// types. The storage is private, so only the GPU can fill it. Returns null if the device makes no
// texture.
std::shared_ptr<gpu::Texture> storageTexture(gpu::Device& device, gpu::TextureType type, std::uint32_t w,
                                             std::uint32_t h, std::uint32_t layers, const std::string& label) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, false);
    d.textureType = type;
    if (type == gpu::TextureType::type2DArray) d.arrayLength = layers;
    if (type == gpu::TextureType::type3D) d.depth = layers;
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    auto texture = device.makeTexture(d);
    if (texture) texture->setLabel(label);
    return texture;
}

} // namespace

// Each slot has its own pair, so one frame's pass does not overwrite tables an earlier frame may
// still be reading. A pair takes 2 x 256 x 256 x 4 x 8 bytes = 4 MiB. Nothing is stored unless
// both exist, so a failure is tried again the next time.
bool VolumeEffects::makeLimbTables() {
    auto& tables = limbTables_[std::size_t(slot_)];
    if (tables) return true;
    const std::string n = std::to_string(slot_);
    auto single = storageTexture(device_, gpu::TextureType::type2DArray, 256, 256, 4, "Limb sky single " + n);
    auto multi = storageTexture(device_, gpu::TextureType::type2DArray, 256, 256, 4, "Limb sky multi " + n);
    if (!single || !multi) return false;
    tables = std::pair(single, multi);
    return true;
}

void VolumeEffects::encodeLimb(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.skyLimb || failed()) return;
    const Kernel k = pipelines_->limbKernel();
    std::shared_ptr<gpu::ComputeEncoder> encoder;
    // The encoder is opened last, once the kernel and tables exist, so the fallback has no open
    // encoder to end.
    if (k && makeLimbTables()) encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) {
        // Without the tables this frame's sky is the plain haze sky.
        frame_.skyLimb = false;
        return;
    }
    const auto& [single, multi] = *limbTables_[std::size_t(slot_)];
    encoder->setLabel("Limb sky");
    encoder->setComputePipelineState(k);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffer, 0, 6);
    encoder->setTexture(single, 0);
    encoder->setTexture(multi, 1);
    // Covers the rows and columns `fillLimb` chose, not the whole texture, so these must stay
    // within 256 x 256.
    render::nb_dispatchThreads(*encoder, {std::uint32_t(frame_.limbSize.alt), std::uint32_t(frame_.limbSize.az), 1},
                               {8, 8, 1});
    encoder->endEncoding();
}

// Const with mutable caches because the table pass and the terrain binding both call it, and
// whichever comes first makes the textures. The slot is marked as tried before the attempt: a
// failure leaves its list empty for good, unlike the limb tables, which are retried.
const std::vector<std::shared_ptr<gpu::Texture>>& VolumeEffects::tableTextures() const {
    auto& textures = hazeTabTextures_[std::size_t(slot_)];
    if (!settings_.tableTextures || hazeTabTried_[std::size_t(slot_)]) return textures;
    hazeTabTried_[std::size_t(slot_)] = true;
    std::vector<std::shared_ptr<gpu::Texture>> made;
    for (int i = 0; i < 3; ++i) {
        auto t = storageTexture(device_, gpu::TextureType::type3D, 32, 8, 32,
                                "Haze aerial table " + std::to_string(slot_) + "." + std::to_string(i));
        if (!t) return textures; // a slot whose three textures cannot all be made is not bound
        made.push_back(std::move(t));
    }
    textures = std::move(made);
    return textures;
}

void VolumeEffects::encodeHazeTable(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    const Kernel k = pipelines_->hazeTableKernel();
    auto encoder = k ? cmd.makeComputeCommandEncoder() : nullptr;
    if (!encoder) {
        // Without the table the terrain marches the haze itself again.
        if (buffer && buffer->contents()) {
            const std::uint32_t steps = hazeFrame_.lowEndTerrainSteps();
            // The block is already in the buffer, so only this field is patched in place, undoing
            // the zero from `prepare`. It works because the GPU reads the buffer when the commands
            // run, not while they are encoded.
            std::memcpy(static_cast<char*>(buffer->contents()) + offsetof(gpu::NBVolumeUniforms, terrainSteps), &steps,
                        sizeof steps);
        }
        return;
    }
    encoder->setLabel("Haze aerial table");
    encoder->setComputePipelineState(k);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffer, 0, 6);
    // The same buffer is bound twice: the block at index 6 as input, the table behind it at index
    // 1.
    encoder->setBuffer(buffer, tableOffset, 1);
    const auto& textures = tableTextures();
    if (settings_.tableTextures && textures.size() == 3)
        for (std::uint32_t i = 0; i < 3; ++i) encoder->setTexture(textures[i], i);
    // The layered kernel gets 32 x 8 x 32 = 8192 threads, one per cell. The other gets 256, one
    // per column of 32 cells.
    if (settings_.layeredKernel) render::nb_dispatchThreads(*encoder, {32, 8, 32}, {8, 8, 2});
    else render::nb_dispatchThreads(*encoder, {32, 8, 1}, {8, 8, 1});
    encoder->endEncoding();
}

// Both steps open encoders of their own, so no other encoder may be open on `cmd`. The limb tables
// are not part of it and need their own call.
void VolumeEffects::encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.active()) return;
    if (frame_.hazeTable && !failed()) encodeHazeTable(cmd, frameUniforms);
    encodeSplats(cmd, frameUniforms);
}

void VolumeEffects::bindTerrainTable(gpu::RenderEncoder& encoder) const {
    if (!settings_.lowEnd) return;
    // Without a table the buffer ends at `tableOffset`, so the start is bound instead to keep
    // index 7 valid.
    encoder.setVertexBuffer(buffer, settings_.table ? tableOffset : 0, 7);
    // The twin reads the textures in every frame it draws, also one that keeps them unwritten (the
    // camera above the haze): they exist from the first such draw on.
    const auto& textures = tableTextures();
    if (settings_.tableTextures && textures.size() == 3)
        for (std::uint32_t i = 0; i < 3; ++i) encoder.setVertexTexture(textures[i], 21 + i);
}

// True means the sky is dealt with, even if nothing was drawn because the frame's haze sky is off.
// False means the index buffer could not be made. That is attempted once, as `lowGridTried_` is
// set before the attempt.
bool VolumeEffects::drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                SkyKind kind) const {
    if (!lowGridTried_) {
        lowGridTried_ = true;
        const auto [x, y] = settings_.gridLowSize;
        const auto indices = HazeLayers::gridIndices(x, y);
        // Indices are 16 bits wide, so `gridLowSize` must keep the grid's vertices within 65536.
        auto made = device_.makeBuffer(indices.data(), indices.size() * sizeof(std::uint16_t));
        if (made) {
            made->setLabel("Haze sky grid indices");
            lowGridIndices_ = std::pair(std::move(made), std::uint32_t(indices.size()));
        }
    }
    if (!lowGridIndices_) return false;
    if (!hazeFrame_.sky) return true;
    const std::uint32_t size[2] = {std::uint32_t(settings_.gridLowSize.first),
                                   std::uint32_t(settings_.gridLowSize.second)};
    encoder.setVertexBytes(size, sizeof size, 1);
    if (kind == SkyKind::gridTab) encoder.setVertexBuffer(buffer, tableOffset, 7);
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, lowGridIndices_->second, gpu::IndexType::uint16,
                                  lowGridIndices_->first, 0);
    return true;
}

// The sky pipeline must already be set on the encoder, because the low grid issues its draw here;
// the other forms only bind and leave the draw to the caller.
void VolumeEffects::bindSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms) const {
    if (frame_.skyGrid && settings_.gridLow && drawLowGrid(encoder, frameUniforms, skyKind())) return;
    const auto& tables = limbTables_[std::size_t(slot_)];
    if (frame_.skyLimb && tables) {
        encoder.setFragmentTexture(tables->first, 2);
        encoder.setFragmentTexture(tables->second, 3);
    }
}

// The plumes' passes: splats into the accumulation target and its composite, or one full-screen march.

bool VolumeEffects::makeAccumulation() {
    const auto [w, h] = plumeTargetSize();
    // The texture's own size serves as the record of what was made, so a new drawable size
    // replaces the target and an unchanged one reuses it. There is one target for all slots.
    if (plumeAccum_ && int(plumeAccum_->width()) == w && int(plumeAccum_->height()) == h) return true;
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, std::uint32_t(w), std::uint32_t(h), false);
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    plumeAccum_ = device_.makeTexture(d);
    if (plumeAccum_) plumeAccum_->setLabel("Plume accumulation");
    return plumeAccum_ != nullptr;
}

void VolumeEffects::encodeSplats(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!splatPlumes_ || !frame_.plumes || failed()) return;
    const Pipeline pipeline = pipelines_->splatPipeline();
    // Leaving early, here or above, does not set `plumeAccumReady_`, so no new target is offered
    // for compositing.
    if (!pipeline || viewPixels_.first == 0 || viewPixels_.second == 0 || plumeCount_ == 0) return;
    if (!makeAccumulation()) return;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = plumeAccum_;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    pass.colorAttachments[0].storeAction = gpu::StoreAction::store;
    // The target is reused from frame to frame; clearing it to zero removes the last frame's
    // plumes.
    pass.colorAttachments[0].clearColor = {0, 0, 0, 0};
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setLabel("Plume splats");
    encoder->setRenderPipelineState(pipeline);
    encoder->setCullMode(gpu::CullMode::none);
    encoder->setVertexBuffer(frameUniforms, 0, 0);
    encoder->setFragmentBuffer(frameUniforms, 0, 0);
    encoder->setVertexBuffer(buffer, 0, 6);
    encoder->setFragmentBuffer(buffer, 0, 6);
    struct {
        std::uint32_t segments;
        float cutoff;
    } bytes{settings_.plumeSegments, settings_.plumeCutoff};
    // Copied as raw bytes, so the order of the two 4-byte fields is part of the contract with the
    // shader.
    encoder->setVertexBytes(&bytes, sizeof bytes, 1);
    // One 4-vertex strip per segment of each plume: 4 segments and 10 plumes give 40 instances.
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, settings_.plumeSegments * plumeCount_);
    encoder->endEncoding();
    plumeAccumReady_ = true;
}

// Draws in the caller's open render pass. `encodePrepass` must have run first when the plumes are
// splatted.
void VolumeEffects::encodePlumes(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms) {
    if (!frame_.plumes || failed()) return;
    if (splatPlumes_) {
        const auto [composite, depth] = pipelines_->composite();
        // There is no switch to the march here: without a finished target the plumes are missing
        // from this frame.
        if (!plumeAccumReady_ || !composite || !depth || !plumeAccum_) return;
        // Used up by one composite, so a later frame whose splat pass did not run cannot show this
        // target again.
        plumeAccumReady_ = false;
        encoder.setRenderPipelineState(composite);
        encoder.setDepthStencilState(depth);
        encoder.setCullMode(gpu::CullMode::none);
        encoder.setFragmentBuffer(frameUniforms, 0, 0);
        encoder.setFragmentBuffer(buffer, 0, 6);
        encoder.setFragmentTexture(plumeAccum_, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        return;
    }
    const Pipeline pipeline = pipelines_->marchPipeline();
    const std::shared_ptr<gpu::DepthStencilState> depth = pipelines_->plumeDepth();
    if (!pipeline || !depth) return;
    encoder.setRenderPipelineState(pipeline);
    encoder.setDepthStencilState(depth);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentBuffer(frameUniforms, 0, 0);
    encoder.setFragmentBuffer(buffer, 0, 6);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

// Walks the live textures at each call, so lazily made ones count once they exist. The uniform
// buffers and the grid's indices are not included. With everything made there are 1 + 3 x 2 + 3 x
// 3 = 16 entries.
platform::MemoryLedger::Use VolumeEffects::memoryUse() const {
    platform::MemoryLedger::Use use{gpu::storageBytes(plumeAccum_.get()), 0, 0,
                                    "fixed: three frames' limb and haze tables, made on first use, and the plume target"};
    for (const auto& pair : limbTables_)
        if (pair) use.gpuBytes += gpu::storageBytes(pair->first.get()) + gpu::storageBytes(pair->second.get());
    for (const auto& textures : hazeTabTextures_)
        for (const auto& texture : textures) use.gpuBytes += gpu::storageBytes(texture.get());
    use.entries = plumeAccum_ ? 1 : 0;
    for (const auto& pair : limbTables_) use.entries += pair ? 2 : 0;
    for (const auto& textures : hazeTabTextures_) use.entries += textures.size();
    return use;
}

} // namespace atmosphere
