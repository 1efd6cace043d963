// The program's shader library on llvmpipe: the terrain variants and twins and the sky pipelines build
// through the factory, the sky follows the atmosphere and the Sun, terrain blocks land where the
// camera should see them, and the test-stall kernel runs.

#include "render/RenderTestSupport.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "gpu/FunctionConstants.hpp"
#include "gpu/NBBlockInstance.hpp"
#include "gpu/NBCacheLevel.hpp"
#include "gpu/TerrainShaders.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameUniforms.hpp"
#include "support/golden/GoldenImage.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace render {
namespace {

using Pixel = std::array<std::uint8_t, 4>;
constexpr std::uint32_t size = 64;
constexpr gpu::PixelFormat colourFormat = gpu::PixelFormat::rgba8Unorm_sRGB;
constexpr gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;

data::PlanetManifest world(const std::string& extra = "") {
    return platform::json::decode<data::PlanetManifest>(
        R"({"id":"w","name":"W","radius":1000000,"flattening":0,"minHeight":0,"maxHeight":1000,)"
        R"("tour":"t.json","layers":[])" +
        (extra.empty() ? std::string() : "," + extra) + "}");
}

class ShaderLibrary : public testing_support::GpuTest {
protected:
    ShaderLibrary() : testing_support::GpuTest({.debug = true, .failOnGLErrors = true}) {}

    void TearDown() override {
        traits.reset();
        settings.reset();
        testing::resetPerfOptions();
        testing_support::GpuTest::TearDown();
    }

