#pragma once

// A sky renderer built from a sky folder of the test's own, the frame records it fills, and a headless
// render target to draw it into.

#include "StarFixtures.hpp"

#include "NbtxWriter.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "data/astronomy/CameraMath.hpp"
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
#include "render/FrameUniforms.hpp"
#include "support/TempFolder.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <numbers>

namespace atmosphere::testing {

constexpr gpu::PixelFormat colourFormat = gpu::PixelFormat::rgba8Unorm;
constexpr gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;

/// A world of radius 1000 km, airless unless `extra` adds keys to its planet.json.
inline data::PlanetManifest world(const std::string& extra = {}) {
    return platform::json::decode<data::PlanetManifest>(
        R"({"id":"w","name":"W","radius":1000000,"flattening":0,"minHeight":0,"maxHeight":1000,)"
        R"("tour":"t.json","layers":[])" +
        (extra.empty() ? std::string() : "," + extra) + "}");
}

/// Towards an azimuth and elevation (degrees) seen from longitude and latitude 0, body-fixed.
inline glm::dvec3 towards(double azimuthDeg, double elevationDeg) {
    const auto enu = data::CameraMath::enuBasis(0, 0);
    const double az = azimuthDeg * std::numbers::pi / 180, el = elevationDeg * std::numbers::pi / 180;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) + enu.up * std::sin(el);
}

/// One frame's input and record before the sky fills its block.
struct Frame {
    data::PlanetManifest manifest = world();
    render::FrameInput input;
    glm::dmat4 viewProj{1.0};
    gpu::NBFrameUniforms uniforms;
    double width = 160, height = 90;
    double altitude = 1000;

    /// A camera at longitude and latitude 0 looking along a heading and pitch; the site's sky block
    /// (star matrix identity, Sun 1 AU away) unless `withSky` is false.
    Frame(double headingDeg, double pitchDeg, glm::dvec3 sun, double fovYDeg = 60, bool withSky = true) {
        input.camera.altitude = altitude;
        input.camera.headingDeg = headingDeg;
        input.camera.pitchDeg = pitchDeg;
        input.camera.fovYDeg = fovYDeg;
        input.sunDirection = sun;
        input.time = 3;
        if (withSky) setSky({});
    }
    void setSky(data::Tour::Sky sky) {
        if (sky.sunDistanceAU == 0) sky.sunDistanceAU = 1;
        if (sky.sunAngularRadiusDeg == 0) sky.sunAngularRadiusDeg = 0.265;
        if (!sky.icrfToBody) sky.icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        input.sky = std::make_shared<const data::Tour::Sky>(std::move(sky));
    }
    /// Fills the header as the renderer does, with `exposure`.
    gpu::NBFrameUniforms& header(double exposure = 1) {
        const double aspect = width / height;
        viewProj = data::CameraMath::projection(input.camera.fovYDeg, aspect, 1) * data::CameraMath::viewMatrix(input.camera);
        render::FrameUniforms::fillHeader(uniforms, {manifest, input.camera, input.sunDirection, input.time, exposure,
                                                     viewProj, aspect, std::nullopt});
        return uniforms;
    }
};

/// An equirectangular RGBA8 map of one colour.
inline std::string plainMap(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto bytes = nbtx::encode(nbtx::mipChain(70, 4, 16, 8, 1, [&](std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t* t) {
        t[0] = r, t[1] = g, t[2] = b, t[3] = 255;
    }));
    return std::string(bytes.begin(), bytes.end());
}

/// RGBA of every pixel, top row first.
inline std::vector<std::uint8_t> pixels(const gpu::Texture& t, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    EXPECT_TRUE(t.getBytes(rgba.data(), w * 4, 0, gpu::Region::make2D(0, 0, w, h), 0));
    return rgba;
}

class SkyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        device = gpu::Device::createSystemDefault({}, &failure);
        ASSERT_TRUE(device) << failure;
        library = device->makeDefaultLibrary(&failure);
        ASSERT_TRUE(library) << failure;
        queue = device->makeCommandQueue();
    }

    /// A sky renderer over the test's sky folder, with the camera star model unless `eyeModel`.
    std::unique_ptr<SkyRenderer> makeSky(bool eyeModel = false) {
        auto sky = SkyRenderer::make(*device, *library, colourFormat, depthFormat, folder.path());
        if (sky) sky->config.cameraStarModel = !eyeModel;
        return sky;
    }

    /// Fills the frame's sky block and draws the sky (after an occluding quad at the nearest depth over
    /// the clip rectangle `occluder`, when given) into a fresh target; waits for the frame's
    /// completion. Returns the image, top row first.
    std::shared_ptr<gpu::Texture> draw(SkyRenderer& sky, Frame& frame, const std::optional<EyeFrame>& eye = std::nullopt,
                                       std::optional<glm::vec4> occluder = std::nullopt, int slot = 0) {
        sky.fill(frame.uniforms, frame.input, frame.manifest, frame.height, frame.width, frame.viewProj,
                 frame.altitude, slot, eye);
        const auto w = std::uint32_t(frame.width), h = std::uint32_t(frame.height);
        auto colour = gpu::TextureDescriptor::texture2D(colourFormat, w, h, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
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
        sky.encode(*encoder, uniforms, frame.uniforms.skyFlags, nullptr);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        sky.frameCompleted(slot, (frame.uniforms.skyFlags & gpu::NBSkyFlags::sunDisc) != 0);
        return target;
    }

    testing_support::TempFolder folder;
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;

private:
    /// Terrain standing in front of the sky: a quad at the nearest depth that writes depth only.
    void drawOccluder(gpu::RenderEncoder& encoder, glm::vec4 rect) {
        if (!occluderPipeline) {
            const auto source = std::string("#include \"include/nb_bindings.glsl\"\n") +
                                "#pragma nb_function(vertex, occluderVertex)\n#pragma nb_function(fragment, occluderFragment)\n"
                                "#ifdef NB_VERTEX\nlayout(std430, binding = NB_VERTEX_BUFFER(0)) readonly buffer R { vec4 rect; };\n"
                                "void occluderVertex() { vec2 c = vec2((gl_VertexID & 1) == 0 ? rect.x : rect.z, (gl_VertexID & 2) == 0 ? rect.y : rect.w);"
                                " gl_Position = vec4(c, 1.0, 1.0); }\n#endif\n"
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
        encoder.setVertexBytes(&rect, sizeof rect, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4);
    }
    std::shared_ptr<gpu::RenderPipeline> occluderPipeline;
    std::shared_ptr<gpu::DepthStencilState> occluderDepth;
};

} // namespace atmosphere::testing
