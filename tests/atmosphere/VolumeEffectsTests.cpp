// The volume effects' frame for worlds other than the Earth: the slot's volume block with the haze,
// the exposure from the haze's curve and the haze above the camera in the sky terms.

#include "SkyTestSupport.hpp"

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "gpu/NBVolumeUniforms.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/TempFolder.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace atmosphere {
namespace {

// Runs VolumeEffects on a real device and checks what it leaves behind: the uniform block at the
// start of the slot's buffer, the returned frame record, the pipelines and the drawn pixels. The
// calls follow a frame's order: prepare fills the block and chooses the paths, encodePrepass
// records the work that must precede the render pass, and the plumes or the sky are then drawn
// through an encoder. Prewarming builds pipelines in the background, so the tests settle it before
// they count them. The free functions supply settings, views, block text and a complete plume
// frame.
class VolumeTest : public testing::SkyTest {
protected:
    // Copies the block out, so the result is a snapshot that a later prepare does not change; call
    // it again after each step whose effect is to be seen. The buffer must be readable by the CPU
    // and hold at least one block.
    static gpu::NBVolumeUniforms blockOf(const gpu::Buffer& buffer) {
        gpu::NBVolumeUniforms block;
        std::memcpy(&block, buffer.contents(), sizeof block);
        return block;
    }
};

TEST_F(VolumeTest, AHazeWorldFillsItsSlotAndDimsTheSkyAboveTheCamera) {
    const auto manifest = testing::world(R"("haze": {"layers": [{"extinction": [1e-6, 2e-6, 4e-6], "scaleHeight": 10000}],
        "top": 100000, "exposureCurve": [[0, 1], [100000, 4]]})");
    VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, VolumeEffects::Settings{});
    render::FrameInput input;
    input.sunDirection = testing::towards(90, -10); // below the horizon: the path counts at 0.05
    const double altitude = 50000;

    const VolumeEffects::Frame frame = volume.prepare(1, manifest, input, altitude, true, {});
    EXPECT_TRUE(frame.haze);
    EXPECT_FALSE(frame.plumes);
    // The curve runs from 1 to 4, so its middle in the logarithm is sqrt(1 x 4) = 2; a linear
    // reading would give 2.5.
    EXPECT_NEAR(frame.exposure, 2, 1e-9) << "halfway up the curve, in its logarithm";
    ASSERT_TRUE(volume.buffer);
    EXPECT_EQ(volume.buffer->label(), "Volume 1");
    const gpu::NBVolumeUniforms block = blockOf(*volume.buffer);
    const double tau = HazeLayers::tauUpGreen(*manifest.haze, altitude);
    EXPECT_EQ(block.flags, gpu::NBVolumeFlags::haze);
    EXPECT_EQ(block.layerCount, 1u);
    EXPECT_FLOAT_EQ(block.layers[0].extinction.y, 2e-6f);
    // The slant path is the vertical optical depth divided by the sine of the Sun's elevation,
    // with 0.05 as the least divisor. At 10 degrees below the horizon the sine is about -0.17, and
    // without that floor the exponent would turn positive and the haze would brighten the Sun. The
    // ground term is the plain vertical path from altitude 0, with no division.
    EXPECT_FLOAT_EQ(block.sunTransmittance, float(std::exp(-tau / 0.05)));
    EXPECT_FLOAT_EQ(block.groundTransmittance, float(std::exp(-HazeLayers::tauUpGreen(*manifest.haze, 0))));

    gpu::NBFrameUniforms uniforms{};
    // The Sun's upward component is 0.3 here, unlike the -10 degrees given to prepare: the
    // expected exp(-tau / 0.3) shows that adjustSky takes the elevation from the uniforms. The
    // extinction starts at zero, so what is found in it afterwards is the haze's share alone.
    uniforms.sunENU = glm::vec4(0, 0.9f, 0.3f, 0);
    uniforms.sun = glm::vec4(0.01f, 1, 1, 1);
    uniforms.skyFlags = gpu::NBSkyFlags::stars | gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare;
    volume.adjustSky(uniforms, manifest, altitude);
    EXPECT_FLOAT_EQ(uniforms.skyExtinction.y, float(tau));
    EXPECT_FLOAT_EQ(uniforms.sun.w, float(std::exp(-tau / 0.3)));
}

