// Coronal mass ejections on the GPU: the CME renderer's prepass and composite, the space-weather passes'
// views, and frames of the sample Sun and space sites drawn by the renderer, with their goldens.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "render/device/PipelineFactory.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "renderer/passes/SpaceWeatherPass.hpp"
#include "space/CMERenderer.hpp"
#include "space/CMESpacePass.hpp"
#include "space/SpaceRenderer.hpp"
#include "support/golden/GoldenImage.hpp"

#include "data/astronomy/Ephemeris.hpp"
#include "data/astronomy/MoonOrbits.hpp"
#include "data/astronomy/SpaceScene.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};
constexpr double rsun = 6.957e8;

/// Every test draws from the sample root's CME table.
class CMEFrames : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
        ASSERT_TRUE(DeviceClass::device());
    }
    void TearDown() override { platform::Defaults::setArguments({}); }
};

using Pixels = std::vector<std::array<std::uint8_t, 4>>;

int brightness(const Pixels& p, int x, int y) {
    const auto& bgra = p[std::size_t(y * int(frameSize.width) + x)];
    return std::max({bgra[0], bgra[1], bgra[2]});
}

/// The pixels brighter than `threshold` in columns [x0, x1).
int brightPixels(const Pixels& p, int x0, int x1, int threshold) {
    int n = 0;
    for (int y = 0; y < int(frameSize.height); ++y)
        for (int x = x0; x < x1; ++x) n += brightness(p, x, y) > threshold;
    return n;
}

