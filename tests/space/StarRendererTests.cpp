// The Sun renderer: its pipelines, the uniform block of a frame (as a golden byte dump and by its
// rules: channels, sheets, sequences, flags, photometry and the caption) and the occulter, which never
// draws from a block its frame did not write.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R StarUniforms rewrites the byte dump after an
// intended change.

#include "data/astronomy/CameraMath.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/StubShaderLibrary.hpp"
#include "render/device/PipelineFactory.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "space/SpaceFrame.hpp"
#include "space/StarEncoding.hpp"
#include "space/StarFrame.hpp"
#include "space/StarRenderer.hpp"
#include "space/StarSpacePass.hpp"
#include "support/LogCapture.hpp"
#include "support/golden/GoldenImage.hpp"

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

namespace space {
namespace {

constexpr double sunRadius = 6.957e8;
const glm::dvec3 sunColour(1, 0.98, 0.95);

/// The sample Sun world's images.
std::shared_ptr<StarAssets> sampleAssets() {
    const auto device = render::DeviceClass::device();
    const auto world = render_test::sampleWorld("sun", device);
    return buildStarAssets(*world.planet, *device);
}

data::StarSite site(const std::string& json) { return platform::json::decode<data::StarSite>(json); }

/// Seen from 4 solar radii above the equator at longitude 0, looking at the Sun's centre.
StarView view(const data::StarSite& star, double time) {
    StarView v;
    v.cameraPosM = {4 * sunRadius, 0, 0};
    v.right = {0, 1, 0};
    v.up = {0, 0, 1};
    v.forward = {-1, 0, 0};
    v.proj = data::CameraMath::projection(50, 16.0 / 9.0, 1);
    v.tanHalfFovY = std::tan(25 * M_PI / 180);
    v.aspect = 16.0 / 9.0;
    v.pixelAngle = 2 * v.tanHalfFovY / 720;
    v.exposure = 1.7e-5;
    v.time = time;
    v.site = std::make_shared<const data::StarSite>(star);
    return v;
}

StarSettings procedural() {
    StarSettings s;
    s.proceduralPhotosphere = 1;
    return s;
}

std::string hexDump(const void* bytes, std::size_t size) {
    std::string out;
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t row = 0; row < size; row += 16) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%04zx:", row);
        for (std::size_t i = row; i < std::min(row + 16, size); ++i)
            n += std::snprintf(line + n, sizeof line - std::size_t(n), " %02x", b[i]);
        out += std::string(line) + "\n";
    }
    return out;
}

/// The sample site's block at site time 20: the ultraviolet channel with its sheet and its disc sequence.
const char* sampleSite = R"({"channels": [{"t": 10, "channel": "uv"}, {"t": 40, "channel": "euv", "fade": 4}],
    "playback": {"sequence": "seq", "t0": 0, "t1": 60, "from": 0, "to": 1},
    "detailCentre": [350, -20], "sheet": "limb", "sheetCos": [0.75, 0.92]})";

TEST(StarUniforms, AFrameOfTheSampleSunMatchesItsByteDump) {
    ASSERT_TRUE(render::DeviceClass::device());
    const auto assets = sampleAssets();
    ASSERT_TRUE(assets && assets->lut);
    const auto block = composeStarFrame(*assets, sunRadius, view(site(sampleSite), 20), sunColour, procedural());
    ASSERT_TRUE(block);
    const std::string dump = hexDump(&block->uniforms, sizeof block->uniforms);
    const auto path = golden::goldenPath("star-uniforms").replace_extension(".txt");
    const char* update = std::getenv("NIMBREL_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") std::ofstream(path) << dump;
    std::stringstream expected;
    expected << std::ifstream(path).rdbuf();
    EXPECT_EQ(dump, expected.str()) << "the block differs from " << path;
}

class StarFrameBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(render::DeviceClass::device());
        assets = sampleAssets();
        ASSERT_TRUE(assets);
    }
    std::optional<StarFrameBlock> compose(const StarView& v, const StarSettings& settings = {}) {
        return composeStarFrame(*assets, sunRadius, v, sunColour, settings);
    }

    std::shared_ptr<StarAssets> assets;
};

TEST_F(StarFrameBlockTest, NothingIsDrawnWithoutALookUpTable) {
    assets->lut = nullptr;
    EXPECT_FALSE(compose(view(site(sampleSite), 20)));
}

TEST_F(StarFrameBlockTest, PhotometryOfTheBlock) {
    const double alpha = std::asin(sunRadius / 1.495978707e11);
    // With an empty limb-darkening list the coefficients are zero and every colour takes the standard
    // row's normalisation.
    assets->config.limbDarkening.clear();
    auto block = compose(view(site("{}"), 0));
    ASSERT_TRUE(block);
    for (const glm::vec4& k : block->uniforms.limbDarkening) EXPECT_EQ(k, glm::vec4(0.0f));
    const double n = limbNormalisation({}, 0);
    EXPECT_NEAR(n, 0.8486, 5e-5);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(block->uniforms.radiance[c], float(sunColour[c] / (alpha * alpha * n) * 1.7e-5)) << c;
    // Procedural detail off: no granulation fields and no filament record, but both images stay bound.
    EXPECT_EQ(block->uniforms.flags & (gpu::NBStarFlags::granulation | gpu::NBStarFlags::filaments), 0u);
    EXPECT_EQ(block->uniforms.tileRsun, 0.0f);
    EXPECT_EQ(block->uniforms.detailCentre, glm::vec4(0.0f));
    EXPECT_EQ(block->uniforms.filaments.flags, 0u);
    EXPECT_EQ(block->textures[StarTextures::granulation], assets->granulation);
    EXPECT_EQ(block->textures[StarTextures::filaments], assets->filaments->tex);
    // On: both flags, the detail at (350, -20) and its tile in solar radii.
    block = compose(view(site("{}"), 0), procedural());
    EXPECT_EQ(block->uniforms.flags & 0x13u, 0x13u);
    EXPECT_FLOAT_EQ(block->uniforms.tileRsun, float(20000e3 / sunRadius));
    EXPECT_NEAR(block->uniforms.detailCentre.z, std::sin(-20 * M_PI / 180), 1e-6);
}

TEST_F(StarFrameBlockTest, PipelineByViewAndChannels) {
    struct Case {
        double time;
        bool enhanced, lowEnd, space;
        int pipeline;
    };
    const Case cases[] = {
        {5, false, false, false, 0},  {20, false, false, false, 1}, {5, true, false, false, 2},
        {20, true, false, false, 3},  {20, true, true, false, 1},   {20, true, false, true, 4},
    };
    for (const Case& c : cases) {
        StarView v = view(site(sampleSite), c.time);
        v.enhanced = c.enhanced;
        v.lowEnd = c.lowEnd;
        if (c.space) v.spaceQuad = glm::vec4(-0.5f, -0.5f, 0.5f, 0.5f);
        const auto block = compose(v);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->pipeline, c.pipeline) << c.time << " " << c.enhanced << c.lowEnd << c.space;
        // Space scenes publish no caption and mark the quad.
        EXPECT_EQ(block->caption.has_value(), !c.space);
        EXPECT_EQ((block->uniforms.flags & gpu::NBStarFlags::spaceQuad) != 0, c.space);
    }
}