// Two ways to be inactive leave the buffer in different states. With the enhanced detail off,
// prepare returns early enough that the previous frame's block survives, so a reader must go by
// the returned frame and not by the block's flags. With the detail on and a world without haze,
// the block is rewritten with no flags, no layers and a zero transmittance.
TEST_F(VolumeTest, WithoutHazeOrEnhancedDetailTheFrameIsInactive) {
    VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, VolumeEffects::Settings{});
    const auto hazy = testing::world(R"("haze": {"layers": [{"extinction": [1e-6]}]})");
    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);

    volume.prepare(0, hazy, input, 0, true, {});
    ASSERT_TRUE(volume.buffer);
    EXPECT_EQ(blockOf(*volume.buffer).flags, gpu::NBVolumeFlags::haze);
    const VolumeEffects::Frame plain = volume.prepare(0, hazy, input, 0, false, {});
    EXPECT_FALSE(plain.active());
    EXPECT_EQ(blockOf(*volume.buffer).flags, gpu::NBVolumeFlags::haze) << "the real detail leaves the block alone";

    const VolumeEffects::Frame clear = volume.prepare(0, testing::world(), input, 0, true, {});
    EXPECT_FALSE(clear.active());
    const gpu::NBVolumeUniforms block = blockOf(*volume.buffer);
    EXPECT_EQ(block.flags, 0u);
    EXPECT_EQ(block.layerCount, 0u);
    EXPECT_EQ(block.sunTransmittance, 0.0f);
}

/// Full-class settings, each test changing what it needs.
VolumeEffects::Settings fullClass() {
    VolumeEffects::Settings s;
    s.effects = true;
    s.limb = true;
    return s;
}

/// A view looking `pitchDeg` below the northern horizon.
VolumeEffects::View lookingDown(double pitchDeg, double height = 90) {
    // The pitch is turned round, so that a positive argument looks down and lookingDown(-10) looks
    // 10 degrees up. The axes are east, north and up. The up vector is right x forward: for 30
    // degrees down, forward is (0, 0.87, -0.5) and up is (0, 0.5, 0.87), which keeps the basis
    // orthonormal.
    const double p = -pitchDeg * std::numbers::pi / 180;
    VolumeEffects::View v;
    v.right = {1, 0, 0};
    v.back = -glm::dvec3(0, std::cos(p), std::sin(p));
    v.up = glm::cross(v.right, -v.back);
    v.tanHalfFovY = std::tan(30 * std::numbers::pi / 180);
    v.aspect = 16.0 / 9.0;
    v.drawableHeight = height;
    return v;
}

/// Waits for the effects' prewarm to end.
void settle(VolumeEffects& volume) {
    // The group is null when no prewarm is running, so settling twice or without a prewarm does
    // nothing.
    if (auto group = volume.runningPrewarm()) group->wait();
}

const char* hazeBlock = R"("haze": {"layers": [{"extinction": [1e-5], "scaleHeight": 20000},
    {"kind": "bands", "extinction": [1e-6], "top": 60000}], "top": 100000})";

TEST_F(VolumeTest, TheFrameChoosesItsSkyByTheCameraAltitude) {
    VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, fullClass());
    const auto manifest = testing::world(hazeBlock);
    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);
    // The grid altitude defaults to 0.4 of the haze top; the limb needs the camera 1 km above the
    // highest top of the packed layers.
    struct Case {
        double altitude;
        bool grid, limb;
        std::uint32_t vertices;
    };
    // With a haze top of 100000 m the grid ends at 0.4 x 100000 = 40000 m and the limb begins past
    // 100000 + 1000 = 101000 m. Both comparisons are strict: 39999 has the grid and 40000 has not,
    // 101000 has no limb and 101001 has. In the gap between them neither is chosen, and the sky is
    // a single triangle of 3 vertices.
    for (const Case& c : {Case{1000, true, false, 55296}, Case{39999, true, false, 55296}, Case{40000, false, false, 3},
                          Case{101000, false, false, 3}, Case{101001, false, true, 3}}) {
        const VolumeEffects::Frame f = volume.prepare(0, manifest, input, c.altitude, true, lookingDown(30));
        SCOPED_TRACE(c.altitude);
        EXPECT_TRUE(f.hazeBands);
        EXPECT_EQ(f.skyGrid, c.grid);
        EXPECT_EQ(f.skyLimb, c.limb);
        EXPECT_EQ(volume.skyVertexCount(), c.vertices);
        // The limb's table size doubles as a sign of its use: it must be zero on each frame that
        // does not choose the limb, also when the same object prepares several frames.
        EXPECT_EQ(f.limbSize.alt > 0, c.limb);
    }
    VolumeEffects::Settings low = fullClass();
    low.gridLow = true;
    low.gridBelow = 1e9; // the setting overrides the block's grid altitude
    VolumeEffects grid(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, low);
    // At 5e8 m the camera is far past the 101000 m where the limb would start, but still under
    // gridBelow, so this case tells which of the two rules wins.
    const VolumeEffects::Frame f = grid.prepare(0, manifest, input, 5e8, true, lookingDown(30));
    EXPECT_TRUE(f.skyGrid);
    EXPECT_FALSE(f.skyLimb) << "a camera below the grid altitude never gets the limb";
    EXPECT_EQ(grid.skyVertexCount(), 0u) << "the low grid draws itself, indexed";
}