/// One frame of a sample world from a fresh renderer once its pipelines are built.
Pixels draw(const std::string& world, const FrameInput& input, platform::Size size = frameSize) {
    render_test::RenderedView v{size};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(render_test::sampleWorld(world, DeviceClass::device()).planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    // The first frames with an ejection make its bakes, a slab a frame, before its first march; the
    // world's own pipelines build in the background meanwhile.
    v.draw();
    EXPECT_TRUE(v.drawUntil([&] { return v.renderer->pipelinesWarm(); }));
    v.draw(2);
    EXPECT_TRUE(v.settle());
    return v.pixels();
}

const data::Tour::Site& sampleSite(const std::string& world, const std::string& id) {
    static std::map<std::string, data::Tour> tours;
    if (!tours.count(world)) tours.emplace(world, render_test::sampleWorld(world, DeviceClass::device()).tour);
    for (const auto& s : tours.at(world).sites)
        if (s.id == id) return s;
    ADD_FAILURE() << "no site " << id;
    static const data::Tour::Site none;
    return none;
}

/// The sample Sun site straight above the Sun's equator, with its CME block changed by `change`.
FrameInput sunInput(double time, const std::function<void(data::CMESite&)>& change = {}) {
    const auto& site = sampleSite("sun", "disc");
    FrameInput input;
    input.camera.altitude = 3e9;
    input.camera.pitchDeg = -90;
    input.camera.fovYDeg = 50;
    input.time = time;
    input.exposure = site.exposure.value_or(1);
    input.star = std::make_shared<const data::StarSite>(*site.star);
    auto cme = *site.cme;
    if (change) change(cme);
    input.cme = std::make_shared<const data::CMESite>(cme);
    return input;
}

/// The sample space site "storm" at a site time, with its CME block changed by `change`.
FrameInput stormInput(double time, const std::function<void(data::CMESite&)>& change = {}) {
    static const auto folder = render_test::sampleRoot() / "solar_system/ephem";
    static const data::MoonOrbits moons(folder / "moon_orbits.json");
    static data::Ephemeris ephemeris(folder, moons);
    const auto world = render_test::sampleWorld("solar_system", DeviceClass::device());
    const auto& site = sampleSite("solar_system", "storm");
    EXPECT_TRUE(site.space && site.cme);
    if (!site.space || !site.cme) return {};
    const auto scene = std::make_shared<data::SpaceScene>(site.id, *site.space, *world.planet->manifest().space,
                                                          site.pois, 1715299200.0, ephemeris);
    FrameInput input = spaceFrameInput(scene->frameInput(time, frameSize.width / frameSize.height, 1, 1, false));
    auto cme = *site.cme;
    if (change) change(cme);
    input.cme = std::make_shared<const data::CMESite>(cme);
    return input;
}

// The sample Sun site's ejection leaves the east limb (the frame's left) once the display gain has risen
// and crosses the east through the site's second half, well above the faint glow of the ring around the
// occulter (which ends some 24 pixels from the centre); the west stays dark.
TEST_F(CMEFrames, AnEjectionCrossesTheEastThroughTheSitesSecondHalf) {
    const int left = int(frameSize.width) / 3, east = int(frameSize.width) / 2 - 24;
    int previous = 39;
    for (const double time : {30.0, 40.0, 50.0}) {
        SCOPED_TRACE(time);
        const auto frame = draw("sun", sunInput(time));
        ASSERT_EQ(frame.size(), std::size_t(frameSize.width * frameSize.height));
        const int bright = brightPixels(frame, 0, east, 40);
        EXPECT_GT(bright, previous) << "the ejection shows beyond the ring and spreads over the east";
        EXPECT_LT(brightPixels(frame, int(frameSize.width) - left / 2, int(frameSize.width), 40), 10) << "the west";
        previous = bright;
    }
}

// Just off the limb the ejection is far brighter than once it has spread. At 30 s, soon after it left,
// none of it is clipped to white and no edge is a cliff between neighbouring pixels (a clipped
// ejection was a flat white shape whose edge rose from the dark to white within a few pixels); four
// times as bright, it still reaches no white, rolled off below it.
TEST_F(CMEFrames, TheEjectionOffTheLimbIsACloudNotAClippedShape) {
    constexpr platform::Size size{320, 180};
    struct Case {
        double gain;
        bool gentle; // every step between neighbouring pixels below 64
    };
    for (const Case c : {Case{1, true}, Case{4, false}}) {
        SCOPED_TRACE(c.gain);
        const auto brighter = [&](data::CMESite& cme) {
            for (auto& row : *cme.displayGainKeys)
                if (row.size() >= 2) row[1] *= c.gain;
        };
        const auto frame = draw("sun", sunInput(30, brighter), size);
        ASSERT_EQ(frame.size(), std::size_t(size.width * size.height));
        const auto at = [&](int x, int y) {
            const auto& bgra = frame[std::size_t(y * int(size.width) + x)];
            return int(std::max({bgra[0], bgra[1], bgra[2]}));
        };
        // The east, left of the ring round the occulter.
        const int east = int(size.width) / 2 - 48;
        int lit = 0, white = 0, steepest = 0;
        for (int y = 0; y < int(size.height); ++y)
            for (int x = 0; x < east; ++x) {
                lit += at(x, y) > 40;
                white += at(x, y) >= 250;
                if (x > 0) steepest = std::max(steepest, std::abs(at(x, y) - at(x - 1, y)));
                if (y > 0) steepest = std::max(steepest, std::abs(at(x, y) - at(x, y - 1)));
            }
        EXPECT_GT(lit, 100) << "the ejection shows";
        EXPECT_EQ(white, 0) << "pixels clipped to white";
        if (c.gentle) {
            EXPECT_LT(steepest, 64) << "a cliff between neighbouring pixels";
        }
    }
}

// The front outlines are lines of space scenes: a Sun site's "frontOutline" changes nothing, a space
// site's draws the fronts, and 0 or a negative opacity draws none.
TEST_F(CMEFrames, FrontOutlinesAreDrawnOnlyInSpaceScenes) {
    const auto outlined = [](double opacity) { return [opacity](data::CMESite& c) { c.frontOutline = opacity; }; };
    EXPECT_EQ(draw("sun", sunInput(40, outlined(1))), draw("sun", sunInput(40, outlined(0))));

    const auto with = draw("solar_system", stormInput(8, outlined(1)));
    const auto without = draw("solar_system", stormInput(8, outlined(0)));
    ASSERT_EQ(with.size(), std::size_t(frameSize.width * frameSize.height));
    int brighter = 0;
    for (std::size_t i = 0; i < with.size(); ++i)
        brighter += with[i][0] + with[i][1] + with[i][2] > without[i][0] + without[i][1] + without[i][2] + 60;
    EXPECT_GT(brighter, 40) << "an arc of the outline";
    EXPECT_EQ(draw("solar_system", stormInput(8, outlined(-1))), without);
}

TEST_F(CMEFrames, GoldenFramesOfASunSiteWithAnEjectionAndASpaceSiteWithOutlines) {
    const auto sun = draw("sun", sunInput(40));
    const auto storm = draw("solar_system", stormInput(20));
    ASSERT_EQ(sun.size(), std::size_t(frameSize.width * frameSize.height));
    ASSERT_EQ(storm.size(), sun.size());
    const auto image = [](const Pixels& p) {
        return golden::fromBGRA(p.front().data(), std::uint32_t(frameSize.width), std::uint32_t(frameSize.height));
    };
    EXPECT_TRUE(golden::matchesGolden("cme-sun", image(sun)));
    EXPECT_TRUE(golden::matchesGolden("cme-space", image(storm)));
}

// ----- The renderer alone -----

class CMERendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        library = device->makeDefaultLibrary();
        ASSERT_TRUE(library);
        queue = device->makeCommandQueue();
    }

    std::unique_ptr<space::CMERenderer> make(const space::CMETable& table,
                                             const space::CMERenderer::Settings& settings = {}) {
        auto r = space::CMERenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                          gpu::PixelFormat::depth32Float, table, settings);
        EXPECT_TRUE(r);
        return r;
    }

    /// Runs one prepass in its own command buffer.
    bool prepass(space::CMERenderer& r, const space::CMERenderer::View& view) {
        auto cmd = queue->makeCommandBuffer();
        const bool drew = r.encodePrepass(*cmd, view);
        cmd->commit();
        cmd->waitUntilCompleted();
        return drew;
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
};

