/*
 * Draws small shapes through the gpu device interface and checks the resulting pixels or query
 * results on the CPU. A typical test makes a target, records one render pass into a command
 * buffer, ends the encoder, calls run and only then reads pixels or buffer contents. State must be
 * set before the draw it should affect, and several tests change buffers, colours, bias or query
 * mode between draws of one pass. The device, queue, shader library and helpers such as target,
 * clearPass, pipeline and rectangle come from the GpuTest fixture. Expected coordinates assume a
 * 64 x 64 target with row 0 at the top.
 */
#include "GpuFixture.hpp"

#include "platform/foundation/Log.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"

namespace gpu::testing {
namespace {

using Pixel = std::array<uint8_t, 4>;
// Readback bytes in the order red, green, blue, alpha. Black doubles as the expected background,
// which holds only while clearPass clears to opaque black by default; changing that default breaks
// the checks of undrawn pixels.
constexpr Pixel black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};

// Adds a depth target and a one-draw helper to the shared fixture. Tests that need depth, several
// draws or a pipeline of their own record the pass themselves.
class RenderTest : public GpuTest {
protected:
    /// A 32-bit float depth texture the size of `target()`.
    std::shared_ptr<Texture> depthTarget() {
        // One level only, and the same size as the colour target because both are attached to one
        // pass. The storage is private to the GPU, so tests judge depth by which colour survives
        // and not by reading the depths back.
        auto d = TextureDescriptor::texture2D(PixelFormat::depth32Float, size, size, false);
        d.usage = TextureUsage::renderTarget;
        d.storageMode = StorageMode::gpuPrivate;
        return device->makeTexture(d);
    }

    /// Draws `vertices` in `colour` with positionsVertex + solidFragment into a cleared target.
    void drawSolid(const std::shared_ptr<Texture>& t, const std::vector<float>& vertices, std::array<float, 4> colour,
                   const std::function<void(RenderEncoder&)>& setup = {}) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t));
        // ASSERT_TRUE returns from this helper only, which is why the helper is void. The calling
        // test carries on and its pixel checks then look at a target nothing was drawn into.
        ASSERT_TRUE(enc);
        enc->setRenderPipelineState(pipeline("positionsVertex", "solidFragment"));
        // Runs after the pipeline is set and before the draw, so a caller can add culling,
        // viewport or scissor state that applies to this one draw.
        if (setup) setup(*enc);
        enc->setVertexBuffer(buffer(vertices), 0, 0);
        enc->setFragmentBytes(colour.data(), sizeof colour, 0);
        // Each vertex is four floats (x, y, z, w), so 12 floats give 3 vertices and a six-vertex
        // rectangle has 24.
        enc->drawPrimitives(PrimitiveType::triangle, 0, uint32_t(vertices.size() / 4));
        enc->endEncoding();
        run(cb);
    }
};

// The triangle covers the pixels where x + y is below about 64: (4, 4), (50, 4) and (4, 50) lie
// inside, (59, 59) outside.
TEST_F(RenderTest, TriangleIsDrawnWithRowZeroAtTheTop) {
    auto t = target();
    // Clip-space top-left half of the target.
    drawSolid(t, {-1, 1, 0.5f, 1, 1, 1, 0.5f, 1, -1, -1, 0.5f, 1}, {1, 0, 0, 1});
    EXPECT_EQ(pixel(t, 4, 4), red);
    EXPECT_EQ(pixel(t, 59, 59), black);
    // This point catches a vertical flip: an upside-down triangle would cover x < y instead,
    // leaving (50, 4) black while (4, 50) stayed red.
    EXPECT_EQ(pixel(t, 50, 4), red);
    EXPECT_EQ(pixel(t, 4, 50), red);
}

