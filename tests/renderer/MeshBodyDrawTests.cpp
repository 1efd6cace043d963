// A mesh body drawn by the renderer: its assets and their failures, its lit and shadowed surface, its
// record on the GPU side, labels hidden behind it, and the coma around a comet's nucleus.

#include "RendererTestSupport.hpp"

#include "NbmbWriter.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/MeshBodyPass.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <cmath>
#include <numbers>

namespace render {
namespace {

constexpr platform::Size frameSize{160, 90};
constexpr double degree = std::numbers::pi / 180;

/// A round body of 100 m; with `ridge`, a wall 15 m tall along the meridian of longitude 0 between
/// latitudes -40 and 40 degrees.
nbmb::Mesh body(bool ridge) {
    return nbmb::sphere(96, 192, [ridge](const nbmb::Vec3& d) {
        const float lon = std::atan2(d[1], d[0]);
        const float across = lon / 0.025f;
        const float r = 100.0f;
        if (!ridge || std::fabs(d[2]) > 0.64f) return r;
        return r + 15.0f * std::exp(-across * across * across * across);
    });
}

/// A mesh world in a temporary folder: its manifest, its level files and extra keys of its mesh block.
struct MeshWorld {
    testing_support::TempFolder folder;
    std::shared_ptr<data::PlanetResources> planet;

    MeshWorld(const std::string& meshBlock, const std::vector<std::pair<std::string, std::string>>& files,
              const std::string& id = "w") {
        for (const auto& [name, bytes] : files) folder.write("w/" + name, bytes);
        const std::string manifest = R"({"id": ")" + id + R"(", "name": "W", "radius": 100, "flattening": 0, "minHeight": -50,
            "maxHeight": 50, "layers": [], "tour": "tour.json", "kind": "mesh", "mesh": )" + meshBlock + "}";
        folder.write("w/planet.json", manifest);
        planet = data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path() / "w",
                                             DeviceClass::device());
    }
};

/// The camera above longitude 0, latitude 0, looking straight down with north up.
FrameInput above(double altitude, glm::dvec3 sun) {
    FrameInput input;
    input.camera.altitude = altitude;
    input.camera.pitchDeg = -90;
    input.camera.fovYDeg = 60;
    input.sunDirection = sun;
    input.time = 3;
    return input;
}

/// The Sun low in the east of the point under the camera (east is +y, up +x there).
glm::dvec3 lowEasternSun(double elevationDeg) {
    return {std::sin(elevationDeg * degree), std::cos(elevationDeg * degree), 0};
}

struct Frame {
    std::vector<std::array<std::uint8_t, 4>> pixels;
    /// Mean brightness (green) of the pixels in a rectangle of columns and rows.
    double mean(int x0, int x1, int y0, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += pixels[std::size_t(y * frameSize.width + x)][1];
        return sum / double((x1 - x0) * (y1 - y0));
    }
};

terrain::MeshBodyRenderer* meshRenderer(renderer::Renderer& renderer) {
    return render_test::passOf<renderer::MeshBodyPass>(renderer, "meshBody").renderer();
}