TEST_F(VolumeTest, APlumeWorldWithoutHazeGetsNoHazePipelines) {
    VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, fullClass());
    const auto manifest = testing::world(R"("plumes": {"sources": [{"lon": 0, "lat": 0, "scaleHeight": 5000, "color": [1]}]})");
    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);
    // The view has a height of 0 here, as a window may have before its first layout. The block is
    // filled all the same; just the pixel size keeps its initial pair of zeros until a view with a
    // height arrives. From 90 rows the width then follows as 90 x 16 / 9 = 160.
    const VolumeEffects::Frame f = volume.prepare(2, manifest, input, 20000, true, lookingDown(10, 0));
    EXPECT_TRUE(f.plumes);
    EXPECT_FALSE(f.haze);
    const gpu::NBVolumeUniforms block = blockOf(*volume.buffer);
    EXPECT_EQ(block.flags, gpu::NBVolumeFlags::plumes);
    EXPECT_EQ(block.sunTransmittance, 0.0f);
    EXPECT_EQ(block.groundTransmittance, 0.0f);
    EXPECT_EQ(block.plumeCount, 1u);
    EXPECT_EQ(volume.terrainPipeline(1), nullptr);
    EXPECT_EQ(volume.skyPipeline(), nullptr);
    EXPECT_EQ(volume.viewPixels(), std::pair(0, 0)) << "a drawable of no height leaves the size alone";
    volume.prepare(2, manifest, input, 20000, true, lookingDown(10, 90));
    EXPECT_EQ(volume.viewPixels(), std::pair(160, 90));
    VolumeEffects::View square = lookingDown(10, 90);
    square.aspect = 0;
    volume.prepare(2, manifest, input, 20000, true, square);
    EXPECT_EQ(volume.viewPixels(), std::pair(160, 90)) << "an aspect of 0 counts as 16/9";
}

TEST_F(VolumeTest, PrewarmBuildsWhatTheWorldNeedsOnceAndTheRebuildReplacesIt) {
    VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, fullClass());
    VolumeEffects::Host host;
    // The number of terrain variants comes from the host, so it has to be set before the prewarm:
    // with 4 the haze world builds variants 1, 2 and 3.
    host.terrainVariantCount = 4;
    volume.setHost(host);
    volume.prewarm(testing::world(R"("plumes": {"sources": [{"lon": 0, "lat": 0, "scaleHeight": 5000, "color": [1]}]})"));
    settle(volume);
    EXPECT_EQ(volume.builtTerrainCount(), 0u) << "plumes alone: one plume job";
    EXPECT_EQ(volume.builtSkyCount(), 0u);

    volume.prewarm(testing::world(hazeBlock));
    // Asked straight after the call, before settle. The second prewarm below must neither wait nor
    // start a second set of jobs, which the counts after settle would show as more than 3 and 3.
    EXPECT_TRUE(volume.runningPrewarm()) << "the prewarm runs in the background";
    volume.prewarm(testing::world(hazeBlock)); // returns at once while one runs
    settle(volume);
    EXPECT_EQ(volume.builtTerrainCount(), 3u) << "variants 1 to 3; variant 0 on demand";
    EXPECT_EQ(volume.builtSkyCount(), 3u) << "haze, grid and limb";
    EXPECT_FALSE(volume.failed());
    volume.prewarm(testing::world(hazeBlock));
    EXPECT_FALSE(volume.runningPrewarm()) << "everything the world needs exists";

    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);
    // terrainPipeline takes a variant number and no world, so a frame with haze is prepared first;
    // for a world without haze it returns null.
    volume.prepare(0, testing::world(hazeBlock), input, 1000, true, lookingDown(10));
    const auto before = volume.terrainPipeline(2);
    ASSERT_TRUE(before);
    // The rebuild comes in two steps: the call returns a function, and running that function puts
    // the new pipelines in place. The comparison of pipelines therefore has to come after install.
    auto install = volume.rebuildForPerfOptions();
    install();
    const auto after = volume.terrainPipeline(2);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before) << "the rebuilt twin replaces the old one";
    EXPECT_EQ(volume.builtSkyCount(), 3u) << "a sky never built stays unbuilt";
}