/// The sample table with `count` copies of its first CME, launched one after the other.
space::CMETable sampleTable(std::size_t count) {
    auto table = space::CMETable::loadFile(render_test::sampleRoot() / "cme/may2024.json");
    EXPECT_TRUE(table);
    if (!table) return {};
    const auto first = table->cmes.at(0);
    table->cmes.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto cme = first;
        cme.id = "C" + std::to_string(i);
        for (double& t : cme.t) t += double(i) * 600;
        table->cmes.push_back(cme);
    }
    return *table;
}

space::CMERenderer::View viewAt(double secondsAfterEpoch, int width = 160, int height = 90) {
    space::CMERenderer::View v;
    v.cameraFromSun = {0, -30 * rsun, 0};
    v.forward = {0, 1, 0};
    v.right = {1, 0, 0};
    v.up = {0, 0, 1};
    v.frame = space::CMERenderer::Frame::eclipticJ2000;
    v.sceneDate = 1715126400.0 + secondsAfterEpoch;
    v.drawableWidth = width;
    v.drawableHeight = height;
    return v;
}

TEST_F(CMERendererTest, MarchesAtMostFourShellsAndCompositesOncePerPrepass) {
    auto r = make(sampleTable(6));
    ASSERT_TRUE(r);
    const double launch = r->table().cmes[0].launchSeconds;
    // Five CMEs are under way (the sixth is not launched yet): the first four are drawn.
    ASSERT_TRUE(prepass(*r, viewAt(launch + 5 * 600 + 300)));
    ASSERT_EQ(r->lastShells().size(), 4u);
    EXPECT_EQ(r->lastShells()[3].id, "C3");
    EXPECT_EQ(r->lastUniforms().shellCount, 4);
    EXPECT_TRUE(r->ready());
    EXPECT_EQ(r->target()->width(), 80u) << "half the drawable";

    // A CME that has not been launched does not use up a shell.
    auto sparse = sampleTable(5);
    sparse.cmes[0].t = {1e12, 2e12};
    sparse.cmes[0].apexM = {1e9, 2e9};
    sparse.cmes[0].apexSpeed = {1, 1};
    auto s = make(sparse);
    ASSERT_TRUE(s && prepass(*s, viewAt(launch + 5 * 600 + 300)));
    ASSERT_EQ(s->lastShells().size(), 4u);
    EXPECT_EQ(s->lastShells()[0].id, "C1");

    auto cmd = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    auto depth = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, 16, 16, false);
    depth.usage = gpu::TextureUsage::renderTarget;
    auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, 16, 16, false);
    colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
    pass.colorAttachments[0].texture = device->makeTexture(colour);
    pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.texture = device->makeTexture(depth);
    auto encoder = cmd->makeRenderCommandEncoder(pass);
    r->encodeComposite(*encoder);
    EXPECT_FALSE(r->ready()) << "the composite is spent";
    r->encodeComposite(*encoder); // draws nothing
    encoder->endEncoding();
    cmd->commit();
    cmd->waitUntilCompleted();

    // Without a drawable or any CME under way nothing is marched and no composite is due.
    EXPECT_FALSE(prepass(*r, viewAt(launch + 300, 160, 0)));
    EXPECT_FALSE(r->ready());
    EXPECT_FALSE(prepass(*r, viewAt(launch - 1)));
    EXPECT_FALSE(r->ready());
    EXPECT_TRUE(r->lastShells().empty());
}

