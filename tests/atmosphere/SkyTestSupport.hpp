#pragma once

// A sky renderer built from a sky folder of the test's own, the frame records it fills, and a headless
// render target to draw it into.

#include "SkyFrame.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/TempFolder.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

namespace atmosphere::testing {

/// RGBA of every pixel, top row first.
inline std::vector<std::uint8_t> pixels(const gpu::Texture& t, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    EXPECT_TRUE(t.getBytes(rgba.data(), w * 4, 0, gpu::Region::make2D(0, 0, w, h), 0));
    return rgba;
}

/// Terrain standing in front of the sky: the clip rectangle it covers and its depth (reversed: 1 is
/// the nearest).
struct Occluder {
    Occluder(glm::vec4 clipRect, float depthValue = 1) : rect(clipRect), depth(depthValue) {}
    glm::vec4 rect;
    float depth;
};

class SkyTest : public testing_support::GpuTest {
protected:
    /// A sky renderer over the test's sky folder, with the camera star model unless `eyeModel`, and
    /// the low-end sky when `lowEnd`.
    std::unique_ptr<SkyRenderer> makeSky(bool eyeModel = false, bool lowEnd = false) {
        SkyRenderer::Settings settings;
        settings.cameraStarModel = !eyeModel;
        settings.skyLow = lowEnd;
        return SkyRenderer::make(render::PipelineFactory(device, library), colourFormat, depthFormat, settings, folder.path());
    }

    /// Fills the frame's sky block and draws the sky (after the occluder, when given) into a fresh
    /// target cleared to `clear`, with the volume block `volume` for the sky bodies; waits for the
    /// frame's completion. Returns the image, top row first.
    std::shared_ptr<gpu::Texture> draw(SkyRenderer& sky, Frame& frame, const std::optional<EyeFrame>& eye = std::nullopt,
                                       std::optional<Occluder> occluder = std::nullopt, int slot = 0,
                                       const std::shared_ptr<gpu::Buffer>& volume = nullptr,
                                       gpu::ClearColor clear = {0, 0, 0, 1}) {
        sky.fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj,
                 frame.altitude, slot, eye);
        const auto w = std::uint32_t(frame.width), h = std::uint32_t(frame.height);
        auto colour = gpu::TextureDescriptor::texture2D(colourFormat, w, h, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = clear;
        auto depth = gpu::TextureDescriptor::texture2D(depthFormat, w, h, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        depth.storageMode = gpu::StorageMode::gpuPrivate;
        pass.depthAttachment.texture = device->makeTexture(depth);
        pass.depthAttachment.clearDepth = 0;
        sky.beginFrame(pass);
        auto uniforms = device->makeBuffer(&frame.uniforms, sizeof frame.uniforms);
        auto cb = queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        if (occluder) drawOccluder(*encoder, *occluder);
        sky.encode(*encoder, uniforms, frame.uniforms.skyFlags, volume);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        sky.frameCompleted(slot, (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0);
        return target;
    }

    testing_support::TempFolder folder;

private:
    /// A quad over the occluder's rectangle at its depth, in a dark colour.
    void drawOccluder(gpu::RenderEncoder& encoder, const Occluder& occluder) {
        if (!occluderPipeline) {
            const auto source = std::string("#include \"include/nb_bindings.glsl\"\n") +
                                "#pragma nb_function(vertex, occluderVertex)\n#pragma nb_function(fragment, occluderFragment)\n"
                                "#ifdef NB_VERTEX\nlayout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer R { vec4 rect; float depth; };\n"
                                "void occluderVertex() { vec2 c = vec2((gl_VertexID & 1) == 0 ? rect.x : rect.z, (gl_VertexID & 2) == 0 ? rect.y : rect.w);"
                                " gl_Position = vec4(c, depth, 1.0); }\n#endif\n"
                                "#ifdef NB_FRAGMENT\nlayout(location = 0) out vec4 result;\nvoid occluderFragment() { result = vec4(0.0, 0.2, 0.0, 1.0); }\n#endif\n";
            auto occluderLibrary = gpu::Library::fromSources(device->core(), {{"occluder.glsl", source}},
                                                             {gpu::resourceFolder() / "shaders"});
            gpu::RenderPipelineDescriptor d;
            d.label = "Occluder";
            d.vertexFunction = occluderLibrary->makeFunction("occluderVertex");
            d.fragmentFunction = occluderLibrary->makeFunction("occluderFragment");
            d.colorAttachments[0].pixelFormat = colourFormat;
            d.depthAttachmentPixelFormat = depthFormat;
            occluderPipeline = device->makeRenderPipeline(d);
            gpu::DepthStencilDescriptor write;
            write.depthCompareFunction = gpu::CompareFunction::always;
            write.depthWriteEnabled = true;
            occluderDepth = device->makeDepthStencilState(write);
        }
        encoder.setRenderPipelineState(occluderPipeline);
        encoder.setDepthStencilState(occluderDepth);
        const glm::vec4 bytes[2] = {occluder.rect, glm::vec4(occluder.depth)};
        encoder.setVertexBytes(bytes, sizeof bytes, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
    std::shared_ptr<gpu::RenderPipeline> occluderPipeline;
    std::shared_ptr<gpu::DepthStencilState> occluderDepth;
};

} // namespace atmosphere::testing
