// The aurora on the GPU: its maps and their failures, the march over interleaved frames, its light in
// the eye probe, and frames of the sample oval from the ground and from orbit.

#include "atmosphere/AuroraRenderer.hpp"
#include "data/decoders/AuroraSite.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/VirtualTime.hpp"
#include "support/golden/GoldenImage.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include "NbtxWriter.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

namespace atmosphere {
namespace {

std::filesystem::path sampleRoot() { return std::filesystem::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData"; }

aurora::Settings testSettings(int interleave = 4) {
    aurora::Settings s;
    s.interleave = interleave;
    return s;
}

/// A probe of `n` directions that each measured a radiance of 1.
std::optional<EyeProbe> probeOf(std::size_t n) {
    std::optional<EyeProbe> probe = EyeProbe{};
    probe->radiance.assign(n, 1.0f);
    return probe;
}

struct View {
    double lon = 20, lat = 68, altitude = 8000, heading = 0, pitch = 12, fov = 60;
};

class AuroraGPU : public testing_support::GpuTest {
protected:
    static constexpr std::uint32_t width = 160, height = 90;

    std::unique_ptr<AuroraRenderer> makeRenderer(const aurora::Settings& settings, const std::filesystem::path& root) {
        return AuroraRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::rgba8Unorm, gpu::PixelFormat::depth32Float,
                                    settings, root);
    }

    /// A renderer whose frames the eye model sees, so that its pre-passes measure the light for the probe.
    std::unique_ptr<AuroraRenderer> makeRendererForTheEye() {
        auto aurora = makeRenderer(testSettings(), sampleRoot());
        if (!aurora) return aurora;
        EyeFrame eye;
        eye.enabled = true;
        eye.adaptation = 0.01;
        aurora->eye = eye;
        return aurora;
    }

    void SetUp() override {
        GpuTest::SetUp();
        manifest.id = "earth";
        manifest.radius = 6378137;
        manifest.flattening = 0.0033528;
        uniforms = device->makeBuffer(sizeof(gpu::NBFrameUniforms));
    }

    /// The frame record the march reads: the view's axes east-north-up, and the flattening.
    void writeFrame(const View& v) {
        data::CameraPose pose;
        pose.headingDeg = v.heading;
        pose.pitchDeg = v.pitch;
        const auto basis = pose.basisENU();
        gpu::NBFrameUniforms u{};
        u.cameraRight = glm::vec4(glm::vec3(basis.right), 0);
        u.cameraUp = glm::vec4(glm::vec3(basis.up), 0);
        u.cameraBack = glm::vec4(-glm::vec3(basis.forward), 0);
        u.tanHalfFovY = float(std::tan(v.fov * M_PI / 360));
        u.aspect = float(width) / float(height);
        u.flattening = float(manifest.flattening);
        u.exposure = float(exposure);
        std::memcpy(uniforms->contents(), &u, sizeof u);
    }

    render::FrameInput inputAt(const View& v, double time) {
        render::FrameInput in;
        in.camera.lonDeg = v.lon;
        in.camera.latDeg = v.lat;
        in.camera.altitude = v.altitude;
        in.camera.headingDeg = v.heading;
        in.camera.pitchDeg = v.pitch;
        in.camera.fovYDeg = v.fov;
        in.time = time;
        return in;
    }

    /// One pre-pass; with `composite`, the march added onto a black frame, read back as RGBA8.
    platform::PNGImage frame(AuroraRenderer& aurora, const View& v, double time, bool* marched = nullptr) {
        writeFrame(v);
        auto cmd = queue->makeCommandBuffer();
        const bool ok = aurora.encodePrepass(*cmd, site, inputAt(v, time), manifest, uniforms, exposure,
                                             {double(width) * 2, double(height) * 2}, true);
        if (marched) *marched = ok;
        auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, width, height, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        depth.storageMode = gpu::StorageMode::gpuPrivate;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.texture = device->makeTexture(depth);
        pass.depthAttachment.clearDepth = 0;
        auto encoder = cmd->makeRenderCommandEncoder(pass);
        aurora.encodeComposite(*encoder);
        encoder->endEncoding();
        cmd->commit();
        cmd->waitUntilCompleted();
        platform::PNGImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
        target->getBytes(image.rgba.data(), width * 4, 0, gpu::Region::make2D(0, 0, width, height), 0);
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
        return image;
    }

    /// The mean of one channel over the rows [top, bottom) of an image.
    static double meanOf(const platform::PNGImage& image, int channel, std::uint32_t top, std::uint32_t bottom) {
        double sum = 0;
        for (std::uint32_t y = top; y < bottom; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) sum += image.rgba[(y * image.width + x) * 4 + channel];
        return sum / double((bottom - top) * image.width);
    }

    data::PlanetManifest manifest;
    data::AuroraSite site{"oval", std::nullopt, std::nullopt};
    std::shared_ptr<gpu::Buffer> uniforms;
    double exposure = 3e6;
};

TEST_F(AuroraGPU, TheAuroraSettingOffMakesNoRenderer) {
    auto settings = testSettings();
    settings.enabled = false;
    EXPECT_EQ(makeRenderer(settings, sampleRoot()), nullptr);
}

TEST_F(AuroraGPU, MapsLoadOnceAndFailuresAreLoggedOnceAndNotReadAgain) {
    testing_support::TempFolder root;
    const std::string texture = [] {
        const auto bytes = nbtx::encode(nbtx::mipChain(nbtx::r8Unorm, 1, 4, 4, 1,
                                                       [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t* t) { t[0] = 200; }));
        return std::string(bytes.begin(), bytes.end());
    }();
    root.write("cme/t.nbt", texture);
    root.write("cme/broken.nbt", "NBTY and nothing more");
    const std::string good = R"({"texture": "t.nbt", "window": [-40, -40, 40, 40], "columnKRAtCode1": 1, "greenShare": 1,
        "blueRatio": 0, "footprintAltitude": 0, "shell": [], "magneticPole": [], "profiles": {}})";
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    root.write("cme/good.json", good);
    root.write("cme/short.json", with("[-40, -40, 40, 40]", "[-40, -40, 40]"));
    root.write("cme/types.json", with("\"greenShare\": 1", "\"greenShare\": \"1\""));
    root.write("cme/nan.json", with("\"greenShare\": 1", "\"greenShare\": NaN"));
    root.write("cme/notexture.json", with("t.nbt", "absent.nbt"));
    root.write("cme/badtexture.json", with("t.nbt", "broken.nbt"));
    root.write("cme/escape.json", with("t.nbt", "../cme/t.nbt"));
    auto aurora = makeRenderer(testSettings(), root.path());
    ASSERT_TRUE(aurora);