// Mirroring the image vertically also reverses a triangle's winding, so a backend that flips y
// without correcting the winding fails here even if its pixels land in the right rows.
TEST_F(RenderTest, CullingFollowsTheFrontFacingWinding) {
    struct Case {
        Winding winding;
        CullMode cull;
        // True when the clockwise triangle survives. With a clockwise front it is front-facing, so
        // culling back faces keeps it and culling front faces drops it; a counter-clockwise front
        // swaps the two, and no culling keeps it.
        bool visible;
    };
    // The triangle is clockwise in normalised device coordinates.
    const Case cases[] = {{Winding::clockwise, CullMode::back, true},  {Winding::clockwise, CullMode::front, false},
                          {Winding::counterClockwise, CullMode::back, false},
                          {Winding::counterClockwise, CullMode::front, true}, {Winding::clockwise, CullMode::none, true}};
    for (const Case& c : cases) {
        // A new target per case, so green left by an earlier case cannot pass for a visible
        // triangle.
        auto t = target();
        drawSolid(t, {-1, 1, 0.5f, 1, 1, 1, 0.5f, 1, -1, -1, 0.5f, 1}, {0, 1, 0, 1}, [&](RenderEncoder& e) {
            e.setFrontFacingWinding(c.winding);
            e.setCullMode(c.cull);
        });
        EXPECT_EQ(pixel(t, 4, 4), c.visible ? green : black) << int(c.winding) << " " << int(c.cull);
    }
}

TEST_F(RenderTest, ViewportAndScissorCountRowsFromTheTop) {
    auto t = target();
    drawSolid(t, rectangle(-1, -1, 1, 1), {0, 0, 1, 1}, [](RenderEncoder& e) {
        // Origin (32, 0), size 32 x 32, depth range 0 to 1. The full clip-space rectangle is
        // squeezed into columns 32 to 63 of rows 0 to 31, the top right quarter.
        e.setViewport({32, 0, 32, 32, 0, 1});
    });
    EXPECT_EQ(pixel(t, 40, 10), blue);
    EXPECT_EQ(pixel(t, 10, 10), black);
    // Would be blue if the viewport's y were counted from the bottom.
    EXPECT_EQ(pixel(t, 40, 40), black);

    auto s = target();
    // The rectangle keeps columns 0 to 15 of rows 48 to 63. Unlike the viewport it only cuts the
    // drawing and does not scale it. Counted from the bottom, the same numbers would keep rows 0
    // to 15 and (8, 56) would be black.
    drawSolid(s, rectangle(-1, -1, 1, 1), {0, 0, 1, 1}, [](RenderEncoder& e) { e.setScissorRect({0, 48, 16, 16}); });
    EXPECT_EQ(pixel(s, 8, 56), blue);
    EXPECT_EQ(pixel(s, 8, 40), black);
    EXPECT_EQ(pixel(s, 24, 56), black);
}

TEST_F(RenderTest, ReversedDepthKeepsTheNearerTriangle) {
    auto colour = target();
    auto depth = depthTarget();
    ASSERT_TRUE(depth);
    auto p = pipeline("positionsVertex", "solidFragment", PixelFormat::rgba8Unorm, PixelFormat::depth32Float);
    // Passes only strictly larger depths and writes them, so equal or smaller depths lose.
    auto greater = device->makeDepthStencilState({CompareFunction::greater, true, "reversed depth"});

    RenderPassDescriptor pass = clearPass(colour);
    pass.depthAttachment.texture = depth;
    // Zero is the farthest value when larger is nearer. Clearing to 1 would make the greater test
    // reject all three rectangles.
    pass.depthAttachment.clearDepth = 0;
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(pass);
    enc->setRenderPipelineState(p);
    enc->setDepthStencilState(greater);
    // Far red, then near green (larger depth is nearer), then far blue again: green stays.
    const float redColour[4] = {1, 0, 0, 1}, greenColour[4] = {0, 1, 0, 1}, blueColour[4] = {0, 0, 1, 1};
    // Red covers only the left half, so the two checks take different paths. At (10, 10) green
    // must beat red, 0.8 > 0.2; at (50, 50) it meets just the cleared 0. In both places blue then
    // fails, since 0.5 is not greater than 0.8.
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 0, 1, 0.2f)), 0, 0);
    enc->setFragmentBytes(redColour, 16, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1, 0.8f)), 0, 0);
    // The same slot is refilled between draws of one pass, so each draw has to use the bytes that
    // were set when it was encoded, not the last ones.
    enc->setFragmentBytes(greenColour, 16, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1, 0.5f)), 0, 0);
    enc->setFragmentBytes(blueColour, 16, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(pixel(colour, 10, 10), green);
    EXPECT_EQ(pixel(colour, 50, 50), green);
}

