/*
 * Turns the table's CMEs at a date into shell records, ray-marches them into a small offscreen
 * target and adds that target onto the frame. `make` builds the pipelines and buffers and prepares
 * the bake resources, whose contents are filled later by compute work inside the prepasses. A
 * prepass fills the uniforms and shells, then either bakes a slab or marches, and sets `ready_`
 * only when the target holds a new image. `encodeComposite` uses that flag up, so it has to follow
 * a successful prepass of the same frame. `bakedSlabs_` carries the bakes' progress from one frame
 * to the next.
 */
#include "space/CMERenderer.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Iso8601.hpp"
#include "platform/foundation/Log.hpp"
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
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace space {

namespace cme_renderer {

constexpr double limbDarkening = 0.56;
// Under a linear limb-darkening law with coefficient u, the disc's mean brightness is 1 - u/3 of
// its centre's. `radianceScale` divides by this to go from the mean to the centre.
constexpr double limbFactor = 1 - limbDarkening / 3; // 0.8133...
// 1024 pairs of floats, 8192 bytes. `updateKernelTable` copies this many bytes out of the table it
// computes, so the two sizes have to agree.
constexpr std::size_t kernelBytes = 1024 * 2 * sizeof(float);

// The direction of `v` with w = 0: (0, 3, 4) gives (0, 0.6, 0.8, 0). A zero or non-finite vector
// gives zero, which keeps NaN out of the uniforms.
glm::vec4 unit4(const glm::dvec3& v) {
    const double n = glm::length(v);
    return glm::vec4(glm::vec3(n > 0 && std::isfinite(n) ? v / n : glm::dvec3(0.0)), 0.0f);
}

} // namespace cme_renderer

using namespace cme_renderer;

// ----- Settings -----

std::optional<double> CMERenderer::parsedTime(const std::optional<std::string>& text) {
    return text ? platform::iso8601::parse(*text) : std::nullopt;
}

// Pieces that are not numbers are dropped before the count is checked: "2,5" and "2,x,5" both give
// (2, 5), while "4" and "1,2,3" fall back to (3, 6).
std::pair<double, double> CMERenderer::gradeInner(const std::optional<std::string>& text) {
    if (!text) return {3, 6};
    std::vector<double> numbers;
    std::stringstream pieces(*text);
    std::string piece;
    while (std::getline(pieces, piece, ',')) {
        if (piece.empty()) continue;
        char* end = nullptr;
        const double v = std::strtod(piece.c_str(), &end);
        // The whole piece has to be used up, so "4px" is dropped, and so is "inf", which `strtod`
        // would accept.
        if (end != piece.c_str() && *end == '\0' && std::isfinite(v)) numbers.push_back(v);
    }
    if (numbers.size() != 2) return {3, 6};
    return {numbers[0], numbers[1]};
}

// ----- Construction -----

CMERenderer::CMERenderer(gpu::Device& device, CMETable table, const Settings& settings)
    : table_(std::move(table)), device_(device), settings_(settings) {}

CMERenderer::~CMERenderer() = default;

std::unique_ptr<CMERenderer> CMERenderer::make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               const std::optional<CMETable>& table, const Settings& settings) {
    if (!settings.enabled || !table) return nullptr;
    // The constructor is private, which `std::make_unique` could not reach. The object stays at
    // one address from here on, as its memory ledger entry captures `this`.
    std::unique_ptr<CMERenderer> r(new CMERenderer(factory.device(), *table, settings));
    if (!r->build(factory, colorFormat, depthFormat)) return nullptr;
    // Runs after `build` and cannot fail the renderer: a missing kernel costs detail, not the
    // whole effect.
    r->makeBakes(factory);
    return r;
}

std::unique_ptr<CMERenderer> CMERenderer::make(const render::PipelineFactory& factory,
                                               gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                               const std::optional<CMETable>& table) {
    return make(factory, colorFormat, depthFormat, table, Settings{});
}