    void useClass(bool lowEnd, std::vector<std::string> arguments = {}) {
        traits.reset();
        settings.reset(); // the stores nest: the old one goes before the new one comes
        settings = std::make_unique<render_test::Settings>(std::move(arguments));
        DeviceClass::Traits t;
        t.lowEnd = lowEnd;
        t.staticTextureBinding = lowEnd;
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(t, device);
        testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    /// Terrain constants of a tier index and cloud flag, with the twin constants.
    static gpu::FunctionConstantValues terrainConstants(int tier, bool clouds, bool polar, bool below, bool debug) {
        gpu::FunctionConstantValues c;
        c.setBool(gpu::constant::detailTiles, tier != 0);
        c.setUInt(gpu::constant::detailTier, tier == 0 ? 0u : std::uint32_t(tier - 1));
        c.setBool(gpu::constant::cloudDeck, clouds || below);
        c.setBool(gpu::constant::modelsVariant, false);
        c.setBool(gpu::constant::debugViews, debug);
        if (polar) c.setBool(gpu::constant::polarTwin, true);
        if (below) c.setBool(gpu::constant::belowDeck, true);
        return c;
    }

    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(gpu::FunctionConstantValues constants) {
        gpu::RenderPipelineDescriptor d;
        d.label = "Terrain";
        d.colorAttachments[0].pixelFormat = colourFormat;
        d.depthAttachmentPixelFormat = depthFormat;
        return PipelineFactory(device, library).renderPipeline(d, "terrainVertex", "terrainFragment", &constants, true);
    }

    std::shared_ptr<gpu::RenderPipeline> skyPipeline(const std::string& vertex = "skyVertex",
                                                     const std::string& fragment = "skyFragment") {
        gpu::RenderPipelineDescriptor d;
        d.label = "Sky";
        d.vertexFunction = library->makeFunction(vertex);
        d.fragmentFunction = library->makeFunction(fragment);
        d.colorAttachments[0].pixelFormat = colourFormat;
        d.depthAttachmentPixelFormat = depthFormat;
        return device->makeRenderPipeline(d);
    }

    std::shared_ptr<gpu::Texture> colourTarget() {
        auto d = gpu::TextureDescriptor::texture2D(colourFormat, size, size, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        return device->makeTexture(d);
    }

    gpu::RenderPassDescriptor pass(const std::shared_ptr<gpu::Texture>& colour) {
        gpu::RenderPassDescriptor p;
        p.colorAttachments[0].texture = colour;
        p.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        p.colorAttachments[0].clearColor = {0, 0, 0, 1};
        auto d = gpu::TextureDescriptor::texture2D(depthFormat, size, size, false);
        d.usage = gpu::TextureUsage::renderTarget;
        d.storageMode = gpu::StorageMode::gpuPrivate;
        p.depthAttachment.texture = device->makeTexture(d);
        p.depthAttachment.clearDepth = 0; // reversed depth
        return p;
    }

    std::shared_ptr<gpu::Buffer> uniformBuffer(const gpu::NBFrameUniforms& u) { return device->makeBuffer(&u, sizeof u); }

    void run(const std::shared_ptr<gpu::CommandBuffer>& cb) {
        cb->commit();
        cb->waitUntilCompleted();
        ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::completed);
    }

    Pixel pixel(const std::shared_ptr<gpu::Texture>& t, std::uint32_t x, std::uint32_t y) {
        Pixel p{};
        EXPECT_TRUE(t->getBytes(p.data(), 4, 0, gpu::Region::make2D(x, y, 1, 1), 0));
        return p;
    }

    std::unique_ptr<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
};

TEST_F(ShaderLibrary, EveryTerrainVariantTwinAndTheSkyBuild) {
    // A capable device takes the plain entry points; a low-end one the static-binding and half twins
    // with the low-end constants (vertex lighting among the shader bits, a simplified terrain).
    for (const bool lowEnd : {false, true}) {
        SCOPED_TRACE(lowEnd ? "low-end" : "capable");
        useClass(lowEnd, {"-lowEndTerrain", "2"});
        render_test::LogCapture log;
        for (int variant = 0; variant < 8; ++variant) {
            const int tier = variant % 4;
            EXPECT_TRUE(terrainPipeline(terrainConstants(tier, variant >= 4, false, false, variant == 3)))
                << "variant " << variant;
            if (variant < 4) EXPECT_TRUE(terrainPipeline(terrainConstants(tier, false, true, false, false)));
            else EXPECT_TRUE(terrainPipeline(terrainConstants(tier, true, false, true, false)));
        }
        EXPECT_TRUE(log.systemContaining("failed").empty()) << ::testing::PrintToString(log.system());
    }
    EXPECT_TRUE(skyPipeline());
    EXPECT_TRUE(skyPipeline("skyVertexStaticHalf", "skyFragmentStaticHalf"));
    for (const char* name : {"terrainVertexStatic", "terrainFragmentStatic", "terrainVertexStaticHalf",
                             "terrainFragmentStaticHalf", "testSpinKernel"})
        EXPECT_TRUE(library->hasFunction(name)) << name;
}

/// The frame record of a camera at the equator looking along `headingDeg`, pitched by `pitchDeg`.
gpu::NBFrameUniforms skyRecord(const data::PlanetManifest& m, double headingDeg, double pitchDeg, double fovYDeg,
                               glm::dvec3 sunENU) {
    data::CameraPose camera;
    camera.altitude = 100;
    camera.headingDeg = headingDeg;
    camera.pitchDeg = pitchDeg;
    camera.fovYDeg = fovYDeg;
    const auto enu = data::CameraMath::enuBasis(0, 0);
    const glm::dvec3 sunBody = sunENU.x * enu.east + sunENU.y * enu.north + sunENU.z * enu.up;
    const glm::dmat4 viewProj = data::CameraMath::projection(fovYDeg, 1, 1) * data::CameraMath::viewMatrix(camera);
    gpu::NBFrameUniforms u;
    FrameUniforms::fillHeader(u, {.manifest = m, .camera = camera, .sunDirection = sunBody, .viewProj = viewProj,
                                  .aspect = 1});
    return u;
}

glm::dvec3 direction(double azimuthDeg, double elevationDeg) {
    const double a = azimuthDeg * 3.14159265358979 / 180;
    const double e = elevationDeg * 3.14159265358979 / 180;
    return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
}

class SkyTest : public ShaderLibrary {
protected:
    std::shared_ptr<gpu::Texture> draw(const gpu::NBFrameUniforms& u) {
        auto colour = colourTarget();
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass(colour));
        enc->setRenderPipelineState(skyPipeline());
        enc->setDepthStencilState(device->makeDepthStencilState({gpu::CompareFunction::greaterEqual, false, "sky"}));
        enc->setFragmentBuffer(uniformBuffer(u), 0, 0);
        enc->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        enc->endEncoding();
        run(cb);
        return colour;
    }
};

TEST_F(SkyTest, BrighterTowardsTheSunInTheAtmospheresColours) {
    const auto air = world(R"("atmosphere":{"height":100000,"scaleHeight":8000,"fogDensity":2e-5,)"
                           R"("fogColor":[0.35,0.5,0.8],"sunColor":[1,1,1]})");
    // Looking east along the horizon; the Sun low in the south-east, outside the view.
    const auto sky = draw(skyRecord(air, 90, 0, 60, direction(135, 10)));
    const Pixel towards = pixel(sky, 60, 34), away = pixel(sky, 3, 34);
    EXPECT_GT(int(towards[0]), int(away[0]) + 20) << int(towards[0]) << " " << int(away[0]);
    EXPECT_GT(int(towards[1]), int(away[1]) + 20);
    // The atmosphere's colour: blue over red.
    EXPECT_GT(away[2], away[0]);
    EXPECT_GT(away[0], 10);
    // Higher up the sky thins out.
    const Pixel up = pixel(sky, 3, 2);
    EXPECT_LT(int(up[0]) + up[1] + up[2], int(away[0]) + away[1] + away[2]);

    // At night the sky is dark.
    const auto night = draw(skyRecord(air, 90, 0, 60, direction(135, -30)));
    EXPECT_EQ(pixel(night, 60, 34), (Pixel{0, 0, 0, 255}));
}

TEST_F(SkyTest, BlackWithoutAnAtmosphereApartFromTheSunDisc) {
    const auto airless = world();
    const auto sky = draw(skyRecord(airless, 90, 0, 60, direction(135, 10)));
    std::vector<Pixel> all(size * size);
    ASSERT_TRUE(sky->getBytes(all.data(), size * 4, 0, gpu::Region::make2D(0, 0, size, size), 0));
    for (const Pixel& p : all) ASSERT_EQ(p, (Pixel{0, 0, 0, 255}));

    // A narrow view straight at the Sun: its disc in the middle, black around it.
    gpu::NBFrameUniforms u = skyRecord(airless, 90, 10, 2, direction(90, 10));
    const auto disc = draw(u);
    EXPECT_EQ(pixel(disc, 32, 32), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(disc, 4, 32), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(disc, 32, 60), (Pixel{0, 0, 0, 255}));
    // When the sky renderer draws the disc, this pass leaves it out.
    u.skyFlags = gpu::NBSkyFlags::sunDisc;
    EXPECT_EQ(pixel(draw(u), 32, 32), (Pixel{0, 0, 0, 255}));
}

/// The clipmap's shared index list of one 32 x 32-cell block, row by row.
std::vector<std::uint16_t> blockIndices() {
    std::vector<std::uint16_t> indices;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            const auto a = std::uint16_t(r * 33 + c), b = std::uint16_t(a + 1), cc = std::uint16_t(a + 33),
                       d = std::uint16_t(a + 34);
            if ((c + r) % 2 == 1)
                indices.insert(indices.end(), {a, b, d, a, d, cc});
            else
                indices.insert(indices.end(), {a, b, cc, b, d, cc});
        }
    return indices;
}