TEST_F(StarFrameBlockTest, TheFramesAheadAreTheSitesLaterChannelDrawsEachOnce) {
    const auto both = [](const StarFrameBlock& b) {
        return b.textures[StarTextures::channelA0] && b.textures[StarTextures::channelB0];
    };
    struct Case {
        const char* name;
        std::string star;
        double time;
        bool space;
        bool ahead;
    };
    const Case cases[] = {
        {"white light before two channel keys", sampleSite, 0, false, true},
        {"the first channel on screen, the second to come", sampleSite, 20, false, true},
        {"after the last key", sampleSite, 50, false, false},
        {"a space scene's Sun", sampleSite, 0, true, false},
        {"a site without channel keys", R"({"sheet": "limb"})", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarView v = view(site(c.star), c.time);
        if (c.space) v.spaceQuad = glm::vec4(-0.5f, -0.5f, 0.5f, 0.5f);
        const auto ahead = starFramesAhead(*assets, sunRadius, v, sunColour, {});
        EXPECT_EQ(!ahead.empty(), c.ahead);
        if (!c.ahead) continue;
        const auto own = compose(v);
        ASSERT_TRUE(own);
        // Every later draw takes the channel pipeline, one of them the cross-fade with both channels
        // bound, and none repeats the frame's own images or another's.
        bool crossFade = false;
        for (std::size_t i = 0; i < ahead.size(); ++i) {
            EXPECT_EQ(ahead[i].pipeline, 1);
            crossFade = crossFade || both(ahead[i]);
            EXPECT_FALSE(ahead[i].pipeline == own->pipeline && ahead[i].textures == own->textures);
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ahead[i].textures, ahead[j].textures) << i << " " << j;
        }
        EXPECT_TRUE(crossFade);
    }
}

