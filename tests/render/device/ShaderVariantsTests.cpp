// Every function of the program's shader library in every variant the program builds: the census's
// probes and the renderer's own builds, under each device class and performance-option set, resolved
// to the twin the factory picks first. Each variant must build on llvmpipe, and glslangValidator must
// accept the exact GLSL text the layer compiles for it.

#include "render/RenderTestSupport.hpp"

#include "gpu/FunctionConstants.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineCensus.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/wait.h>

namespace render {
namespace {

/// A device class and the settings it is tried with.
struct Configuration {
    const char* name;
    DeviceClass::Override forced;
    std::vector<std::string> arguments;
};

const std::vector<Configuration>& configurations() {
    static const std::vector<Configuration> list = {
        {"capable", DeviceClass::Override::high, {}},
        // Every performance option on (their default): half twins, every shader bit.
        {"low-end", DeviceClass::Override::low, {"-lowEndTerrain", "2"}},
        {"low-end without options", DeviceClass::Override::low,
         {"-lowEndTerrain", "1", "-perf.vertexLighting", "0", "-perf.halfPrecision", "0", "-perf.layerCache", "0",
          "-perf.colorCache", "0"}},
    };
    return list;
}

/// The builds the renderer makes besides the census's probes: terrain with the debug views, the
/// below-deck twins, the layer twins and their vertex kernels, the upscaler's five filters, the
/// overlay, the test-stall kernel, and the sky's low-end glare, low-end skies and Venus aerial kernel,
/// the Earth's, the Sun's and the mesh body's.
std::vector<PipelineCensus::Probe> rendererBuilds() {
    std::vector<PipelineCensus::Probe> list;
    for (int tier = 0; tier < 4; ++tier) {
        gpu::FunctionConstantValues c;
        c.setBool(0, tier != 0);
        c.setUInt(1, tier == 0 ? 0u : std::uint32_t(tier - 1));
        c.setBool(2, true);
        c.setBool(3, false);
        c.setBool(13, false);
        gpu::FunctionConstantValues below = c;
        below.setBool(21, true);
        list.push_back({"terrain below deck", "terrainVertex", std::string("terrainFragment"), below});
        gpu::FunctionConstantValues debug = c;
        debug.setBool(2, false);
        debug.setBool(13, true);
        list.push_back({"terrain debug views", "terrainVertex", std::string("terrainFragment"), debug});
        // The twins built for a world's layer count: none, and one fewer than all.
        for (std::uint32_t layers : {0u, 4u}) {
            gpu::FunctionConstantValues counted = c;
            counted.setBool(2, layers == 0);
            counted.setBool(12, layers != 0);
            counted.setUInt(26, layers);
            list.push_back({"terrain layer twin", "terrainVertex", std::string("terrainFragment"), counted});
            list.push_back({"terrain vertex kernel layer twin", "terrainVertexKernel", std::nullopt, counted, false, true});
        }
    }
    for (std::uint32_t filter = 0; filter <= 4; ++filter) {
        gpu::FunctionConstantValues c;
        c.setUInt(0, filter);
        const bool sharpen = filter == 4;
        list.push_back({"upscale", sharpen ? "sharpenVertex" : "upscaleVertex",
                        std::string(sharpen ? "sharpenFragment" : "upscaleFragment"), c});
    }
    list.push_back({"Space lines", "spaceLineVertex", std::string("spaceLineFragment"), {}});
    list.push_back({"overlay", "overlayVertex", std::string("overlayFragment"), {}});
    list.push_back({"test stall", "testSpinKernel", std::nullopt, {}, false, true});
    const std::pair<const char*, const char*> lowEndSky[] = {
        {"glareVertex", "glareFragmentLow"},       {"skyLowGridVertex", "skyLowGridFragment"},
        {"skyVertex", "skyLowFragment"},           {"skyVertex", "skyLowFragmentDepth"},
        {"skyVenusGridVertex", "skyVenusGridFragment"},
    };
    for (const auto& [vertex, fragment] : lowEndSky) list.push_back({"low-end sky", vertex, std::string(fragment), {}});
    list.push_back({"Venus aerial table", "venusAerialKernel", std::nullopt, {}, false, true});
    // The low-end layer caches' kernels.
    list.push_back({"layer cache", "layerCacheHeightKernel", std::nullopt, {}, false, true});
    list.push_back({"layer cache", "layerCacheCheckKernel", std::nullopt, {}, false, true});
    gpu::FunctionConstantValues colour;
    colour.setBool(0, false);
    colour.setUInt(1, 0);
    colour.setBool(2, false);
    colour.setBool(3, false);
    colour.setBool(13, false);
    list.push_back({"layer cache", "layerCacheColorKernel", std::nullopt, colour, false, true});
    // The Earth's terrain twins, its sky and its kernels.
    for (int variant = 0; variant < 4; ++variant) {
        for (const auto& [polar, canyon] : {std::pair(false, false), std::pair(true, false), std::pair(true, true)}) {
            gpu::FunctionConstantValues c;
            c.setBool(0, variant > 0);
            c.setUInt(1, std::uint32_t(std::max(variant - 1, 0)));
            c.setBool(2, false);
            c.setBool(3, false);
            c.setBool(12, polar);
            c.setBool(13, false);
            c.setBool(24, true);
            c.setBool(25, canyon);
            list.push_back({"terrain earth", "terrainVertex", std::string("terrainFragment"), c});
        }
    }
    // A CPU rasteriser's Earth terrain: the air marched at the vertices, and the twin that reads the
    // ground's air kernel's.
    for (int variant = 0; variant < 4; ++variant) {
        for (const bool kernelAir : {false, true}) {
            gpu::FunctionConstantValues c;
            c.setBool(0, variant > 0);
            c.setUInt(1, std::uint32_t(std::max(variant - 1, 0)));
            c.setBool(24, true);
            c.setBool(28, true);
            c.setBool(gpu::constant::earthAirFromKernel, kernelAir);
            list.push_back({"terrain earth air", "terrainVertex", std::string("terrainFragment"), c});
        }
    }
    for (bool lowEnd : {false, true}) {
        gpu::FunctionConstantValues c;
        c.setBool(14, lowEnd);
        list.push_back({"sky earth", "earthSkyVertex", std::string("earthSkyFragment"), c});
    }
    for (const char* kernel : {"earthTransmittanceKernel", "earthMultiScatterKernel", "earthIrradianceKernel",
                               "earthSkyViewKernel", "earthSkyViewRescaleKernel", "earthAerialKernel", "earthEyeKernel",
                               "earthGroundAirKernel"})
        list.push_back({"earth", kernel, std::nullopt, {}, false, true});
    // The Sun's body in its four variants, its quad in space scenes and the occulter.
    for (int i = 0; i < 4; ++i) {
        gpu::FunctionConstantValues c;
        c.setBool(30, i > 1);
        c.setBool(31, i % 2 == 1);
        list.push_back({"Star", "starBodyVertex", std::string("starBodyFragment"), c});
    }
    gpu::FunctionConstantValues plain;
    plain.setBool(30, false);
    plain.setBool(31, false);
    list.push_back({"Star space", "starQuadVertex", std::string("starBodyFragment"), plain});
    list.push_back({"Star occulter", "starBodyVertex", std::string("starOcculterFragment"), plain});
    // The mesh body: real and enhanced, with and without the level fade, its shadow map and its coma,
    // for either device class.
    for (bool lowEnd : {false, true}) {
        for (int i = 0; i < 4; ++i) {
            gpu::FunctionConstantValues c;
            c.setBool(40, i % 2 == 1);
            c.setBool(41, lowEnd);
            c.setBool(42, i > 1);
            list.push_back({"Mesh body", "meshVertex", std::string("meshFragment"), c});
        }
        gpu::FunctionConstantValues coma;
        coma.setBool(40, true);
        coma.setBool(41, lowEnd);
        list.push_back({"Mesh coma", "meshComaVertex", std::string("meshComaSkyFragment"), coma});
    }
    list.push_back({"Mesh shadow map", "meshShadowVertex", std::nullopt, {}, true});
    // The coronal mass ejections: march and composite (the low-end class; the composite's roll-off), noise
    // and bake.
    for (const bool lowEnd : {false, true}) {
        gpu::FunctionConstantValues c;
        c.setBool(gpu::constant::lowEnd, lowEnd);
        for (const char* fragment : {"cmeMarchFragment", "cmeMarchRefFragment", "cmeCompositeFragment",
                                     "cmeCompositeSmoothFragment"})
            list.push_back({"CME", "cmeVertex", std::string(fragment), c});
        c.setBool(gpu::constant::ejectionRollOff, true);
        for (const char* fragment : {"cmeCompositeFragment", "cmeCompositeSmoothFragment"})
            list.push_back({"CME", "cmeVertex", std::string(fragment), c});
    }
    for (const char* kernel : {"cmeNoiseKernel", "cmeBakeKernel"})
        list.push_back({"CME bake", kernel, std::nullopt, {}, false, true});
    for (bool lowEnd : {false, true}) {
        gpu::FunctionConstantValues c;
        c.setBool(14, lowEnd);
        list.push_back({"Aurora march", "auroraVertex", std::string("auroraMarchFragment"), c});
        list.push_back({"Aurora march kernel", "auroraMarchKernel", std::nullopt, c, false, true});
        list.push_back({"Aurora eye kernel", "auroraEyeKernel", std::nullopt, c, false, true});
    }
    list.push_back({"Aurora noise bake", "auroraNoiseKernel", std::nullopt, {}, false, true});
    // The comet in the sky, and the spacecraft of space scenes with their self-shadow map.
    list.push_back({"Comet", "cometVertex", std::string("cometFragment"), {}});
    list.push_back({"Space models", "spaceModelVertex", std::string("spaceModelFragment"), {}});
    list.push_back({"Space model shadow", "spaceModelShadowVertex", std::nullopt, {}, true});
    // The volume effects: the haze twins of the terrain, the haze skies, the limb and table kernels and
    // the plumes.
    const auto volume = [](bool haze, bool plumes) {
        gpu::FunctionConstantValues c;
        c.setBool(0, true);
        c.setUInt(1, 0);
        c.setBool(2, false);
        c.setBool(3, false);
        c.setBool(8, haze);
        c.setBool(9, plumes);
        return c;
    };
    for (int variant = 0; variant < 4; ++variant) {
        gpu::FunctionConstantValues c = volume(true, false);
        c.setBool(0, variant > 0);
        c.setUInt(1, std::uint32_t(std::max(variant - 1, 0)));
        list.push_back({"terrain volume", "terrainVertex", std::string("terrainFragment"), c});
    }
    const std::pair<const char*, const char*> skies[] = {
        {"volumeSkyVertex", "volumeSkyFragment"},        {"volumeSkyGridVertex", "volumeSkyGridFragment"},
        {"volumeSkyGridVertexLow", "volumeSkyGridFragment"}, {"volumeSkyVertex", "volumeSkyLimbFragment"},
        {"volumeSkyGridVertexTab", "volumeSkyGridFragment"},
    };
    for (const auto& [vertex, fragment] : skies) list.push_back({"Sky volume", vertex, std::string(fragment), volume(true, false)});
    list.push_back({"limb sky", "volumeLimbKernel", std::nullopt, volume(true, false), false, true});
    for (bool textures : {false, true}) {
        gpu::FunctionConstantValues c = volume(true, false);
        c.setBool(22, textures);
        list.push_back({"haze aerial table", "hazeAerialKernelT", std::nullopt, c, false, true});
        list.push_back({"haze aerial table", "hazeAerialKernel", std::nullopt, c, false, true});
    }
    list.push_back({"Plumes", "volumeSkyVertex", std::string("volumePlumeFragment"), volume(false, true)});
    for (bool lowEnd : {false, true}) {
        gpu::FunctionConstantValues c = volume(false, true);
        c.setBool(14, lowEnd);
        list.push_back({"Plume splats", "plumeSplatVertex", std::string("plumeSplatFragment"), c});
        list.push_back({"Plume composite", "volumeSkyVertex", std::string("plumeCompositeFragment"), c});
    }
    return list;
}

/// One variant to build: its functions as the factory resolves them.
struct Variant {
    std::string label;
    std::shared_ptr<gpu::Function> first; // vertex or kernel
    std::shared_ptr<gpu::Function> fragment;
    bool kernel = false;
    bool depthOnly = false;
};

std::string keyOf(const gpu::Function& f) { return f.name() + '\n' + f.constantDefines(); }

class ShaderVariants : public testing_support::GpuTest {
protected:
    void SetUp() override {
        testing_support::GpuTest::SetUp();
        if (HasFatalFailure()) return;
        collect();
    }
    void TearDown() override {
        traits.reset();
        settings.reset();
        testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    /// Every variant of every configuration, each distinct pair of functions once.
    void collect() {
        auto probes = PipelineCensus::probes();
        for (auto& build : rendererBuilds()) probes.push_back(std::move(build));
        std::set<std::string> seen;
        for (const Configuration& configuration : configurations()) {
            traits.reset();
            settings.reset();
            settings = std::make_unique<render_test::Settings>(configuration.arguments);
            traits = std::make_unique<DeviceClass::testing::ScopedTraits>(
                DeviceClass::classify(configuration.forced, device.get()), device);
            testing::resetPerfOptions();
            render::testing::resetPipelineNames();
            for (PipelineCensus::Probe& probe : probes) {
                // Functions of drawing the library does not hold yet are not asked for.
                if (!library->hasFunction(probe.function)) continue;
                if (probe.fragment && !library->hasFunction(*probe.fragment)) continue;
                Variant v{std::string(configuration.name) + ": " + probe.name, resolve(probe.function, probe.constants),
                          nullptr, probe.kernel, probe.depthOnly};
                if (probe.fragment) v.fragment = resolve(*probe.fragment, probe.constants);
                if (!v.first || (probe.fragment && !v.fragment)) continue;
                const std::string key = keyOf(*v.first) + (v.fragment ? keyOf(*v.fragment) : std::string());
                if (seen.insert(key).second) variants.push_back(std::move(v));
            }
        }
    }

    std::shared_ptr<gpu::Function> resolve(const std::string& entry, gpu::FunctionConstantValues constants) {
        try {
            const PipelineFactory factory(device, library);
            return factory.function(entry, &constants, factory.deviceClass().staticTextureBinding,
                                    factory.halfActive());
        } catch (const platform::Error& error) {
            ADD_FAILURE() << entry << ": " << error.what();
            return nullptr;
        }
    }

    std::unique_ptr<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
    std::vector<Variant> variants;
};

TEST_F(ShaderVariants, EveryFunctionBuildsInEveryVariant) {
    std::set<std::string> used;
    for (const Variant& v : variants) {
        used.insert(v.first->name());
        if (v.fragment) used.insert(v.fragment->name());
    }
    // Every function of the library is one the program builds.
    for (const std::string& name : library->functionNames()) EXPECT_TRUE(used.count(name)) << name << " is never built";

    std::mutex lock;
    std::vector<std::string> failures;
    platform::concurrentPerform(variants.size(), [&](std::size_t i) {
        const Variant& v = variants[i];
        try {
            if (v.kernel) {
                device->makeComputePipeline(v.first, v.label);
            } else {
                gpu::RenderPipelineDescriptor d;
                d.label = v.label;
                d.vertexFunction = v.first;
                d.fragmentFunction = v.fragment;
                if (v.depthOnly) {
                    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth16Unorm;
                } else {
                    d.colorAttachments[0].pixelFormat = gpu::PixelFormat::bgra8Unorm_sRGB;
                    d.depthAttachmentPixelFormat = gpu::PixelFormat::depth32Float;
                }
                device->makeRenderPipeline(d);
            }
        } catch (const std::exception& error) {
            std::lock_guard guard(lock);
            failures.push_back(v.label + " (" + v.first->name() + (v.fragment ? " + " + v.fragment->name() : "") +
                               "): " + error.what());
        }
    });
    for (const auto& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(variants.size(), 20u);
}

/// Runs a command; its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "cannot run " + command};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(ShaderVariants, GlslangValidatorAcceptsTheSourceOfEveryVariant) {
    const std::filesystem::path glslang = NIMBREL_GLSLANG;
    ASSERT_FALSE(glslang.empty()) << "glslangValidator was not found at configure time (Debian: glslang-tools)";
    // The exact text the layer compiles for each function, one file per variant, kept for reading.
    const char* buildDir = std::getenv("NIMBREL_BUILD_DIR");
    const auto folder = std::filesystem::path(buildDir ? buildDir : ".") / "shader-variants";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::map<std::string, std::shared_ptr<gpu::Function>> functions;
    for (const Variant& v : variants) {
        functions.emplace(keyOf(*v.first), v.first);
        if (v.fragment) functions.emplace(keyOf(*v.fragment), v.fragment);
    }
    std::map<std::string, int> perName;
    std::string files;
    for (const auto& [key, function] : functions) {
        const char* stage = function->functionType() == gpu::FunctionType::vertex     ? "vert"
                            : function->functionType() == gpu::FunctionType::fragment ? "frag"
                                                                                      : "comp";
        const auto file = folder / (function->name() + "." + std::to_string(perName[function->name()]++) + "." + stage);
        std::ofstream(file) << library->compiledSource(*function);
        files += " '" + file.string() + "'";
    }
    // One run over every file (each is compiled on its own); it names each file before its errors.
    const auto [status, output] = run(glslang.string() + files);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(perName.size(), library->functionNames().size());
}

} // namespace
} // namespace render