/// Terrain seen from 1000 m straight above the point (0, 0) of a world of radius 1000 km, east to the
/// right of the image and north up, 577 m from the centre to each edge of the image on flat ground.
class TerrainTest : public ShaderLibrary {
protected:
    static constexpr double radius = 1e6, altitude = 1000;
    // A block's 32 cells span 300 m east of the camera and 150 m on both sides of its meridian.
    static constexpr double spacingRad = 300.0 / 32 / radius;

    void SetUp() override {
        ShaderLibrary::SetUp();
        if (HasFatalFailure()) return;
        useClass(false);
        pipeline = terrainPipeline(terrainConstants(0, false, false, false, false));
        ASSERT_TRUE(pipeline);
        indices = blockIndices();
        indexBuffer = device->makeBuffer(indices.data(), indices.size() * 2);
        gpu::SamplerDescriptor s;
        s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::linear;
        sampler = device->makeSampler(s);
        flat = heights({0, 0});
        ramp = heights({0, 65535});
        red = colour({255, 0, 0, 255});
        blue = colour({0, 0, 255, 255});
    }

    std::shared_ptr<gpu::Texture> heights(std::array<std::uint16_t, 2> row) {
        auto t = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r16Unorm, 2, 2, false));
        const std::uint16_t texels[4] = {row[0], row[1], row[0], row[1]};
        t->replaceRegion(gpu::Region::make2D(0, 0, 2, 2), 0, texels, 4);
        return t;
    }
    std::shared_ptr<gpu::Texture> colour(Pixel texel) {
        auto t = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 1, 1, false));
        t->replaceRegion(gpu::Region::make2D(0, 0, 1, 1), 0, texel.data(), 4);
        return t;
    }

    /// The frame record with one layer over the block (its heights ramp eastward across it; marked
    /// global so that it has no blend margin), raised by `heightOffset`.
    gpu::NBFrameUniforms record(float heightScale, float heightOffset, glm::dvec3 sunENU = {0, 0, 1}) {
        data::CameraPose camera;
        camera.altitude = altitude;
        camera.pitchDeg = -90;
        camera.fovYDeg = 60;
        const auto m = world(R"("ambient":0)");
        const auto enu = data::CameraMath::enuBasis(0, 0);
        const glm::dmat4 viewProj = data::CameraMath::projection(60, 1, 1) * data::CameraMath::viewMatrix(camera);
        gpu::NBFrameUniforms u;
        const glm::dvec3 sun = glm::normalize(sunENU.x * enu.east + sunENU.y * enu.north + sunENU.z * enu.up);
        FrameUniforms::fillHeader(u, {.manifest = m, .camera = camera, .sunDirection = sun, .viewProj = viewProj,
                                      .aspect = 1});
        FrameUniforms::fillLightingAndDetail(u, {.manifest = m, .layerCount = 1, .surfaceDetail = 0});
        data::LoadedLayer layer;
        const double spanDeg = 32 * spacingRad * 180 / 3.14159265358979;
        layer.descriptor.originDeg = {0, spanDeg / 2};
        layer.descriptor.sizeDeg = {spanDeg, spanDeg};
        layer.uniforms.originDeg = glm::vec2(0, float(spanDeg / 2));
        layer.uniforms.sizeDeg = glm::vec2(float(spanDeg));
        layer.uniforms.texelDeg = glm::vec2(float(spanDeg / 2));
        layer.uniforms.heightScale = heightScale;
        layer.uniforms.heightOffset = heightOffset;
        layer.uniforms.flags = gpu::NBLayerFlags::height | gpu::NBLayerFlags::color | gpu::NBLayerFlags::global;
        const std::vector<data::LoadedLayer> layers{layer};
        FrameUniforms::fillLayers(u, {.layers = layers, .camera = camera, .radius = radius});
        return u;
    }

    static gpu::NBBlockInstance block() {
        gpu::NBBlockInstance b;
        b.levelOriginRad = glm::vec2(0.0f, float(-16 * spacingRad));
        b.spacingRad = float(spacingRad);
        b.spacingDeg = float(spacingRad * 180 / 3.14159265358979);
        b.holeMin = b.holeMax = glm::ivec2(gpu::NBBlockInstance::holeNone);
        b.halfCells = 128;
        return b;
    }

    struct Draw {
        gpu::NBFrameUniforms uniforms;
        std::shared_ptr<gpu::Texture> heights, colour;
        std::vector<gpu::NBBlockInstance> blocks;
    };

    /// The ground's vertices of a draw as the frame's kernel works them out ahead of it, with the key
    /// the draw binds beside them.
    struct Precomputed {
        std::shared_ptr<gpu::Buffer> vertices;
        std::uint32_t key = 0;
    };

    /// A height layer cache holding level 0 in slice 0, or none: `filled`, each texel holds `metres`
    /// plus 3 m a column for the level's cells and for cells twice as large alike; otherwise its table
    /// holds nothing and every height comes from the layers.
    struct LayerCache {
        std::shared_ptr<gpu::Buffer> texels;
        std::array<gpu::NBCacheLevel, 32> table{};
    };
    LayerCache layerCache(bool filled, float metres = 0) {
        constexpr int n = 264;
        std::vector<float> texels(std::size_t(n) * n * 2);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float h = metres + 3.0f * float(x);
                texels[std::size_t(y * n + x) * 2] = texels[std::size_t(y * n + x) * 2 + 1] = h;
            }
        LayerCache cache{device->makeBuffer(texels.data(), texels.size() * sizeof(float)), {}};
        if (filled) cache.table[0].flags = 1;
        return cache;
    }

    /// Runs the vertex kernel of tier index `tier` over the draw's blocks, reading the heights through
    /// `cache` when there is one.
    Precomputed precompute(const Draw& d, int tier, const LayerCache* cache = nullptr) {
        namespace shaders = gpu::terrainShaders;
        gpu::FunctionConstantValues constants = terrainConstants(tier, false, false, false, false);
        constants.setBool(gpu::constant::layerCacheOn, cache != nullptr);
        auto kernel = PipelineFactory(device, library).computePipeline(shaders::vertexKernel, &constants);
        const auto count = std::uint32_t(d.blocks.size());
        Precomputed out{device->makeBuffer(count * shaders::blockVertices * shaders::groundVertexBytes,
                                           gpu::StorageMode::gpuPrivate),
                        shaders::vertexKernelKey(tier, cache != nullptr)};
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(kernel);
        enc->setBuffer(uniformBuffer(d.uniforms), 0, shaders::vertexKernelFrameBuffer);
        enc->setBuffer(device->makeBuffer(d.blocks.data(), d.blocks.size() * sizeof(gpu::NBBlockInstance)), 0,
                       shaders::vertexKernelInstanceBuffer);
        enc->setBuffer(out.vertices, 0, shaders::vertexKernelResultBuffer);
        if (cache) {
            enc->setBuffer(cache->texels, 0, shaders::vertexKernelLayerCacheBuffer);
            enc->setBytes(cache->table.data(), sizeof cache->table, shaders::vertexKernelLayerCacheTableBuffer);
        }
        for (std::uint32_t i = 0; i < 5; ++i) enc->setTexture(d.heights, i);
        for (std::uint32_t i : {10u, 12u}) enc->setTexture(d.heights, i);
        for (std::uint32_t s : {0u, 2u}) enc->setSamplerState(sampler, s);
        nb_dispatchThreads(*enc, {count * shaders::vertexKernelGroup, 1, 1}, {shaders::vertexKernelGroup, 1, 1});
        enc->endEncoding();
        run(cb);
        return out;
    }

    /// Draws each draw in turn; a draw with precomputed vertices binds them with their key. The height
    /// layer cache is bound empty unless `cache` is given.
    std::shared_ptr<gpu::Texture> render(const std::vector<Draw>& draws,
                                         const std::vector<Precomputed>& precomputed = {},
                                         const LayerCache* cache = nullptr) {
        auto target = colourTarget();
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass(target));
        enc->setRenderPipelineState(pipeline);
        enc->setCullMode(gpu::CullMode::back);
        enc->setFrontFacingWinding(gpu::Winding::counterClockwise);
        enc->setDepthStencilState(device->makeDepthStencilState({gpu::CompareFunction::greater, true, "terrain"}));
        for (const Draw& d : draws) {
            auto uniforms = uniformBuffer(d.uniforms);
            enc->setVertexBuffer(uniforms, 0, 0);
            enc->setVertexBuffer(device->makeBuffer(d.blocks.data(), d.blocks.size() * sizeof(gpu::NBBlockInstance)), 0, 1);
            enc->setFragmentBuffer(uniforms, 0, 0);
            for (std::uint32_t s = 0; s < 3; ++s) {
                enc->setVertexSamplerState(sampler, s);
                enc->setFragmentSamplerState(sampler, s);
            }
            for (std::uint32_t i = 0; i < 5; ++i) {
                enc->setVertexTexture(d.heights, i);
                enc->setFragmentTexture(d.colour, i + 5);
            }
            for (std::uint32_t i : {10u, 12u}) enc->setVertexTexture(d.heights, i);
            for (std::uint32_t i = 10; i < 14; ++i) enc->setFragmentTexture(d.colour, i);
            bindCloudDeck(*enc, d.colour);
            const std::size_t n = std::size_t(&d - draws.data());
            const Precomputed none{indexBuffer, 0};
            const Precomputed& p = n < precomputed.size() ? precomputed[n] : none;
            enc->setVertexBuffer(p.vertices, 0, gpu::terrainShaders::groundVerticesBuffer);
            enc->setVertexBytes(&p.key, sizeof p.key, gpu::terrainShaders::groundVerticesKeyBuffer);
            bindEmptyLayerCaches(*enc);
            if (cache) {
                enc->setVertexBuffer(cache->texels, 0, gpu::terrainShaders::layerCacheBuffer);
                enc->setVertexBytes(cache->table.data(), sizeof cache->table,
                                    gpu::terrainShaders::layerCacheTableBuffer);
            }
            enc->drawIndexedPrimitives(gpu::PrimitiveType::triangle, std::uint32_t(indices.size()),
                                       gpu::IndexType::uint16, indexBuffer, 0, std::uint32_t(d.blocks.size()));
        }
        enc->endEncoding();
        run(cb);
        return target;
    }

    /// The cloud variants read the deck's map (any colour texture stands in) and noise cube.
    void bindCloudDeck(gpu::RenderEncoder& enc, const std::shared_ptr<gpu::Texture>& map) {
        gpu::TextureDescriptor d;
        d.textureType = gpu::TextureType::type3D;
        enc.setFragmentTexture(map, gpu::terrainShaders::cloudTexture);
        enc.setFragmentTexture(device->makeTexture(d), gpu::terrainShaders::cloudNoiseTexture);
    }

    /// The low-end pipelines read the layer caches; off, they are bound empty.
    void bindEmptyLayerCaches(gpu::RenderEncoder& enc) {
        namespace shaders = gpu::terrainShaders;
        const std::array<gpu::NBCacheLevel, 32> heights{};
        enc.setVertexBuffer(device->makeBuffer(64), 0, shaders::layerCacheBuffer);
        enc.setVertexBytes(heights.data(), sizeof heights, shaders::layerCacheTableBuffer);
        gpu::TextureDescriptor d;
        d.textureType = gpu::TextureType::type2DArray;
        d.pixelFormat = gpu::PixelFormat::rgba16Float;
        const gpu::NBColorCache colours{};
        enc.setFragmentTexture(device->makeTexture(d), shaders::colourCacheTexture);
        enc.setFragmentSamplerState(sampler, shaders::colourCacheSampler);
        enc.setFragmentBytes(&colours, sizeof colours, shaders::colourCacheTableBuffer);
    }

    static bool covered(const Pixel& p) { return p[0] > 0 || p[1] > 0 || p[2] > 0; }

    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::vector<std::uint16_t> indices;
    std::shared_ptr<gpu::Buffer> indexBuffer;
    std::shared_ptr<gpu::Sampler> sampler;
    std::shared_ptr<gpu::Texture> flat, ramp, red, blue;
};