// Only the two pipelines and the uniform buffers are required here. The kernel table, the samplers
// and the depth state may come back null without failing the build; `march` tests for the table,
// and `encodeComposite` for the depth state.
bool CMERenderer::build(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat) {
    const Settings& s = settings();
    // Given to the factory, which adds the class's constants.
    gpu::FunctionConstantValues constants;
    try {
        gpu::RenderPipelineDescriptor m;
        m.label = "CME march";
        m.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba16Float;
        march_ = factory.renderPipeline(
            m, "cmeVertex", std::string(s.reference ? "cmeMarchRefFragment" : "cmeMarchFragment"),
            &constants);
        // The ejections' light rolls off towards white: the frame adds it, and beyond white it would clip.
        gpu::FunctionConstantValues compositeConstants = constants;
        compositeConstants.setBool(gpu::constant::ejectionRollOff, true);
        auto c = render::additiveComposite("CME composite", colorFormat, depthFormat);
        composite_ = factory.renderPipeline(
            c, "cmeVertex",
            std::string(s.smooth ? "cmeCompositeSmoothFragment" : "cmeCompositeFragment"), &compositeConstants);
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("CME pipelines failed: %s", error.what()));
        return false;
    }
    if (!march_ || !composite_) return false;
    // The test passes at any depth and nothing is written, so the composite covers the frame and
    // leaves its depth as it was.
    noDepth_ = device_.makeDepthStencilState({gpu::CompareFunction::always, false, "CME"});
    // The prepasses write these three in turn, so the CPU does not overwrite the uniforms that the
    // GPU may still be reading for the two frames before. `contents()` is checked once here
    // because `prepass` copies into it without a test.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        buffers_[i] = device_.makeBuffer(sizeof(gpu::NBCMEUniforms));
        if (!buffers_[i] || !buffers_[i]->contents()) return false;
        buffers_[i]->setLabel("CME " + std::to_string(i));
    }
    kernelLUT_ = device_.makeBuffer(kernelBytes);
    if (kernelLUT_) kernelLUT_->setLabel("CME kernel table");
    gpu::SamplerDescriptor sampler;
    sampler.minFilter = sampler.magFilter = gpu::SamplerMinMagFilter::linear;
    // Repeating lets the noise cube tile through space. The profiles are clamped below instead, so
    // that filtering at one edge of the volume does not blend in the opposite edge.
    sampler.sAddressMode = sampler.tAddressMode = sampler.rAddressMode = gpu::SamplerAddressMode::repeat;
    sampler.label = "CME noise";
    noiseSampler_ = device_.makeSampler(sampler);
    sampler.sAddressMode = sampler.tAddressMode = sampler.rAddressMode = gpu::SamplerAddressMode::clampToEdge;
    sampler.label = "CME profiles";
    profileSampler_ = device_.makeSampler(sampler);
    return true;
}