TEST_F(VolumeTest, ALibraryWithoutTheLimbKernelTurnsTheEffectsOffAfterThePrewarm) {
    // The program's shaders without the file that holds the kernels.
    testing_support::TempFolder shaders;
    for (const auto& entry : std::filesystem::directory_iterator(gpu::resourceFolder() / "shaders"))
        if (entry.path().extension() == ".glsl" && entry.path().filename() != "volume_tables.glsl")
            std::filesystem::copy_file(entry.path(), shaders.path() / entry.path().filename());
    std::string failure;
    const auto partial = device->makeLibrary(shaders.path(), {gpu::resourceFolder() / "shaders"}, &failure);
    ASSERT_TRUE(partial) << failure;
    // Checks the test's own premise. If the kernel were moved to another shader file, the partial
    // library would hold it and the expectations below would say nothing about a missing one.
    ASSERT_FALSE(partial->hasFunction("volumeLimbKernel"));
    VolumeEffects volume(render::PipelineFactory(device, partial), testing::colourFormat, testing::depthFormat, fullClass());
    volume.prewarm(testing::world(hazeBlock));
    settle(volume);
    EXPECT_TRUE(volume.failed());
    render::FrameInput input;
    input.sunDirection = testing::towards(0, 30);
    const VolumeEffects::Frame f = volume.prepare(0, testing::world(hazeBlock), input, 1000, true, lookingDown(10));
    EXPECT_TRUE(f.haze) << "the block is still filled";
    EXPECT_EQ(blockOf(*volume.buffer).flags, gpu::NBVolumeFlags::haze);
    EXPECT_EQ(volume.terrainPipeline(1), nullptr);
    EXPECT_EQ(volume.skyPipeline(), nullptr);

    // The low-end class without its table kernel: the terrain marches the haze itself again.
    VolumeEffects::Settings low = fullClass();
    low.lowEnd = low.table = true;
    VolumeEffects table(render::PipelineFactory(device, partial), testing::colourFormat, testing::depthFormat, low);
    // This object was not prewarmed, so prepare still believes in the table and writes 0 terrain
    // steps, which tells the terrain to read it. The missing kernel comes to light in
    // encodePrepass, which then marks the effects as failed and puts the step count back into the
    // same block. Without that the terrain would keep relying on a table that nothing filled.
    EXPECT_TRUE(table.prepare(0, testing::world(hazeBlock), input, 1000, true, lookingDown(10)).hazeTable);
    EXPECT_EQ(blockOf(*table.buffer).terrainSteps, 0u);
    auto cb = queue->makeCommandBuffer();
    table.encodePrepass(*cb, device->makeBuffer(sizeof(gpu::NBFrameUniforms)));
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(table.failed());
    EXPECT_EQ(blockOf(*table.buffer).terrainSteps, 6u) << "the low-end class's terrain steps";
    // The steps are the frame's, so that a change of them shows at once.
    VolumeEffects capped(render::PipelineFactory(device, partial), testing::colourFormat, testing::depthFormat, low);
    // The last argument carries the options of this frame. The fallback must use its 9 steps
    // instead of the 6 seen above, though the settings of both objects are the same.
    capped.prepare(0, testing::world(hazeBlock), input, 1000, true, lookingDown(10), {.terrainStepsLow = 9});
    cb = queue->makeCommandBuffer();
    capped.encodePrepass(*cb, device->makeBuffer(sizeof(gpu::NBFrameUniforms)));
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(blockOf(*capped.buffer).terrainSteps, 9u);
}

