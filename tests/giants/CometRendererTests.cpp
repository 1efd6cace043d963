// The comet on the GPU with the sample Moon's comet images: no load without a usable sky or with comets
// off, textures shared by the sites of one world and loaded again for another, a missing texture logged
// once and tried again at the next site, the eye's background gaining the comet a frame after it is
// first drawn, the comet drawn above the horizon but never through the ground, and a golden of the
// sample Moon site that shows it.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "NbtxWriter.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "giants/CometRenderer.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "renderer/passes/CometsPass.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace render::comet_frames {
namespace {

constexpr int W = 160, H = 90;
using Pixels = std::vector<std::array<std::uint8_t, 4>>;

/// The sample comet's images, its image plane facing a camera at (`lonDeg`, `latDeg`) from the unit
/// east-north-up direction `towards` (u to the right, v up), in a sky whose inertial frame is the body's.
std::shared_ptr<data::CometSky> cometToward(double lonDeg, double latDeg, const glm::dvec3& towards,
                                            const std::string& wideFile = "comet_wide.nbt") {
    const auto enu = data::CameraMath::enuBasis(lonDeg, latDeg);
    const auto body = [&](const glm::dvec3& local) {
        const glm::dvec3 v = enu.east * local.x + enu.north * local.y + enu.up * local.z;
        return std::vector<double>{v.x, v.y, v.z};
    };
    const glm::dvec3 right = glm::normalize(glm::cross(towards, glm::dvec3(0, 0, 1)));
    auto c = std::make_shared<data::CometSky>();
    c->id = "c1";
    c->centre = body(towards);
    c->axisX = body(right);
    c->axisY = body(glm::cross(right, towards));
    c->wide = {wideFile, {-0.3, 0.3, -0.1, 0.2}};
    c->inner = {"comet_inner.nbt", {-0.03, 0.03, -0.03, 0.03}};
    c->scale = 1.5;
    c->dustColour = {1, 0.9, 0.75};
    c->gasColour = {0.55, 0.95, 0.7};
    c->ionColour = {0.45, 0.6, 1};
    return c;
}

/// The same seen from longitude 0, latitude 0 at an azimuth and elevation.
std::shared_ptr<data::CometSky> cometAt(double azimuthDeg, double elevationDeg, const std::string& wideFile = "comet_wide.nbt") {
    const double a = azimuthDeg * std::numbers::pi / 180, e = elevationDeg * std::numbers::pi / 180;
    return cometToward(0, 0, {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)}, wideFile);
}

std::shared_ptr<data::Tour::Sky> skyWith(std::optional<std::vector<std::vector<double>>> rows) {
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->icrfToBody = std::move(rows);
    return sky;
}

const std::vector<std::vector<double>> identityRows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

/// 1000 m over longitude 0, latitude 0, looking north 5 degrees up, the Sun behind the camera.
FrameInput northward(std::shared_ptr<const data::CometSky> comet) {
    FrameInput input;
    input.camera.altitude = 1000;
    input.camera.pitchDeg = 5;
    input.camera.fovYDeg = 60;
    const auto enu = data::CameraMath::enuBasis(0, 0);
    input.sunDirection = glm::normalize(-enu.north + 0.3 * enu.up);
    input.sky = skyWith(identityRows);
    input.comet = std::move(comet);
    return input;
}

atmosphere::EyeFrame eyeGrid() {
    atmosphere::EyeFrame eye;
    eye.enabled = true;
    eye.background.assign(16 * 9, 0.0f);
    return eye;
}

/// A renderer over the sample data with its pipelines built and the sample Moon as its world; the
/// settings hold for the test's process.
struct CometScene {
    render_test::Settings settings;
    std::shared_ptr<gpu::Device> device = DeviceClass::device();
    render_test::RenderedView v{{W, H}};
    testing_support::SampleWorld moon;

    explicit CometScene(std::vector<std::string> arguments = {}, const std::filesystem::path& root = render_test::sampleRoot())
        : settings(withRoot(std::move(arguments), root)) {
        EXPECT_TRUE(v.make());
        if (!v.renderer) return;
        EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        moon = render_test::sampleWorld("moon", device);
        v.renderer->setPlanet(moon.planet);
    }

    static std::vector<std::string> withRoot(std::vector<std::string> arguments, const std::filesystem::path& root) {
        arguments.insert(arguments.end(), {"-dataRoot", root.string()});
        return arguments;
    }

    giants::CometRenderer& comets() {
        auto* renderer = render_test::passOf<renderer::CometsPass>(*v.renderer, "comets").renderer();
        if (!renderer) throw std::logic_error("no comet renderer");
        return *renderer;
    }