TEST_F(TerrainTest, BlocksCoverTheirPartOfTheView) {
    struct Spot {
        std::uint32_t x, y;
        bool covered;
    };
    gpu::NBBlockInstance holed = block();
    holed.holeMin = {0, 0};
    holed.holeMax = {16, 32}; // the western half of the block belongs to a finer level
    gpu::NBBlockInstance windowed = block();
    windowed.blockCellOffset = {112, 112};
    windowed.levelOriginRad = glm::vec2(float(-112 * spacingRad), float(-128 * spacingRad));
    windowed.halfCells = 8; // the window [120, 136) on both axes: 75 to 150 m east, 75 m north and south
    gpu::NBBlockInstance west = block();
    west.levelOriginRad.x = float(-32 * spacingRad);
    struct Case {
        const char* what;
        std::vector<gpu::NBBlockInstance> blocks;
        bool ramp;
        std::vector<Spot> spots;
    };
    const Case cases[] = {
        // Flat ground: 300 m east reaches column 48, 150 m north and south rows 24 and 40.
        {"flat",
         {block()},
         false,
         {{36, 32, true}, {46, 26, true}, {46, 38, true}, {52, 32, false}, {28, 32, false}, {40, 21, false},
          {40, 43, false}}},
        // Rising eastward to 600 m over the block's last quarter: it comes nearer and fills the right.
        {"ramp", {block()}, true, {{36, 32, true}, {52, 32, true}, {62, 32, true}, {28, 32, false}}},
        {"two blocks", {west, block()}, false, {{36, 32, true}, {28, 32, true}, {12, 32, false}, {52, 32, false}}},
        {"hole", {holed}, false, {{36, 32, false}, {46, 32, true}}},
        {"window", {windowed}, false, {{38, 32, true}, {34, 32, false}, {44, 32, false}, {38, 26, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = render({{record(c.ramp ? 600 : 1000, 0), c.ramp ? ramp : flat, red, c.blocks}});
        for (const Spot& s : c.spots)
            EXPECT_EQ(covered(pixel(image, s.x, s.y)), s.covered) << s.x << "," << s.y;
    }
    // The sunlit red ground under an overhead Sun.
    const Pixel ground = pixel(render({{record(1000, 0), flat, red, {block()}}}), 40, 32);
    EXPECT_GT(ground[0], 200);
    EXPECT_EQ(ground[1], 0);
    EXPECT_EQ(ground[2], 0);
}

TEST_F(TerrainTest, VariantsAndTwinsDrawTheGround) {
    // Each constant in use at least once (every variant builds in the test above; drawing them all
    // would cost the software rasteriser seconds of shader compilation).
    const auto deckWorld = world(R"("clouds":{"topAltitude":70000,"baseAltitude":47500})");
    data::CameraPose camera;
    camera.altitude = altitude;
    struct Case {
        bool lowEnd;
        int tier;
        bool clouds, polar, below, debug;
    };
    const Case cases[] = {
        {false, 3, false, false, false, true}, {false, 1, true, false, false, false},
        {false, 2, false, true, false, false}, {false, 0, true, false, true, false},
        {true, 1, false, true, false, false},  {true, 2, true, false, false, false},
        {true, 1, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.lowEnd ? "low-end" : "capable") << " tier " << c.tier
                                          << (c.clouds ? " clouds" : "") << (c.polar ? " polar" : "")
                                          << (c.below ? " below deck" : "") << (c.debug ? " debug" : ""));
        useClass(c.lowEnd, {"-lowEndTerrain", "1"});
        pipeline = terrainPipeline(terrainConstants(c.tier, c.clouds, c.polar, c.below, c.debug));
        ASSERT_TRUE(pipeline);
        Draw d{record(1000, 0), flat, red, {block()}};
        d.uniforms.terrainTileMetres = 64;
        if (c.clouds)
            FrameUniforms::fillClouds(d.uniforms, {.clouds = *deckWorld.clouds, .manifest = deckWorld,
                                                   .camera = camera, .cameraAltitude = altitude});
        const auto image = render({d});
        EXPECT_TRUE(covered(pixel(image, 36, 32)));
        EXPECT_FALSE(covered(pixel(image, 52, 32)));
    }
}

TEST_F(TerrainTest, NearerGroundHidesFartherGroundInReversedDepth) {
    const Draw low{record(1000, 0), flat, red, {block()}};
    const Draw high{record(1000, 400), flat, blue, {block()}};
    for (const bool highFirst : {false, true}) {
        SCOPED_TRACE(highFirst ? "high first" : "low first");
        const auto image = render(highFirst ? std::vector<Draw>{high, low} : std::vector<Draw>{low, high});
        // Both cover column 40; the raised block is nearer and wins.
        const Pixel both = pixel(image, 40, 32);
        EXPECT_GT(both[2], 200);
        EXPECT_EQ(both[0], 0);
        // Nearer, the raised block also reaches further across the image.
        EXPECT_GT(pixel(image, 56, 32)[2], 200);
    }
}

TEST_F(TerrainTest, KernelVerticesDrawTheGroundTheVertexFunctionDraws) {
    // The west block's instance comes first, so that a vertex read from the wrong instance shows;
    // the windowed block has window edges, whose vertices average their neighbours.
    gpu::NBBlockInstance west = block();
    west.levelOriginRad.x = float(-32 * spacingRad);
    gpu::NBBlockInstance windowed = block();
    windowed.blockCellOffset = {112, 112};
    windowed.levelOriginRad = glm::vec2(float(-112 * spacingRad), float(-128 * spacingRad));
    windowed.halfCells = 8;
    struct Case {
        const char* what;
        int tier;
        std::vector<gpu::NBBlockInstance> blocks;
        glm::dvec3 sun;
        // The low-end class draws with the half twin, and its pipelines and kernels read the height
        // layer cache: empty, or filled with heights other than the layers' over the level's window.
        bool lowEnd = false;
        bool cacheFilled = false;
    };
    const Case cases[] = {
        {"real data, two blocks", 0, {west, block()}, direction(270, 30)},
        {"real data, window edges", 0, {windowed}, direction(90, 20)},
        {"detail tier 2, two blocks", 3, {west, block()}, direction(0, 25)},
        {"low-end, real data, window edges", 0, {windowed}, direction(90, 20), true},
        {"low-end, detail tier 0, two blocks", 1, {west, block()}, direction(0, 25), true},
        {"low-end, cached heights, window edges", 0, {windowed}, direction(90, 20), true, true},
        {"low-end, cached heights, detail tier 0, two blocks", 1, {west, block()}, direction(0, 25), true, true},
    };
    const LayerCache filled = layerCache(true), raisedCache = layerCache(true, 400), empty = layerCache(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useClass(c.lowEnd);
        pipeline = terrainPipeline(terrainConstants(c.tier, false, false, false, false));
        ASSERT_TRUE(pipeline);
        const LayerCache* cache = c.lowEnd ? (c.cacheFilled ? &filled : &empty) : nullptr;
        Draw d{record(600, 0, c.sun), ramp, red, c.blocks};
        // Tiles large enough for the relief to show at the blocks' 9 m cells.
        d.uniforms.terrainTileMetres = 2048;
        d.uniforms.terrainRmsMetres = 40;
        d.uniforms.regolithTileMetres = 1024;
        d.uniforms.regolithRmsMetres = 20;
        const auto own = render({d}, {}, cache);
        const auto precomputed = render({d}, {precompute(d, c.tier, cache)}, cache);
        // A key of other constants leaves the vertices to the vertex function, whatever they hold; so
        // do the vertices of a kernel that reads the cache when the function does not, or the other
        // way round.
        const auto otherKey =
            render({d}, {{precompute(d, c.tier == 0 ? 3 : 0, cache).vertices, c.tier == 0 ? 4u : 1u}}, cache);
        const auto otherCache = render({d}, {precompute(d, c.tier, cache ? nullptr : &filled)}, cache);
        // Vertices of raised ground under the right key are drawn as they are: the function reads them.
        Draw raised = d;
        raised.uniforms = record(600, 400, c.sun);
        raised.uniforms.terrainTileMetres = d.uniforms.terrainTileMetres;
        raised.uniforms.terrainRmsMetres = d.uniforms.terrainRmsMetres;
        raised.uniforms.regolithTileMetres = d.uniforms.regolithTileMetres;
        raised.uniforms.regolithRmsMetres = d.uniforms.regolithRmsMetres;
        const auto taken = render({d}, {precompute(raised, c.tier, c.cacheFilled ? &raisedCache : cache)}, cache);
        // Drawn from the layers alone, cached heights other than theirs show.
        const auto uncached = c.cacheFilled ? render({d}, {}, &empty) : own;
        int lit = 0, differing = 0, differingOther = 0, differingTaken = 0, differingUncached = 0;
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                const Pixel a = pixel(own, x, y);
                lit += covered(a) ? 1 : 0;
                const auto apart = [&](const Pixel& q) {
                    return std::abs(int(a[0]) - int(q[0])) > 2 || std::abs(int(a[1]) - int(q[1])) > 2 ||
                           std::abs(int(a[2]) - int(q[2])) > 2;
                };
                differing += apart(pixel(precomputed, x, y)) ? 1 : 0;
                differingOther += apart(pixel(otherKey, x, y)) || apart(pixel(otherCache, x, y)) ? 1 : 0;
                differingTaken += apart(pixel(taken, x, y)) ? 1 : 0;
                differingUncached += apart(pixel(uncached, x, y)) ? 1 : 0;
            }
        EXPECT_GT(lit, 200);
        // A pixel or two on a silhouette may fall either way.
        EXPECT_LE(differing, 2);
        EXPECT_EQ(differingOther, 0);
        EXPECT_GT(differingTaken, 50);
        if (c.cacheFilled) {
            EXPECT_GT(differingUncached, 50);
        }
    }
}

TEST_F(TerrainTest, BlocksMatchTheirGolden) {
    // Seen from above with the Sun low in the west: a flat red block on the left, and on the right a
    // blue block whose heights ramp eastward, coming nearer and spreading to the image's edge.
    gpu::NBBlockInstance west = block();
    west.levelOriginRad.x = float(-32 * spacingRad);
    const glm::dvec3 sun = direction(270, 30);
    const auto image = render({{record(1000, 0, sun), flat, red, {west}}, {record(600, 0, sun), ramp, blue, {block()}}});
    std::vector<std::uint8_t> rgba(std::size_t(size) * size * 4);
    ASSERT_TRUE(image->getBytes(rgba.data(), size * 4, 0, gpu::Region::make2D(0, 0, size, size), 0));
    EXPECT_TRUE(golden::matchesGolden("terrain-blocks", {size, size, rgba}));
}

TEST_F(ShaderLibrary, TestSpinKernelKeepsOneThreadBusy) {
    useClass(true);
    const auto kernel = PipelineFactory(device, library).computePipeline("testSpinKernel");
    ASSERT_TRUE(kernel);
    auto out = device->makeBuffer(64);
    std::memset(out->contents(), 0, 64);
    const std::uint32_t iterations = 1000;
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel);
    enc->setBytes(&iterations, sizeof iterations, 0);
    enc->setBuffer(out, 0, 1);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->endEncoding();
    run(cb);
    std::uint32_t x = 2463534242u;
    for (std::uint32_t i = 0; i < iterations; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    const auto* words = static_cast<const std::uint32_t*>(out->contents());
    EXPECT_EQ(words[0], x);
    EXPECT_EQ(words[1], iterations);
}

} // namespace
} // namespace render