/// Draws `world` from `input` with a fresh renderer once its assets and pipelines are in.
Frame draw(render_test::RenderedView& v, const MeshWorld& world, const FrameInput& input) {
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(meshRenderer(*v.renderer)->isWarm()) << "no mesh world asked for its pipelines yet";
    v.renderer->preloadWorld(*world.planet);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(world.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw(2);
    EXPECT_TRUE(v.settle());
    return {v.pixels()};
}

TEST(MeshBodyDraw, SunwardSideIsLitAndARidgeShadowsThePlainBesideIt) {
    ASSERT_TRUE(DeviceClass::device());
    const MeshWorld plain(R"({"lods": [{"file": "a.nbmb"}]})", {{"a.nbmb", nbmb::write(body(false))}});
    const MeshWorld ridged(R"({"lods": [{"file": "a.nbmb"}]})", {{"a.nbmb", nbmb::write(body(true))}});
    const FrameInput input = above(40, lowEasternSun(25));
    render_test::RenderedView a{frameSize}, b{frameSize};
    const Frame flat = draw(a, plain, input);
    const Frame walled = draw(b, ridged, input);
    ASSERT_EQ(flat.pixels.size(), std::size_t(frameSize.width * frameSize.height));
    ASSERT_EQ(walled.pixels.size(), flat.pixels.size());
    EXPECT_TRUE(meshRenderer(*b.renderer)->shadowRenders() >= 1);
    // East of the centre (the Sun's side) the ground is lit in both; a few metres west of the ridge it
    // is lit on the round body and in the ridge's shadow on the other; far west it is night in both.
    const double eastFlat = flat.mean(100, 120, 35, 55), eastWalled = walled.mean(100, 120, 35, 55);
    const double westFlat = flat.mean(55, 68, 35, 55), westWalled = walled.mean(55, 68, 35, 55);
    EXPECT_GT(eastFlat, 30);
    EXPECT_GT(eastWalled, 30);
    EXPECT_GT(westFlat, 0.5 * eastFlat) << "the plain west of the centre is in sunlight";
    EXPECT_LT(westWalled, 0.3 * westFlat) << "the ridge's shadow falls on it";
    EXPECT_LT(flat.mean(0, 10, 35, 55), 0.2 * eastFlat) << "beyond the terminator";
}

TEST(MeshBodyDraw, LabelsBehindTheBodyAreHiddenAndThoseInFrontAreNot) {
    ASSERT_TRUE(DeviceClass::device());
    const MeshWorld world(R"({"lods": [{"file": "fine.nbmb"}, {"file": "coarse.nbmb"}]})",
                          {{"fine.nbmb", nbmb::write(body(false))},
                           {"coarse.nbmb", nbmb::write(nbmb::sphere(12, 24, [](const nbmb::Vec3&) { return 100.0f; }))}});
    render_test::RenderedView v{frameSize};
    draw(v, world, above(400, lowEasternSun(40)));
    auto* probe = v.renderer->labelProbe();
    ASSERT_TRUE(probe && probe->meshOcclusion);
    data::CameraPose camera;
    camera.altitude = 400;
    using Anchor = overlay::LabelProbe::Anchor;
    EXPECT_EQ(probe->meshOcclusion(Anchor{"far", 180, 0, 0, 0, std::nullopt}, camera), 1);
    EXPECT_EQ(probe->meshOcclusion(Anchor{"beyond the limb", 120, 10, 0, 0, std::nullopt}, camera), 1);
    EXPECT_EQ(probe->meshOcclusion(Anchor{"near", 0, 0, 0, 0, std::nullopt}, camera), -1);
    EXPECT_EQ(probe->meshOcclusion(Anchor{"near side", 30, 20, 0, 0, 5.0}, camera), -1);
    // An anchor within its margin of the camera is visible without a ray.
    EXPECT_EQ(probe->meshOcclusion(Anchor{"at the camera", 0, 0, 400 - 40.5, 0, std::nullopt}, camera), -1);
}

TEST(MeshBodyDraw, RecordCarriesTheBlockTheComaAndTheShadowState) {
    ASSERT_TRUE(DeviceClass::device());
    const MeshWorld world(
        R"({"lods": [{"file": "a.nbmb"}], "albedo": 0.1, "colour": [0.5, 0.6],
            "jets": [{"source": [0, 0, 100], "normal": [0, 0, 1], "axis": [0, 0, 1]},
                     {"source": [100, 0, 0], "normal": [1, 0, 0], "axis": [1, 0, 0], "strength": 0.2}],
            "coma": {"afRho": [["2024-01-01", "100"], ["2024-01-11", "10000"]]}})",
        {{"a.nbmb", nbmb::write(nbmb::sphere(12, 24, [](const nbmb::Vec3&) { return 1000.0f / std::sqrt(3.0f); }))}});
    FrameInput input = above(3000, glm::normalize(glm::dvec3(1, 0, 1)));
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "2024-01-06T00:00:00Z";
    input.sky = sky;
    render_test::RenderedView v{frameSize};
    draw(v, world, input);
    const auto* mesh = meshRenderer(*v.renderer);
    const gpu::NBMeshUniforms& r = mesh->frameRecord();
    EXPECT_NEAR(r.coma.x, 1000 / (8 * std::numbers::pi), 1e-3);
    EXPECT_EQ(r.coma.y, 0.6f);
    EXPECT_EQ(r.coma.z, 28.0f);
    EXPECT_EQ(r.coma.w, 2.0f) << "both vents are in sunlight";
    EXPECT_EQ(r.colour, glm::vec4(1, 1, 1, 0.1f)) << "two colour numbers: the default";
    EXPECT_EQ(r.comaColour.x, 1.06f);
    EXPECT_NEAR(r.cameraPos.x, 3100, 1e-3);
    EXPECT_EQ(r.cameraPos.w, 1.0f);
    // Corners 1000 m from the centre: an extent of 1020 m over a 4096-texel map.
    EXPECT_NEAR(r.detail.w, 1020, 0.5);
    EXPECT_NEAR(r.detail.z, 0.498, 1e-3);
    EXPECT_NEAR(r.comaColour.w, 0.98 * 1020, 0.5);
    EXPECT_NEAR(glm::length(glm::vec3(r.forward)), 1, 1e-5);
    EXPECT_NEAR(r.forward.x, -1, 1e-5) << "looking down at the body";
    EXPECT_TRUE(v.renderer->pipelinesWarm());
}

