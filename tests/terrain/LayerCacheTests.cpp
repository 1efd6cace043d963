// The layer caches on the GPU with bad input: heights that are no numbers or absurd never reach the
// cache as such, and a colour cache the device cannot hold stays off, says so once, and binds empty.

#include "render/device/PipelineFactory.hpp"
#include "terrain/LayerCache.hpp"

#include "data/resources/PlanetResources.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/SampleWorlds.hpp"
#include "support/gpu/GpuTestFixture.hpp"
#include "terrain/LayerColorCache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace terrain {
namespace {

using testing_support::eventually;

/// A 4 x 4 height texture of one value.
std::shared_ptr<gpu::Texture> heightTexture(gpu::Device& device, float value) {
    auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::r32Float, 4, 4, false);
    auto t = device.makeTexture(d);
    // Sixteen equal values cover the 4 x 4 texels, so any sample taken between them mixes nothing
    // but this value.
    const std::vector<float> texels(16, value);
    // The row stride is 4 floats of 4 bytes, 16 bytes, because the values lie in the vector
    // without padding. It has to change together with the width.
    t->replaceRegion(gpu::Region::make2D(0, 0, 4, 4), 0, texels.data(), 4 * sizeof(float));
    return t;
}

class LayerCacheTest : public testing_support::GpuTest {};

TEST_F(LayerCacheTest, HeightsThatAreNoNumbersOrAbsurdFillTheCacheWithNumbers) {
    const auto world = testing_support::sampleWorld("moon", device);
    LayerCache cache(render::PipelineFactory(device, library));
    // The first update below must already give an active cache and a command buffer, so the
    // kernels have to be settled before it. The assertion ends the test here if they never are.
    ASSERT_TRUE(eventually([&] { return cache.kernelsSettled(); }));

    gpu::NBFrameUniforms u{};
    u.radius = 1737400;
    u.layerCount = 1;
    // One layer spans the whole globe. Its texel size has to agree with the 4 x 4 texture: 4 * 90
    // = 360 degrees across and 4 * 45 = 180 degrees down from the corner at -180, 90.
    gpu::NBLayer& layer = u.layers[0];
    layer.flags = gpu::NBLayerFlags::height | gpu::NBLayerFlags::global;
    layer.sizeDeg = {360, 180};
    layer.originRelDeg = {-180, 90};
    layer.texelDeg = {90, 45};
    layer.heightScale = 1e30f; // absurd: a texel of 1e30 gives infinity
    const auto uniforms = device->makeBuffer(&u, sizeof u);
    gpu::SamplerDescriptor sd;
    const auto sampler = device->makeSampler(sd);
    const std::vector<Clipmap::LevelInfo> levels{{4, 0.0, 0.0, 0.5, 8}};
    // Read before the loop, so that each pass can demand exactly one step up. A pass that took the
    // new texture for the old one would leave the number where it was.
    int generation = cache.generation();
    // NaN and infinity are bad in the texture itself. 1e30 is still an ordinary float and goes
    // wrong only in the product with heightScale: 1e60 is far beyond the float limit of about
    // 3.4e38.
    for (const float value : {NAN, INFINITY, 1e30f}) {
        // Each texture replaces a released one, whose address it may well reuse: the cache still sees
        // a new texture and fills again.
        const auto texture = heightTexture(*device, value);
        const std::array<std::shared_ptr<gpu::Texture>, 5> heights{texture, texture, texture, texture, texture};
        cache.update(true, false, *queue, levels, *world.planet, {}, uniforms, heights, sampler, sampler, {});
        EXPECT_EQ(cache.generation(), ++generation);
        ASSERT_TRUE(cache.active);
        ASSERT_TRUE(cache.lastCommandBuffer());
        // The GPU fills the buffer on its own time. Without this wait the loop below could read
        // texels that are not written yet.
        cache.lastCommandBuffer()->waitUntilCompleted();
        EXPECT_GT(cache.lastTexels(), 0) << value;
        const auto* texels = static_cast<const float*>(cache.buffer()->contents());
        const auto& slices = cache.plan().slices;
        // The slice is looked up by its level, the 4 given in `levels`, because its place among
        // the slices is up to the plan.
        const auto held = std::find_if(slices.begin(), slices.end(), [](const auto& sl) { return sl.level == 4; });
        ASSERT_NE(held, slices.end());
        ASSERT_TRUE(held->valid);
        // Slices lie one after another in the buffer, so the slice's index times the texels of one
        // slice gives its first texel.
        const std::size_t base = std::size_t(held - slices.begin()) * HeightCachePlan::sliceTexels;
        const int size = HeightCachePlan::sliceSize;
        for (std::int64_t y = held->rect.y0; y < held->rect.y1; ++y)
            for (std::int64_t x = held->rect.x0; x < held->rect.x1; ++x) {
                // A slice is addressed by wrapping: texel coordinates are taken modulo its size,
                // and they may be negative. For x = -1 the column is size - 1, where a plain %
                // would give -1 and point before the row.
                const std::size_t i = base + std::size_t(positiveMod(y, size) * size + positiveMod(x, size));
                // Each texel holds two floats, at 2 * i and 2 * i + 1, and both must be finite.
                ASSERT_TRUE(std::isfinite(texels[2 * i]) && std::isfinite(texels[2 * i + 1]))
                    << value << ": texel " << x << "," << y << " is " << texels[2 * i];
            }
    }
}

TEST_F(LayerCacheTest, AColourCacheTheDeviceCannotHoldStaysOffAndSaysSoOnce) {
    // Wider than any texture the device makes.
    LayerCacheSettings settings;
    settings.color.n = 20000;
    // Capturing starts before the cache exists, so a line logged during its construction counts
    // too.
    testing_support::LogCapture log;
    const auto world = testing_support::sampleWorld("moon", device);
    LayerCache cache(render::PipelineFactory(device, library), settings);
    // The colour kernel has to be ready as well. Otherwise the cache might be off merely because
    // it is still waiting, and the test would pass without reaching the size.
    ASSERT_TRUE(eventually([&] { return cache.kernelsSettled() && cache.color().kernelReady(); }));

    const auto uniforms = device->makeBuffer(sizeof(gpu::NBFrameUniforms));
    const auto sampler = device->makeSampler({});
    const auto texture = heightTexture(*device, 0);
    const std::array<std::shared_ptr<gpu::Texture>, 5> textures{texture, texture, texture, texture, texture};
    const std::vector<Clipmap::LevelInfo> levels{{4, 0.0, 0.0, 0.5, 8}};
    LayerCache::ColorInputs inputs{textures, textures, std::nullopt, 0.001, 1};
    data::CameraPose camera;
    camera.altitude = 2000;
    // Several frames with unchanged settings show that the refusal is remembered: a line logged on
    // each attempt would be found three times below.
    for (int frame = 0; frame < 3; ++frame)
        cache.update(false, true, *queue, levels, *world.planet, camera, uniforms, textures, sampler, sampler, inputs);
    EXPECT_EQ(cache.color().texture(), nullptr);
    // A kMin above kMax is an empty range: no level k can satisfy kMin <= k <= kMax.
    EXPECT_GT(cache.color().table().kMin, cache.color().table().kMax) << "the fragments read the layers";
    EXPECT_EQ(log.systemContaining("LCACHE color off (released)").size(), 1u);
    EXPECT_TRUE(log.systemContaining("LCACHE color on").empty());
}

} // namespace
} // namespace terrain