/// The plumes of a frame drawn by one path into a black target with a depth attachment.
std::vector<std::uint8_t> drawPlumes(testing_support::GpuSetup& gpu, VolumeEffects& volume, testing::Frame& f) {
    const auto w = std::uint32_t(f.width), h = std::uint32_t(f.height);
    // header() fills the frame's uniforms and returns them by reference. The view below is built
    // from the same camera vectors, so that what prepare packs and what the shaders read describe
    // one camera.
    const gpu::NBFrameUniforms& u = f.header();
    VolumeEffects::View view;
    view.right = glm::dvec3(u.cameraRight);
    view.up = glm::dvec3(u.cameraUp);
    view.back = glm::dvec3(u.cameraBack);
    view.tanHalfFovY = u.tanHalfFovY;
    view.aspect = u.aspect;
    view.drawableHeight = f.height;
    volume.prepare(0, f.manifest, f.input, f.altitude, true, view);
    auto uniforms = gpu.device->makeBuffer(&u, sizeof u);
    auto colour = gpu::TextureDescriptor::texture2D(testing::colourFormat, w, h, false);
    // shaderRead is added and the storage left at its default because the pixels are read back at
    // the end; the depth texture is private, as nothing reads it afterwards.
    colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
    auto target = gpu.device->makeTexture(colour);
    auto depth = gpu::TextureDescriptor::texture2D(testing::depthFormat, w, h, false);
    depth.usage = gpu::TextureUsage::renderTarget;
    depth.storageMode = gpu::StorageMode::gpuPrivate;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
    pass.depthAttachment.texture = gpu.device->makeTexture(depth);
    pass.depthAttachment.clearDepth = 0;
    auto cb = gpu.queue->makeCommandBuffer();
    // The pre-pass takes the command buffer and not the encoder, so it is recorded before the
    // render pass is opened. The splatted path has its own target to fill before encodePlumes can
    // composite it.
    volume.encodePrepass(*cb, uniforms);
    auto encoder = cb->makeRenderCommandEncoder(pass);
    volume.encodePlumes(*encoder, uniforms);
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    return testing::pixels(*target, w, h);
}

// Rec. 709 weights applied to the stored bytes as they are, so the result runs from 0 to 255. Here
// w is the row width in pixels at four bytes each; the fourth byte is ignored and x and y are not
// checked.
double luma(const std::vector<std::uint8_t>& rgba, int w, int x, int y) {
    const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

TEST_F(VolumeTest, SplattedAndMarchedPlumesAgreeAndAreLitOnTheirSunwardSide) {
    // A cone 8.7 km east of a camera 1 km up looking east, the Sun in the north (on the left).
    testing::Frame f(90, 12, testing::towards(0, 25));
    f.manifest = testing::world(R"("plumes": {"sources": [{"lon": 0.5, "lat": 0, "scaleHeight": 3000,
        "baseWidth": 400, "halfAngleDeg": 8, "color": [1, 0.9, 0.8]}], "g": 0.2, "isotropic": 0.3})");
    VolumeEffects::Settings splat = fullClass(), march = fullClass();
    splat.plumeSplat = 1;
    march.plumeSplat = 0;
    VolumeEffects splatted(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, splat);
    VolumeEffects marched(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, march);
    const auto a = drawPlumes(*this, splatted, f);
    ASSERT_TRUE(splatted.splatPlumes());
    EXPECT_EQ(splatted.plumeTargetSize(), std::pair(80, 45));
    const auto b = drawPlumes(*this, marched, f);
    ASSERT_FALSE(marched.splatPlumes());

    const int w = int(f.width), h = int(f.height);
    double difference = 0, brightest = 0;
    int cx = 0, cy = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Sums the difference over the whole picture, later divided by the pixel count, so the
            // bound of 3 is a mean on the 0 to 255 scale: a few edge pixels may differ strongly.
            // The brightest pixel is sought in the marched picture, and its row places the
            // comparison of the flanks.
            difference += std::abs(luma(a, w, x, y) - luma(b, w, x, y));
            if (luma(b, w, x, y) > brightest) brightest = luma(b, w, x, y), cx = x, cy = y;
        }
    EXPECT_GT(brightest, 40) << "the plume shows against the black";
    EXPECT_LT(difference / (w * h), 3.0) << "the two paths draw the same plume";
    EXPECT_NEAR(cx, w / 2, 6) << "straight ahead";
    EXPECT_LT(luma(b, w, 2, 2), 1) << "nothing away from the plume";
    // Rows through the plume: its left (sunward) flank outshines its right.
    double left = 0, right = 0;
    // Takes up to 20 rows round the brightest one, cut off at the picture's edges, and four
    // columns on each side of the middle. The middle column itself is left out, since it belongs
    // to neither flank. The camera looks east, so north, where the Sun stands, is on the left.
    for (int y = std::max(cy - 10, 0); y < std::min(cy + 10, h); ++y)
        for (int dx = 1; dx <= 4; ++dx) {
            left += luma(b, w, w / 2 - dx, y);
            right += luma(b, w, w / 2 + dx, y);
        }
    EXPECT_GT(left, 1.1 * right);
}