    /// One frame's CPU steps of the comet, in the frame's order.
    void step(const FrameInput& input, const data::PlanetManifest& manifest, atmosphere::EyeFrame& eye) {
        comets().addEyeBackground(eye, input, 16.0 / 9.0);
        comets().prepare(input, manifest, 1.0, glm::vec4(0), eye);
    }

    /// Steps frames until the comet is drawn (its textures loaded); false when it never is.
    bool untilActive(const FrameInput& input, const data::PlanetManifest& manifest) {
        return render_test::eventually([&] {
            auto eye = eyeGrid();
            step(input, manifest, eye);
            return comets().active();
        });
    }

    /// The frame drawn from `input` once the comet's textures are in.
    Pixels frame(const FrameInput& input) {
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
        if (input.comet) {
            EXPECT_TRUE(untilActive(input, moon.planet->manifest()));
        }
        v.draw(2);
        EXPECT_TRUE(v.settle());
        return v.pixels();
    }
};

TEST(CometRenderer, NeedsASkyWithThreeRowsAndTheSettingOn) {
    CometScene scene;
    const auto& manifest = scene.moon.planet->manifest();
    for (const auto& sky : {std::shared_ptr<data::Tour::Sky>(), skyWith(std::nullopt),
                            skyWith(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}}),
                            skyWith(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}),
                            skyWith(std::vector<std::vector<double>>{{1, 0, 0}, {0, 1}, {0, 0, 1}})}) {
        FrameInput input = northward(cometAt(0, 8));
        input.sky = sky;
        for (int frame = 0; frame < 3; ++frame) {
            auto eye = eyeGrid();
            scene.step(input, manifest, eye);
        }
        EXPECT_FALSE(scene.comets().active());
    }
    EXPECT_EQ(scene.comets().loadsStarted(), 0) << "no sky rotation, no load";
}

TEST(CometRenderer, SettingOffDrawsLoadsAndAddsNothing) {
    CometScene scene({"-comet", "0"});
    const FrameInput input = northward(cometAt(0, 8));
    for (int frame = 0; frame < 5; ++frame) {
        auto eye = eyeGrid();
        scene.step(input, scene.moon.planet->manifest(), eye);
        EXPECT_EQ(eye.background, eyeGrid().background);
        EXPECT_FALSE(scene.comets().active());
    }
    EXPECT_EQ(scene.comets().loadsStarted(), 0);
}

TEST(CometRenderer, SitesOfOneWorldShareTheTexturesAnotherWorldLoadsItsOwn) {
    CometScene scene;
    const auto& moon = scene.moon.planet->manifest();
    ASSERT_TRUE(scene.untilActive(northward(cometAt(0, 8)), moon));
    EXPECT_EQ(scene.comets().loadedKey(), "moon/c1/comet_wide.nbt");
    const auto first = scene.comets().textures();
    ASSERT_TRUE(first.first && first.second);

    // Another site of the Moon with the same comet elsewhere in its sky: drawn at once, no new load.
    auto eye = eyeGrid();
    scene.step(northward(cometAt(40, 20)), moon, eye);
    EXPECT_TRUE(scene.comets().active());
    EXPECT_EQ(scene.comets().loadsStarted(), 1);
    EXPECT_EQ(scene.comets().textures(), first);

    // The same comet over another world: its own textures.
    data::PlanetManifest io = moon;
    io.id = "io";
    ASSERT_TRUE(scene.untilActive(northward(cometAt(0, 8)), io));
    EXPECT_EQ(scene.comets().loadsStarted(), 2);
    EXPECT_EQ(scene.comets().loadedKey(), "io/c1/comet_wide.nbt");
    EXPECT_NE(scene.comets().textures().first, first.first);
}

TEST(CometRenderer, MissingTexturesAreLoggedOnceAndTriedAgainAtTheNextSite) {
    CometScene scene;
    render_test::LogCapture log;
    const FrameInput input = northward(cometAt(0, 8, "no_such_image.nbt"));
    const auto& manifest = scene.moon.planet->manifest();
    const std::string line =
        "Nimbrel: comet textures missing for moon/c1/no_such_image.nbt: no_such_image.nbt (No such file or directory)";
    const auto logged = [&] {
        const auto lines = log.system();
        return int(std::count(lines.begin(), lines.end(), line));
    };
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto eye = eyeGrid();
            scene.step(input, manifest, eye);
            EXPECT_FALSE(scene.comets().active());
        }
    };
    frames(1);
    ASSERT_TRUE(render_test::eventually([&] { return logged() == 1; }));
    frames(20);
    EXPECT_EQ(scene.comets().loadsStarted(), 1) << "not tried again every frame";

    scene.comets().beginSite();
    frames(1);
    EXPECT_EQ(scene.comets().loadsStarted(), 2) << "a new site tries again";
    ASSERT_TRUE(render_test::eventually([&] {
        frames(1);
        return scene.comets().loadsStarted() == 2 && scene.comets().loadedKey() == std::nullopt;
    }));
    frames(5);
    EXPECT_EQ(logged(), 1) << "logged once for the key";
}

