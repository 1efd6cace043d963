// The spacecraft of space frames: their attitude, their culling and published label radius, a probe
// drawn next to Mars, lit on its sunward side, and two probes each shadowed by itself.

#include "data/astronomy/Ephemeris.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/SpaceFrame.hpp"
#include "space/SpaceModelPass.hpp"
#include "support/LogCapture.hpp"
#include "support/SampleWorlds.hpp"
#include "support/golden/GoldenImage.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

namespace space {
namespace {

constexpr double tdb = 7.5e8;

void expectNear(const glm::dvec3& a, const glm::dvec3& b) {
    EXPECT_NEAR(glm::distance(a, b), 0, 1e-9) << a.x << " " << a.y << " " << a.z;
}

TEST(SpaceModelAttitude, PointsAtItsTargetAndRollsTowardsItsStar) {
    const glm::dvec3 p(1.5e11, 2e10, 1e9);
    data::SpaceModelSpec sun{"probe", "craft"};
    auto named = sun;
    named.pointAt = "sun";
    auto unknown = sun;
    unknown.pointAt = "nowhere";
    const glm::dmat3 a = SpaceModelPass::attitude(p, sun, tdb);
    for (const auto& entry : {named, unknown})
        for (int c = 0; c < 3; ++c) expectNear(SpaceModelPass::attitude(p, entry, tdb)[c], a[c]);
    expectNear(a[2], glm::normalize(-p));

    // A star of two numbers is no star: Canopus is used, as without one.
    auto twoNumbers = sun;
    twoNumbers.rollStar = std::vector<double>{1, 0};
    expectNear(SpaceModelPass::attitude(p, twoNumbers, tdb)[0], a[0]);

    // A star along the pointing axis falls back to the x axis; otherwise +x leans towards the star.
    auto along = sun;
    along.rollStar = std::vector<double>{-p.x, -p.y, -p.z};
    const glm::dmat3 fallback = SpaceModelPass::attitude(p, along, tdb);
    EXPECT_NEAR(glm::dot(fallback[0], fallback[2]), 0, 1e-9);
    EXPECT_GT(fallback[0].x, 0.1);
    auto north = sun;
    north.rollStar = std::vector<double>{0, 0, 5};
    const glm::dmat3 rolled = SpaceModelPass::attitude(p, north, tdb);
    EXPECT_GT(rolled[0].z, 0.99);
    expectNear(glm::cross(rolled[2], rolled[0]), rolled[1]);
}

struct ProbeScene : testing_support::GpuTest {
    static constexpr std::uint32_t width = 160, height = 90;
    std::unique_ptr<SpaceModelPass> pass;
    std::shared_ptr<gpu::Texture> colour, depth;

    void SetUp() override {
        GpuTest::SetUp();
        pass = std::make_unique<SpaceModelPass>(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                                gpu::PixelFormat::depth32Float);
        pass->dataRoot = testing_support::sampleRoot();
        auto c = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false);
        c.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        colour = device->makeTexture(c);
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height, false);
        d.usage = gpu::TextureUsage::renderTarget;
        d.storageMode = gpu::StorageMode::gpuPrivate;
        depth = device->makeTexture(d);
    }

    /// A frame of site `site` from a camera `distance` metres from Mars, half way between the side
    /// across the sunlight and the Sun's side (or the side away from the Sun).
    SpaceFrame frame(const std::string& site, double distance, bool sunward = true) {
        const glm::dvec3 mars = data::Ephemeris::shared().state("mars", tdb)->p;
        const glm::dvec3 toSun = glm::normalize(-mars);
        const glm::dvec3 side = glm::normalize(glm::cross(toSun, glm::dvec3(0, 0, 1)));
        const glm::dvec3 from = glm::normalize(side + (sunward ? toSun : -toSun));
        SpaceFrame f;
        f.siteId = site;
        f.tdb = tdb;
        f.cameraPosition = mars + from * distance;
        f.forward = -from;
        f.up = glm::normalize(glm::dvec3(0, 0, 1) - f.forward * f.forward.z);
        f.right = glm::normalize(glm::cross(f.forward, f.up));
        f.pixelAngle = 2 * std::tan(25 * 3.14159265358979 / 180) / height;
        f.drawableSize = {int(width), int(height)};
        f.exposure = 1;
        return f;
    }