/// The red channel of the last prepass's march target, row by row from the top.
struct MarchImage {
    int width = 0, height = 0;
    std::vector<double> light;
    double at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : light[std::size_t(y * width + x)];
    }
    double peak() const { return light.empty() ? 0 : *std::max_element(light.begin(), light.end()); }
};

MarchImage marchImage(const space::CMERenderer& r) {
    const auto& target = r.target();
    MarchImage image;
    if (!target) return image;
    image.width = int(target->width());
    image.height = int(target->height());
    std::vector<std::uint16_t> texels(std::size_t(image.width * image.height) * 4);
    EXPECT_TRUE(target->getBytes(texels.data(), target->width() * 8, 0,
                                 gpu::Region::make2D(0, 0, target->width(), target->height()), 0));
    for (std::size_t i = 0; i < std::size_t(image.width * image.height); ++i)
        image.light.push_back(glm::unpackHalf1x16(texels[i * 4]));
    return image;
}

/// The light of the march target's brightest texel for the sample Sun site's view and CME block at a
/// site time, before the composite rolls it off.
double sunSitePeak(space::CMERenderer& renderer, gpu::CommandQueue& queue, double time) {
    FrameInput input = sunInput(time);
    data::PlanetManifest sun;
    sun.radius = rsun;
    const auto view = renderer::SpaceWeatherPass::planetView(*input.cme, input, sun, {1280, 720}, input.exposure, false);
    auto cmd = queue.makeCommandBuffer();
    const bool drew = renderer.encodePrepass(*cmd, view);
    cmd->commit();
    cmd->waitUntilCompleted();
    return drew ? marchImage(renderer).peak() : 0;
}