/// Low-end settings with the haze table in the buffer or in textures and the low grid reading it.
VolumeEffects::Settings lowEndTable(bool textures) {
    VolumeEffects::Settings s = fullClass();
    s.lowEnd = true;
    s.gridLow = true;
    s.gridLowSize = {8, 6};
    s.table = true;
    s.tableTextures = textures;
    s.layeredKernel = true;
    s.skyTab = true;
    return s;
}

TEST_F(VolumeTest, TheLowEndClassFillsTheHazeTableAndItsSkyGridReadsIt) {
    const auto manifest = testing::world(R"("haze": {"layers": [{"extinction": [2e-5], "scaleHeight": 20000}], "top": 100000})");
    // Both storage modes must give the same frame flags, buffer length and table contents, so the
    // checks are shared and the trace names the mode that failed.
    for (bool textures : {false, true}) {
        SCOPED_TRACE(textures ? "textures" : "buffer");
        VolumeEffects volume(render::PipelineFactory(device, library), testing::colourFormat, testing::depthFormat, lowEndTable(textures));
        testing::Frame f(0, 10, testing::towards(90, 30));
        f.manifest = manifest;
        const gpu::NBFrameUniforms& u = f.header();
        const VolumeEffects::Frame frame = volume.prepare(1, manifest, f.input, 1000, true, lookingDown(-10));
        EXPECT_TRUE(frame.hazeTable) << "below the haze top";
        EXPECT_TRUE(frame.skyGrid);
        EXPECT_EQ(blockOf(*volume.buffer).terrainSteps, 0u) << "the terrain reads the table";
        // The table follows the block in one buffer. It has 32 x 8 x 32 = 8192 cells of 12 floats,
        // and 8192 x 48 bytes = 393216. The offset 2448 is used again below to find the first
        // cell, so a change of the block's size must be made in both places.
        EXPECT_EQ(volume.buffer->length(), 2448u + 393216u);
        auto uniforms = device->makeBuffer(&u, sizeof u);
        auto cb = queue->makeCommandBuffer();
        volume.encodePrepass(*cb, uniforms);
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_FALSE(volume.failed());
        {
            // Every cell of the table written: a transmittance between 0 and 1 in each.
            const auto* cells = reinterpret_cast<const float*>(static_cast<const char*>(volume.buffer->contents()) + 2448);
            int written = 0;
            // The sixth float of each cell is the one tested. A NaN fails both comparisons, so it
            // counts as unwritten too.
            for (int i = 0; i < 32 * 8 * 32; ++i) written += cells[i * 12 + 5] > 0 && cells[i * 12 + 5] <= 1;
            EXPECT_EQ(written, 32 * 8 * 32);
            // Cell (31 x 8 + 2) x 32 = 8000 lies in the last of the 32 slices, in its third row
            // and first column. A value near 1 there would mean that the march added no haze along
            // the way.
            EXPECT_LT(cells[(31 * 8 + 2) * 32 * 12 + 5], 0.99f) << "the far cells see through haze";
        }
        // The sky grid drawn from the table: the haze's light over the whole target.
        const auto sky = volume.skyPipeline();
        ASSERT_TRUE(sky);
        EXPECT_EQ(volume.skyVertexCount(), 0u);
        auto colour = gpu::TextureDescriptor::texture2D(testing::colourFormat, 160, 90, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        auto depth = gpu::TextureDescriptor::texture2D(testing::depthFormat, 160, 90, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        depth.storageMode = gpu::StorageMode::gpuPrivate;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
        pass.depthAttachment.texture = device->makeTexture(depth);
        pass.depthAttachment.clearDepth = 0;
        auto draw = queue->makeCommandBuffer();
        auto encoder = draw->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(sky);
        encoder->setVertexBuffer(uniforms, 0, 0);
        encoder->setVertexBuffer(volume.buffer, 0, 6);
        encoder->setFragmentBuffer(volume.buffer, 0, 6);
        // There is no draw call here: with a vertex count of 0 the low grid is drawn, indexed, by
        // bindSky itself. The pipeline and the buffers at index 0 and 6 must therefore be bound
        // before it.
        volume.bindSky(*encoder, uniforms);
        encoder->endEncoding();
        draw->commit();
        draw->waitUntilCompleted();
        const auto rgba = testing::pixels(*target, 160, 90);
        EXPECT_GT(luma(rgba, 160, 80, 40), 5) << "lit haze ahead, also when the terrain reads the textures";
    }
}

} // namespace
} // namespace atmosphere