    const auto* first = aurora->map("good");
    ASSERT_TRUE(first);
    EXPECT_EQ(aurora->map("good"), first);
    EXPECT_EQ(first->texture->label(), "Aurora good");

    for (const char* name : {"missing", "short", "types", "nan", "notexture", "badtexture", "escape", "../cme/good"}) {
        SCOPED_TRACE(name);
        testing_support::LogCapture log;
        EXPECT_EQ(aurora->map(name), nullptr);
        EXPECT_EQ(log.count(std::string("aurora map ") + name + ": "), 1u);
        // Remembered: a file that appears later is not read, and nothing more is logged.
        root.write(std::string("cme/") + name + ".json", good);
        EXPECT_EQ(aurora->map(name), nullptr);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_F(AuroraGPU, TheNightSkyIsGreenUnderTheOvalAndDarkAwayFromIt) {
    auto aurora = makeRenderer(testSettings(1), sampleRoot());
    ASSERT_TRUE(aurora);
    bool marched = false;
    const auto north = frame(*aurora, View{}, 10, &marched);
    ASSERT_TRUE(marched);
    EXPECT_TRUE(aurora->noiseBaked());
    // A 320 x 180 drawable marches at half its size.
    ASSERT_TRUE(aurora->target());
    EXPECT_EQ(aurora->target()->width(), width);
    EXPECT_EQ(aurora->target()->height(), height);
    // The oval lies a few degrees poleward: the sky to the north glows green over red and blue.
    const double green = meanOf(north, 1, 0, height), red = meanOf(north, 0, 0, height),
                 blue = meanOf(north, 2, 0, height);
    EXPECT_GT(green, 15.0);
    EXPECT_GT(green, 1.5 * red);
    EXPECT_GT(green, 2 * blue);
    // Far south of the oval the same view is dark.
    View south;
    south.lat = 40;
    const auto away = frame(*aurora, south, 10.1);
    EXPECT_LT(meanOf(away, 1, 0, height), green / 10);
    EXPECT_TRUE(golden::matchesGolden("aurora_ground", north));

    // From orbit the oval is a green band below the camera.
    View orbit{15, 55, 900000, 0, -35, 60};
    EXPECT_TRUE(golden::matchesGolden("aurora_orbit", frame(*aurora, orbit, 10.2)));
}

/// How much the green changes from each pixel to the next along the rows, for the frame's whole green:
/// about 0.02 for a smooth glow, several times that for sheets broken into rays.
double rippleAlongRows(const platform::PNGImage& image) {
    double total = 0, change = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto g = [&](std::uint32_t at) { return double(image.rgba[(y * image.width + at) * 4 + 1]); };
            total += g(x);
            if (x + 1 < image.width) change += std::abs(g(x + 1) - g(x));
        }
    return total > 0 ? change / total : 0;
}

/// The mean difference of the green between two frames, for the mean green of the first.
double greenChange(const platform::PNGImage& a, const platform::PNGImage& b) {
    double total = 0, change = 0;
    for (std::size_t i = 1; i < a.rgba.size(); i += 4) {
        total += a.rgba[i];
        change += std::abs(double(a.rgba[i]) - double(b.rgba[i]));
    }
    return total > 0 ? change / total : 0;
}

TEST_F(AuroraGPU, TheOvalHangsInCurtainsThatChangeWithTime) {
    auto aurora = makeRenderer(testSettings(1), sampleRoot());
    ASSERT_TRUE(aurora);
    const auto early = frame(*aurora, View{}, 3);
    const auto late = frame(*aurora, View{}, 12);
    ASSERT_GT(meanOf(early, 1, 0, height), 15.0);
    // Sheets and rays: the glow is broken up along the oval, not a smooth band.
    EXPECT_GT(rippleAlongRows(early), 0.045);
    EXPECT_GT(rippleAlongRows(late), 0.045);
    // Nine seconds later the same view shows other folds and rays.
    EXPECT_GT(greenChange(early, late), 0.18);
}

TEST_F(AuroraGPU, InterleavedFramesConvergeToTheFullMarch) {
    auto full = makeRenderer(testSettings(1), sampleRoot());
    ASSERT_TRUE(full);
    const double start = 20;
    const auto reference = frame(*full, View{}, start + 15 / 30.0);
    for (const int interleave : {2, 4, 8}) {
        SCOPED_TRACE(interleave);
        auto interleaved = makeRenderer(testSettings(interleave), sampleRoot());
        ASSERT_TRUE(interleaved);
        platform::PNGImage last;
        int fullFrames = 0;
        for (int i = 0; i < 16; ++i) {
            last = frame(*interleaved, View{}, start + i / 30.0);
            fullFrames += interleaved->lastStep().full;
            if (i < 2) {
                EXPECT_TRUE(interleaved->lastStep().full) << "frame " << i;
            }
        }
        EXPECT_TRUE(interleaved->usesComputeMarch());
        EXPECT_EQ(fullFrames, 2); // the first, and the one after the target was made
        EXPECT_EQ(interleaved->lastStep().lanes, interleave);
        const auto comparison = golden::compare(reference, last, {8, 0.02});
        EXPECT_LE(comparison.beyondTolerance, comparison.pixels / 50)
            << comparison.beyondTolerance << " pixels differ, largest " << comparison.largestDifference;

        // A jump of the camera marches the next frame in full.
        View turned;
        turned.heading = 20;
        frame(*interleaved, turned, start + 16 / 30.0);
        EXPECT_TRUE(interleaved->lastStep().full);
        EXPECT_EQ(interleaved->lastStep().lanes, 1);
    }
}

TEST_F(AuroraGPU, TheReferenceModesFragmentMarchDrawsWhatTheKernelDraws) {
    auto settings = testSettings(4);
    settings.reference = true;
    auto fragment = makeRenderer(settings, sampleRoot());
    auto kernel = makeRenderer(testSettings(1), sampleRoot());
    ASSERT_TRUE(fragment && kernel);
    platform::PNGImage drawn;
    for (int i = 0; i < 3; ++i) {
        drawn = frame(*fragment, View{}, 50 + i / 30.0);
        EXPECT_TRUE(fragment->lastStep().full); // every frame, whatever the interleave
    }
    EXPECT_FALSE(fragment->usesComputeMarch());
    EXPECT_EQ(fragment->lastRecord().steps.y, 1.0f);
    // The two sample their rays at other offsets (the jitter follows each renderer's frame count).
    const auto comparison = golden::compare(frame(*kernel, View{}, 50 + 2 / 30.0), drawn, {8, 0.0});
    EXPECT_EQ(comparison.beyondTolerance, 0u) << "largest difference " << comparison.largestDifference;
}

// The march's few long steps draw the upper sky that many short ones draw: the oval's map was taken
// linearly between the ends of each step, so its texels showed there as a faint lattice of triangles
// (the frame's top third then differed from the fine march's by 4.2 % of its light, now by 2.9 %).
TEST_F(AuroraGPU, FewLongStepsDrawTheUpperSkyThatManyShortOnesDraw) {
    auto coarse = makeRenderer(testSettings(1), sampleRoot());
    auto fineSettings = testSettings(1);
    fineSettings.steps = 120;
    fineSettings.segmentMetres = 10000;
    auto fine = makeRenderer(fineSettings, sampleRoot());
    ASSERT_TRUE(coarse && fine);
    exposure *= 10; // the upper sky's faint light well above the frame's steps of code
    const auto few = frame(*coarse, View{}, 20), many = frame(*fine, View{}, 20);
    double difference = 0, level = 0;
    for (std::size_t i = 0; i < few.rgba.size() / 3; i += 4)
        for (std::size_t c = 0; c < 3; ++c) {
            difference += std::abs(double(few.rgba[i + c]) - double(many.rgba[i + c]));
            level += many.rgba[i + c];
        }
    ASSERT_GT(level, 20.0 * double(few.rgba.size() / 12 * 3)) << "the upper sky shows the aurora";
    EXPECT_LT(difference / level, 0.035) << "the mean difference over the mean light";
}

TEST_F(AuroraGPU, TheStatisticsLineComesAtOnceThenOnceASecond) {
    auto settings = testSettings();
    settings.stats = true;
    auto aurora = makeRenderer(settings, sampleRoot());
    ASSERT_TRUE(aurora);
    testing_support::VirtualTime clock;
    testing_support::LogCapture log;
    frame(*aurora, View{}, 40);
    EXPECT_EQ(log.count("Nimbrel: AURORA frames=1 full=1 maxTurn=0.000 deg maxMove=0 m target=0x0 il=4 steps=20 "
                        "aniso=0 t=40.0"),
              1u);
    for (int i = 1; i <= 3; ++i) {
        platform::VirtualClock::advance(0.4);
        View turned;
        turned.heading = 0.0101 * i;
        frame(*aurora, turned, 40 + i / 30.0);
    }
    // The second line: three frames, one of them full (the one after the target was made), and the
    // largest turn: 0.0101 degrees of heading at a pitch of 12 degrees turn the view by 0.00988.
    EXPECT_EQ(log.count("Nimbrel: AURORA frames=3 full=1 maxTurn=0.010 "), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("deg maxMove=0 m target=160x90 il=4 steps=20 aniso=0 t=40.1"), 1u);
    EXPECT_EQ(log.count("AURORA"), 2u);
}

TEST_F(AuroraGPU, TheEyeProbeGainsTheAurorasLightThreeFramesLater) {
    testing_support::VirtualTime clock;
    auto aurora = makeRendererForTheEye();
    ASSERT_TRUE(aurora);
    std::optional<EyeProbe> none;
    aurora->addToProbe(none); // no buffers yet, no probe: nothing happens
    for (int i = 0; i < 3; ++i) frame(*aurora, View{}, 30 + i / 30.0);

    auto probe = probeOf(576);
    aurora->addToProbe(probe);
    float gained = 0;
    for (float v : probe->radiance) gained = std::max(gained, v - 1.0f);
    EXPECT_GT(gained, 0.0f);

    auto short575 = probeOf(575);
    aurora->addToProbe(short575);
    for (float v : short575->radiance) ASSERT_EQ(v, 1.0f);

    // Bad samples in the buffer the next pre-pass reuses are skipped, good ones added.
    auto* values = static_cast<float*>(aurora->eyeBuffer((aurora->slot() + 1) % 3)->contents());
    const float samples[] = {-2.0f, INFINITY, NAN, 0.0f, 0.5f};
    for (std::size_t k = 0; k < 576; ++k) values[k] = samples[k % 5];
    probe = probeOf(576);
    aurora->addToProbe(probe);
    for (std::size_t k = 0; k < 576; ++k) ASSERT_EQ(probe->radiance[k], k % 5 == 4 ? 1.5f : 1.0f) << k;
}

// The eye probe gains the light of the site on screen three pre-passes after the site's first, however
// long its frames take: a loaded machine that draws a frame a second shows the aurora's light to the eye
// as a quick one does, rather than leaving it out while the eye lifts a dark sky into a pale one. What
// was measured of the site before is not added to a new site's probe.
TEST_F(AuroraGPU, TheEyeProbeGainsTheLightOfTheSiteOnScreenHoweverSlowItsFramesCome) {
    testing_support::VirtualTime clock;
    auto aurora = makeRendererForTheEye();
    ASSERT_TRUE(aurora);
    const auto gained = [&] {
        std::optional<EyeProbe> probe = probeOf(576);
        aurora->addToProbe(probe);
        float most = 0;
        for (float v : probe->radiance) most = std::max(most, v - 1.0f);
        return most;
    };
    double time = 30;
    for (const double period : {1.0 / 30, 1.0, 1.0 / 30}) {
        SCOPED_TRACE(period);
        aurora->forgetProbes(); // a site starts
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(gained(), 0.0f) << "before the site's pre-pass " << i;
            platform::VirtualClock::advance(period);
            frame(*aurora, View{}, time += period);
        }
        EXPECT_GT(gained(), 0.0f);
    }
}

} // namespace
} // namespace atmosphere
