// The upscaler on a headless view: its size rules, its targets and formats, and frames drawn at the
// reduced size and brought to the screen (llvmpipe).

#include "render/FrameTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace render {
namespace {

using frame_test::Bgra;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Adds the screen size in the form configure takes and a log capture that lives as long as the
// test. From the expected values the screen is 96 x 64.
class UpscalerTest : public frame_test::FrameTest {
protected:
    platform::Size screen{double(screenWidth), double(screenHeight)};
    // Collects lines from the fixture's construction on, so a test that compares the whole log has
    // to clear it before the step it looks at.
    render_test::LogCapture log;
};

// Sizes are rounded to whole pixels and held between 1 and the screen: 48.4 x 31.6 becomes 48 x
// 32, 200 x 10 becomes 96 x 10, and 0.2 x 0.4 becomes 1 x 1. Filter 4 makes the drawable as small
// as the render size and turns itself off at or within a pixel of the screen size unless asked to
// stay. The lower filters keep a screen-size drawable and stay on.
TEST_F(UpscalerTest, SizesDecideOnOffAndTheDrawableSize) {
    struct Case {
        const char* what;
        std::uint32_t filter;
        bool atNative;
        platform::Size render;
        std::optional<platform::Size> drawable;   // what configure returns
        std::optional<platform::Size> renderSize; // whole pixels
        // Size of the scene's colour texture, not of the region drawn in it: filter 1 renders 48 x
        // 32 into a 96 x 64 texture. The zeros in the rows that turn upscaling off are not
        // compared.
        std::pair<std::uint32_t, std::uint32_t> colour;
    };
    const Case cases[] = {
        {"sharpen at the screen size", 4, false, {96, 64}, std::nullopt, std::nullopt, {0, 0}},
        {"sharpen within a pixel of it", 4, false, {95.5, 63.2}, std::nullopt, std::nullopt, {0, 0}},
        {"sharpen at native size when asked", 4, true, {96, 64}, platform::Size{96, 64}, platform::Size{96, 64}, {96, 64}},
        {"sharpen at a reduced size", 4, false, {48.4, 31.6}, platform::Size{48, 32}, platform::Size{48, 32}, {48, 32}},
        {"upscale at the screen size", 2, false, {96, 64}, platform::Size{96, 64}, platform::Size{96, 64}, {96, 64}},
        {"upscale at a reduced size", 1, false, {48, 32}, platform::Size{96, 64}, platform::Size{48, 32}, {96, 64}},
        {"larger than the screen", 0, false, {200, 10}, platform::Size{96, 64}, platform::Size{96, 10}, {96, 64}},
        {"below a pixel", 4, false, {0.2, 0.4}, platform::Size{1, 1}, platform::Size{1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto upscaler = makeUpscaler(c.filter, c.atNative);
        EXPECT_EQ(upscaler->configure(c.render, screen, *view), c.drawable);
        EXPECT_EQ(upscaler->renderSize(), c.renderSize);
        if (c.renderSize) {
            ASSERT_TRUE(upscaler->source());
            EXPECT_EQ(upscaler->source()->texture->width(), c.colour.first);
            EXPECT_EQ(upscaler->source()->texture->height(), c.colour.second);
            ASSERT_TRUE(upscaler->scenePass());
            // Depth has the screen's size even where the colour texture is 48 x 32 or 1 x 1.
            EXPECT_EQ(upscaler->scenePass()->depthAttachment.texture->width(), screenWidth);
            EXPECT_EQ(upscaler->scenePass()->depthAttachment.texture->height(), screenHeight);
            // While upscaling is on, the view takes a colour format without sRGB conversion and no
            // depth, because the scene's depth is in the upscaler's own pass.
            EXPECT_EQ(view->colorPixelFormat(), gpu::PixelFormat::bgra8Unorm);
            EXPECT_EQ(view->depthStencilPixelFormat(), gpu::PixelFormat::invalid);
        } else {
            EXPECT_FALSE(upscaler->source());
            EXPECT_EQ(upscaler->scenePass(), nullptr);
        }
        // Passing no render size turns upscaling off whatever the filter. The view is shared by
        // all the cases, so this also gives the next one the original formats to start from.
        EXPECT_EQ(upscaler->configure(std::nullopt, screen, *view), std::nullopt);
        EXPECT_EQ(view->colorPixelFormat(), gpu::PixelFormat::bgra8Unorm_sRGB) << "the view's formats come back";
        EXPECT_EQ(view->depthStencilPixelFormat(), gpu::PixelFormat::depth32Float);
    }
}

// The filter is clamped to 0..4 (9 becomes 4, -1 becomes 0) and the sharpness to 0..1 (3 becomes
// 1, -2 becomes 0). Without a sharpness argument, filter 4 gets 0 while filters 0 and 2 get 0.5; a
// given value replaces that default, as 0.25 does with filter 3.
TEST_F(UpscalerTest, SettingsAreClampedAndSharpnessDependsOnTheFilter) {
    struct Case {
        std::vector<std::string> arguments;
        std::uint32_t filter;
        bool atNative;
        float sharpness;
    };
    const Case cases[] = {
        {{}, 4, false, 0.0f},
        {{"-upscaleFilter", "9"}, 4, false, 0.0f},
        {{"-upscaleFilter", "-1"}, 0, false, 0.5f},
        {{"-upscaleFilter", "2", "-upscaleAtNative", "1"}, 2, true, 0.5f},
        {{"-upscaleSharpness", "3"}, 4, false, 1.0f},
        {{"-upscaleSharpness", "0.25", "-upscaleFilter", "3"}, 3, false, 0.25f},
        {{"-upscaleSharpness", "-2", "-upscaleFilter", "1"}, 1, false, 0.0f},
    };
    for (const Case& c : cases) {
        // This object puts the launch arguments in place and has to exist before
        // Upscaler::Settings::read(), a different type of the same name, looks them up.
        render_test::Settings settings(c.arguments);
        const auto s = Upscaler::Settings::read();
        EXPECT_EQ(s.filter, c.filter) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(s.atNative, c.atNative) << ::testing::PrintToString(c.arguments);
        EXPECT_FLOAT_EQ(s.sharpness, c.sharpness) << ::testing::PrintToString(c.arguments);
    }
}

// Follows one upscaler through a series of sizes, so each step depends on the state the previous
// one left behind.
TEST_F(UpscalerTest, ReconfiguringReallocatesOnlyWhatChangedAndLogsOnlyChanges) {
    auto upscaler = makeUpscaler(4);
    ASSERT_TRUE(upscaler->configure(platform::Size{48, 32}, screen, *view)) << ::testing::PrintToString(log.system());
    EXPECT_THAT(log.system(), ElementsAre("Nimbrel: UPSCALE on (filter 4, sharpness 0.00)",
                                          "Nimbrel: UPSCALE render 48x32 -> 48x32"));
    // Kept to tell by identity whether a later configure made new textures.
    const auto colour = upscaler->source()->texture;
    const auto depth = upscaler->scenePass()->depthAttachment.texture;

    log.clear();
    // 48.2 x 31.9 rounds to the 48 x 32 already in use, so this counts as no change: the same
    // textures and no log line.
    EXPECT_EQ(upscaler->configure(platform::Size{48.2, 31.9}, screen, *view), (platform::Size{48, 32}));
    EXPECT_THAT(log.system(), IsEmpty());
    EXPECT_EQ(upscaler->source()->texture, colour);
    EXPECT_EQ(upscaler->scenePass()->depthAttachment.texture, depth);

    EXPECT_EQ(upscaler->configure(platform::Size{60, 40}, screen, *view), (platform::Size{60, 40}));
    EXPECT_THAT(log.system(), ElementsAre("Nimbrel: UPSCALE render 60x40 -> 60x40"));
    EXPECT_NE(upscaler->source()->texture, colour);
    EXPECT_EQ(upscaler->scenePass()->depthAttachment.texture, depth) << "the depth target is always screen-size";

    log.clear();
    // Filter 4 at the screen size without the native setting turns off, which is logged once. The
    // call after it finds upscaling already off and has to stay silent.
    EXPECT_EQ(upscaler->configure(platform::Size{96, 64}, screen, *view), std::nullopt);
    EXPECT_THAT(log.system(), ElementsAre("Nimbrel: UPSCALE off (drawable = render size)"));
    log.clear();
    EXPECT_EQ(upscaler->configure(std::nullopt, screen, *view), std::nullopt);
    EXPECT_THAT(log.system(), IsEmpty());
}

TEST_F(UpscalerTest, AMissingPipelineKeepsUpscalingOff) {
    // The library has a source, but its only function is an unrelated one, so it is the pipeline's
    // lookup of its own functions that fails.
    const auto empty = gpu::Library::fromSources(device->core(), {{"empty.glsl", "#pragma nb_function(vertex, unrelatedVertex)\n"}}, {});
    Upscaler upscaler(render::PipelineFactory(device, empty), gpu::PixelFormat::bgra8Unorm_sRGB, gpu::PixelFormat::depth32Float);
    // The failure shows as an ordinary "off" result, with the view's formats left alone, so a
    // caller can go on drawing without upscaling.
    EXPECT_EQ(upscaler.configure(platform::Size{48, 32}, screen, *view), std::nullopt);
    EXPECT_EQ(upscaler.scenePass(), nullptr);
    EXPECT_EQ(view->colorPixelFormat(), gpu::PixelFormat::bgra8Unorm_sRGB);
    const auto lines = log.systemContaining("UPSCALE");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Nimbrel: UPSCALE pipeline failed: no function"));
}

// The pattern drawn at half the screen size comes out over the whole drawable with every filter.
TEST_F(UpscalerTest, TheSceneIsDrawnAtTheReducedSizeAndFillsTheDrawable) {
    const std::uint32_t w = screenWidth / 2, h = screenHeight / 2;
    for (std::uint32_t filter = 0; filter <= 4; ++filter) {
        SCOPED_TRACE(::testing::Message() << "filter " << filter);
        auto upscaler = makeUpscaler(filter);
        const auto drawableSize = upscaler->configure(platform::Size{double(w), double(h)}, screen, *view);
        ASSERT_TRUE(drawableSize);
        // The test applies the size configure returned before it draws; for filter 4 that is 48 x
        // 32, for the others 96 x 64.
        view->setDrawableSize(*drawableSize);
        const auto drawn = drawFrame(upscaler.get(), noCapture, noSnapshot);
        ASSERT_TRUE(drawn);
        const std::uint32_t outW = filter == 4 ? w : screenWidth, outH = filter == 4 ? h : screenHeight;
        ASSERT_EQ(drawn->width(), outW);
        ASSERT_EQ(drawn->height(), outH);

        // The scene: the pattern in the top-left render-size region only.
        const auto& scene = *upscaler->source()->texture;
        const auto source = frame_test::readBack(scene);
        // Rows are as wide as the texture, not the region, so the caller passes the texture's
        // width.
        const auto at = [](const std::vector<Bgra>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
            return pixels[std::size_t(y) * width + x];
        };
        // The probes sit inside the areas of the pattern: red on the left at (12, 16), green at
        // the upper right at (36, 8), and the clear colour at the lower right at (36, 24).
        EXPECT_EQ(at(source, scene.width(), w / 4, h / 2), frame_test::red);
        EXPECT_EQ(at(source, scene.width(), w * 3 / 4, h / 4), frame_test::green);
        EXPECT_EQ(at(source, scene.width(), w * 3 / 4, h * 3 / 4), frame_test::cleared);
        // With filter 4 the texture is exactly the 48 x 32 region. Column 52 or row 36 would then
        // fall outside it and index the wrong pixel or run past the end.
        if (filter != 4) {
            EXPECT_EQ(at(source, scene.width(), w + 4, h / 4), frame_test::cleared) << "nothing drawn beside the region";
            EXPECT_EQ(at(source, scene.width(), w / 4, h + 4), frame_test::cleared) << "nothing drawn below it";
        }

        // The drawable: the same pattern over all of it, encoded values passed through unchanged.
        const auto out = frame_test::readBack(*drawn);
        // The first two and the fourth probes lie well inside their areas, where a smoothing
        // filter has no other colour to mix in. The corners show that the picture reaches the
        // drawable's edges.
        for (const auto& [x, y, expected] : {std::tuple(outW / 4, outH / 2, frame_test::red),
                                             std::tuple(outW * 3 / 4, outH / 4, frame_test::green),
                                             std::tuple(outW - 1, 0u, frame_test::green),
                                             std::tuple(outW * 3 / 4, outH * 3 / 4, frame_test::cleared),
                                             std::tuple(outW - 1, outH - 1, frame_test::cleared),
                                             std::tuple(0u, outH - 1, frame_test::red)})
            EXPECT_EQ(at(out, outW, x, y), expected) << "at " << x << ", " << y;
        // Output pixel (95, 63) has to equal source texel (47, 31), the last of the region.
        // Mismatches are counted so that a broken filter reports one number instead of up to 6144
        // failures.
        if (filter == 0) {
            // Nearest at exactly twice the size: every output pixel is its source texel.
            int mismatches = 0;
            for (std::uint32_t y = 0; y < outH; ++y)
                for (std::uint32_t x = 0; x < outW; ++x)
                    mismatches += at(out, outW, x, y) != at(source, scene.width(), x / 2, y / 2);
            EXPECT_EQ(mismatches, 0);
        }
    }
}

} // namespace
} // namespace render