TEST_F(RenderTest, DepthBiasLiftsATriangleOverItsTwin) {
    // Two triangles at the same depth: with compare greater the second loses unless biased toward
    // the viewer (larger depth is nearer).
    struct Case {
        float bias;
        Pixel expected;
    };
    // At bias 0 the twin fails because 0.5 is not greater than 0.5. A positive bias raises its
    // depth just above red's, and a negative one pushes it further behind.
    const Case cases[] = {{0, red}, {1000, green}, {-1000, red}};
    auto depth = depthTarget();
    auto p = pipeline("positionsVertex", "solidFragment", PixelFormat::rgba8Unorm, PixelFormat::depth32Float);
    auto greater = device->makeDepthStencilState({CompareFunction::greater, true, "reversed depth"});
    // Both draws read this one buffer, so their depths are exactly equal and the bias alone
    // decides the winner.
    auto quad = buffer(rectangle(-1, -1, 1, 1, 0.5f));
    for (const Case& c : cases) {
        auto colour = target();
        RenderPassDescriptor pass = clearPass(colour);
        pass.depthAttachment.texture = depth;
        // The depth texture is shared by the cases, so this clear is what removes the depths of
        // the case before.
        pass.depthAttachment.clearDepth = 0;
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setRenderPipelineState(p);
        enc->setDepthStencilState(greater);
        enc->setVertexBuffer(quad, 0, 0);
        const float redColour[4] = {1, 0, 0, 1}, greenColour[4] = {0, 1, 0, 1};
        enc->setFragmentBytes(redColour, 16, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        // Set after the red draw so that only the green twin is shifted.
        enc->setDepthBias(c.bias, 0, 0);
        enc->setFragmentBytes(greenColour, 16, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        enc->endEncoding();
        run(cb);
        EXPECT_EQ(pixel(colour, 32, 32), c.expected) << "bias " << c.bias;
    }
}

// The buffer holds four 64-bit results and the mode's second argument is a byte offset into it: 0,
// 8 and 16 are used, and 24 is left alone on purpose.
TEST_F(RenderTest, VisibilityResultsCountCoveredSamples) {
    auto colour = target();
    auto depth = depthTarget();
    auto results = device->makeBuffer(32);
    // Filling with ones lets a written 0 be told from a slot that was never written.
    std::memset(results->contents(), 0xff, 32);
    auto p = pipeline("positionsVertex", "solidFragment", PixelFormat::rgba8Unorm, PixelFormat::depth32Float);

    RenderPassDescriptor pass = clearPass(colour);
    pass.depthAttachment.texture = depth;
    pass.depthAttachment.clearDepth = 0.6;
    pass.visibilityResultBuffer = results;
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(pass);
    enc->setRenderPipelineState(p);
    // Depth writes are off so that the same rectangle can pass twice. Were 0.8 stored by the
    // counting draw, the boolean draw would compare 0.8 > 0.8 and see nothing.
    enc->setDepthStencilState(device->makeDepthStencilState({CompareFunction::greater, false, {}}));
    const float white[4] = {1, 1, 1, 1};
    enc->setFragmentBytes(white, 16, 0);
    // 16 x 16 pixels in front of the cleared depth: counted, and seen.
    enc->setVertexBuffer(buffer(rectangle(-1, 0.5f, -0.5f, 1, 0.8f)), 0, 0);
    enc->setVisibilityResultMode(VisibilityResultMode::counting, 8);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    // Boolean mode reports 1 if anything passed, whatever the number of samples, here in slot 0
    // although it is recorded after slot 1.
    enc->setVisibilityResultMode(VisibilityResultMode::boolean, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    // Behind the cleared depth: nothing passes.
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1, 0.3f)), 0, 0);
    enc->setVisibilityResultMode(VisibilityResultMode::counting, 16);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->setVisibilityResultMode(VisibilityResultMode::disabled, 0);
    enc->endEncoding();
    run(cb);
    const auto* r = static_cast<const uint64_t*>(results->contents());
    EXPECT_EQ(r[0], 1u);
    // A quarter of the width by a quarter of the height of 64 x 64 is 16 x 16 = 256. The two
    // triangles share a diagonal, and its pixels must be counted once.
    EXPECT_EQ(r[1], 256u);
    EXPECT_EQ(r[2], 0u);
    EXPECT_EQ(r[3], ~uint64_t(0)) << "an offset no query used is left alone";
}

