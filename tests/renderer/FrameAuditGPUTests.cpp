// The write audit on what the frame's pointers point to: the main pass the passes are handed, the slot's
// copy of the record, the ground's blocks in the instance buffer and the models' renderer the ground
// draws with. A change through a pointer is a change of the field that pointer belongs to.

#include "FrameWriter.hpp"
#include "RendererTestSupport.hpp"

#include "gpu/NBBlockInstance.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/ScopedEnvironment.hpp"
#include "terrain/ModelRenderer.hpp"

#include <cstring>

namespace renderer {
namespace {

// Each row of a table writes through one pointer of a frame, and runWriter runs that write under a
// stage and a declared access. Undeclared changes must abort with a message naming the field, and
// declared ones must return normally.
TEST(FrameAuditDeathTest, AChangeThroughAPointerOfTheFrameIsAChangeOfItsField) {
    // The threadsafe style starts the binary again for each death check and reruns this body up to
    // it, so the child builds its own device, renderer and buffers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing_support::ScopedEnvironment strict("NIMBREL_STRICT_GPU", "1");
    const auto device = render::DeviceClass::device();
    ASSERT_TRUE(device);
    const auto library = device->makeDefaultLibrary();
    ASSERT_TRUE(library);
    terrain::ModelRenderer renderer(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto results = device->makeBuffer(24);
    const auto record = device->makeBuffer(sizeof(gpu::NBFrameUniforms));
    const auto blocks = device->makeBuffer(4 * sizeof(gpu::NBBlockInstance));
    ASSERT_TRUE(results && record && blocks);
    gpu::RenderPassDescriptor pass;
    // A new context per case resets the pointers but not what they point to: pass, record, blocks
    // and renderer are shared by all the cases.
    const auto frame = [&] {
        FrameContext f;
        f.pass = &pass;
        f.uniformBuffer = record;
        f.instanceBuffer = blocks;
        f.instanceCount = 4;
        f.modelRenderer = &renderer;
        return f;
    };

    using S = FramePass::Stage;
    using enum FrameField;
    // In access, the second list holds the fields the pass may change; a field in the first list
    // alone, like encoding, still aborts when changed.
    struct Case {
        const char* name;
        S stage;
        FieldAccess access;
        std::function<void(FrameContext&)> write;
        const char* abort; // none: the pass declares what it changes
    };
    // Order matters. The second case runs in this process and leaves results in the shared pass,
    // so if it came before the first, the first would store the same pointer again and change
    // nothing.
    const Case cases[] = {
        {"the Sun's visibility results in the main pass", S::prepass, {{encoding}, {}},
         [&](FrameContext& f) { f.pass->visibilityResultBuffer = results; },
         "changed visibilityResults in its prepass stage"},
        {"the visibility results the sky declares", S::prepass, {{encoding}, {visibilityResults}},
         [&](FrameContext& f) { f.pass->visibilityResultBuffer = results; }, nullptr},
        {"the main pass's attachments", S::prepass, {{encoding}, {visibilityResults}},
         [](FrameContext& f) { f.pass->colorAttachments[0].loadAction = gpu::LoadAction::load; }, "changed encoding"},
        {"the slot's copy of the record", S::draw, {{recordBuffers}, {models}},
         [](FrameContext& f) { std::memset(f.uniformBuffer->contents(), 1, 16); }, "changed recordBuffers"},
        {"the ground's blocks", S::draw, {{recordBuffers}, {models}},
         [](FrameContext& f) { std::memset(f.instanceBuffer->contents(), 1, 16); }, "changed groundVertices"},
        {"a terrain pipeline of the models", S::main, {},
         [](FrameContext& f) { (void)f.modelRenderer->terrainPipeline(1); }, "changed modelVariants in its main stage"},
        {"the ground's draw that declares it", S::main, {{}, {modelVariants}},
         [](FrameContext& f) { (void)f.modelRenderer->terrainPipeline(1); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameContext f = frame();
        // The abort text is a pattern searched for in the child's error output, so part of the
        // message is enough. Writes made in the child never reach this process.
        if (c.abort)
            EXPECT_DEATH(runWriter(c.stage, c.access, c.write, f), c.abort);
        else
            runWriter(c.stage, c.access, c.write, f);
    }
    // The last case requests a terrain pipeline in this process, so the renderer's background work
    // is waited for before the locals are destroyed.
    renderer.waitForBackgroundWork();
}

} // namespace
} // namespace renderer