/// The linear value of an sRGB code.
double linear(std::uint8_t code) {
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

/// Mean green over the ring of pixels whose centres lie `r` to `r` + 1 pixels from the frame's centre, as
/// sRGB codes or as linear values.
template <typename F> double ringMean(const Frame& frame, int r, F value) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < frameSize.height; ++y)
        for (int x = 0; x < frameSize.width; ++x) {
            const double d = std::hypot(x + 0.5 - frameSize.width / 2.0, y + 0.5 - frameSize.height / 2.0);
            if (d < r || d >= r + 1) continue;
            sum += value(frame.pixels[std::size_t(y * frameSize.width + x)][1]);
            ++n;
        }
    return sum / n;
}

/// A comet of 100 m with a steady activity of `afRho` (centimetres), the `jets` of its mesh block (none
/// by default) and no sunward side, seen from straight above at 3000 m with the Sun across the view,
/// to the north (up in the frame): the coma around a tiny nucleus.
struct ComaView {
    MeshWorld world;
    render_test::RenderedView v{frameSize};
    Frame frame;
    explicit ComaView(const std::string& afRho, const std::string& jets = "[]")
        : world(R"({"lods": [{"file": "a.nbmb"}], "jets": )" + jets + R"(, "coma": {"afRho": [["2024-01-01", ")" +
                    afRho + R"("]], "asymmetry": 0}})",
                {{"a.nbmb", nbmb::write(body(false))}}) {
        FrameInput input = above(3000, {0, 0, 1});
        auto sky = std::make_shared<data::Tour::Sky>();
        sky->epoch = "2024-01-06T00:00:00Z";
        input.sky = sky;
        frame = draw(v, world, input);
    }
    template <typename F> double ring(int r, F value) const { return ringMean(frame, r, value); }
};

TEST(MeshBodyDraw, AFaintComaFallsSmoothlyWithoutRingsOfEqualCodes) {
    ASSERT_TRUE(DeviceClass::device());
    // A glow of a few codes: stored as the nearest code, each code would fill a ring several pixels
    // wide, and the ring means would stand still from one ring to the next.
    const ComaView faint("150");
    ASSERT_FALSE(faint.frame.pixels.empty());
    auto code = [](std::uint8_t c) { return double(c); };
    EXPECT_GT(faint.ring(8, code), 4) << "the coma shows";
    EXPECT_LT(faint.ring(40, code), 4) << "and fades to a few codes";
    for (int r = 8; r < 40; r += 2) EXPECT_GT(faint.ring(r, code), faint.ring(r + 2, code) + 0.02) << "ring " << r;
}