TEST_F(RenderTest, AVisibilityOffsetUsedTwiceKeepsTheLastCountAndIsLoggedOncePerDevice) {
    // Provokes the misuse on purpose: logged, not fatal.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    // Held in an optional so that the capture can be ended by hand before the checks at the
    // bottom.
    std::optional<testing_support::LogCapture> log(std::in_place);
    auto results = device->makeBuffer(8);
    auto p = pipeline("positionsVertex", "solidFragment");
    const float white[4] = {1, 1, 1, 1};
    // Three passes repeat the misuse, which shows both that the count is right each time and that
    // the message is not repeated.
    for (int frame = 0; frame < 3; ++frame) {
        RenderPassDescriptor pass = clearPass(target());
        pass.visibilityResultBuffer = results;
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setRenderPipelineState(p);
        enc->setFragmentBytes(white, 16, 0);
        enc->setVisibilityResultMode(VisibilityResultMode::counting, 0);
        enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1)), 0, 0); // 64 x 64 pixels
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        // Ends the first query, so the next call starts a second one at the same offset 0.
        enc->setVisibilityResultMode(VisibilityResultMode::disabled, 0);
        enc->setVisibilityResultMode(VisibilityResultMode::counting, 0);
        enc->setVertexBuffer(buffer(rectangle(-1, 0.5f, -0.5f, 1)), 0, 0); // 16 x 16 pixels
        enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
        enc->endEncoding();
        run(cb);
        // The later query replaces the earlier: 256, and neither the first count of 4096 nor the
        // sum of 4352.
        EXPECT_EQ(*static_cast<const uint64_t*>(results->contents()), 256u) << frame;
    }
    // The lines are copied out first because the capture is gone after reset.
    const std::vector<std::string> lines = log->lines();
    log.reset();
    // The message is built only on failure, which includes the case of no lines at all, where
    // front() on an empty vector would be undefined.
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string() : lines.front());
    EXPECT_NE(lines[0].find("used twice in one pass"), std::string::npos) << lines[0];
}