// Makes the textures, kernels and parameters, but draws nothing; `bake` fills the textures later.
// The noise texture is made even where no noise will be baked, because `march` refuses to run
// without it and also binds it in place of a missing profile volume.
void CMERenderer::makeBakes(const render::PipelineFactory& factory) {
    gpu::TextureDescriptor noise;
    noise.textureType = gpu::TextureType::type3D;
    noise.pixelFormat = gpu::PixelFormat::r8Unorm;
    noise.width = noise.height = noise.depth = 64;
    noise.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    noise.storageMode = gpu::StorageMode::gpuPrivate;
    noise.label = "CME noise";
    noiseTexture_ = device_.makeTexture(noise);
    try {
        noiseKernel_ = factory.computePipeline("cmeNoiseKernel");
    } catch (const std::exception&) {
        noiseKernel_ = nullptr;
    }
    if (!noiseKernel_)
        platform::Log::system("CME noise kernel failed (Enhanced strands read the blank texture)");
    // Without baked profiles the volume, its kernel and its parameters stay null.
    // `profilesBakeable` is then false, no slabs are counted for them, and the shells are filled
    // for unbaked profiles.
    if (!settings().baked) return;
    // Copied from the noise descriptor for its 3D type, usage and storage. At 96 x 96 x 384 texels
    // of 2 bytes the volume takes 6.75 MiB, against 256 KiB for the noise.
    gpu::TextureDescriptor profiles = noise;
    profiles.pixelFormat = gpu::PixelFormat::r16Float;
    profiles.width = profiles.height = 96;
    profiles.depth = 384;
    profiles.label = "CME profiles";
    profileVolume_ = device_.makeTexture(profiles);
    try {
        bakeKernel_ = factory.computePipeline("cmeBakeKernel");
    } catch (const std::exception&) {
        bakeKernel_ = nullptr;
    }
    // The parameters depend on the table alone, which stays the same for the renderer's life, so
    // one bake serves all later frames.
    const auto params = bakeParameters(table_);
    bakeParams_ = device_.makeBuffer(params.data(), sizeof params);
    if (!bakeKernel_ || !profileVolume_)
        platform::Log::system("CME profile bake unavailable (analytic profiles)");
}

// ----- The shell model's GPU side -----

void CMERenderer::updateKernelTable(double k, double reference, double floor, double u) {
    if (!kernelLUT_ || !kernelLUT_->contents()) return;
    // The inner ramp from the settings also shapes the table, but it is fixed at construction and
    // so needs no place in the key. The comparison is exact: the slightest change of grading
    // rebuilds the table.
    const std::array<double, 4> key{k, reference, floor, u};
    if (kernelKey_ && *kernelKey_ == key) return;
    kernelKey_ = key;
    // Frames still in flight may read a mix of the old and the new grading for a frame: the key only
    // changes between sites, where that frame passes unseen.
    const auto table = kernelTable(k, reference, floor, u, settings().gradeInner);
    std::memcpy(kernelLUT_->contents(), table.data(), kernelBytes);
}

namespace {
/// The profile volume's 384 slices (four CME slots of 96) are baked 32 a slab: on a CPU rasteriser a slab
/// costs a few milliseconds, a small share of a Sun frame.
constexpr std::uint32_t profileSlices = 384, slabSlices = 32;
} // namespace

// All three are needed; with one missing, the profile slabs drop out of the count.
bool CMERenderer::profilesBakeable() const { return bakeKernel_ && profileVolume_ && bakeParams_; }

// The low-end class draws no noise strands: its march never reads the noise.
bool CMERenderer::noiseBakeable() const { return noiseKernel_ && noiseTexture_ && !settings().lowEnd; }

// 13 with both bakes (1 for the noise and 384 / 32 = 12 for the profiles), 12 without the noise, 0
// with neither. It has to stay constant once baking has begun, since `bakedSlabs_` is an index
// into this sequence.
int CMERenderer::bakeSlabs() const {
    return (noiseBakeable() ? 1 : 0) + (profilesBakeable() ? int(profileSlices / slabSlices) : 0);
}

void CMERenderer::bake(gpu::CommandBuffer& cmd, int slabs) {
    const int last = std::min(bakeSlabs(), bakedSlabs_ + slabs);
    // Returns before an encoder is made, so frames after the last slab carry no empty compute
    // pass.
    if (bakedSlabs_ >= last) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    // `bakedSlabs_` has not moved yet, so the next call tries the same slabs again.
    if (!encoder) return;
    encoder->setLabel("CME bakes");
    const int noiseSlabs = noiseBakeable() ? 1 : 0;
    for (; bakedSlabs_ < last; ++bakedSlabs_) {
        if (bakedSlabs_ < noiseSlabs) {
            encoder->setComputePipelineState(noiseKernel_);
            encoder->setTexture(noiseTexture_, 0);
            render::nb_dispatchThreads(*encoder, {64, 64, 64}, {4, 4, 4});
            continue;
        }
        // The first slice of this slab. With the noise as slab 0, slab 5 starts at (5 - 1) * 32 =
        // 128 and fills slices 128 to 159.
        const std::uint32_t origin[4] = {0, 0, std::uint32_t(bakedSlabs_ - noiseSlabs) * slabSlices, 0};
        encoder->setComputePipelineState(bakeKernel_);
        encoder->setTexture(profileVolume_, 0);
        encoder->setBuffer(bakeParams_, 0, 0);
        encoder->setBytes(origin, sizeof origin, 1);
        render::nb_dispatchThreads(*encoder, {96, 96, slabSlices}, {4, 4, 4});
    }
    encoder->endEncoding();
}