TEST(MeshBodyDraw, TheComaShinesAsItsActivityGives) {
    ASSERT_TRUE(DeviceClass::device());
    // A cloud whose density falls as 1 / r^2, seen across its whole depth at an impact parameter b,
    // reflects Afrho / (8 b) of the sunlight (Afrho in centimetres, b in metres), shown at the
    // nucleus' display gain (7) and the frame's exposure.
    const ComaView coma("200");
    ASSERT_FALSE(coma.frame.pixels.empty());
    const auto* mesh = meshRenderer(*coma.v.renderer);
    const double exposure = mesh->frameRecord().exposure.x;
    const double pixelAngle = 2 * std::tan(30 * degree) / frameSize.height, distance = 3100;
    for (int r : {10, 20, 30}) {
        const double angle = std::atan((r + 0.5) * pixelAngle);
        const double b = distance * std::sin(angle), s0 = distance * std::cos(angle);
        const double column = (std::numbers::pi / 2 + std::atan(s0 / b)) / b;
        const double expected = 200 / (8 * std::numbers::pi) * 0.01 * 7 * column * exposure;
        EXPECT_NEAR(coma.ring(r, linear), expected, 0.08 * expected) << "ring " << r;
    }
}

TEST(MeshBodyDraw, AJetCarriesItsShareOfTheOutflowOutFromItsVent) {
    ASSERT_TRUE(DeviceClass::device());
    // A jet from the north pole along the axis, seen from the side, 40 m a pixel. Its outflow spreads
    // over its cone: what it adds over the coma, summed across its width, is the same at every distance
    // from its vent, while the jet widens and fades.
    const ComaView coma("200");
    const ComaView jet("200", R"([{"source": [0, 0, 100], "normal": [0, 0, 1], "axis": [0, 0, 1], "widthDeg": 10,
                                   "strength": 0.3}])");
    ASSERT_FALSE(jet.frame.pixels.empty());
    ASSERT_FALSE(coma.frame.pixels.empty());
    // What the jet adds (linear green) in the pixel `dx` pixels beside the axis, `metres` above the vent.
    const auto added = [&](double metres, int dx) {
        const int y = int(std::lround(frameSize.height / 2.0 - (100 + metres) / 40.0));
        const std::size_t at = std::size_t(y * frameSize.width + frameSize.width / 2 + dx);
        return linear(jet.frame.pixels[at][1]) - linear(coma.frame.pixels[at][1]);
    };
    const auto across = [&](double metres) {
        double sum = 0;
        for (int dx = -10; dx < 10; ++dx) sum += added(metres, dx);
        return sum;
    };
    EXPECT_NEAR(across(900) / across(300), 1, 0.25);
    const double peak300 = added(300, 0) + added(300, -1), peak900 = added(900, 0) + added(900, -1);
    EXPECT_GT(peak300, 2 * peak900) << "the jet widens";
    EXPECT_GT(peak300 / 2, 2 * linear(coma.frame.pixels[std::size_t(35 * frameSize.width + 80)][1]))
        << "and stands out of the coma near its vent";
}

TEST(MeshBodyDraw, TheComaShinesOverTheNightSideOfItsNucleus) {
    ASSERT_TRUE(DeviceClass::device());
    // The Sun behind a nucleus of 100 m seen from 300 m above it (its limb about 20 pixels from the
    // frame's centre): its night side faces the camera, and the coma in front of it shines over it as
    // it does over the sky, at about half the light of the whole column just beyond the limb, so that
    // the night side is no black cut-out in a bright coma.
    const MeshWorld world(R"({"lods": [{"file": "a.nbmb"}], "coma": {"afRho": [["2024-01-01", "200"]], "asymmetry": 0}})",
                          {{"a.nbmb", nbmb::write(body(false))}});
    FrameInput input = above(300, {-1, 0, 0});
    auto sky = std::make_shared<data::Tour::Sky>();
    sky->epoch = "2024-01-06T00:00:00Z";
    input.sky = sky;
    render_test::RenderedView v{frameSize};
    const Frame frame = draw(v, world, input);
    ASSERT_FALSE(frame.pixels.empty());
    const double inside = ringMean(frame, 17, linear), outside = ringMean(frame, 23, linear);
    EXPECT_GT(outside, 0.01) << "the coma shows beyond the limb";
    EXPECT_GT(inside, 0.3 * outside);
    EXPECT_LT(inside, outside);
}