/// A small image of one value in every texel, in `format` (RG11B10 or RGBA8).
std::string flatImage(std::uint32_t format) {
    const auto bytes = nbtx::encode(nbtx::mipChain(format, 4, 16, 8, 1, [&](auto, auto, auto, std::uint8_t* t) {
        const std::uint32_t word = format == nbtx::rg11b10Float ? nbtx::packRG11B10(1, 1, 1) : 0xffffffffu;
        std::memcpy(t, &word, 4);
    }));
    return {bytes.begin(), bytes.end()};
}

TEST(CometRenderer, ImagesTheGPUTakesButTheCPUCannotReadDrawTheCometWithoutItsLight) {
    // World "plain": a wide image in RGBA8, which the GPU takes and the eye's copy refuses. World "lying":
    // a wide file that only starts like a container.
    const testing_support::TempFolder root;
    root.write("plain/comet_wide.nbt", flatImage(nbtx::rgba8Unorm));
    root.write("plain/comet_inner.nbt", flatImage(nbtx::rg11b10Float));
    root.write("lying/comet_wide.nbt", "NBTX and nothing a texture needs");
    root.write("lying/comet_inner.nbt", flatImage(nbtx::rg11b10Float));
    CometScene scene({}, root.path());
    render_test::LogCapture log;
    const FrameInput input = northward(cometAt(0, 8));
    data::PlanetManifest plain = scene.moon.planet->manifest(), lying = plain;
    plain.id = "plain";
    lying.id = "lying";
    ASSERT_TRUE(scene.untilActive(input, plain));
    auto eye = eyeGrid();
    scene.step(input, plain, eye);
    EXPECT_TRUE(scene.comets().active());
    EXPECT_EQ(eye.background, eyeGrid().background) << "no CPU copy, no light in the eye";

    const std::string line = "Nimbrel: comet textures missing for lying/c1/comet_wide.nbt: comet_wide.nbt (badHeader)";
    const auto logged = [&] {
        const auto lines = log.system();
        return std::count(lines.begin(), lines.end(), line);
    };
    ASSERT_TRUE(render_test::eventually([&] {
        auto e = eyeGrid();
        scene.step(input, lying, e);
        return logged() > 0;
    }));
    EXPECT_FALSE(scene.comets().active());
    EXPECT_EQ(logged(), 1);
}

TEST(CometRenderer, EyeGainsTheCometTheFrameAfterItIsFirstDrawn) {
    CometScene scene;
    const FrameInput input = northward(cometAt(0, 8));
    const auto& manifest = scene.moon.planet->manifest();
    // Frames until the first that draws the comet: none adds to the eye.
    ASSERT_TRUE(render_test::eventually([&] {
        auto eye = eyeGrid();
        scene.step(input, manifest, eye);
        EXPECT_EQ(eye.background, eyeGrid().background);
        return scene.comets().active();
    }));
    auto next = eyeGrid();
    scene.step(input, manifest, next);
    // The head sits just above the view's centre: the two middle cells of row 4 hold it.
    const float headCell = std::max(next.background[4 * 16 + 7], next.background[4 * 16 + 8]);
    EXPECT_GT(headCell, 0.0f);
    EXPECT_EQ(next.background[0], 0.0f) << "the top-left cell is off the images";
    EXPECT_GT(headCell, *std::max_element(next.background.begin() + 16 * 7, next.background.end()))
        << "brighter than the bottom rows, which look below the comet";
}

double luminance(const std::array<std::uint8_t, 4>& bgra) { return 0.0722 * bgra[0] + 0.7152 * bgra[1] + 0.2126 * bgra[2]; }