TEST_F(RenderTest, BaseInstanceIndirectAndIndexedDrawsPlaceTheirInstances) {
    // A quad over the top-left quadrant; instance offsets move it to the other quadrants.
    auto positions = buffer(rectangle(-1, 0, 0, 1));
    // Four floats per instance, with x and y doing the moving: instance 0 stays top left, 1 goes
    // right to the top right, 2 goes down to the bottom left and 3 goes to the bottom right.
    auto offsets = buffer({0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 1, -1, 0, 0});
    struct Quadrants {
        bool topLeft, topRight, bottomLeft, bottomRight;
    };
    // Runs one draw with the common state bound and checks the centre of each quadrant. As `draw`
    // is called last before the end of encoding, it may rebind slots, which the base vertex case
    // does.
    auto check = [&](const std::function<void(RenderEncoder&)>& draw, Quadrants q, const char* what) {
        auto t = target();
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(clearPass(t));
        enc->setRenderPipelineState(pipeline("instancedVertex", "solidFragment"));
        enc->setVertexBuffer(positions, 0, 0);
        enc->setVertexBuffer(offsets, 0, 1);
        const float white[4] = {1, 1, 1, 1};
        enc->setFragmentBytes(white, 16, 0);
        draw(*enc);
        enc->endEncoding();
        run(cb);
        const Pixel on{255, 255, 255, 255};
        EXPECT_EQ(pixel(t, 16, 16), q.topLeft ? on : black) << what;
        EXPECT_EQ(pixel(t, 48, 16), q.topRight ? on : black) << what;
        EXPECT_EQ(pixel(t, 16, 48), q.bottomLeft ? on : black) << what;
        EXPECT_EQ(pixel(t, 48, 48), q.bottomRight ? on : black) << what;
    };
    // One instance starting at 3, so the shader must see instance 3 and not 0; ignoring the base
    // would light the top left.
    check([](RenderEncoder& e) { e.drawPrimitives(PrimitiveType::triangle, 0, 6, 1, 3); }, {false, false, false, true},
          "base instance");
    // Vertex count, instance count, first vertex, base instance. Two instances from 1 give
    // instances 1 and 2, the top right and bottom left.
    const uint32_t arguments[4] = {6, 2, 0, 1};
    auto args = device->makeBuffer(arguments, sizeof arguments);
    check([&](RenderEncoder& e) { e.drawPrimitives(PrimitiveType::triangle, args, 0); }, {false, true, true, false},
          "indirect");
    // The leading 99 is skipped by the 2-byte index offset. If the offset were dropped, vertex 99
    // would be fetched from a buffer of six.
    const uint16_t short16[] = {99, 0, 1, 2, 3, 4, 5};
    auto indices16 = device->makeBuffer(short16, sizeof short16);
    check([&](RenderEncoder& e) {
        e.drawIndexedPrimitives(PrimitiveType::triangle, 6, IndexType::uint16, indices16, 2, 2, 0, 2);
    }, {false, false, true, true}, "16-bit indices at an offset");
    // Base vertex 6 picks the second quad of a buffer of two.
    auto twoQuads = rectangle(-1, -1, -1, -1);
    const auto second = rectangle(-1, 0, 0, 1);
    twoQuads.insert(twoQuads.end(), second.begin(), second.end());
    const uint32_t long32[] = {0, 1, 2, 3, 4, 5};
    auto indices32 = device->makeBuffer(long32, sizeof long32);
    check([&](RenderEncoder& e) {
        e.setVertexBuffer(buffer(twoQuads), 0, 0);
        e.drawIndexedPrimitives(PrimitiveType::triangle, 6, IndexType::uint32, indices32, 0, 1, 6, 0);
    }, {true, false, false, false}, "32-bit indices with a base vertex");
    // Index count, instance count, first index, base vertex, base instance: one instance, number
    // 1, which is the top right. The index buffer's own 2-byte offset still applies.
    const uint32_t indexedArguments[5] = {6, 1, 0, 0, 1};
    auto indexedArgs = device->makeBuffer(indexedArguments, sizeof indexedArguments);
    check([&](RenderEncoder& e) {
        e.drawIndexedPrimitives(PrimitiveType::triangle, IndexType::uint16, indices16, 2, indexedArgs, 0);
    }, {false, true, false, false}, "indexed indirect");
}

// From byte 4 the four floats read 0, 1, 0, 1, which is green. Rounding the offset down to 0 would
// read 9, 0, 1, 0 instead and give magenta.
TEST_F(RenderTest, MisalignedBufferOffsetsBindTheirBytes) {
    // The colour sits 4 bytes into the buffer, below GL's offset alignment.
    std::vector<float> data = {9, 0, 1, 0, 1, 9, 9, 9};
    auto t = target();
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t));
    enc->setRenderPipelineState(pipeline("positionsVertex", "offsetFragment"));
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1)), 0, 0);
    enc->setFragmentBuffer(buffer(data), 4, 2);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(pixel(t, 32, 32), (Pixel{0, 255, 0, 255}));
}