/// Mean green code of the four corner patches of a frame, a sixth of its width and height each.
double cornerMean(const Frame& frame) {
    const int w = frameSize.width / 6, h = frameSize.height / 6, W = frameSize.width, H = frameSize.height;
    return (frame.mean(0, w, 0, h) + frame.mean(W - w, W, 0, h) + frame.mean(0, w, H - h, H) +
            frame.mean(W - w, W, H - h, H)) / 4;
}

TEST(MeshBodyDraw, TheSampleCometKeepsDarkSpaceAroundItsComaAsTheCameraNearsItsNucleus) {
    ASSERT_TRUE(DeviceClass::device());
    // From 30 s on, the sample comet's camera sits on the axis of its eastern jet, which the Sun has
    // lit again. A jet's outflow spreads with its cone and thins out away from its vent like the coma:
    // seen along the jet, the sky around the coma's bright core stays dark.
    const auto world = render_test::sampleWorld("comet", DeviceClass::device());
    const data::Tour::Site& site = world.tour.sites.at(0);
    for (const double time : {3.0, 30.0, 38.0}) {
        SCOPED_TRACE(time);
        render_test::RenderedView v{frameSize};
        ASSERT_TRUE(v.make());
        v.renderer->preloadWorld(*world.planet);
        ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        v.renderer->setPlanet(world.planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(site, time, 0.0)));
        v.draw(2);
        ASSERT_TRUE(v.settle());
        const Frame frame{v.pixels()};
        ASSERT_EQ(frame.pixels.size(), std::size_t(frameSize.width * frameSize.height));
        double brightest = 0;
        for (const auto& p : frame.pixels) brightest = std::max(brightest, double(p[1]));
        EXPECT_LT(cornerMean(frame), 24) << "the corners show dark space";
        EXPECT_GT(brightest, 100) << "the lit nucleus or the coma's core";
    }
}

TEST(MeshBodyDraw, BrokenFilesLogTheirLinesAndTheWorldStillPlays) {
    ASSERT_TRUE(DeviceClass::device());
    testing_support::LogCapture log;
    std::string stride12 = nbmb::write(nbmb::sphere(6, 12, [](const nbmb::Vec3&) { return 100.0f; }));
    nbmb::putU32(stride12, 20, 12);
    const MeshWorld partial(R"({"lods": [{"file": "missing.nbmb"}, {"file": "bad.nbmb"}, {"file": "good.nbmb"}]})",
                            {{"bad.nbmb", stride12},
                             {"good.nbmb", nbmb::write(nbmb::sphere(6, 12, [](const nbmb::Vec3&) { return 100.0f; }))}});
    const MeshWorld none(R"({"lods": [{"file": "../escape.nbmb"}]})", {}, "x");
    const MeshWorld unreadable(R"({"lods": "many"})", {}, "y");
    render_test::RenderedView v{frameSize};
    draw(v, partial, above(400, lowEasternSun(40)));
    ASSERT_TRUE(meshRenderer(*v.renderer)->currentAssets());
    EXPECT_EQ(meshRenderer(*v.renderer)->currentAssets()->lods.size(), 1u);
    for (const MeshWorld* world : {&none, &unreadable}) {
        v.renderer->preloadWorld(*world->planet);
        v.renderer->setPlanet(world->planet);
        v.draw(3);
        EXPECT_TRUE(v.settle());
        EXPECT_FALSE(render_test::passOf<renderer::MeshBodyPass>(*v.renderer, "meshBody").drawn());
    }
    const auto lines = log.system();
    auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(count("Nimbrel: mesh missing.nbmb unavailable"), 1);
    EXPECT_EQ(count("Nimbrel: mesh bad.nbmb: truncated"), 1);
    EXPECT_EQ(count("Nimbrel: mesh escape.nbmb unavailable"), 1) << "a failed world is not built again every frame";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Nimbrel: mesh block of y unreadable: "); }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("Nimbrel: mesh body w: 1 level(s) (120 triangles), shadow map 4096");
                            }),
              1);
}

} // namespace
} // namespace render
