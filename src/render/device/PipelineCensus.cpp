/*
 * Builds a fixed list of pipeline variants one after another and logs the outcome and time of
 * each. A background job walks the list and sends each entry to the render or the kernel path;
 * both resolve entry names through the factory, build once and drop the result. An exception ends
 * at the probe that raised it, so a failure costs one log line and the walk continues. Probes
 * share no mutable state here: each path works on its own copy of the constants.
 */
#include "render/device/PipelineCensus.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/settings/Settings.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace render::PipelineCensus {

namespace {

/// The constants every probe group sets: all ten indices, false or 0 unless given.
struct Group {
    bool enhanced = false;     // 0
    std::uint32_t tier = 0;    // 1
    bool clouds = false;       // 2
    bool models = false;       // 3
    bool haze = false;         // 8
    bool plume = false;        // 9
    bool giantEnhanced = false; // 10
    bool giantRings = false;   // 11
    bool polar = false;        // 12

    // The low-end constants are not among these; the factory adds them later, when the function is
    // resolved.
    gpu::FunctionConstantValues values() const {
        gpu::FunctionConstantValues fc;
        fc.setBool(gpu::constant::detailTiles, enhanced);
        fc.setUInt(gpu::constant::detailTier, tier);
        fc.setBool(gpu::constant::cloudDeck, clouds);
        fc.setBool(gpu::constant::modelsVariant, models);
        fc.setBool(gpu::constant::hazeVariant, haze);
        fc.setBool(gpu::constant::plumeVariant, plume);
        fc.setBool(gpu::constant::giantEnhanced, giantEnhanced);
        fc.setBool(gpu::constant::giantRings, giantRings);
        fc.setBool(gpu::constant::polarTwin, polar);
        fc.setBool(gpu::constant::debugViews, false); // debug views never
        return fc;
    }
};

// Media time is in seconds: a difference of 0.25 gives 250.
double millisecondsSince(double start) { return (platform::mediaTime() - start) * 1000.0; }

// A null `error` means success. The time is read here, so it covers everything since `start`, and
// is rounded to whole milliseconds: 0.0126 s is logged as 13.
void logOutcome(const std::string& name, double start, const char* error) {
    if (error)
        platform::Log::system(platform::stringf("PROBE %s FAIL %.0f ms %s", name.c_str(), millisecondsSince(start), error));
    else
        platform::Log::system(platform::stringf("PROBE %s ok %.0f ms", name.c_str(), millisecondsSince(start)));
}

/// The function of an entry name as the factory picks it; the class's constants are set on `fc`.
std::shared_ptr<gpu::Function> resolve(const PipelineFactory& factory, const std::string& name,
                                       gpu::FunctionConstantValues& fc) {
    // The factory writes the class's constants into `fc`, which is the probe's private copy. One
    // name is picked and tried: unlike renderPipeline, nothing falls back to another twin, so a
    // twin that does not build shows up as a failure.
    return factory.function(name, &fc, factory.deviceClass().staticTextureBinding, factory.halfActive());
}

} // namespace

bool start(const PipelineFactory& factory) {
    if (render::intSetting("pipelineCensus", 0) == 0) return false;
    // The job captures the factory by value, so it does not depend on the caller's reference
    // staying valid.
    platform::DispatchQueue::global(platform::QualityOfService::userInitiated)
        .async([factory] {
            census(factory);
            platform::Log::system("PROBE done");
        });
    return true;
}

void render(const std::string& name, const PipelineFactory& factory, const std::string& vs,
            const std::optional<std::string>& fs, gpu::FunctionConstantValues fc, bool depthOnly) {
    // Taken before the functions are resolved, so the logged time includes their specialisation as
    // well as the pipeline build.
    const double start = platform::mediaTime();
    try {
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.label = name;
        descriptor.vertexFunction = resolve(factory, vs, fc);
        // The constants passed here already carry what resolving the vertex entry set; the second
        // pass sets the same indices again.
        if (fs) descriptor.fragmentFunction = resolve(factory, *fs, fc);
        // The depth-only layout leaves the colour attachments untouched, as a shadow pass writes
        // no colour.
        if (depthOnly) {
            descriptor.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
        } else {
            descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm_sRGB;
            descriptor.depthAttachmentPixelFormat = gpu::PixelFormat::depth32Float;
        }
        // The returned pipeline is dropped at once; an exception is the sole sign of failure.
        factory.build(descriptor);
    } catch (const std::exception& error) {
        logOutcome(name, start, error.what());
        return;
    }
    logOutcome(name, start, nullptr);
}

void kernel(const std::string& name, const PipelineFactory& factory, const std::string& fn,
            gpu::FunctionConstantValues fc) {
    const double start = platform::mediaTime();
    try {
        // The function is resolved inside the try block, so a missing entry is logged like a
        // failed build.
        factory.build(resolve(factory, fn, fc), name);
    } catch (const std::exception& error) {
        logOutcome(name, start, error.what());
        return;
    }
    logOutcome(name, start, nullptr);
}