// ----- The prepass -----

double CMERenderer::radianceScale(const View& view, double sunRadiusM) {
    // With a grade exponent above 0 the scale leaves out exposure and distance. Otherwise the
    // brightness follows the exposure and the square of the reference distance in solar radii:
    // 1.495978707e11 m over a radius of 6.957e8 m is about 215, squared about 46,240. The display
    // gain applies to both.
    const double h = sunRadiusM * 1.2472122834751479e-29;
    double scale = view.gradeExponent > 0
                       ? h / limbFactor * 3e11
                       : view.exposure * h * std::pow(view.unitDistanceM / sunRadiusM, 2) / limbFactor;
    return scale * view.displayGain;
}

gpu::NBCMEUniforms CMERenderer::header(const View& view, double sunRadiusM, const Settings& s) {
    gpu::NBCMEUniforms u;
    u.right = unit4(view.right);
    u.up = unit4(view.up);
    u.back = unit4(-view.forward);
    // The camera position is in solar radii, as the shells' apex heights are. The w component is
    // the tangent of half the vertical field of view: 60 degrees gives tan 30 = 0.577.
    u.camera = glm::vec4(glm::vec3(view.cameraFromSun / sunRadiusM),
                         float(std::tan(view.fovYDeg * 3.14159265358979323846 / 360)));
    u.view = glm::vec4(float(view.aspect), float(radianceScale(view, sunRadiusM) * s.gain), float(view.gradeExponent),
                       float(view.gradeReferenceRsun));
    // The same coefficient that `prepass` hands to the kernel table; the two have to change
    // together.
    u.constant = glm::vec4(1, 1, 1, float(limbDarkening));
    u.grade = glm::vec4(float(view.gradeFloorRsun), float(view.displayGain), 0, 0);
    u.kernel = glm::vec4(1023.0f / 13.0f, 1023.0f, 0, 0);
    u.steps = s.steps;
    u.sunOccludes = view.sunOccludes ? 1 : 0;
    return u;
}

// One scale serves both sides, so the image keeps the drawable's shape. By default 1920 x 1080 is
// held by the rows, 360 / 1080 = 1/3, and gives 640 x 360; 800 x 600 would allow 0.6, so the scale
// of 0.5 wins and gives 400 x 300. The drawable height must be above zero, which `prepass` checks
// first.
std::pair<int, int> CMERenderer::marchSize(const View& view, const Settings& s) {
    const double rows = s.maxRowsPresent ? double(s.maxRows) : view.maxRows ? double(*view.maxRows) : 360.0;
    const double scale = std::min(s.scale, rows / double(view.drawableHeight));
    const auto size = [&](int pixels) { return std::max(1, int(std::lround(scale * double(pixels)))); };
    return {size(view.drawableWidth), size(view.drawableHeight)};
}

