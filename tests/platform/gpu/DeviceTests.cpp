/*
 * Opens devices with full and reduced capabilities and checks what they then support, refuse and
 * report. Reduced devices are made by editing a default profile in the creation options, so one
 * machine can stand for several weaker ones. Refusals are checked by their text as well: opening a
 * device or library returns null and fills in a failure string, while building a pipeline throws.
 * The remaining tests cover completion times, object labels read back from GL, and the size
 * arithmetic of pixel formats, which needs no device.
 */
#include "GpuFixture.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include "platform/gpu/detail/Gl.hpp"

#include <functional>

namespace gpu::testing {
namespace {

using DeviceTest = GpuTest;

// Families run from 1 to 7 here, and the numbers on either side, 0 and 8, must be answered with
// false.
TEST_F(DeviceTest, FullProfileSupportsFamiliesOneToSeven) {
    EXPECT_FALSE(device->name().empty());
    EXPECT_GT(device->recommendedMaxWorkingSetSize(), 0u);
    EXPECT_GE(device->maxTextureSize(), 16384u);
    EXPECT_GT(device->threadExecutionWidth(), 0u);
    EXPECT_TRUE(device->isMainThread());
    EXPECT_EQ(device->profile().highestFamily(), 7) << "llvmpipe offers the whole GL 4.5 profile";
    for (int family = 1; family <= 7; ++family) EXPECT_TRUE(device->supportsFamily(family)) << family;
    EXPECT_FALSE(device->supportsFamily(8));
    EXPECT_FALSE(device->supportsFamily(0));
}

TEST_F(DeviceTest, SmallerProfilesAnswerFewerFamilies) {
    struct Case {
        const char* what;
        CapabilityProfile profile;
        int highest;
    };
    // Each profile differs from the default in one field, so the highest family it reaches can be
    // put down to that field alone.
    CapabilityProfile noIndirect, noTimer, noCompute, capped;
    noIndirect.indirectDraw = false;
    noTimer.timerQuery = false;
    noCompute.compute = false;
    capped.maxFamily = 4;
    const Case cases[] = {{"no indirect draws", noIndirect, 2}, {"no timer queries", noTimer, 3},
                          {"no compute", noCompute, 0}, {"capped", capped, 4}};
    for (const Case& c : cases) {
        DeviceOptions options;
        options.profile = c.profile;
        auto small = Device::createSystemDefault(options);
        ASSERT_TRUE(small) << c.what;
        EXPECT_EQ(small->profile().highestFamily(), c.highest) << c.what;
        // Family 3 splits the cases: it is there with a highest family of 3 or 4 and absent with 2
        // or 0. This keeps the yes or no answer in step with the number checked above.
        EXPECT_EQ(small->supportsFamily(3), c.highest >= 3) << c.what;
    }
}

TEST_F(DeviceTest, LimitsAreQueriedOnceAndAContextBelowTheBindingRuleIsRefused) {
    const DeviceLimits& limits = device->limits();
    // The shortfall is a text that is empty when every requirement is met, so it also serves as
    // the failure message.
    EXPECT_TRUE(limits.shortfall(DeviceLimits::required()).empty()) << limits.shortfall(DeviceLimits::required());
    EXPECT_EQ(limits.maxTextureSize, device->maxTextureSize());
    EXPECT_GE(limits.uniformLocations, 4096u) << "the binding rule reaches location 4095";
    EXPECT_LT(limits.uniformLocations, DeviceLimits::none) << "queried, not left uncapped";

    struct Case {
        const char* what;
        // Edits the limits of a fresh default profile. A case lowers one limit and leaves the
        // others uncapped, except the last, which sets all of them to the exact minimum.
        std::function<void(DeviceLimits&)> cap;
        const char* failure; // nullptr: the device opens
    };
    const Case cases[] = {
        {"GL 4.5's minimum of uniform locations", [](DeviceLimits& l) { l.uniformLocations = 1024; },
         "uniform locations: the GPU offers 1024, 4096 are needed"},
        {"8 storage buffer bindings", [](DeviceLimits& l) { l.storageBufferBindings = 8; },
         "storage buffer bindings: the GPU offers 8, 32 are needed"},
        {"4 kernel images", [](DeviceLimits& l) { l.imageUniforms[2] = 4; },
         "compute storage images: the GPU offers 4, 8 are needed"},
        {"exactly what is needed", [](DeviceLimits& l) { l = DeviceLimits::required(); }, nullptr},
    };
    for (const Case& c : cases) {
        DeviceOptions options;
        // A new profile for each case keeps one cap from carrying over into the next.
        options.profile = CapabilityProfile{};
        c.cap(options.profile->limits);
        std::string failure;
        auto small = Device::createSystemDefault(options, &failure);
        if (!c.failure) {
            ASSERT_TRUE(small) << c.what << ": " << failure;
            // The device reports the capped figure even if the GPU offers more. Meeting a
            // requirement exactly is enough: locations 0 to 4095 are 4096 in number.
            EXPECT_EQ(small->limits().uniformLocations, 4096u) << c.what;
            continue;
        }
        EXPECT_FALSE(small) << c.what;
        // Only a part of the message is compared, so the text around the named limit may vary.
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
    }
}

TEST_F(DeviceTest, AProgramReadingMoreTexturesThanAStageHasUnitsForIsRefusedWhenItLinks) {
    // Seventeen sampled textures in one fragment function; the context is capped at GL 4.5's sixteen.
    std::string text = "#include \"include/nb_bindings.glsl\"\n#pragma nb_function(vertex, v)\n"
                       "#pragma nb_function(fragment, f)\n#ifdef NB_VERTEX\nvoid v() { gl_Position = vec4(0); }\n"
                       "#endif\n#ifdef NB_FRAGMENT\nlayout(location = 0) out vec4 result;\n";
    std::string sum = "vec4(0)";
    // Every texture is also added to the output. A GLSL linker may drop uniforms that do not
    // affect the result, and the count would then fall below 17.
    for (int i = 0; i < 17; ++i) {
        text += platform::stringf("layout(location = NB_FRAGMENT_TEXTURE(%d, 0)) uniform sampler2D t%d;\n", i, i);
        sum += platform::stringf(" + texture(t%d, vec2(0))", i);
    }
    text += "void f() { result = " + sum + "; }\n#endif\n";
    // The same source is tried with both caps. Success with 32 units shows that the shader itself
    // is valid, so the refusal with 16 can only come from the number of textures.
    for (uint32_t units : {32u, 16u}) {
        DeviceOptions options;
        options.profile = CapabilityProfile{};
        // Index 1 is the fragment stage, the one whose function reads the textures.
        options.profile->limits.textureUnits[1] = units;
        auto capped = Device::createSystemDefault(options);
        ASSERT_TRUE(capped);
        auto sources = Library::fromSources(capped->core(), {{"many.glsl", text}}, {resourceFolder() / "shaders"});
        RenderPipelineDescriptor d;
        d.label = "many textures";
        d.vertexFunction = sources->makeFunction("v");
        d.fragmentFunction = sources->makeFunction("f");
        d.colorAttachments[0].pixelFormat = PixelFormat::rgba8Unorm;
        if (units == 32) {
            EXPECT_NO_THROW(capped->makeRenderPipeline(d));
            continue;
        }
        // Written out by hand because the message is checked as well as the type. Reaching the
        // line after the call means that nothing was thrown, which is reported as a failure.
        try {
            capped->makeRenderPipeline(d);
            ADD_FAILURE() << "linked with 17 textures on 16 units";
        } catch (const platform::Error& error) {
            EXPECT_NE(std::string(error.what()).find("reads more sampled textures than the GPU has units for"),
                      std::string::npos) << error.what();
        }
    }
}

TEST_F(DeviceTest, WithoutTimerQueriesCompletionTimesStillOrder) {
    DeviceOptions options;
    options.profile = CapabilityProfile{};
    options.profile->timerQuery = false;
    auto small = Device::createSystemDefault(options);
    ASSERT_TRUE(small);
    auto cb = small->makeCommandQueue()->makeCommandBuffer();
    // The command buffer is committed empty, so there may be no measurable time between start and
    // end. That is why the end may equal the start, while the start itself must be above zero.
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_GT(cb->gpuStartTime(), 0);
    EXPECT_GE(cb->gpuEndTime(), cb->gpuStartTime());
}

TEST_F(DeviceTest, DefaultLibraryLoadsFromTheResourceFolder) {
    std::string failure;
    auto defaults = device->makeDefaultLibrary(&failure);
    ASSERT_TRUE(defaults) << failure;
    // A folder that does not exist gives null and not an exception, and the failure text must name
    // the path so that a wrong setting can be found.
    auto missing = device->makeLibrary("/nonexistent/shaders", {}, &failure);
    EXPECT_FALSE(missing);
    EXPECT_NE(failure.find("/nonexistent/shaders"), std::string::npos);
}

TEST_F(DeviceTest, ObjectsCarryTheirLabelsIntoGL) {
    // Asks GL itself and not the wrapper, so a label kept only on the C++ side would not pass. GL
    // cuts longer labels to the 64 byte buffer, terminator included, and the labels used here are
    // all shorter.
    auto label = [](GLenum kind, GLuint name) {
        char text[64] = {};
        glGetObjectLabel(kind, name, sizeof text, nullptr, text);
        return std::string(text);
    };
    auto b = device->makeBuffer(16);
    // Labels reach GL by two routes, through a setter after creation or through the descriptor at
    // creation. The texture goes through both, and the later label must replace the earlier one.
    b->setLabel("Uniforms 0");
    EXPECT_EQ(label(GL_BUFFER, b->glName()), "Uniforms 0");
    auto d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, false);
    d.label = "moon_c.nbt";
    auto t = device->makeTexture(d);
    EXPECT_EQ(label(GL_TEXTURE, t->glName()), "moon_c.nbt");
    t->setLabel("renamed");
    EXPECT_EQ(label(GL_TEXTURE, t->glName()), "renamed");
    SamplerDescriptor s;
    s.label = "height sampler";
    EXPECT_EQ(label(GL_SAMPLER, device->makeSampler(s)->glName()), "height sampler");
    EXPECT_EQ(label(GL_PROGRAM, pipeline("positionsVertex", "solidFragment")->glProgram()), "positionsVertex+solidFragment");
}

TEST(PixelFormatTest, SizesFollowTheBlockLayout) {
    EXPECT_EQ(bytesPerRow(PixelFormat::rgba8Unorm, 10), 40u);
    EXPECT_EQ(bytesPerRow(PixelFormat::r16Unorm, 3), 6u);
    EXPECT_EQ(bytesPerRow(PixelFormat::bc1_rgba, 10), 24u) << "three blocks of 8 bytes";
    // Partial blocks are rounded up in both directions: 13 texels need 3 blocks of 6, so the image
    // has 3 * 3 = 9 blocks of 16 bytes, 144 in all. In the row above, 10 texels likewise need 3
    // blocks of 4.
    EXPECT_EQ(bytesPerImage(PixelFormat::astc_6x6_sRGB, 13, 13), 9u * 16u);
    // A value that matches no format gives a size of 0 instead of failing, so callers can tell it
    // apart from a real row.
    EXPECT_EQ(bytesPerRow(static_cast<PixelFormat>(77), 4), 0u);
    // Each format listed here must have an entry in the format table. A format added without one
    // would be reported by its number.
    for (PixelFormat f : {PixelFormat::r8Unorm, PixelFormat::r16Unorm, PixelFormat::r16Float, PixelFormat::r32Float,
                          PixelFormat::rg16Float, PixelFormat::rgba8Unorm, PixelFormat::rgba8Unorm_sRGB,
                          PixelFormat::bgra8Unorm, PixelFormat::bgra8Unorm_sRGB, PixelFormat::rg11b10Float,
                          PixelFormat::rgba16Float, PixelFormat::rgba32Float, PixelFormat::depth16Unorm,
                          PixelFormat::depth32Float, PixelFormat::bc7_rgbaUnorm_sRGB, PixelFormat::astc_4x4_LDR,
                          PixelFormat::eac_r11Unorm})
        EXPECT_TRUE(formatInfo(f)) << int(f);
    EXPECT_TRUE(formatInfo(PixelFormat::depth32Float)->depth);
    EXPECT_TRUE(formatInfo(PixelFormat::rgba8Unorm_sRGB)->sRGB);
}

} // namespace
} // namespace gpu::testing