/// The brightest pixel of a window around (x, y), and the largest difference there between two frames.
double brightest(const Pixels& p, int x, int y, int r = 3) {
    double best = 0;
    for (int j = std::max(0, y - r); j <= std::min(H - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(W - 1, x + r); ++i) best = std::max(best, luminance(p[std::size_t(j * W + i)]));
    return best;
}

TEST(CometRenderer, ShowsAboveTheHorizonButNotThroughTheGround) {
    CometScene scene;
    const Pixels without = scene.frame(northward(nullptr));
    ASSERT_EQ(without.size(), std::size_t(W * H));
    // Pixel rows of elevations 8 and -15 degrees in a 60-degree view pitched up 5 degrees.
    const auto row = [](double elevationDeg) {
        return int(std::lround(H / 2.0 * (1 - std::tan((elevationDeg - 5) * std::numbers::pi / 180) /
                                                   std::tan(30 * std::numbers::pi / 180))));
    };
    const Pixels above = scene.frame(northward(cometAt(0, 8)));
    EXPECT_GT(brightest(above, W / 2, row(8)), brightest(without, W / 2, row(8)) + 60) << "the head in the sky";
    EXPECT_EQ(above[0], without[0]) << "the sky far from the comet";

    const Pixels below = scene.frame(northward(cometAt(0, -15)));
    ASSERT_GT(brightest(without, W / 2, row(-15)), 0) << "ground there";
    for (int y = row(-15) - 8; y <= row(-15) + 8; ++y)
        for (int x = W / 2 - 10; x <= W / 2 + 10; ++x)
            ASSERT_EQ(below[std::size_t(y * W + x)], without[std::size_t(y * W + x)]) << x << ", " << y;
}

TEST(CometRenderer, ARidgeInFrontHidesTheHeadWhileTheSkyAboveItShowsTheComet) {
    CometScene scene;
    const auto rim = std::find_if(scene.moon.tour.sites.begin(), scene.moon.tour.sites.end(),
                                  [](const data::Tour::Site& s) { return s.id == "rim"; });
    ASSERT_NE(rim, scene.moon.tour.sites.end());
    scene.moon.planet->activate(rim->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    FrameInput input = TestFrameSource(*rim, 6.0, 0.0).next();
    input.comet = nullptr;
    const Pixels without = scene.frame(input);
    ASSERT_EQ(without.size(), std::size_t(W * H));
    // The column where the crater's ridges reach highest, and a pixel of the ridge a little below its top.
    int column = 0, top = H;
    for (int x = 4; x < W - 4; ++x) {
        int y = 0;
        while (y < H && luminance(without[std::size_t(y * W + x)]) < 1) ++y;
        if (y < top) top = y, column = x;
    }
    const int ridgeRow = top + 2;
    const auto b = input.camera.basisENU();
    const double t = std::tan(input.camera.fovYDeg * std::numbers::pi / 360), aspect = double(W) / H;
    const glm::dvec3 d = glm::normalize(aspect * t * (2 * (column + 0.5) / W - 1) * b.right +
                                        t * (1 - 2 * (ridgeRow + 0.5) / H) * b.up + b.forward);
    // Above the horizon of the smooth sphere at the camera's height: without the ridge this direction
    // would be sky.
    const double radius = scene.moon.planet->manifest().radius;
    const double ratio = radius / (radius + input.camera.altitude);
    ASSERT_GT(d.z, -std::sqrt(1 - ratio * ratio) + 0.002) << "the ridge stands above the horizon";

    input.comet = cometToward(input.camera.lonDeg, input.camera.latDeg, d);
    const Pixels hidden = scene.frame(input);
    for (int y = ridgeRow; y < std::min(H, ridgeRow + 6); ++y)
        EXPECT_EQ(hidden[std::size_t(y * W + column)], without[std::size_t(y * W + column)]) << "ridge row " << y;
    EXPECT_GT(brightest(hidden, column, top - 4, 3), brightest(without, column, top - 4, 3) + 20)
        << "the coma and tails above the ridge";
}

TEST(CometRenderer, GoldenOfTheMoonSiteWithItsComet) {
    CometScene scene;
    const auto rim = std::find_if(scene.moon.tour.sites.begin(), scene.moon.tour.sites.end(),
                                  [](const data::Tour::Site& s) { return s.id == "rim"; });
    ASSERT_NE(rim, scene.moon.tour.sites.end());
    ASSERT_TRUE(rim->comet);
    scene.moon.planet->activate(rim->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    auto source = std::make_shared<TestFrameSource>(*rim, 6.0, 0.0);
    const FrameInput input = source->next();
    ASSERT_TRUE(scene.untilActive(input, scene.moon.planet->manifest()));
    scene.v.renderer->setFrameSource(TestFrameSource::closure(source));
    // The frames before the one compared let the ground probe settle.
    scene.v.draw(8);
    ASSERT_TRUE(scene.v.settle());
    const auto pixels = scene.v.pixels();
    ASSERT_EQ(pixels.size(), std::size_t(W * H));
    EXPECT_TRUE(golden::matchesGolden("moon-rim-comet", golden::fromBGRA(pixels.front().data(), W, H)));
}

} // namespace
} // namespace render::comet_frames