TEST_F(StarFrameBlockTest, TheCaptionNamesWhatShowsMost) {
    // Keys at 10 fading over 10 s: weight 0.216 at 13, 0.784 at 17; at 15 a second channel stands at
    // 0.5 beside the first.
    const auto fading = site(R"({"channels": [{"t": 10, "channel": "uv", "fade": 10}]})");
    const auto tie = site(R"({"channels": [{"t": 0, "channel": "uv"}, {"t": 10, "channel": "euv", "fade": 10}]})");
    StarView occulted = view(fading, 17);
    occulted.occulter = StarCoronagraph{1.5, 0.6, "Coronagraph", "Brightened"};
    struct Case {
        const char* name;
        StarView view;
        SunCaption::State caption;
    };
    const Case cases[] = {
        {"mostly white light", view(fading, 13), {"", "", 1 - 0.216}},
        {"mostly the channel", view(fading, 17), {"Ultraviolet", "Sample imager, May 10, 2024, 12:00 UT", 0.784}},
        {"a tie goes to channel a", view(tie, 15), {"Extreme ultraviolet", "", 0.5}},
        {"the occulter above half", occulted, {"Coronagraph", "Brightened", 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = compose(c.view);
        ASSERT_TRUE(block && block->caption);
        EXPECT_EQ(block->caption->channel, c.caption.channel);
        EXPECT_EQ(block->caption->detail, c.caption.detail);
        EXPECT_NEAR(block->caption->weight, c.caption.weight, 1e-3);
    }
}

TEST_F(StarFrameBlockTest, SequencesPlayOnTheDiscOrOnTheSheet) {
    // A disc sequence: its record in the disc slot with mode 1, its instant in the caption.
    auto block = compose(view(site(sampleSite), 30));
    ASSERT_TRUE(block);
    const gpu::NBStarChannel& disc = block->uniforms.channels[0];
    EXPECT_EQ(disc.discSequence.flags, gpu::NBStarSequenceMode::disc);
    EXPECT_EQ(disc.discSequence.sizeDeg, glm::vec2(360, 180));
    EXPECT_EQ(disc.frameA, 1.0f);
    EXPECT_EQ(disc.frameB, 2.0f);
    EXPECT_NEAR(disc.frameMix, 0.0, 1e-6);
    EXPECT_EQ(block->textures[StarTextures::sequence], assets->sequences.at("seq").tex);
    EXPECT_EQ(block->caption->detail, "Sample imager, May 10, 2024, 13:00 UT");

    // On the sheet: the sequence replaces the sheet's record and basis; the disc slot holds mode 2 only.
    StarSequenceAssets& seq = assets->sequences.at("seq");
    seq.cfg.sheet = true;
    seq.cfg.basis = data::Rows{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    block = compose(view(site(sampleSite), 30));
    const gpu::NBStarChannel& sheet = block->uniforms.channels[0];
    EXPECT_EQ(sheet.discSequence.flags, gpu::NBStarSequenceMode::sheet);
    EXPECT_EQ(sheet.discSequence.sizeDeg, glm::vec2(0.0f));
    EXPECT_EQ(sheet.sheet.sizeDeg, seq.desc.sizeDeg);
    EXPECT_EQ(block->uniforms.sheetBasis[2], glm::vec4(1, 0, 0, 0));
    // The camera on +x looks straight at the turned sheet.
    EXPECT_EQ(sheet.sheetWeight, 1.0f);

    // A sequence of another channel does not play.
    seq.cfg.channel = "euv";
    block = compose(view(site(sampleSite), 30));
    EXPECT_EQ(block->uniforms.channels[0].discSequence.flags, gpu::NBStarSequenceMode::none);
    EXPECT_FALSE(block->textures[StarTextures::sequence]);
}

TEST_F(StarFrameBlockTest, ChannelBsSheetBasisWinsAndMissingChannelsStayZero) {
    // At 42 the mix stands halfway from the ultraviolet (channel b) to the extreme ultraviolet (a); both
    // have a sheet of the site's name, the ultraviolet's turned.
    StarSheet& uvSheet = assets->channels.at("uv").sheets.at("limb");
    assets->channels.at("euv").sheets["limb"] = uvSheet;
    uvSheet.basis = glm::mat3(0, 0, 1, 1, 0, 0, 0, 1, 0);
    auto block = compose(view(site(sampleSite), 42));
    ASSERT_TRUE(block);
    ASSERT_GT(block->uniforms.channels[0].weight, 0.0f);
    ASSERT_GT(block->uniforms.channels[1].weight, 0.0f);
    EXPECT_EQ(block->uniforms.sheetBasis[2], glm::vec4(0, 1, 0, 0)) << "channel b's";
    EXPECT_EQ(block->textures[StarTextures::sheetB], uvSheet.tex);

    // A channel the images do not have: an all-zero record and placeholders.
    assets->channels.erase("uv");
    block = compose(view(site(sampleSite), 20));
    gpu::NBStarChannel zero;
    EXPECT_EQ(std::memcmp(&block->uniforms.channels[0], &zero, sizeof zero), 0);
    EXPECT_FALSE(block->textures[StarTextures::channelA0]);
    EXPECT_EQ(block->pipeline, 1) << "still the channel path";
}

class StarRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = render::DeviceClass::device();
        ASSERT_TRUE(device);
        std::string failure;
        library = device->makeDefaultLibrary(&failure);
        ASSERT_TRUE(library) << failure;
    }

    /// One pass over a small target: the Sun at `slot`, then its occulter; the draws it made.
    std::uint32_t drawWithOcculter(StarRenderer& star, const StarAssets& assets, const StarView& v, int slot,
                                   int occulterSlot, bool* drew = nullptr) {
        auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, 32, 32, false);
        colour.usage = gpu::TextureUsage::renderTarget;
        auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, 32, 32, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = device->makeTexture(colour);
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.texture = device->makeTexture(depth);
        auto queue = device->makeCommandQueue();
        auto cb = queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        const bool result = star.encode(*encoder, assets, sunRadius, v, slot, sunColour);
        if (drew) *drew = result;
        star.encodeOcculter(*encoder, v, occulterSlot);
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        return cb->counters().draws;
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
};

TEST_F(StarRendererTest, BuildsSixPipelinesAndNoRendererWhenOneFails) {
    const auto star = StarRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    ASSERT_TRUE(star);
    EXPECT_EQ(star->pipelineLabels(), (std::vector<std::string>{"Star real", "Star real euv", "Star enhanced",
                                                                 "Star enhanced euv", "Star space", "Star occulter"}));
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(star->uniformBuffer(slot)->length(), 1216u);
        EXPECT_EQ(star->uniformBuffer(slot)->label(), "Star uniforms " + std::to_string(slot));
    }
    // A rebuild installs a whole new set when its closure runs.
    star->rebuildForPerfOptions()();
    EXPECT_EQ(star->pipelineLabels().size(), StarRenderer::pipelineCount);

    testing_support::LogCapture log;
    const auto partial = render_test::stubLibrary(
        *device, {{"vertex", "starBodyVertex"}, {"vertex", "starQuadVertex"}, {"fragment", "starBodyFragment"}});
    EXPECT_FALSE(StarRenderer::make(render::PipelineFactory(device, partial), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float));
    // The pipeline factory logs the failed build; the renderer says that it has no Sun.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().rfind("Nimbrel: star pipelines failed: ", 0), 0u) << log.lines().back();
}