// Takes CMEs in table order until four are filled. One with no apex at this time, or that `fill`
// turns down, uses up no slot, so the records stay packed from 0. `fill` gets the table index `i`,
// which can differ from the slot.
void CMERenderer::fillShells(const View& view, double seconds, const glm::dmat3& M) {
    std::vector<ShellState> states;
    std::vector<UniformShell> shells;
    for (std::size_t i = 0; i < table_.cmes.size() && shells.size() < 4; ++i) {
        const CMETable::CME& cme = table_.cmes[i];
        const auto apex = cme.apex(seconds);
        if (!apex) continue;
        gpu::NBCMEShell shell;
        if (!fill(shell, table_, i, apex->height, apex->speed, seconds, M, view.enhanced, profilesBaked())) continue;
        uniforms_.shells[shells.size()] = shell;
        // Both lists grow together, so the same index means the same CME in each. Heights go from
        // metres to solar radii, speeds from m/s to km/s.
        shells.push_back({shell, apex->height / table_.sunRadiusM});
        states.push_back({cme.id, apex->height / table_.sunRadiusM, apex->speed / 1000,
                          M * CMETable::CME::direction(cme.directionEcliptic)});
    }
    uniforms_.shellCount = int(shells.size());
    lastShells_ = std::move(states);
    lastUniformShells_ = std::move(shells);
}

// Reads the radiance from `uniforms_` and the names from `lastShells_`, so it has to come after
// both are filled. A prepass without shells is logged too, with nothing after the colon.
void CMERenderer::logShells(double date, const View& view) {
    const double now = platform::mediaTime();
    if (!settings().log || now - lastLog_ <= 1) return;
    lastLog_ = now;
    std::string shells;
    for (const ShellState& s : lastShells_) {
        if (!shells.empty()) shells += ", ";
        shells += platform::stringf("%s %.2f Rsun %.0f km/s", s.id.c_str(), s.apexRsun, s.speedKms);
    }
    platform::Log::system(platform::stringf("CME %s cam %.1f Rsun radiance %.3g (exposure %.3g gain %.3g): %s",
                                            platform::iso8601::format(date).c_str(),
                                            glm::length(view.cameraFromSun) / table_.sunRadiusM,
                                            double(uniforms_.view.y), view.exposure, view.displayGain,
                                            shells.c_str()));
}

bool CMERenderer::encodePrepass(gpu::CommandBuffer& cmd, const View& view) { return prepass(cmd, view, false); }

bool CMERenderer::encodeStagedPrepass(gpu::CommandBuffer& cmd, const View& view) { return prepass(cmd, view, true); }

bool CMERenderer::prepass(gpu::CommandBuffer& cmd, const View& view, bool staged) {
    // Cleared first, so that an early return does not leave an older image due for compositing.
    ready_ = false;
    if (!march_ || view.drawableWidth < 1 || view.drawableHeight < 1) return false;
    slot_ = (slot_ + 1) % 3;
    const Settings& s = settings();
    // The `cmeTime` setting, when given, overrides the scene's date for the shells, the frame
    // matrix and the log alike.
    const double date = s.time.value_or(view.sceneDate);
    const double seconds = date - table_.epoch();
    const glm::dmat3 M = frameMatrix(view.frame, date);
    // Replaces the whole record, so the shells have to be filled after it.
    uniforms_ = header(view, table_.sunRadiusM, s);
    updateKernelTable(view.gradeExponent, view.gradeReferenceRsun, view.gradeFloorRsun, limbDarkening);
    // Comes before the bakes of this call, so shells marched in the same call that finishes the
    // profiles are still marked as unbaked; the next prepass marks them as baked.
    fillShells(view, seconds, M);
    logShells(date, view);
    if (lastUniformShells_.empty()) {
        // With nothing to show there is nothing to wait for. Slabs already made still count when
        // an ejection appears again.
        staging_ = false;
        return false;
    }
    std::memcpy(buffers_[std::size_t(slot_)]->contents(), &uniforms_, sizeof uniforms_);
    // With 13 slabs and an ejection in view throughout, the first call only sets `staging_`, calls
    // 2 to 14 bake one slab each, and call 15 marches.
    if (staged && bakedSlabs_ < bakeSlabs()) {
        // The first frame that shows an ejection loads its world's own pipelines too: the bakes begin
        // with the next one.
        if (staging_) bake(cmd, 1);
        staging_ = true;
        return false;
    }
    // Makes whatever is left: nothing after a finished staged run, all of it on a first unstaged
    // call.
    bake(cmd, bakeSlabs());
    staging_ = false;
    if (!march(cmd, view)) return false;
    ready_ = true;
    return true;
}