// The sample Sun site's ejection leaves the limb thousands of times brighter than it is when it has
// spread over the view at the site's end; the display gain goes on rising as it spreads, so that from
// just after it left to the site's end its brightest light stays about half the display's white:
// never far beyond white, where even the composite's roll-off flattens it, nor so faint that it fades
// from the view. (A gain held once the coronagraph is on drew it eight times white at 30 s and at a
// sixtieth of white at the end.)
TEST_F(CMERendererTest, TheSunSitesGainCarriesItsEjectionThroughTheSecondHalf) {
    auto renderer = make(*space::CMETable::loadFile(render_test::sampleRoot() / "cme/may2024.json"));
    ASSERT_TRUE(renderer);
    for (const double time : {22.0, 25.0, 30.0, 35.0, 40.0, 50.0, 60.0}) {
        SCOPED_TRACE(time);
        const double peak = sunSitePeak(*renderer, *queue, time);
        EXPECT_GT(peak, 0.2) << "the ejection fades from the view";
        EXPECT_LT(peak, 1.5) << "the ejection far beyond white";
    }
}

// The march target's rows run from the top of the view, as the composite reads them: a CME heading
// right of the camera lights the target's right half, one heading up its top half.
TEST_F(CMERendererTest, TheMarchTargetIsOrientedAsTheViewSeesIt) {
    const auto brightnessOf = [&](glm::dvec3 direction) {
        auto table = sampleTable(1);
        auto& cme = table.cmes[0];
        cme.directionEcliptic = cme.sourceEcliptic = {direction.x, direction.y, direction.z};
        cme.legAxisEcliptic = {0, 1, 0};
        auto r = make(table);
        EXPECT_TRUE(r && prepass(*r, viewAt(cme.launchSeconds + 3 * 3600)));
        const MarchImage image = marchImage(*r);
        // Light in the right and the top half of the target.
        double right = 0, left = 0, top = 0, bottom = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                (x < image.width / 2 ? left : right) += image.at(x, y);
                (y < image.height / 2 ? top : bottom) += image.at(x, y);
            }
        return std::array<double, 4>{right, left, top, bottom};
    };
    const auto toRight = brightnessOf({1, 0, 0});
    EXPECT_GT(toRight[0], 4 * toRight[1]);
    const auto upward = brightnessOf({0, 0, 1});
    EXPECT_GT(upward[2], 4 * upward[3]);
}

/// A view of the Sun from `cameraRsun` (solar radii, ecliptic), its up as near `upHint` as it can be.
space::CMERenderer::View viewFrom(glm::dvec3 cameraRsun, glm::dvec3 upHint, double secondsAfterEpoch) {
    space::CMERenderer::View v = viewAt(secondsAfterEpoch, 480, 270);
    v.cameraFromSun = cameraRsun * rsun;
    v.forward = -glm::normalize(cameraRsun);
    v.right = glm::normalize(glm::cross(v.forward, upHint));
    v.up = glm::cross(v.right, v.forward);
    v.fovYDeg = 25;
    // Bright enough that the half floats of the target hold the light in full precision.
    v.displayGain = 1e7;
    return v;
}

/// Where a point (metres from the Sun's centre) falls in the march target of `v`.
glm::dvec2 targetPosition(const space::CMERenderer::View& v, const MarchImage& image, glm::dvec3 pointM) {
    const glm::dvec3 rel = (pointM - v.cameraFromSun) / rsun;
    const double depth = glm::dot(rel, v.forward);
    const double t = std::tan(v.fovYDeg * 3.14159265358979 / 360);
    const glm::dvec2 ndc{glm::dot(rel, v.right) / (depth * t * v.aspect), glm::dot(rel, v.up) / (depth * t)};
    return {(ndc.x + 1) / 2 * image.width, (1 - ndc.y) / 2 * image.height};
}