std::vector<Probe> probes() {
    std::vector<Probe> list;
    const auto add = [&](std::string name, std::string vs, std::optional<std::string> fs, const Group& group,
                         bool depthOnly = false) {
        // The constants are computed now, so changing the group afterwards does not affect a probe
        // already in the list.
        list.push_back({std::move(name), std::move(vs), std::move(fs), group.values(), depthOnly, false});
    };
    const auto addKernel = [&](std::string name, std::string fn, const Group& group) {
        list.push_back({std::move(name), std::move(fn), std::nullopt, group.values(), false, true});
    };
    const auto terrain = [&](const std::string& name, const Group& group) {
        add(name, "terrainVertex", std::string("terrainFragment"), group);
    };
    // Maps a detail level to its tier: 0, 1, 2, 3 become 0, 0, 1, 2. Levels 0 and 1 share tier 0
    // and differ in `enhanced`; without the max, level 0 would turn -1 into a huge unsigned
    // number.
    const auto tierOf = [](int i) { return std::uint32_t(std::max(0, i - 1)); };

    // The renderer's eight terrain variants, then the polar and models twins of each detail level and
    // the haze variants.
    for (int i = 0; i < 8; ++i) {
        Group g;
        // The index packs the detail level in i % 4 and the clouds in the upper half: idx6 is
        // level 2, so enhanced with tier 1 and clouds on, while idx4 is level 0 with clouds.
        g.enhanced = i % 4 != 0;
        g.tier = tierOf(i % 4);
        g.clouds = i >= 4;
        terrain(platform::stringf("terrain idx%d", i), g);
    }
    for (int m = 0; m < 4; ++m) {
        Group g;
        g.enhanced = m != 0;
        g.tier = tierOf(m);
        // Polar and models each start from a copy of `g`, so neither flag leaks into the other or
        // into the vertex kernel.
        Group polar = g;
        polar.polar = true;
        terrain(platform::stringf("terrain polar v%d", m), polar);
        Group models = g;
        models.models = true;
        terrain(platform::stringf("terrain models v%d", m), models);
        addKernel(platform::stringf("terrainVertexKernel v%d", m), "terrainVertexKernel", g);
    }
    for (int j = 0; j < 3; ++j) {
        Group g;
        g.enhanced = true;
        g.haze = true;
        // The name counts from 1 to agree with the levels above: j = 0 is v1 with tier 0, j = 2 is
        // v3 with tier 2. There is no v0, because the haze variants are all enhanced.
        g.tier = std::uint32_t(j);
        terrain(platform::stringf("terrain haze v%d", j + 1), g);
    }

    const Group plain;
    add("sky", "skyVertex", std::string("skyFragment"), plain);
    const std::pair<const char*, const char*> skyBodies[] = {
        {"starVertex", "starFragment"},   {"sunVertex", "sunFragment"},
        {"glareVertex", "glareFragment"}, {"earthVertex", "earthFragment"},
        {"skyPlanetVertex", "skyPlanetFragment"}, {"skyPointVertex", "starFragment"},
    };
    // Both entries go into the name because starFragment is paired with two vertex entries, and
    // its log lines would otherwise look alike.
    for (const auto& [vs, fs] : skyBodies) add(std::string(fs) + " + " + vs, vs, std::string(fs), plain);

    // The tier stays 0 for this group, so the sky and volume probes below cover the haze variant
    // at one tier.
    Group haze;
    haze.enhanced = true;
    haze.haze = true;
    add("skyPlanetFragment haze", "skyPlanetVertex", std::string("skyPlanetFragment"), haze);
    add("skyPointVertex haze", "skyPointVertex", std::string("starFragment"), haze);
    add("volumeSkyGrid", "volumeSkyGridVertex", std::string("volumeSkyGridFragment"), haze);
    add("volumeSkyLimb", "volumeSkyVertex", std::string("volumeSkyLimbFragment"), haze);
    add("volumeSky", "volumeSkyVertex", std::string("volumeSkyFragment"), haze);
    Group plume;
    plume.enhanced = true;
    plume.plume = true;
    add("volumePlume", "volumeSkyVertex", std::string("volumePlumeFragment"), plume);
    addKernel("volumeLimbKernel", "volumeLimbKernel", haze);

    // Both giant flags are independent, so all four combinations are built.
    for (const auto& [e, r] : {std::pair(0, 0), std::pair(0, 1), std::pair(1, 0), std::pair(1, 1)}) {
        Group g;
        g.giantEnhanced = e != 0;
        g.giantRings = r != 0;
        add(platform::stringf("giant enh%d rings%d", e, r), "giantVertex", std::string("giantFragment"), g);
    }

    add("ringSheet", "ringSheetVertex", std::string("ringSheetFragment"), plain);
    add("ringParticle", "ringParticleVertex", std::string("ringParticleFragment"), plain);
    addKernel("ringParticlesCull", "ringParticlesCull", plain);
    add("model", "modelVertex", std::string("modelFragment"), plain);
    // Has no fragment entry and is built with depth alone.
    add("modelShadow", "modelShadowVertex", std::nullopt, plain, true);
    // These names have static-binding twins in the factory's list, so the log shows the plain name
    // even where the twin was built.
    for (const char* name : {"modelSnapKernel", "groundProbeKernel", "labelOcclusionKernel"}) addKernel(name, name, plain);
    return list;
}

// Runs the probes in sequence and returns after the last one, so the "PROBE done" line follows all
// the others.
void census(const PipelineFactory& factory) {
    for (const Probe& probe : probes()) {
        if (probe.kernel)
            kernel(probe.name, factory, probe.function, probe.constants);
        else
            render(probe.name, factory, probe.function, probe.fragment, probe.constants, probe.depthOnly);
    }
}

} // namespace render::PipelineCensus