TEST_F(RenderTest, VertexAttributesComeFromTheirBufferSlot) {
    RenderPipelineDescriptor d;
    d.label = "attributes";
    d.vertexFunction = library->makeFunction("attributeVertex");
    d.fragmentFunction = library->makeFunction("solidFragment");
    d.colorAttachments[0].pixelFormat = PixelFormat::rgba8Unorm;
    VertexDescriptor v;
    // Attribute 0 is two floats at byte 4 of each vertex in buffer slot 3. The slot differs from
    // the attribute index, so mixing the two up finds no data.
    v.attributes.push_back({0, VertexFormat::float2, 4, 3});
    v.layouts.push_back({3, 12, VertexStepFunction::perVertex, 1});
    d.vertexDescriptor = v;
    auto p = device->makeRenderPipeline(d);
    // Stride 12: a float of padding, then x and y; the triangle covers the top-left half.
    const float vertices[] = {0, -1, 1, 0, 1, 1, 0, -1, -1};
    auto t = target();
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t));
    enc->setRenderPipelineState(p);
    enc->setVertexBuffer(device->makeBuffer(vertices, sizeof vertices), 0, 3);
    const float colour[4] = {1, 0, 0, 1};
    enc->setFragmentBytes(colour, 16, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    enc->endEncoding();
    run(cb);
    EXPECT_EQ(pixel(t, 4, 4), red);
    EXPECT_EQ(pixel(t, 59, 59), black);
}

// Source and destination are simply added: red is 0.5 + 0.25 = 0.75, or 191 of 255, and green is 0
// + 0.5, about 128. The tolerance of 1 allows for rounding in both the clear and the blend.
TEST_F(RenderTest, BlendingAndWriteMaskApplyPerPipeline) {
    RenderPipelineDescriptor d;
    d.label = "additive";
    d.vertexFunction = library->makeFunction("positionsVertex");
    d.fragmentFunction = library->makeFunction("solidFragment");
    auto& a = d.colorAttachments[0];
    a.pixelFormat = PixelFormat::rgba8Unorm;
    a.blendingEnabled = true;
    a.sourceRGBBlendFactor = a.destinationRGBBlendFactor = BlendFactor::one;
    a.writeMask = ColorWriteMask::red | ColorWriteMask::green | ColorWriteMask::alpha;
    auto p = device->makeRenderPipeline(d);
    auto t = target();
    auto cb = queue->makeCommandBuffer();
    auto enc = cb->makeRenderCommandEncoder(clearPass(t, {0.5, 0, 0, 1}));
    enc->setRenderPipelineState(p);
    enc->setVertexBuffer(buffer(rectangle(-1, -1, 1, 1)), 0, 0);
    const float colour[4] = {0.25f, 0.5f, 1, 1};
    enc->setFragmentBytes(colour, 16, 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 6);
    enc->endEncoding();
    run(cb);
    const Pixel p0 = pixel(t, 32, 32);
    EXPECT_NEAR(p0[0], 191, 1);
    EXPECT_NEAR(p0[1], 128, 1);
    // The source blue is 1, so anything but the cleared 0 means the mask was not applied.
    EXPECT_EQ(p0[2], 0) << "blue is masked";
}

// With neither a colour nor a depth texture the result is null, so callers must test the encoder
// before using it.
TEST_F(RenderTest, PassWithoutAttachmentsHasNoEncoder) {
    auto cb = queue->makeCommandBuffer();
    EXPECT_FALSE(cb->makeRenderCommandEncoder(RenderPassDescriptor{}));
}

} // namespace
} // namespace gpu::testing
