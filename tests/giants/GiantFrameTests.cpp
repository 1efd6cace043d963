// Frames of giant worlds drawn by the renderer: the sample Jupiter's banded disc that drifts with time,
// a vortex carried by the wind, and the golden frame.
// NIMBREL_UPDATE_GOLDENS=1 ctest --test-dir build -R Golden rewrites the goldens after an intended change.

#include "NbtxWriter.hpp"
#include "giants/GiantRenderer.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/RendererTestSupport.hpp"
#include "support/TempFolder.hpp"
#include "support/golden/GoldenImage.hpp"

#include <cmath>

namespace render {
namespace {

using Pixels = std::vector<std::array<std::uint8_t, 4>>;
constexpr int W = 240, H = 135;
constexpr platform::Size frameSize{W, H};

/// Looking straight down at longitude and latitude 0 from `altitude`, north up, the Sun behind the
/// camera (the disc fully lit).
FrameInput overhead(double altitude, double time) {
    FrameInput input;
    input.camera.altitude = altitude;
    input.camera.pitchDeg = -90;
    input.camera.fovYDeg = 60;
    input.sunDirection = {1, 0, 0};
    input.time = time;
    return input;
}

/// The first frame of `planet` from a fresh renderer whose pipelines are built (later frames would
/// depend on how fast the eye adapts between them).
Pixels draw(const std::shared_ptr<data::PlanetResources>& planet, const FrameInput& input) {
    render_test::RenderedView v{frameSize};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw();
    EXPECT_TRUE(v.settle());
    EXPECT_EQ(v.renderer->lastBranch(), renderer::Renderer::Branch::giant);
    return v.pixels();
}

double luminance(const std::array<std::uint8_t, 4>& bgra) { return 0.0722 * bgra[0] + 0.7152 * bgra[1] + 0.2126 * bgra[2]; }

double variance(const std::vector<double>& values) {
    double mean = 0, sq = 0;
    for (double v : values) mean += v;
    mean /= double(values.size());
    for (double v : values) sq += (v - mean) * (v - mean);
    return sq / double(values.size());
}

/// The spread of row means and of column means over a square of `half` pixels around the centre.
std::pair<double, double> rowAndColumnSpread(const Pixels& p, int half) {
    const int cx = W / 2, cy = H / 2;
    std::vector<double> rows, columns;
    for (int i = -half; i < half; ++i) {
        double row = 0, column = 0;
        for (int j = -half; j < half; ++j) {
            row += luminance(p[std::size_t((cy + i) * W + cx + j)]);
            column += luminance(p[std::size_t((cy + j) * W + cx + i)]);
        }
        rows.push_back(row / (2 * half));
        columns.push_back(column / (2 * half));
    }
    return {variance(rows), variance(columns)};
}

double meanDifference(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i][std::size_t(c)]) - int(b[i][std::size_t(c)]));
    return sum / double(a.size() * 3);
}

TEST(GiantFrames, TheSampleJupiterShowsBandsThatDrift) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto world = render_test::sampleWorld("jupiter", device);
    const double R = world.planet->manifest().radius;
    const Pixels first = draw(world.planet, overhead(2 * R, 0));
    ASSERT_EQ(first.size(), std::size_t(W * H));
    // Lit and banded: the rows near the centre differ far more than the columns.
    const auto [rows, columns] = rowAndColumnSpread(first, 20);
    EXPECT_GT(luminance(first[std::size_t(H / 2 * W + W / 2)]), 20);
    EXPECT_GT(rows, 4 * columns) << rows << " " << columns;
    // The corners are space.
    EXPECT_LT(luminance(first[0]), 3);
    // Time lapse: ten minutes of the site later the winds have moved the clouds.
    const Pixels later = draw(world.planet, overhead(2 * R, 600));
    ASSERT_EQ(later.size(), first.size());
    EXPECT_GT(meanDifference(first, later), 1.0);
}

/// A grey giant of radius 1e7 m with an even eastward wind and one vortex at (`lon`, 0).
std::shared_ptr<data::PlanetResources> vortexWorld(const testing_support::TempFolder& folder,
                                                   const std::shared_ptr<gpu::Device>& device) {
    const auto grey = nbtx::encode(nbtx::mipChain(nbtx::rgba8Unorm, 4, 64, 32, 1,
                                                  [](auto, auto, auto, std::uint8_t* t) { t[0] = t[1] = t[2] = 150, t[3] = 255; }));
    folder.write("grey.nbt", std::string(grey.begin(), grey.end()));
    const std::string manifest = R"({"id": "gas", "name": "Gas", "radius": 1e7, "flattening": 0, "minHeight": 0,
        "maxHeight": 0, "tour": "tour.json", "kind": "giant",
        "layers": [{"id": "g", "originDeg": [-180, 90], "sizeDeg": [360, 180], "global": true, "color": "grey.nbt"}],
        "giant": {"wind": {"latStepDeg": 90, "u": [100, 100, 100]},
                  "vortices": [{"lon": -20, "lat": 0, "semiLonDeg": 12, "semiLatDeg": 8, "periodHours": 5}]}})";
    folder.write("planet.json", manifest);
    return data::PlanetResources::make(platform::json::decode<data::PlanetManifest>(manifest), folder.path(), device);
}

/// The mean column of the pixels the vortex tints (red above blue).
double vortexColumn(const Pixels& p) {
    double sum = 0, n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto& px = p[std::size_t(y * W + x)];
            if (int(px[2]) - int(px[0]) > 12) sum += x, n += 1;
        }
    return n > 0 ? sum / n : -1;
}

TEST(GiantFrames, AVortexMovesWithTheWind) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    testing_support::TempFolder folder;
    const auto planet = vortexWorld(folder, device);
    // 100 m/s on 1e7 m at 1500 times: about 0.86 degrees a second of site time.
    const double before = vortexColumn(draw(planet, overhead(2e7, 0)));
    const double after = vortexColumn(draw(planet, overhead(2e7, 20)));
    ASSERT_GT(before, 0);
    ASSERT_GT(after, 0);
    // Towards the east, which is to the right looking down with north up.
    EXPECT_GT(after - before, 5) << before << " -> " << after;
}

TEST(GoldenFrames, Jupiter) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const auto world = render_test::sampleWorld("jupiter", device);
    const double R = world.planet->manifest().radius;
    FrameInput input = overhead(1.6 * R, 12.5);
    input.camera.latDeg = -10;
    input.sunDirection = glm::normalize(glm::dvec3(1, 0.6, -0.1));
    const Pixels p = draw(world.planet, input);
    ASSERT_EQ(p.size(), std::size_t(W * H));
    EXPECT_TRUE(golden::matchesGolden(
        "jupiter-disc", golden::fromBGRA(p.front().data(), std::uint32_t(W), std::uint32_t(H))));
}

} // namespace
} // namespace render
