/*
 * Encodes the compute passes that fill the Earth's scattering tables and its sky view.
 * buildKernels has to succeed first, then encode creates and fills the three scattering tables,
 * and only after that does encodeSkyView do anything, since it binds them as inputs. The sky view
 * is a pair of textures: skyView_ is the front that skyViewOrStandIn hands out, and skyViewBack_
 * takes rescales and bands until a swap. schedule_ chooses the work and is updated once that work
 * is encoded. lock_ guards the kernels, built_ and key_.
 */
#include "atmosphere/EarthTables.hpp"

#include "atmosphere/EarthAerialTable.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace atmosphere {

namespace {

std::shared_ptr<gpu::Texture> makeTable(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                                        const char* label) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, width, height, false);
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = label;
    return device.makeTexture(d);
}

std::shared_ptr<gpu::ComputePipeline> kernelOrNone(const render::PipelineFactory& factory, const char* name) {
    try {
        return factory.computePipeline(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// 17 significant digits tell any two doubles apart, so a change in the last bit still changes the
// key.
std::string number(const std::optional<double>& v) { return platform::stringf("%.17g", v.value_or(0.0)); }

} // namespace

EarthTables::EarthTables(const render::PipelineFactory& factory) : device_(factory.device()), factory_(factory) {}

const std::shared_ptr<gpu::Sampler>& EarthTables::sampler() {
    if (!sampler_) {
        // Linear, wrapping east-west: the maps and the sky view go round the globe; the tables clamp
        // their own coordinates.
        gpu::SamplerDescriptor d;
        d.minFilter = d.magFilter = gpu::SamplerMinMagFilter::linear;
        d.sAddressMode = gpu::SamplerAddressMode::repeat;
        d.label = "Earth";
        sampler_ = device_.makeSampler(d);
    }
    return sampler_;
}

// Covers the id, the Rayleigh triple, mieScattering, top and groundAlbedo; an id of "x" without an
// earth block gives x-[]-0-0-0.
std::string EarthTables::keyOf(const data::PlanetManifest& manifest) {
    std::string rayleigh = "[";
    if (manifest.earth && manifest.earth->rayleigh)
        for (std::size_t i = 0; i < manifest.earth->rayleigh->size(); ++i)
            rayleigh += (i ? ", " : "") + number((*manifest.earth->rayleigh)[i]);
    rayleigh += "]";
    const auto& e = manifest.earth;
    return manifest.id + "-" + rayleigh + "-" + number(e ? e->mieScattering : std::nullopt) + "-" +
           number(e ? e->top : std::nullopt) + "-" + number(e ? e->groundAlbedo : std::nullopt);
}

// ----- The scattering tables -----

bool EarthTables::buildKernels(EarthAerialTable& aerial) {
    Kernels k;
    try {
        k.trans = factory_.computePipeline("earthTransmittanceKernel");
        k.ms = factory_.computePipeline("earthMultiScatterKernel");
        k.irr = factory_.computePipeline("earthIrradianceKernel");
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth table kernels failed: %s", error.what()));
        return false;
    }
    // Both may be null: without the first, encodeSkyView returns early; without the second, plan
    // is told it cannot rescale and asks for a whole march on each change.
    auto skyView = kernelOrNone(factory_, "earthSkyViewKernel");
    auto rescale = kernelOrNone(factory_, "earthSkyViewRescaleKernel");
    aerial.buildKernel(factory_);
    // Taken only after the pipelines are made, so a thread asking for the kernels does not wait
    // for that, and a failed required kernel has left the members untouched.
    std::lock_guard guard(lock_);
    kernels_ = k;
    skyViewKernel_ = skyView;
    rescaleKernel_ = rescale;
    return true;
}

std::optional<EarthTables::Kernels> EarthTables::kernels() {
    std::lock_guard guard(lock_);
    return kernels_;
}

bool EarthTables::kernelsBuilt() { return kernels().has_value(); }

bool EarthTables::makeTables() {
    if (!trans_) {
        // The first two tables are three times as wide as the grids that encode dispatches for
        // them (768 against 256, 96 against 32), so sizes here and there must change together.
        trans_ = makeTable(device_, 768, 64, "Earth transmittance");
        ms_ = makeTable(device_, 96, 32, "Earth multiple scattering");
        irr_ = makeTable(device_, 64, 1, "Earth sky irradiance");
    }
    return trans_ && ms_ && irr_;
}

void EarthTables::encode(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest,
                         const std::function<gpu::NBEarthUniforms()>& atmosphere) {
    const std::optional<Kernels> k = kernels();
    if (!k || !makeTables()) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;

    const gpu::NBEarthUniforms u = atmosphere();
    encoder->setLabel("Earth tables");
    encoder->setBytes(&u, sizeof u, 0);
    encoder->setSamplerState(sampler(), 0);
    // Each pass binds its own table at the next index and leaves the earlier ones bound, so
    // multiple scattering can read transmittance, and irradiance can read both. The order must
    // stay.
    encoder->setComputePipelineState(k->trans);
    encoder->setTexture(trans_, 0);
    encoder->dispatchThreads({256, 64, 1}, {8, 8, 1});
    encoder->setComputePipelineState(k->ms);
    encoder->setTexture(ms_, 1);
    encoder->dispatchThreads({32, 32, 1}, {8, 8, 1});
    encoder->setComputePipelineState(k->irr);
    encoder->setTexture(irr_, 2);
    encoder->dispatchThreads({64, 1, 1}, {64, 1, 1});
    encoder->endEncoding();

    // built_ says that the passes were encoded, not that the GPU has run them, so work that reads
    // the tables must be submitted after them.
    std::lock_guard guard(lock_);
    built_ = true;
    key_ = keyOf(manifest);
}

// ----- The sky view -----

bool EarthTables::skyViewReady() {
    std::lock_guard guard(lock_);
    return skyViewKernel_ && built_;
}

// The element order is a contract with sameSkyViewKey, which picks tolerances by index: altitude
// at 0, directions at 1 to 6 and 17 to 18, bit patterns at 8 and 9. A new element belongs at the
// end. exposure.w is left out because the schedule gets it separately as the scale, so an exposure
// change can be met with a rescale instead of a march.
std::vector<float> EarthTables::skyViewKey(const gpu::NBEarthUniforms& u, const glm::dvec3& sun, double cameraAltitude) {
    return {static_cast<float>(cameraAltitude),
            static_cast<float>(sun.x), static_cast<float>(sun.y), static_cast<float>(sun.z),
            u.moon.x, u.moon.y, u.moon.z, u.moon.w,
            std::bit_cast<float>(u.flags), std::bit_cast<float>(u.skySteps),
            u.night2.w, u.skyGlow.x, u.skyGlow.y, u.skyGlow.z,
            u.sun.x, u.sun.y, u.sun.z, u.polePole.y, u.polePole.z,
            u.rayleigh.x, u.rayleigh.y, u.rayleigh.z, u.mie.x, u.mie.y,
            u.airglow.x, u.airglow.y, u.airglow2.x, u.ocean.w};
}

// Gives callers a texture to bind before makeSkyViewTables has run; the small one is made on first
// use and kept.
const std::shared_ptr<gpu::Texture>& EarthTables::skyViewOrStandIn() const {
    if (skyView_) return skyView_;
    if (!skyViewStandIn_) skyViewStandIn_ = makeTable(device_, 4, 3, "Earth sky view stand-in");
    return skyViewStandIn_;
}

bool EarthTables::makeSkyViewTables() {
    if (skyView_ && skyViewBack_) return true;
    skyView_ = makeTable(device_, 256, 192, "Earth sky view");
    skyViewBack_ = makeTable(device_, 256, 192, "Earth sky view (back)");
    // Emptying the key makes the next plan ask for a whole march, since neither new texture holds
    // a picture yet.
    schedule_.reset();
    return skyView_ && skyViewBack_;
}

bool EarthTables::dispatchSkyView(gpu::CommandBuffer& cmd, const SkyViewPass& pass,
                                  const std::shared_ptr<gpu::ComputePipeline>& kernel,
                                  const std::shared_ptr<gpu::Texture>& target, int firstRow, int lastRow) {
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    // The dispatch grid counts from 0, so the first row is passed beside the scale to place a band
    // in the table.
    const std::array<float, 2> rows{pass.scale, static_cast<float>(firstRow)};
    encoder->setLabel("Earth sky view");
    encoder->setComputePipelineState(kernel);
    encoder->setBuffer(pass.frameUniforms, 0, 0);
    encoder->setBuffer(pass.earthBuffer, 0, 1);
    encoder->setBytes(rows.data(), sizeof rows, 2);
    encoder->setTexture(trans_, 0);
    encoder->setTexture(ms_, 1);
    encoder->setTexture(irr_, 2);
    encoder->setTexture(pass.black, 3);
    encoder->setTexture(target, 4);
    encoder->setSamplerState(sampler(), 0);
    // lastRow is inclusive: rows 39 to 77 make a band of 39.
    encoder->dispatchThreads({256, static_cast<std::uint32_t>(lastRow - firstRow + 1), 1}, {8, 8, 1});
    encoder->endEncoding();
    return true;
}

// Reads the front and writes all of the back; the caller swaps them afterwards. Returns false when
// nothing was encoded.
bool EarthTables::dispatchRescale(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::ComputePipeline>& kernel,
                                  float ratio) {
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setLabel("Earth sky view rescale");
    encoder->setComputePipelineState(kernel);
    encoder->setBytes(&ratio, sizeof ratio, 0);
    encoder->setTexture(skyView_, 0);
    encoder->setTexture(skyViewBack_, 1);
    encoder->dispatchThreads({256, 192, 1}, {8, 8, 1});
    encoder->endEncoding();
    return true;
}

void EarthTables::encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                const std::shared_ptr<gpu::Buffer>& earthBuffer, const gpu::NBEarthUniforms& record,
                                const glm::dvec3& sunDirENU, double cameraAltitude, const SkyViewOptions& options,
                                const std::shared_ptr<gpu::Texture>& black) {
    std::shared_ptr<gpu::ComputePipeline> kernel, rescale;
    {
        std::lock_guard guard(lock_);
        kernel = skyViewKernel_;
        rescale = rescaleKernel_;
    }
    // makeSkyViewTables comes last in the test, so the large textures are not allocated before the
    // inputs exist.
    if (!kernel || !trans_ || !ms_ || !irr_ || !makeSkyViewTables()) return;

    const std::vector<float> key = skyViewKey(record, sunDirENU, cameraAltitude);
    const SkyViewPass pass{frameUniforms, earthBuffer, black, record.exposure.w};
    const float s = pass.scale;
    const SkyViewStep step = schedule_.plan(key, s, rescale != nullptr, options.bands, options.dirTol);
    // Bookkeeping follows only work that was encoded: a table whose dispatch did not happen is never
    // stamped with the key it was meant for.
    switch (step.kind) {
    case SkyViewStep::Kind::none:
        return;
    case SkyViewStep::Kind::whole:
        // Goes straight into the front, so there is no swap; apply drops any march under way in
        // the back.
        if (!dispatchSkyView(cmd, pass, kernel, skyView_, 0, SkyViewSchedule::rows - 1)) return;
        schedule_.apply(step, key, s);
        if (options.log) platform::Log::system(platform::stringf("earth sky view built (alt %.0f m)", cameraAltitude));
        return;
    case SkyViewStep::Kind::rescale:
        if (!dispatchRescale(cmd, rescale, step.ratio)) return;
        std::swap(skyView_, skyViewBack_);
        schedule_.apply(step, key, s);
        if (options.log)
            platform::Log::system(platform::stringf("earth sky view rescaled x%.3g%s", static_cast<double>(step.ratio),
                                                    step.reMarch ? " (re-march)" : ""));
        return;
    case SkyViewStep::Kind::band:
        // The front keeps its picture while bands fill the back, and the swap comes only with the
        // last band; swapping earlier would show a table that is partly out of date.
        if (!dispatchSkyView(cmd, pass, kernel, skyViewBack_, step.firstRow, step.lastRow)) return;
        if (step.completes) std::swap(skyView_, skyViewBack_);
        schedule_.apply(step, key, s);
        if (step.completes && options.log)
            platform::Log::system(platform::stringf("earth sky view rebuilt over %d frames (alt %.0f m)", options.bands,
                                                    cameraAltitude));
        return;
    }
}

} // namespace atmosphere