TEST_F(StarRendererTest, TheOcculterNeverDrawsFromABlockItsFrameDidNotWrite) {
    StarRenderer star(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto assets = sampleAssets();
    StarView v = view(site(sampleSite), 20);
    v.occulter = StarCoronagraph{1.5, 1, "", ""};
    bool drew = false;
    EXPECT_EQ(drawWithOcculter(star, *assets, v, 0, 0, &drew), 2u) << "the Sun and the occulter";
    EXPECT_TRUE(drew);

    // Without a look-up table nothing is written, so slot 0's block is an earlier frame's: no occulter.
    StarAssets noTable = *assets;
    noTable.lut = nullptr;
    EXPECT_EQ(drawWithOcculter(star, noTable, v, 0, 0, &drew), 0u);
    EXPECT_FALSE(drew);
    // Nor for another slot than the one just written, and no occulter at an opacity of 0.
    EXPECT_EQ(drawWithOcculter(star, *assets, v, 1, 2), 1u);
    v.occulter->opacity = 0;
    EXPECT_EQ(drawWithOcculter(star, *assets, v, 1, 1), 1u);
}

TEST_F(StarRendererTest, TheSunDrawnAheadLeavesTheFramesOwnPicture) {
    StarRenderer star(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto assets = sampleAssets();
    const StarView v = view(site(sampleSite), 0);
    constexpr std::uint32_t width = 48, height = 27;
    // The site's first frame, with or without the later moments drawn ahead and with or without its own Sun.
    const auto frame = [&](bool ahead, bool own, int* aheadDrawn) {
        auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, width, height, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, width, height, false);
        depth.usage = gpu::TextureUsage::renderTarget;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = device->makeTexture(colour);
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.texture = device->makeTexture(depth);
        auto queue = device->makeCommandQueue();
        auto cb = queue->makeCommandBuffer();
        auto encoder = cb->makeRenderCommandEncoder(pass);
        if (ahead) *aheadDrawn = star.encodeAhead(*encoder, *assets, sunRadius, v, sunColour, {0, 0, width, height});
        if (own) {
            EXPECT_TRUE(star.encode(*encoder, *assets, sunRadius, v, 0, sunColour));
        }
        encoder->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        std::vector<std::uint8_t> pixels(width * height * 4);
        EXPECT_TRUE(pass.colorAttachments[0].texture->getBytes(pixels.data(), width * 4, pixels.size(),
                                                               gpu::Region::make2D(0, 0, width, height), 0));
        return std::pair(pixels, cb->counters().draws);
    };
    int aheadDrawn = 0;
    const auto [withAhead, drawsWithAhead] = frame(true, true, &aheadDrawn);
    const auto [own, ownDraws] = frame(false, true, nullptr);
    EXPECT_GE(aheadDrawn, 2) << "the ultraviolet and its cross-fade to the extreme ultraviolet";
    EXPECT_EQ(drawsWithAhead, ownDraws + std::uint32_t(aheadDrawn));
    EXPECT_EQ(withAhead, own) << "the frame's own Sun covers what was drawn ahead of it, over the whole frame";
    EXPECT_GT(*std::max_element(own.begin(), own.end()), 0) << "the Sun is drawn";

    // Drawn alone, the moments ahead fill no more than their corner: a full frame of each would cost the
    // site's first frame a frame's work per moment.
    const auto [aheadOnly, aheadOnlyDraws] = frame(true, false, &aheadDrawn);
    EXPECT_EQ(aheadOnlyDraws, std::uint32_t(aheadDrawn));
    std::size_t outside = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((x >= StarRenderer::aheadPixels || y >= StarRenderer::aheadPixels) &&
                (aheadOnly[(y * width + x) * 4] | aheadOnly[(y * width + x) * 4 + 1] | aheadOnly[(y * width + x) * 4 + 2]))
                ++outside;
    EXPECT_EQ(outside, 0u) << "pixels drawn ahead outside the corner";
}

TEST_F(StarRendererTest, EachSlotBindsImagesOfOneKindThroughASite) {
    // A CPU rasteriser compiles the Sun's pipelines for the kinds of image bound (format, type, whether
    // the sides are powers of two, one level or a chain): a slot whose image changes kind between the
    // site's moments costs a compile of the Sun's long shader for each.
    StarRenderer star(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto assets = sampleAssets();
    const StarView v = view(site(sampleSite), 0);
    auto blocks = starFramesAhead(*assets, sunRadius, v, sunColour, {});
    ASSERT_GE(blocks.size(), 2u);
    const auto own = composeStarFrame(*assets, sunRadius, v, sunColour, {});
    ASSERT_TRUE(own);
    blocks.push_back(*own);
    const auto powerOfTwo = [](std::uint32_t n) { return (n & (n - 1)) == 0; };
    const auto kind = [&](const gpu::Texture& t) {
        return std::tuple(t.pixelFormat(), t.textureType(), powerOfTwo(t.width()), powerOfTwo(t.height()),
                          t.mipmapLevelCount() > 1);
    };
    for (std::size_t slot = 0; slot < StarTextures::count; ++slot) {
        SCOPED_TRACE(::testing::Message() << "slot " << slot);
        const auto first = star.bound(blocks.front(), slot);
        ASSERT_TRUE(first);
        for (const StarFrameBlock& block : blocks) {
            const auto image = star.bound(block, slot);
            ASSERT_TRUE(image);
            EXPECT_EQ(kind(*image), kind(*first));
        }
    }
}

TEST_F(StarRendererTest, EachRendererCarriesTheCaptionOfItsOwnFrames) {
    StarRenderer shown(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    StarRenderer idle(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::depth32Float);
    const auto assets = sampleAssets();
    drawWithOcculter(shown, *assets, view(site(sampleSite), 20), 0, 0);
    platform::RunLoop::main().runFor(0);
    EXPECT_EQ(shown.caption().channel(), "Ultraviolet");
    EXPECT_EQ(idle.caption().channel(), "") << "another renderer's frames are not its own";
    shown.caption().clear();
    platform::RunLoop::main().runFor(0);
    EXPECT_EQ(shown.caption().channel(), "");
}

TEST_F(StarRendererTest, TheImagedSideTurnsToTheSitesLastViewOnce) {
    StarSpacePass pass(nullptr, *device);
    auto star = std::make_shared<data::StarSite>();
    star->faceImaged = true;
    SpaceFrame frame;
    frame.siteId = "approach";
    frame.star = star;
    const glm::dvec3 end{3e10, -4e10, 1e10};
    frame.sunFacing = SunFacing{end, 7.5e8};
    const std::vector<double> observer{120, -5};
    const auto identity = [](const glm::dmat3& m) { return m == glm::dmat3(1.0); };

    testing_support::LogCapture log;
    const glm::dmat3 q = pass.facingRotation(frame, observer);
    // The last view's direction in the Sun's body frame lands on the observer's longitude and latitude.
    const glm::dvec3 seen = q * glm::normalize(bodyFromEcliptic(7.5e8) * end);
    EXPECT_NEAR(std::atan2(seen.y, seen.x) * 180 / M_PI, 120, 1e-9);
    EXPECT_NEAR(std::asin(seen.z) * 180 / M_PI, -5, 1e-9);
    EXPECT_NEAR(glm::determinant(q), 1, 1e-12) << "a rotation";
    pass.facingRotation(frame, observer);
    ASSERT_EQ(log.lines().size(), 1u) << "worked out once per site and end position";
    EXPECT_EQ(log.lines()[0].rfind("Nimbrel: space Sun faces the imaged hemisphere at the end of approach: turned ", 0), 0u)
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("(end view L 120.00 B -5.00)"), std::string::npos) << log.lines()[0];

    // Without any one of its conditions the Sun is not turned.
    EXPECT_TRUE(identity(pass.facingRotation(frame, std::vector<double>{120})));
    EXPECT_TRUE(identity(pass.facingRotation(frame, std::nullopt)));
    SpaceFrame noEnd = frame;
    noEnd.sunFacing.reset();
    EXPECT_TRUE(identity(pass.facingRotation(noEnd, observer)));
    auto unasked = std::make_shared<data::StarSite>();
    SpaceFrame notAsked = frame;
    notAsked.star = unasked;
    EXPECT_TRUE(identity(pass.facingRotation(notAsked, observer)));
}

TEST(SpaceSunView, DisplayWeightsAndTheSunsScreenRectangle) {
    struct Weights {
        double filter, halpha;
        std::array<double, 3> shown;
    };
    // Halfway through the cross-fade the filter view is gone and the H-alpha view only beginning.
    const Weights weights[] = {{0, 0, {0, 0, 1}}, {0.4, 0, {0.4, 0, 0.6}}, {0.5, 0.5, {0, 0.1351, 0}},
                               {0.9, 0.1, {0.896, 0, 0}}};
    for (const Weights& w : weights) {
        const auto shown = StarSpacePass::displayWeights(w.filter, w.halpha);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(shown[i], w.shown[i], 1e-3) << w.filter << " " << w.halpha << " " << i;
    }

    // 20 solar radii out, looking at the Sun: a rectangle around the screen's centre; looking away from
    // it, nothing; with a wide cone (close by), the whole screen.
    SpaceFrame frame;
    frame.cameraPosition = {0, -20 * sunRadius, 0};
    frame.forward = {0, 1, 0};
    frame.right = {1, 0, 0};
    frame.up = {0, 0, 1};
    frame.drawableSize = {1280, 720};
    frame.pixelAngle = 2 * std::tan(25 * M_PI / 180) / 720;
    const auto quad = StarSpacePass::screenQuad(frame, false);
    ASSERT_TRUE(quad);
    EXPECT_NEAR((*quad)[0], -(*quad)[2], 1e-5);
    EXPECT_GT((*quad)[3], 0.1f);
    EXPECT_LT((*quad)[3], 0.2f);
    frame.right = {-1, 0, 0};
    frame.forward = {0, -1, 0};
    EXPECT_EQ(StarSpacePass::screenQuad(frame, false), glm::vec4(-1, -1, 1, 1)) << "the cone reaches behind";
    frame.forward = {std::sin(1.0), std::cos(1.0), 0};
    frame.right = {std::cos(1.0), -std::sin(1.0), 0};
    EXPECT_FALSE(StarSpacePass::screenQuad(frame, false)) << "off the screen";
    frame.cameraPosition = {0, -1.2 * sunRadius, 0};
    EXPECT_EQ(StarSpacePass::screenQuad(frame, false), glm::vec4(-1, -1, 1, 1));
}

} // namespace
} // namespace space