// A shell is a cap over a cone from the Sun's centre. Seen along its legs from high over the ecliptic (as
// the sample storm site sees the first ejection) it must fade out at its sides: a cone flattened across
// its legs showed a flat sheet edge-on there, a straight cut through the Sun beside its brightest light.
TEST_F(CMERendererTest, AShellSeenAlongItsLegsHasNoStraightCutThroughTheSun) {
    auto r = make(sampleTable(1));
    ASSERT_TRUE(r);
    const double seconds = r->table().cmes[0].launchSeconds + 6780;
    const auto view = viewFrom({25.17, 0, 66.63}, {0, 0, 1}, seconds);
    ASSERT_TRUE(prepass(*r, view));
    const MarchImage image = marchImage(*r);
    const double peak = image.peak();
    ASSERT_GT(peak, 0);
    // Below the Sun, along every row: no light of the shell (a fifth of its peak) stands within four
    // texels of the reduced target from where the shell is dark (a hundredth of its peak).
    int cuts = 0;
    for (int y = image.height / 2 + 2; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) < 0.2 * peak) continue;
            for (int d = -4; d <= 4; ++d)
                if (image.at(x + d, y) < 0.01 * peak) {
                    ++cuts;
                    break;
                }
        }
    EXPECT_EQ(cuts, 0) << "lit texels beside a hard edge in the shell";
}

// The front outlines of space scenes lie on the shell's outer edge: where the glow ahead of the front
// fades. Every outline point with a visible alpha sits on light of the shell, and the same direction a
// quarter further out is dark. A CME whose legs stand across the outline plane (the sample's first) and
// one whose legs lie in it.
TEST_F(CMERendererTest, FrontOutlinesLieOnTheShellsEdge) {
    for (const glm::dvec3 legs : {glm::dvec3(0, 0, 1), glm::dvec3(0, 1, 0)}) {
        auto table = sampleTable(1);
        auto& cme = table.cmes[0];
        cme.directionEcliptic = cme.sourceEcliptic = {1, 0, 0};
        cme.legAxisEcliptic = {legs.x, legs.y, legs.z};
        auto r = make(table);
        ASSERT_TRUE(r);
        const auto view = viewFrom({0, 0, 60}, {0, 1, 0}, cme.launchSeconds + 3 * 3600);
        ASSERT_TRUE(prepass(*r, view));
        const MarchImage image = marchImage(*r);
        const double peak = image.peak();
        const auto outlines = r->frontOutlines({0, 0, 1}, {0, 1}, 2);
        ASSERT_EQ(outlines.size(), 1u);
        int checked = 0;
        for (std::size_t i = 0; i < outlines[0].points.size(); ++i) {
            if (outlines[0].alphas[i] < 0.2) continue;
            const glm::dvec3 p = outlines[0].points[i];
            const glm::dvec2 on = targetPosition(view, image, p), out = targetPosition(view, image, 1.25 * p);
            const double lit = image.at(int(on.x), int(on.y)), beyond = image.at(int(out.x), int(out.y));
            EXPECT_GT(lit, 0.05 * peak) << "outline point " << i << " off the shell, legs " << legs.y;
            EXPECT_LT(beyond, 0.5 * lit) << "outline point " << i << " inside the shell, legs " << legs.y;
            ++checked;
        }
        EXPECT_GT(checked, 10);
    }
}