bool CMERenderer::march(gpu::CommandBuffer& cmd, const View& view) {
    if (!kernelLUT_ || !noiseTexture_) return false;
    const auto [w, h] = marchSize(view, settings());
    // The target is kept from frame to frame and made again only when its size changes.
    if (!target_ || int(target_->width()) != w || int(target_->height()) != h) {
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, std::uint32_t(w), std::uint32_t(h),
                                                   false);
        d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
        d.storageMode = gpu::StorageMode::gpuPrivate;
        d.label = "CME march";
        target_ = device_.makeTexture(d);
        if (!target_) return false;
    }
    gpu::RenderPassDescriptor pass;
    auto& colour = pass.colorAttachments[0];
    colour.texture = target_;
    // The old contents are not loaded and are undefined, so the draw has to cover the whole
    // target.
    colour.loadAction = gpu::LoadAction::dontCare;
    colour.storeAction = gpu::StoreAction::store;
    auto encoder = cmd.makeRenderCommandEncoder(pass);
    if (!encoder) return false;
    encoder->setLabel("CME march");
    encoder->setRenderPipelineState(march_);
    encoder->setFragmentBuffer(buffers_[std::size_t(slot_)], 0, 0);
    encoder->setFragmentBuffer(kernelLUT_, 0, 1);
    encoder->setFragmentTexture(noiseTexture_, 0);
    // Slot 1 gets a 3D texture either way. When the noise stands in, the shells have been filled
    // as unbaked.
    encoder->setFragmentTexture(profileVolume_ ? profileVolume_ : noiseTexture_, 1);
    encoder->setFragmentSamplerState(noiseSampler_, 0);
    encoder->setFragmentSamplerState(profileSampler_, 1);
    // No vertex buffer is bound: the vertex function has to work out the three corners from the
    // vertex index.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
    return true;
}

// Draws inside the caller's pass and leaves its pipeline, depth and cull state set on that
// encoder, so the next draw there has to set its own. A second call without a new prepass draws
// nothing.
void CMERenderer::encodeComposite(gpu::RenderEncoder& encoder) {
    if (!ready_ || !composite_ || !target_) return;
    ready_ = false;
    encoder.setRenderPipelineState(composite_);
    if (noDepth_) encoder.setDepthStencilState(noDepth_);
    encoder.setCullMode(gpu::CullMode::none);
    encoder.setFragmentTexture(target_, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

std::vector<CMERenderer::Outline> CMERenderer::frontOutlines(glm::dvec3 planeNormal,
                                                             std::pair<double, double> fadeInRsun,
                                                             double stepDeg) const {
    // Uses the shells as the last prepass left them, so the outlines follow that prepass's date
    // and frame; before the first prepass the list is empty.
    return frontOutlines(lastUniformShells_, table_.sunRadiusM, planeNormal, fadeInRsun, stepDeg);
}

// Counts the three textures, up to 3 objects, and leaves the buffers out. The ledger entry calls
// it through `this`, so it reports what exists at the time of asking.
platform::MemoryLedger::Use CMERenderer::memoryUse() const {
    return {gpu::storageBytes(noiseTexture_.get()) + gpu::storageBytes(profileVolume_.get()) +
                gpu::storageBytes(target_.get()),
            0, std::uint64_t(noiseTexture_ ? 1 : 0) + (profileVolume_ ? 1 : 0) + (target_ ? 1 : 0),
            "fixed: the noise and profile bakes, made once, and the march target"};
}

} // namespace space
