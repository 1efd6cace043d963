// The label probe on the GPU (llvmpipe): a ridge between the camera and an anchor hides it, open ground
// does not, and each slot's answer arrives when that slot comes round again.

#include "overlay/LabelProbe.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameUniforms.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace overlay {
namespace {

constexpr double moonRadius = 1737400;
constexpr uint32_t texels = 64;

/// A small world of the Moon's size whose only height layer covers 0.1 x 0.1 degrees around
/// longitude 0, latitude 0: flat at 0 m but for a 2000 m ridge running north-south at longitude −0.01.
class LabelOcclusion : public testing_support::GpuTest {
protected:
    LabelOcclusion() : testing_support::GpuTest({.debug = true, .failOnGLErrors = true}) {}

    void SetUp() override {
        testing_support::GpuTest::SetUp();
        if (HasFatalFailure()) return;
        probe = std::make_unique<LabelProbe>(render::PipelineFactory(device, library));

        manifest.radius = moonRadius;
        std::vector<float> heights(texels * texels, 0.0f);
        for (uint32_t y = 0; y < texels; ++y)
            for (uint32_t x = 24; x <= 27; ++x) heights[y * texels + x] = 2000.0f;
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r32Float, texels, texels, false);
        d.label = "ridge heights";
        heightTexture = device->makeTexture(d);
        heightTexture->replaceRegion({{0, 0, 0}, {texels, texels, 1}}, 0, heights.data(), texels * 4);
        for (auto& t : heightTextures) t = heightTexture;
        gpu::SamplerDescriptor s;
        s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
        sampler = device->makeSampler(s);
        uniforms = device->makeBuffer(sizeof(gpu::NBFrameUniforms));

        // The camera stands 200 m up at longitude −0.03, looking east and a little down.
        input.camera.lonDeg = -0.03;
        input.camera.altitude = 200;
        input.camera.headingDeg = 90;
        input.camera.pitchDeg = -15;
        viewProj = data::CameraMath::projection(50, 16.0 / 9, 1) * data::CameraMath::viewMatrix(input.camera);
        writeUniforms();
        probe->onFrame = [this](const render::FrameInput&, const std::vector<LabelProbe::Projected>& p) {
            reported = p;
        };
    }

    void writeUniforms() {
        gpu::NBFrameUniforms u;
        render::FrameUniforms::fillHeader(u, {manifest, input.camera, {0, 0, 1}, 0, 1, viewProj, 16.0 / 9, {}});
        u.layerCount = 1;
        gpu::NBLayer& layer = u.layers[0];
        layer.originDeg = {-0.05f, 0.05f}; // the north-west corner
        layer.sizeDeg = {0.1f, 0.1f};
        layer.texelDeg = layer.sizeDeg / float(texels);
        layer.heightScale = 1; // the header zeroed the whole record
        layer.blendMargin = 0.001f;
        layer.flags = gpu::NBLayerFlags::height;
        layer.originRelDeg = {float(-0.05 - input.camera.lonDeg), 0.05f};
        std::memcpy(uniforms->contents(), &u, sizeof u);
    }

    /// One frame in `slot`, committed and finished before the next, as the renderer's slots guarantee.
    std::vector<LabelProbe::Projected> frame(int slot) {
        auto cmd = queue->makeCommandBuffer();
        probe->frame(*cmd, slot, uniforms, heightTextures, sampler, input, manifest, viewProj, 1080, true);
        cmd->commit();
        cmd->waitUntilCompleted();
        return reported;
    }

    std::unique_ptr<LabelProbe> probe;
    data::PlanetManifest manifest;
    std::shared_ptr<gpu::Texture> heightTexture;
    std::array<std::shared_ptr<gpu::Texture>, 5> heightTextures;
    std::shared_ptr<gpu::Sampler> sampler;
    std::shared_ptr<gpu::Buffer> uniforms;
    render::FrameInput input;
    glm::dmat4 viewProj{1.0};
    std::vector<LabelProbe::Projected> reported;
};

TEST_F(LabelOcclusion, ARidgeHidesTheAnchorBehindItAndNotTheOneBeforeIt) {
    ASSERT_TRUE(probe->pipeline);
    probe->anchors = {{"behind", 0.02, 0, 0, 0, 50.0}, {"before", -0.020, 0, 0, 0, 20.0}};
    probe->reset();
    // The first three frames after a reset have no answer yet; the fourth carries the first's.
    for (int i = 0; i < 3; ++i) {
        const auto p = frame(i);
        ASSERT_EQ(p.size(), 2u) << "both anchors on screen";
        for (const auto& a : p) EXPECT_TRUE(std::isnan(a.occlusionMetres)) << a.id << " frame " << i;
    }
    const auto p = frame(0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].id, "behind");
    EXPECT_GT(p[0].occlusionMetres, 1000) << "the ridge rises far above the line of sight";
    EXPECT_LE(p[1].occlusionMetres, 0) << "open ground before the ridge";

    // A reset forgets the results and what the slots in flight measured.
    frame(1);
    probe->reset();
    for (int i = 2; i < 5; ++i)
        for (const auto& a : frame(i % 3)) EXPECT_TRUE(std::isnan(a.occlusionMetres)) << a.id;
}

TEST_F(LabelOcclusion, OnlyTheFirst32AnchorsOnScreenAreTestedEachFrame) {
    // 40 anchors in the open; the last 8 keep whatever they had (nothing).
    for (int i = 0; i < 40; ++i)
        probe->anchors.push_back({"a" + std::to_string(i), -0.020 + 0.00005 * i, 0.0005 * (i % 5), 0, 0, 10.0});
    probe->reset();
    for (int i = 0; i < 3; ++i) frame(i);
    const auto p = frame(0);
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(probe->slotAnchors[0].size(), 32u);
    for (int i = 0; i < 40; ++i) {
        if (i < 32) {
            EXPECT_LE(p[i].occlusionMetres, 0) << i;
        } else {
            EXPECT_TRUE(std::isnan(p[i].occlusionMetres)) << i;
        }
    }
}

TEST_F(LabelOcclusion, WorldsWithoutTerrainUseTheMeshTestOrReportNoTest) {
    probe->anchors = {{"a", -0.020, 0, 0, 0.5, std::nullopt}};
    auto cmd = queue->makeCommandBuffer();
    probe->frame(*cmd, 0, uniforms, heightTextures, sampler, input, manifest, viewProj, 1080, false);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].occlusionMetres, -1);
    EXPECT_TRUE(probe->slotAnchors[0].empty()) << "nothing dispatched";

    LabelProbe::Anchor handed;
    probe->meshOcclusion = [&](const LabelProbe::Anchor& a, const data::CameraPose&) {
        handed = a;
        return 1.0;
    };
    input.time = 0.001;
    probe->frame(*cmd, 1, uniforms, heightTextures, sampler, input, manifest, viewProj, 1080, false);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].occlusionMetres, 1);
    EXPECT_EQ(handed, probe->anchors[0]) << "the stored anchor, its longitude not advanced";
    cmd->commit();
    cmd->waitUntilCompleted();
}

} // namespace
} // namespace overlay
