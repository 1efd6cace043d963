/*
 * Encodes the compute passes that fill the atmosphere's lookup tables, the sky view and the aerial
 * volumes. encodeTables comes first, since the sky view and the aerial pass read its textures and
 * do nothing useful without them. Work is repeated only when its inputs change: the tables compare
 * a text key, while the sky view asks a schedule what to do. The sky view keeps two textures, so
 * that a slow rebuild can fill the back one while the front one is still drawn. Keys and schedules
 * are updated only after the matching work has been encoded.
 */
#include "atmosphere/EarthEffects.hpp"

#include "atmosphere/EarthRecord.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/DeviceClass.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace atmosphere {

namespace {

// The texture lives in GPU-private memory, so its contents must come from a kernel. Callers test
// the result for null.
std::shared_ptr<gpu::Texture> makeTable(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                                        const char* label) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, width, height, false);
    d.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::shaderWrite;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = label;
    return device.makeTexture(d);
}

// For kernels the effects can do without: the exception becomes null and failed_ is not set,
// unlike the three required kernels in buildKernels.
std::shared_ptr<gpu::ComputePipeline> kernelOrNone(gpu::Device& device, const gpu::Library& library, const char* name) {
    try {
        return render::DeviceClass::computePipeline(device, library, name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Seventeen significant digits tell any two different doubles apart, so the smallest change alters
// the key. A missing value reads the same as zero.
std::string number(const std::optional<double>& v) { return platform::stringf("%.17g", v.value_or(0.0)); }

} // namespace

const std::shared_ptr<gpu::Sampler>& EarthEffects::sampler() {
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

// Describes the inputs that make the tables stale. A planet "x" without an earth block gives
// "x-[]-0-0-0". A new input to the tables must show up here too, or changing it would leave the
// old tables in use.
std::string EarthEffects::tablesKeyOf(const data::PlanetManifest& manifest) {
    std::string rayleigh = "[";
    if (manifest.earth && manifest.earth->rayleigh)
        for (std::size_t i = 0; i < manifest.earth->rayleigh->size(); ++i)
            rayleigh += (i ? ", " : "") + number((*manifest.earth->rayleigh)[i]);
    rayleigh += "]";
    const auto& e = manifest.earth;
    return manifest.id + "-" + rayleigh + "-" + number(e ? e->mieScattering : std::nullopt) + "-" +
           number(e ? e->top : std::nullopt) + "-" + number(e ? e->groundAlbedo : std::nullopt);
}

// Runs either as a prewarm job or directly from encodeTables. The first required kernel that fails
// abandons the whole set and leaves kernels_ unchanged.
void EarthEffects::buildKernels() {
    Kernels k;
    try {
        k.trans = render::DeviceClass::computePipeline(device_, library_, "earthTransmittanceKernel");
        k.ms = render::DeviceClass::computePipeline(device_, library_, "earthMultiScatterKernel");
        k.irr = render::DeviceClass::computePipeline(device_, library_, "earthIrradianceKernel");
    } catch (const std::exception& error) {
        platform::Log::system(platform::stringf("earth table kernels failed: %s", error.what()));
        std::lock_guard guard(lock);
        failed_ = true;
        return;
    }
    auto skyView = kernelOrNone(device_, library_, "earthSkyViewKernel");
    auto rescale = kernelOrNone(device_, library_, "earthSkyViewRescaleKernel");
    aerial_->buildKernel(library_);
    // Everything is published in one lock hold and after the aerial kernel is built, so a thread
    // that sees kernels_ also finds the sky view kernels settled.
    std::lock_guard guard(lock);
    kernels_ = k;
    skyViewKernel_ = skyView;
    skyViewRescaleKernel_ = rescale;
}

void EarthEffects::encodeTables(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest) {
    if (!frame_.active || !manifest.earth) return;
    const std::string key = tablesKeyOf(manifest);
    // Usual exit: the tables are encoded again only when the key changes.
    if (tablesBuilt_ && key == tablesKey_) return;

    std::optional<Kernels> kernels;
    std::optional<platform::DispatchGroup> group;
    {
        std::lock_guard guard(lock);
        kernels = kernels_;
        // Read in the same lock hold as kernels_, so a prewarm cannot finish between the two reads
        // and be missed.
        if (!kernels) group = prewarming;
    }
    if (!kernels) {
        if (group && !platform::Termination::waitUnlessEnding(*group)) return;
        {
            std::lock_guard guard(lock);
            kernels = kernels_;
        }
        if (!kernels) {
            // Called with the lock free, because buildKernels takes it itself. If it fails,
            // kernels stays empty and the method returns below.
            buildKernels();
            std::lock_guard guard(lock);
            kernels = kernels_;
        }
    }
    if (!kernels) return;

    // The sizes do not depend on the planet, so a new key refills the same textures.
    if (!transTex_) {
        transTex_ = makeTable(device_, 768, 64, "Earth transmittance");
        msTex_ = makeTable(device_, 96, 32, "Earth multiple scattering");
        irrTex_ = makeTable(device_, 64, 1, "Earth sky irradiance");
    }
    if (!transTex_ || !msTex_ || !irrTex_) return;
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return;

    gpu::NBEarthUniforms u{};
    logMended(manifest, earth::fillAtmosphere(u, *manifest.earth, manifest.radius, manifest.flattening));
    encoder->setLabel("Earth tables");
    encoder->setBytes(&u, sizeof u, 0);
    encoder->setSamplerState(sampler(), 0);
    // The order matters: bindings persist within the encoder, so the second kernel has the first
    // table at hand and the third has both.
    encoder->setComputePipelineState(kernels->trans);
    encoder->setTexture(transTex_, 0);
    // The grid is a third of the table's width, 256 threads for 768 columns, and likewise 32 for
    // 96 in the next pass. Change grid and table sizes together with the kernels.
    encoder->dispatchThreads({256, 64, 1}, {8, 8, 1});
    encoder->setComputePipelineState(kernels->ms);
    encoder->setTexture(msTex_, 1);
    encoder->dispatchThreads({32, 32, 1}, {8, 8, 1});
    encoder->setComputePipelineState(kernels->irr);
    encoder->setTexture(irrTex_, 2);
    encoder->dispatchThreads({64, 1, 1}, {64, 1, 1});
    encoder->endEncoding();

    std::lock_guard guard(lock);
    // Reached only after encoding, so any earlier return leaves the old key and the next call
    // tries again.
    tablesBuilt_ = true;
    tablesKey_ = key;
}

// Lists what the sky view depends on apart from exposure.w, which encodeSkyView passes to the
// schedule separately as the scale. That way a change of scale alone can be met by rescaling.
std::vector<float> EarthEffects::skyViewKey(const glm::dvec3& sun, double cameraAltitude) const {
    const auto& u = last_;
    return {static_cast<float>(cameraAltitude),
            static_cast<float>(sun.x), static_cast<float>(sun.y), static_cast<float>(sun.z),
            u.moon.x, u.moon.y, u.moon.z, u.moon.w,
            std::bit_cast<float>(u.flags), std::bit_cast<float>(u.skySteps),
            u.night2.w, u.skyGlow.x, u.skyGlow.y, u.skyGlow.z,
            u.sun.x, u.sun.y, u.sun.z, u.polePole.y, u.polePole.z,
            u.rayleigh.x, u.rayleigh.y, u.rayleigh.z, u.mie.x, u.mie.y,
            u.airglow.x, u.airglow.y, u.airglow2.x, u.ocean.w};
}

// Makes both textures or counts as failed. New textures hold no usable image, so the schedule is
// reset and forgets what it believed was built.
bool EarthEffects::makeSkyViewTables() {
    if (skyViewTex_ && skyViewBack_) return true;
    skyViewTex_ = makeTable(device_, 256, 192, "Earth sky view");
    skyViewBack_ = makeTable(device_, 256, 192, "Earth sky view (back)");
    skyView_.reset();
    return skyViewTex_ && skyViewBack_;
}

// Computes the rows from firstRow to lastRow, both included, into the target: rows 48 to 95 take
// 48 threads. Thread positions start at zero, so firstRow is passed along for the kernel to offset
// them. False means nothing was encoded.
bool EarthEffects::dispatchSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                   const std::shared_ptr<gpu::ComputePipeline>& kernel,
                                   const std::shared_ptr<gpu::Texture>& target, float scale, int firstRow, int lastRow) {
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    const std::array<float, 2> pass{scale, static_cast<float>(firstRow)};
    encoder->setLabel("Earth sky view");
    encoder->setComputePipelineState(kernel);
    encoder->setBuffer(frameUniforms, 0, 0);
    encoder->setBuffer(buffers_[static_cast<std::size_t>(slot_)], 0, 1);
    encoder->setBytes(pass.data(), sizeof pass, 2);
    encoder->setTexture(transTex_, 0);
    encoder->setTexture(msTex_, 1);
    encoder->setTexture(irrTex_, 2);
    encoder->setTexture(black(), 3);
    encoder->setTexture(target, 4);
    encoder->setSamplerState(sampler(), 0);
    encoder->dispatchThreads({256, static_cast<std::uint32_t>(lastRow - firstRow + 1), 1}, {8, 8, 1});
    encoder->endEncoding();
    return true;
}

// Takes the front texture in slot 0 and the back one in slot 1. The caller swaps them afterwards,
// so the back one must hold the result.
bool EarthEffects::dispatchRescale(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::ComputePipeline>& kernel,
                                   float ratio) {
    auto encoder = cmd.makeComputeCommandEncoder();
    if (!encoder) return false;
    encoder->setLabel("Earth sky view rescale");
    encoder->setComputePipelineState(kernel);
    encoder->setBytes(&ratio, sizeof ratio, 0);
    encoder->setTexture(skyViewTex_, 0);
    encoder->setTexture(skyViewBack_, 1);
    encoder->dispatchThreads({256, 192, 1}, {8, 8, 1});
    encoder->endEncoding();
    return true;
}

void EarthEffects::encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                 const glm::dvec3& sunDirENU, double cameraAltitude) {
    if (!frame_.active || !(last_.flags & gpu::NBEarthFlags::skyView)) return;
    std::shared_ptr<gpu::ComputePipeline> kernel, rescale;
    {
        // Copied under the lock because a prewarm may be publishing the kernels at this moment.
        std::lock_guard guard(lock);
        kernel = skyViewKernel_;
        rescale = skyViewRescaleKernel_;
    }
    // makeSkyViewTables comes last so that no textures are allocated while something else is
    // missing.
    if (!kernel || !transTex_ || !msTex_ || !irrTex_ || !makeSkyViewTables()) return;

    const std::vector<float> key = skyViewKey(sunDirENU, cameraAltitude);
    const float s = last_.exposure.w;
    // The plan is told whether a rescale kernel exists, since that kernel is optional.
    const SkyViewStep step = skyView_.plan(key, s, rescale != nullptr, settings_.skyViewBands, settings_.skyViewDirTol);
    // Bookkeeping follows only work that was encoded: a table whose dispatch did not happen is never
    // stamped with the key it was meant for.
    switch (step.kind) {
    case SkyViewStep::Kind::none:
        return;
    case SkyViewStep::Kind::whole:
        // Writes all rows straight into the front texture, so no swap follows.
        if (!dispatchSkyView(cmd, frameUniforms, kernel, skyViewTex_, s, 0, SkyViewSchedule::rows - 1)) return;
        skyView_.apply(step, key, s);
        if (settings_.skyViewLog)
            platform::Log::system(platform::stringf("earth sky view built (alt %.0f m)", cameraAltitude));
        return;
    case SkyViewStep::Kind::rescale:
        if (!dispatchRescale(cmd, rescale, step.ratio)) return;
        // The rescale has written over the back texture, including any bands gathered there so
        // far.
        std::swap(skyViewTex_, skyViewBack_);
        skyView_.apply(step, key, s);
        if (settings_.skyViewLog)
            platform::Log::system(platform::stringf("earth sky view rescaled x%.3g%s", static_cast<double>(step.ratio),
                                                    step.reMarch ? " (re-march)" : ""));
        return;
    case SkyViewStep::Kind::band:
        if (!dispatchSkyView(cmd, frameUniforms, kernel, skyViewBack_, s, step.firstRow, step.lastRow)) return;
        // The front texture stays in use until the last band is in; swapping earlier would show a
        // mix of old and new rows.
        if (step.completes) std::swap(skyViewTex_, skyViewBack_);
        skyView_.apply(step, key, s);
        if (step.completes && settings_.skyViewLog)
            platform::Log::system(platform::stringf("earth sky view rebuilt over %d frames (alt %.0f m)",
                                                    settings_.skyViewBands, cameraAltitude));
        return;
    }
}

void EarthEffects::encodeAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                                const glm::dvec3& sunDirENU, double cameraAltitude) {
    if (!frame_.active || !tablesBuilt_) {
        // Makes bindTerrain fall back to the black volumes instead of drawing with stale ones.
        aerial_->deactivate();
        return;
    }
    const auto& buffer = buffers_[static_cast<std::size_t>(slot_)];
    if (aerial_->encode(cmd, frameUniforms, buffer, transTex_, msTex_, sunDirENU, cameraAltitude, lastExposure_)) {
        // Set only when the encode succeeds. skyViewKey includes these flags, so running this
        // before or after encodeSkyView can change that key.
        last_.flags |= gpu::NBEarthFlags::aerial;
        last_.aerial.x = aerial_->schedule().frontScale;
    }
}

} // namespace atmosphere