// The renderer's passes spread the noise and profile bakes over a site's first frames, a slab of them a
// frame after the first, and march only once they are all made: that first march draws the picture a
// prepass that bakes everything at once draws from its second frame on (the first marches before its
// bakes, with the profiles worked out in the march).
TEST_F(CMERendererTest, StagedBakesMarchThePictureOfBakesMadeAtOnce) {
    const auto table = sampleTable(4);
    const double launch = table.cmes.at(0).launchSeconds;
    const auto view = viewAt(launch + 3 * 600 + 300);
    auto atOnce = make(table);
    auto staged = make(table);
    ASSERT_TRUE(atOnce && staged);
    ASSERT_GT(staged->bakeSlabs(), 2) << "the profiles in several slabs";
    ASSERT_TRUE(prepass(*atOnce, view));
    EXPECT_EQ(atOnce->bakedSlabs(), atOnce->bakeSlabs());
    ASSERT_TRUE(prepass(*atOnce, view));

    const auto stagedPrepass = [&] {
        auto cmd = queue->makeCommandBuffer();
        const bool drew = staged->encodeStagedPrepass(*cmd, view);
        cmd->commit();
        cmd->waitUntilCompleted();
        return drew;
    };
    for (int call = 0; call <= staged->bakeSlabs(); ++call) {
        SCOPED_TRACE(call);
        EXPECT_FALSE(stagedPrepass()) << "nothing marched while baking";
        EXPECT_TRUE(staged->staging());
        EXPECT_EQ(staged->bakedSlabs(), call) << "one slab a call after the first";
    }
    ASSERT_TRUE(stagedPrepass());
    EXPECT_FALSE(staged->staging());
    const MarchImage a = marchImage(*atOnce), b = marchImage(*staged);
    ASSERT_GT(a.peak(), 0);
    ASSERT_EQ(a.light.size(), b.light.size());
    for (std::size_t i = 0; i < a.light.size(); ++i) ASSERT_EQ(a.light[i], b.light[i]) << "texel " << i;

    // A view without an ejection under way neither bakes nor waits.
    auto idle = make(table);
    ASSERT_TRUE(idle);
    auto cmd = queue->makeCommandBuffer();
    EXPECT_FALSE(idle->encodeStagedPrepass(*cmd, viewAt(launch - 1)));
    cmd->commit();
    cmd->waitUntilCompleted();
    EXPECT_FALSE(idle->staging());
    EXPECT_EQ(idle->bakedSlabs(), 0);
}

TEST_F(CMERendererTest, WithoutATableThereIsNoRenderer) {
    EXPECT_FALSE(space::CMERenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                          gpu::PixelFormat::depth32Float, std::nullopt));
}

TEST_F(CMERendererTest, ATimeSettingPinsEveryViewsInstant) {
    space::CMERenderer::Settings settings;
    settings.time = space::CMERenderer::parsedTime("2024-05-08T07:00:00Z");
    ASSERT_EQ(settings.time, 1715126400.0 + 7 * 3600);
    auto r = make(sampleTable(1), settings);
    ASSERT_TRUE(r);
    ASSERT_TRUE(prepass(*r, viewAt(0)));
    const double height = r->lastShells().at(0).apexRsun;
    ASSERT_TRUE(prepass(*r, viewAt(86400)));
    EXPECT_EQ(r->lastShells().at(0).apexRsun, height);
}

// ----- The passes' views -----

TEST(SpaceWeatherViews, PlanetFramesTakeTheBlocksFrameClockAndDistance) {
    data::PlanetManifest manifest;
    manifest.radius = 1000;
    manifest.flattening = 0.5;
    FrameInput input;
    input.camera.latDeg = 90;
    input.camera.altitude = 100;
    input.time = 10;
    data::CMESite site;
    site.startUTC = "2024-05-08T00:00:00Z";
    site.rate = 60;
    struct Case {
        std::optional<std::string> frame;
        space::CMERenderer::Frame expected;
    };
    using F = space::CMERenderer::Frame;
    for (const Case& c : {Case{"eclipticJ2000", F::eclipticJ2000}, Case{"EclipticJ2000", F::carrington},
                          Case{"ecliptic", F::carrington}, Case{std::nullopt, F::carrington}}) {
        site.frame = c.frame;
        const auto v = renderer::SpaceWeatherPass::planetView(site, input, manifest, {320, 180}, 2, true);
        EXPECT_EQ(v.frame, c.expected) << c.frame.value_or("none");
    }
    const auto v = renderer::SpaceWeatherPass::planetView(site, input, manifest, {320, 0}, 2, true);
    EXPECT_NEAR(v.cameraFromSun.z, 1000 * 0.5 + 100, 1e-9) << "over the ellipsoid's pole";
    EXPECT_NEAR(v.aspect, 16.0 / 9.0, 1e-12) << "no height";
    EXPECT_EQ(v.sceneDate, 1715126400.0 + 600);
    EXPECT_NEAR(v.unitDistanceM, 1.495978707e11, 1) << "1 AU without a sky";
    EXPECT_EQ(v.drawableHeight, 0);
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->sunDistanceAU = 5.2;
    input.sky = sky;
    EXPECT_NEAR(renderer::SpaceWeatherPass::planetView(site, input, manifest, {320, 180}, 2, true).unitDistanceM,
                5.2 * 1.495978707e11, 1);
    site.unitDistanceAU = 0.5;
    EXPECT_NEAR(renderer::SpaceWeatherPass::planetView(site, input, manifest, {320, 180}, 2, true).unitDistanceM,
                0.5 * 1.495978707e11, 1);
}