    /// Prepares and draws the frame; the pixels, BGRA, row by row.
    std::vector<std::uint8_t> draw(const SpaceFrame& f) {
        auto cmd = queue->makeCommandBuffer();
        pass->prepare(*cmd, f);
        gpu::RenderPassDescriptor rp;
        rp.colorAttachments[0].texture = colour;
        rp.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        rp.depthAttachment.texture = depth;
        rp.depthAttachment.clearDepth = 0;
        auto encoder = cmd->makeRenderCommandEncoder(rp);
        pass->encode(*encoder, f, SpaceStage::back);
        pass->encode(*encoder, f, SpaceStage::front);
        encoder->endEncoding();
        cmd->commit();
        cmd->waitUntilCompleted();
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        colour->getBytes(pixels.data(), width * 4, pixels.size(), gpu::Region::make2D(0, 0, width, height), 0);
        return pixels;
    }

    /// Prepares frames until the model and the pipelines are in (they load in the background).
    std::vector<std::uint8_t> drawWhenReady(const SpaceFrame& f) {
        for (int k = 0; k < 3; ++k) {
            draw(f);
            pass->waitForBackgroundWork();
        }
        return draw(f);
    }
};

TEST_F(ProbeScene, AProbeIsLitOnItsSunwardSide) {
    data::SpaceModelRegistry::registerSite("probe-test", std::vector<data::SpaceModelSpec>{{"probe", "mars"}});
    const auto f = frame("probe-test", 20);
    const int rendersBefore = pass->shadowRenders();
    const auto pixels = drawWhenReady(f);
    ASSERT_EQ(pass->draws().size(), 1u);
    EXPECT_EQ(pass->draws()[0].lod, 1); // about 22 pixels in radius: the coarse level
    EXPECT_GE(pass->shadowRenders() - rendersBefore, 1);
    // The probe points its dish at the Sun: seen from the Sun's side it shows its lit faces, from the
    // other side (the same probe, the same distance) it is dark.
    auto green = [](const std::vector<std::uint8_t>& image) {
        double sum = 0;
        for (std::size_t k = 1; k < image.size(); k += 4) sum += image[k];
        return sum;
    };
    const double lit = green(pixels);
    const double dark = green(draw(frame("probe-test", 20, false)));
    EXPECT_GT(lit, 2000);
    EXPECT_GT(lit, 4 * dark);
    EXPECT_TRUE(golden::matchesGolden("space-probe", golden::fromBGRA(pixels.data(), width, height)));
}

TEST_F(ProbeScene, EveryProbeOfASiteIsShadowedByItselfWhereverItStandsInTheList) {
    // Two probes at one place, one turned to the Sun and a smaller one to the Earth: each sees the
    // sunlight from its own side, so a shadow map shared between them darkens one of them wrongly.
    // Listed in either order they make the same picture, each shadowed by its own dish and bus.
    const data::SpaceModelSpec toSun{"probe", "mars"}, toEarth{"probe", "mars", "earth", {}, 0.7};
    data::SpaceModelRegistry::registerSite("two-probes", std::vector{toSun, toEarth});
    data::SpaceModelRegistry::registerSite("two-probes-swapped", std::vector{toEarth, toSun});
    const auto listed = drawWhenReady(frame("two-probes", 20));
    ASSERT_EQ(pass->draws().size(), 2u);
    const auto swapped = drawWhenReady(frame("two-probes-swapped", 20));
    ASSERT_EQ(swapped.size(), listed.size());
    int worst = 0;
    double lit = 0;
    for (std::size_t k = 0; k < listed.size(); ++k) {
        if (k % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(listed[k]) - int(swapped[k])));
        lit += listed[k];
    }
    EXPECT_GT(lit, 3 * 2000) << "both probes are drawn and lit";
    EXPECT_LE(worst, 2);
}

TEST_F(ProbeScene, ATinyProbeIsNotDrawnButPublishesItsLabelRadius) {
    data::SpaceModelRegistry::registerSite("tiny-probe-test",
                                           std::vector<data::SpaceModelSpec>{{"probe", "mars", {}, {}, 0.5}});
    // Scaled by 0.5 the probe's radius is about 2.4 m: 0.4 pixels from 8 km.
    const auto f = frame("tiny-probe-test", 8000);
    drawWhenReady(f);
    EXPECT_TRUE(pass->draws().empty());
    const auto radius = data::SpaceModelRegistry::labelRadius("mars");
    ASSERT_TRUE(radius);
    EXPECT_GT(*radius, 0.45 * 0.5 * 4);
    EXPECT_LT(*radius, 0.45 * 0.5 * 6);
}

TEST_F(ProbeScene, ASiteWithoutModelsDrawsNothingAndBuildsNothing) {
    testing_support::LogCapture log;
    data::SpaceModelRegistry::registerSite("no-models-test", std::nullopt);
    drawWhenReady(frame("no-models-test", 20));
    EXPECT_TRUE(pass->draws().empty());
    EXPECT_TRUE(log.systemContaining("space model").empty());
    EXPECT_EQ(pass->shadowRenders(), 0);
}

} // namespace
} // namespace space
