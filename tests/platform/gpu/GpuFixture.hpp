/*
 * Gives tests of the GPU layer short helpers for the usual round: make a target and a pipeline,
 * fill a buffer, describe a pass, commit and wait, then read pixels back. The device, library and
 * queue come from the support fixture, and the helpers build on them. Their defaults fit together:
 * a pipeline made without formats suits a target made without one, in a pass without depth.
 */
#pragma once

#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace gpu::testing {

/// A debug device on llvmpipe (headless), the test shader library and a queue; fails the test when
/// the driver reported a GL error.
class GpuTest : public testing_support::GpuTest {
protected:
    static constexpr uint32_t size = 64;

    GpuTest()
        : testing_support::GpuTest({.debug = true, .failOnGLErrors = true, .shaderFolder = NIMBREL_TEST_SHADERS}) {}

    std::shared_ptr<Texture> target(PixelFormat format = PixelFormat::rgba8Unorm, uint32_t w = size, uint32_t h = size) {
        auto d = TextureDescriptor::texture2D(format, w, h, false);
        // Drawn to and also readable by shaders, so a test can sample in one pass what it drew in
        // another.
        d.usage = TextureUsage::renderTarget | TextureUsage::shaderRead;
        d.label = "test target";
        return device->makeTexture(d);
    }

    std::shared_ptr<RenderPipeline> pipeline(const char* vertex, const char* fragment,
                                             PixelFormat color = PixelFormat::rgba8Unorm,
                                             PixelFormat depth = PixelFormat::invalid) {
        RenderPipelineDescriptor d;
        d.label = std::string(vertex) + "+" + fragment;
        d.vertexFunction = library->makeFunction(vertex);
        d.fragmentFunction = library->makeFunction(fragment);
        // Has to match the format of the texture the pass attaches; a test that picks another
        // format for its target passes it here too.
        d.colorAttachments[0].pixelFormat = color;
        d.depthAttachmentPixelFormat = depth;
        return device->makeRenderPipeline(d);
    }

    std::shared_ptr<Buffer> buffer(const std::vector<float>& values) {
        return device->makeBuffer(values.data(), values.size() * sizeof(float));
    }

    RenderPassDescriptor clearPass(const std::shared_ptr<Texture>& colour, ClearColor clear = {0, 0, 0, 1}) {
        RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = colour;
        pass.colorAttachments[0].loadAction = LoadAction::clear;
        pass.colorAttachments[0].clearColor = clear;
        return pass;
    }

    /// RGBA8 pixels of a 2D texture, row 0 first.
    std::vector<std::array<uint8_t, 4>> pixels(const std::shared_ptr<Texture>& t) {
        // Widened before multiplying, so the pixel count is not computed in 32 bits. The row
        // length below is four bytes a pixel, which limits this to formats of that size.
        std::vector<std::array<uint8_t, 4>> out(size_t(t->width()) * t->height());
        EXPECT_TRUE(t->getBytes(out.data(), t->width() * 4, 0, Region::make2D(0, 0, t->width(), t->height()), 0));
        return out;
    }

    std::array<uint8_t, 4> pixel(const std::shared_ptr<Texture>& t, uint32_t x, uint32_t y) {
        std::array<uint8_t, 4> p{};
        EXPECT_TRUE(t->getBytes(p.data(), 4, 0, Region::make2D(x, y, 1, 1), 0));
        return p;
    }

    // A failed ASSERT returns from this helper only; the calling test carries on.
    void run(const std::shared_ptr<CommandBuffer>& cb) {
        cb->commit();
        cb->waitUntilCompleted();
        ASSERT_EQ(cb->status(), CommandBufferStatus::completed);
    }

};

/// A full-screen triangle-pair in clip space covering x in [x0, x1], y in [y0, y1].
inline std::vector<float> rectangle(float x0, float y0, float x1, float y1, float z = 0.5f) {
    // Six vertices of x, y, z and w, to be drawn with a count of 6. The triangles share the
    // diagonal from (x1, y0) to (x0, y1), and both run counter-clockwise when x0 < x1 and y0 < y1,
    // so culling treats them alike.
    return {x0, y0, z, 1, x1, y0, z, 1, x0, y1, z, 1, x1, y0, z, 1, x1, y1, z, 1, x0, y1, z, 1};
}

} // namespace gpu::testing