TEST_F(CMERendererTest, SpaceFramesDrawAtTheirInstantAndQueueOutlinesWhenAsked) {
    auto r = make(sampleTable(1));
    ASSERT_TRUE(r);
    space::SpaceFrame frame;
    frame.cameraPosition = {0, -60 * rsun, 0};
    frame.forward = {0, 1, 0};
    frame.up = {0, 0, 1};
    frame.right = {1, 0, 0};
    frame.pixelAngle = 2 * std::tan(25.0 * 3.14159265358979 / 180) / 90;
    frame.drawableSize = {160, 90};
    // A day after the table's epoch, as the scene's TDB seconds after J2000.
    frame.tdb = 1715126400.0 + 86400 - 946728000 + 69.184;
    auto site = std::make_shared<data::CMESite>();
    site->startUTC = "2000-01-01T00:00:00Z";
    frame.cme = site;

    const auto view = space::CMESpacePass::view(frame, *site);
    EXPECT_NEAR(view.sceneDate, 1715126400.0 + 86400, 1e-3);
    EXPECT_NEAR(view.fovYDeg, 50, 1e-9);
    EXPECT_EQ(view.frame, space::CMERenderer::Frame::eclipticJ2000);
    EXPECT_NEAR(view.unitDistanceM, 60 * rsun, 1);

    auto space = space::SpaceRenderer::make(render::PipelineFactory(device, library), gpu::PixelFormat::bgra8Unorm,
                                            gpu::PixelFormat::depth32Float);
    ASSERT_TRUE(space);
    space::CMESpacePass pass;
    pass.cme = [&] { return r.get(); };
    pass.space = space.get();
    const auto prepare = [&](std::optional<double> outline, platform::Size size) {
        site->frontOutline = outline;
        frame.drawableSize = size;
        space->queued.clear();
        auto cmd = queue->makeCommandBuffer();
        pass.prepare(*cmd, frame);
        cmd->commit();
        cmd->waitUntilCompleted();
        return space->queued.size();
    };
    // The first prepares make the bakes and march nothing.
    for (int slab = 0; slab <= r->bakeSlabs(); ++slab) {
        EXPECT_EQ(prepare(0.8, {160, 90}), 0u);
        EXPECT_FALSE(pass.drew);
    }
    EXPECT_GT(prepare(0.8, {160, 90}), 0u);
    EXPECT_TRUE(pass.drew);
    EXPECT_EQ(space->queued[0].style.opacity, 0.8f);
    EXPECT_TRUE(space->queued[0].alphas);
    for (const std::optional<double> none : {std::optional<double>(0), std::optional<double>(-1), std::optional<double>()})
        EXPECT_EQ(prepare(none, {160, 90}), 0u);
    EXPECT_TRUE(pass.drew);
    // No drawable: the aspect falls back to 16:9 and nothing is marched.
    EXPECT_NEAR(space::CMESpacePass::view(frame, *site).aspect, 16.0 / 9.0, 1e-12);
    EXPECT_EQ(prepare(0.8, {160, 0}), 0u);
    EXPECT_FALSE(pass.drew);
}

} // namespace
} // namespace render
