// Frames of the sample Earth's sites, of the Earth in the Moon's sky, of the ground under Venus's cloud
// deck, of Titan's dunes and of every sample site's first seconds, drawn by the renderer on a virtual
// clock (60 Hz, or 30 for every site's first seconds): the sky meets the ground away from the equator,
// the setting Sun outshines its glow, city lights stay faint, the canyon's beds meet along smooth
// lines and its walls show cliffs and ledges in the Sun and in shadow, the overcast ground shows its
// horizon and relief, the dunes show, and no site starts black.

#include "RendererTestSupport.hpp"
#include "SiteFramePlayer.hpp"
#include "support/VirtualTime.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "data/ReleaseGate.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/BodyCatalog.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/gpu/Buffer.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/RenderScale.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/EarthPass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render {
namespace {

/// Whether two pixels differ by at most `tolerance` in every channel.
bool alike(const std::array<std::uint8_t, 4>& a, const std::array<std::uint8_t, 4>& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[std::size_t(c)]) - int(b[std::size_t(c)])) > tolerance) return false;
    return true;
}

/// Relative luminance of a BGRA pixel, 0 to 255.
double luma(const std::array<std::uint8_t, 4>& p) { return 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]; }

/// The longest run of identical rows of one flat colour each: a band of a single colour across the
/// whole frame, which neither ground nor sky is.
int longestFlatBand(const Pixels& px, int width) {
    const int height = int(px.size()) / width;
    const auto row = [&](int y) { return px.begin() + std::ptrdiff_t(y) * width; };
    const auto flat = [&](int y) {
        return std::all_of(row(y), row(y) + width, [&](const auto& p) { return alike(p, *row(y), 1); });
    };
    int longest = 0, run = 0;
    for (int y = 0; y < height; ++y) {
        if (!flat(y)) run = 0;
        else run = run > 0 && std::equal(row(y), row(y) + width, row(y - 1)) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Away from the equator the atmosphere's observer stands where the camera is over the ellipsoid, as
// the ground does: the sky's own ground below the horizon stays hidden behind the terrain instead of
// showing as a flat band between them.
TEST(EarthSiteFrames, AwayFromTheEquatorTheSkyMeetsTheGroundAtTheCamerasHeight) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{320, 180};
    for (const char* siteId : {"canyon", "night"}) {
        SCOPED_TRACE(siteId);
        SiteFramePlayer frames(size, "earth");
        const Pixels px = frames.play(siteId, 0.5);
        ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
        ASSERT_TRUE(frames.v.renderer->lastFrameInput());
        const data::CameraPose& camera = frames.v.renderer->lastFrameInput()->camera;
        ASSERT_GT(std::abs(camera.latDeg), 30.0);
        EXPECT_NEAR(frames.earth().lastAltitude(), camera.altitude, 1.0);
        EXPECT_NEAR(frames.earth().last().aerial.y, camera.altitude, 1.0);
        EXPECT_LT(longestFlatBand(px, size.width), 3);
    }
}

// The night site's camera stands just above the global cloud layer: its tops reach out to their own
// horizon, seen ever more edge-on, where a pixel row takes in kilometres of them. Detail finer than
// the rows can hold folded into streaks one row high over the horizon; drawn as the rows can hold it,
// the tops change smoothly from row to row as the clear sky does.
TEST(EarthSiteFrames, OverTheNightSitesHorizonTheCloudTopsShowNoRowStreaks) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{1280, 720};
    SiteFramePlayer frames(size, "earth");
    const Pixels px = frames.play("night", 0.5);
    ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
    ASSERT_TRUE(frames.site);
    // The camera half a second in, as its path puts it at the start: the pitch and the field of view
    // stay as they are over the first seconds.
    const data::CameraPose camera = TestFrameSource(*frames.site).next().camera;
    const auto rowOf = [&](double elevationDeg) {
        const double y = std::tan((elevationDeg - camera.pitchDeg) * std::numbers::pi / 180) /
                         std::tan(camera.fovYDeg / 2 * std::numbers::pi / 180);
        return int(std::lround((1 - y) / 2 * size.height));
    };
    const auto level = [&](int x, int y) {
        const auto& p = px[std::size_t(y) * size.width + std::size_t(x)];
        return double(p[0]) + p[1] + p[2];
    };
    // How much each row departs from the mean of its neighbours, on average: a streak is a row of its own.
    const auto streakiness = [&](int fromRow, int toRow) {
        double sum = 0;
        int count = 0;
        for (int y = fromRow; y < toRow; ++y)
            for (int x = 0; x < int(size.width); x += 2, ++count)
                sum += std::abs(level(x, y - 1) - 2 * level(x, y) + level(x, y + 1));
        return sum / std::max(count, 1);
    };
    // The tops' band, from their horizon (0.7 degrees down, 500 m over them) to above the ground's
    // edge, against the clear sky above it.
    const int top = rowOf(-0.6), bottom = rowOf(-1.4), clear = rowOf(4.0);
    ASSERT_GT(bottom - top, 6);
    ASSERT_GT(top, clear + 20);
    EXPECT_LT(streakiness(top, bottom), 2.3);
    EXPECT_LT(streakiness(clear, clear + 20), 1.0);
}

/// Runs of lit pixels within rows [top, bottom) of `lit` (a frame `width` wide), along its rows or
/// down its columns: the mean length of the run a lit pixel is in (each pixel counted with its run's
/// length), and the number of lit pixels.
std::pair<double, double> litRuns(const std::vector<bool>& lit, int width, int top, int bottom, bool alongRows) {
    double litPixels = 0, runWeighted = 0;
    const int lines = alongRows ? bottom - top : width, length = alongRows ? width : bottom - top;
    for (int line = 0; line < lines; ++line) {
        int run = 0;
        for (int i = 0; i <= length; ++i) {
            const int x = alongRows ? i : line, y = alongRows ? top + line : top + i;
            if (i < length && lit[std::size_t(y) * std::size_t(width) + std::size_t(x)]) {
                ++run;
                continue;
            }
            litPixels += run;
            runWeighted += double(run) * run;
            run = 0;
        }
    }
    return {litPixels > 0 ? runWeighted / litPixels : 0.0, litPixels};
}

// The night site's ground from three kilometres up: its towns are clusters of small lights with dark
// land between them. The lights' maps have texels of a hundred metres and more, many pixels wide on
// the near ground: spread evenly over each texel, the light showed each lit texel as a blurred block
// tens of pixels wide, paving the ground to the horizon. Farther off, where a pixel reaches much
// deeper into the ground than it is wide, lights gathered at its depth were drawn out across the frame
// into dashes the length of that depth.
TEST(EarthSiteFrames, TheNightSitesLightsArePointsNotTheirMapsTexels) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{640, 360};
    SiteFramePlayer frames(size, "earth");
    const Pixels px = frames.play("night", 1.5, 30.0);
    ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
    // A pixel is lit where it stands out of the dark land (the median of the ground below the horizon).
    const int ground = 3 * size.height / 8, near = 3 * size.height / 4;
    std::vector<double> levels;
    for (int y = ground; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) levels.push_back(luma(px[std::size_t(y) * size.width + std::size_t(x)]));
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double land = sorted[sorted.size() / 2];
    std::vector<bool> lit(px.size(), false);
    for (int y = ground; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const std::size_t i = std::size_t(y) * size.width + std::size_t(x);
            lit[i] = luma(px[i]) > land + 25;
        }
    // The near ground, the frame's bottom quarter: a point of light is a few pixels across, a texel's
    // block tens of them.
    const auto [nearRun, nearLit] = litRuns(lit, size.width, near, size.height, true);
    ASSERT_GT(nearLit, 20) << "the near ground shows lights";
    EXPECT_LT(nearRun, 5.0) << "a lit pixel's run along its row, on average";
    EXPECT_LT(nearLit / double(size.width * (size.height - near)), 0.1) << "the share of the near ground that is lit";
    // The middle distance: points there too, not dashes along the rows (they were some 15 pixels long
    // and 3 deep).
    const auto [across, middleLit] = litRuns(lit, size.width, ground, near, true);
    const double down = litRuns(lit, size.width, ground, near, false).first;
    ASSERT_GT(middleLit, 100) << "the middle distance shows lights";
    EXPECT_LT(across, 8.0) << "a lit pixel's run along its row in the middle distance";
    EXPECT_LT(across, 3.0 * down) << "the lights' length across the frame over their depth down it";
}

// The aurora site's towns on the horizon, seen from the ground: a pixel there reaches a hundred times
// deeper into the land than it is wide. Their lights were found at the eighth of that depth, cells many
// pixels wide, and each town was drawn as orange dashes some fifteen pixels long and one deep; found at
// the pixel's width they are points.
TEST(EarthSiteFrames, TheAuroraSitesTownsOnTheHorizonArePointsNotDashes) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{640, 360};
    SiteFramePlayer frames(size, "earth");
    const Pixels px = frames.play("aurora", 3.0, 30.0);
    ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
    // The land below the horizon (the frame's bottom quarter) is dark; a light stands out of it.
    const int ground = 3 * size.height / 4;
    std::vector<bool> lit(px.size(), false);
    for (int y = ground; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const std::size_t i = std::size_t(y) * size.width + std::size_t(x);
            lit[i] = luma(px[i]) > 40;
        }
    const auto [across, litPixels] = litRuns(lit, size.width, ground, size.height, true);
    ASSERT_GT(litPixels, 10) << "the towns on the horizon show";
    EXPECT_LT(across, 4.0) << "a lit pixel's run along its row";
}

/// The row, to a fraction of a pixel, where the green of column `x` falls from a pale bed above to a
/// red one below within rows [top, bottom): where it crosses half-way over its steepest fall.
double bedEdgeRow(const Pixels& px, int width, int x, int top, int bottom) {
    const auto green = [&](int y) { return double(px[std::size_t(y) * std::size_t(width) + std::size_t(x)][1]); };
    int steepest = top + 2;
    for (int y = top + 2; y < bottom - 2; ++y)
        if (green(y - 2) - green(y + 2) > green(steepest - 2) - green(steepest + 2)) steepest = y;
    double pale = 0, red = 255;
    for (int y = std::max(steepest - 5, top); y <= std::min(steepest + 5, bottom - 1); ++y) {
        if (y <= steepest) pale = std::max(pale, green(y));
        if (y >= steepest) red = std::min(red, green(y));
    }
    const double half = (pale + red) / 2;
    for (int y = std::max(steepest - 5, top); y < std::min(steepest + 5, bottom - 1); ++y)
        if (green(y) >= half && green(y + 1) < half) return y + (green(y) - half) / (green(y) - green(y + 1));
    return steepest;
}

// The canyon's wall, three seconds in: the pale beds under the rim meet the red slopes below them along
// a line that follows the wall. Its colour map holds the rock of each texel's height: taken at the
// texel's centre alone, a boundary crossing the wall at a slant stepped from texel to texel, a saw-tooth
// of pale teeth a texel wide cut into the red; taken as the share of each bed in the heights the texel
// spans, the texels across a boundary blend it and the line runs on smoothly.
TEST(EarthSiteFrames, TheCanyonsBedsMeetAlongTheWallNotInASawTooth) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{640, 360};
    SiteFramePlayer frames(size, "earth");
    const Pixels px = frames.play("canyon", 3.0, 30.0);
    ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
    // The far wall on the left, where the boundary runs nearly level across a hundred columns.
    const int left = 0, right = 100, top = 150, bottom = 180;
    std::vector<double> edge;
    for (int x = left; x < right; ++x) edge.push_back(bedEdgeRow(px, size.width, x, top, bottom));
    // A tooth is a ramp ending in a jump of rows from one column to the next; the line's straying from
    // the mean of the columns about a texel's width either side measures the teeth as a whole. Over
    // walls whose cliffs stood a texel or two wide the teeth were several rows tall (jumps of 7.5 rows
    // and 1.1 rows astray where the texels showed, 1.4 and 0.4 where they blend); over cliffs three
    // texels wide and more, 0.24 rows astray against 0.16.
    double jump = 0;
    for (std::size_t i = 1; i < edge.size(); ++i) jump = std::max(jump, std::abs(edge[i] - edge[i - 1]));
    EXPECT_LT(jump, 3.0) << "rows between neighbouring columns";
    constexpr int reach = 5;
    double sum = 0;
    for (std::size_t i = reach; i + reach < edge.size(); ++i) {
        double around = 0;
        for (std::size_t j = i - reach; j <= i + reach; ++j) around += edge[j];
        const double stray = edge[i] - around / (2 * reach + 1);
        sum += stray * stray;
    }
    EXPECT_LT(std::sqrt(sum / double(edge.size() - 2 * reach)), 0.2) << "rows, root mean square";
}

/// The local contrast of the frame's rectangle [x0, x1) x [y0, y1): the mean length of the brightness
/// gradient (Sobel, over 8) over the mean brightness. Faces in the Sun and in shadow and the edges of
/// beds and cliffs give it; colour smeared down a wall under a flat light does not.
double localContrast(const Pixels& px, int width, int x0, int y0, int x1, int y1) {
    const auto at = [&](int x, int y) { return luma(px[std::size_t(y) * std::size_t(width) + std::size_t(x)]); };
    double gradient = 0, brightness = 0;
    int count = 0;
    for (int y = std::max(y0, 1); y < y1 - 1; ++y)
        for (int x = std::max(x0, 1); x < x1 - 1; ++x, ++count) {
            const double gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                              2 * at(x - 1, y) - at(x - 1, y + 1);
            const double gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                              2 * at(x, y - 1) - at(x + 1, y - 1);
            gradient += std::hypot(gx, gy) / 8;
            brightness += at(x, y);
        }
    return count > 0 && brightness > 0 ? gradient / brightness : 0;
}

// The canyon twelve seconds in, where the camera looks down its southern wall across the gorge: a
// viewer sees rock, not paint. The low Sun from the side turns the cliffs' faces to it or away into
// shadow and lights the ledges between them, and the beds stay crisp where the wall is steep, in both
// classes. The measure is the local contrast of the left of the frame, from the inner gorge below to
// the far wall: where the Sun stood high behind the camera, over walls whose cliffs texels of a hundred
// metres smoothed into one slope and a map's colour smeared down them, it was 0.022 in the low-end
// class and 0.038 in the full class, against 0.029 and 0.052 now.
TEST(EarthSiteFrames, TheCanyonsWallsShowCliffsLedgesAndShadowNotSmearedColour) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    constexpr int width = 320, height = 180;
    for (const auto deviceClass : {DeviceClass::Override::low, DeviceClass::Override::high}) {
        SCOPED_TRACE(deviceClass == DeviceClass::Override::low ? "low-end" : "full");
        DeviceClass::testing::ScopedTraits traits(DeviceClass::classify(deviceClass, device.get()), device);
        testing::resetPerfOptions();
        SiteFramePlayer frames({width, height}, "earth");
        const Pixels px = frames.play("canyon", 1.0, 30.0, 11.0);
        ASSERT_EQ(px.size(), std::size_t(width * height));
        const double least = deviceClass == DeviceClass::Override::low ? 0.026 : 0.047;
        EXPECT_GT(localContrast(px, width, 0, 75, 120, 142), least) << "local contrast of the gorge";
    }
    testing::resetPerfOptions();
}

/// Holds back the first of the Earth prewarm's jobs, the kernels of the tables its ground and sky read,
/// until `release`, and runs the others, its pipelines' builds, before it: a busy machine's order, where
/// the pipelines were in while the kernels still compiled.
class TableKernelsHeld {
public:
    explicit TableKernelsHeld(atmosphere::EarthEffects& earth) {
        atmosphere::EarthEffects::Host host = earth.host();
        host.runJobs = [run = host.runJobs, state = state_](std::vector<std::function<void()>>& jobs) {
            std::vector<std::function<void()>> kernels(std::make_move_iterator(jobs.begin()),
                                                       std::make_move_iterator(jobs.begin() + 1));
            std::vector<std::function<void()>> pipelines(std::make_move_iterator(jobs.begin() + 1),
                                                         std::make_move_iterator(jobs.end()));
            run(pipelines);
            state->pipelinesBuilt.set_value();
            state->released.wait_for(std::chrono::seconds(300));
            run(kernels);
        };
        earth.setHost(std::move(host));
    }
    ~TableKernelsHeld() { release(); }
    TableKernelsHeld(const TableKernelsHeld&) = delete;
    TableKernelsHeld& operator=(const TableKernelsHeld&) = delete;

    /// Waits until the pipelines are built, at most the hang bound.
    bool pipelinesBuilt() const {
        return state_->built.wait_for(std::chrono::seconds(300)) == std::future_status::ready;
    }
    void release() {
        if (!released_) state_->release.set_value();
        released_ = true;
    }

private:
    struct State {
        std::promise<void> pipelinesBuilt, release;
        std::shared_future<void> built = pipelinesBuilt.get_future().share();
        std::shared_future<void> released = release.get_future().share();
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool released_ = false;
};

/// The mean of one channel (0 blue, 1 green, 2 red) over the rows [fromRow, toRow) of a frame `width`
/// wide.
double meanOf(const Pixels& px, int width, int channel, int fromRow, int toRow) {
    double sum = 0;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0; x < width; ++x)
            sum += px[std::size_t(y) * std::size_t(width) + std::size_t(x)][std::size_t(channel)];
    return sum / (double(toRow - fromRow) * width);
}

/// Starts the sample world's site `id` as the tour does: its layers, the planet, and the passes' and the
/// eye's site start. None when the world has no such site.
const data::Tour::Site* startSite(render_test::RenderedView& v, testing_support::SampleWorld& world,
                                  const std::string& id) {
    const auto site = std::find_if(world.tour.sites.begin(), world.tour.sites.end(),
                                   [&](const data::Tour::Site& s) { return s.id == id; });
    if (site == world.tour.sites.end()) return nullptr;
    world.planet->activate(site->layers.value_or(std::vector<data::PlanetManifest::Layer>{}));
    v.renderer->setPlanet(world.planet);
    renderer::SiteStep step;
    step.site = &*site;
    step.manifest = &world.planet->manifest();
    step.sunDirection = TestFrameSource(*site).next().sunDirection;
    v.renderer->beginSite(step);
    return &*site;
}

// The Earth's ground and sky read its tables, whose kernels its prewarm builds beside the pipelines and
// a busy machine may finish last. Until the tables are computed the canyon draws the plain ground and
// sky: with the Earth's pipelines over tables not there yet, the frame was black in every channel (a
// snapshot of it too), at the first frames of the world or right after a step of the quality ladder
// asked for another detail tier's pipeline. Once they are in, the Earth's own blue sky shows.
TEST(EarthSiteFrames, UntilItsTablesAreComputedTheCanyonDrawsThePlainGroundAndSkyNotBlack) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    constexpr platform::Size size{160, 90};
    constexpr int width = int(size.width), height = int(size.height);
    testing_support::VirtualTime clock;
    render_test::RenderedView v(size);
    ASSERT_TRUE(v.make());
    ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    atmosphere::EarthEffects& earth = *render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
    TableKernelsHeld held(earth);
    testing_support::SampleWorld world = render_test::sampleWorld("earth", device);
    v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
    ASSERT_TRUE(held.pipelinesBuilt());

    const data::Tour::Site* site = startSite(v, world, "canyon");
    ASSERT_TRUE(site);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site)));
    const auto frames = [&] {
        for (int i = 0; i < 10; ++i) {
            platform::VirtualClock::advance(1.0 / 60.0);
            v.draw();
        }
        EXPECT_TRUE(v.settle());
        return v.pixels();
    };
    // Looking down the canyon: the sky over the top tenth of the frame, the ground below four fifths.
    const auto bandLuma = [&](const Pixels& px, int fromRow, int toRow) {
        return 0.2126 * meanOf(px, width, 2, fromRow, toRow) + 0.7152 * meanOf(px, width, 1, fromRow, toRow) +
               0.0722 * meanOf(px, width, 0, fromRow, toRow);
    };

    const Pixels plain = frames();
    ASSERT_EQ(plain.size(), std::size_t(width * height));
    ASSERT_TRUE(earth.frame().active);
    ASSERT_FALSE(earth.tablesBuilt()) << "the tables' kernels were not held back";
    EXPECT_GT(bandLuma(plain, 0, height / 10), 20) << "sky";
    EXPECT_GT(bandLuma(plain, height * 8 / 10, height), 20) << "ground";

    held.release();
    ASSERT_TRUE(render_test::eventually([&] { return !earth.runningPrewarm(); }));
    const Pixels own = frames();
    ASSERT_TRUE(earth.tablesBuilt());
    EXPECT_GT(bandLuma(own, 0, height / 10), 20) << "sky";
    EXPECT_GT(bandLuma(own, height * 8 / 10, height), 20) << "ground";
    EXPECT_GT(meanOf(own, width, 0, 0, height / 10), meanOf(own, width, 2, 0, height / 10) + 10) << "blue over red";
}

// The Earth's night draws its sky and ground in its own pipelines, which read the tables its prewarm
// computes last on a busy machine, and the eye knows how much to lift the night only from the Earth's
// probe, three frames after one is drawn. Tables that come in seconds after the night began, at a quiet
// moment or with a step of the render scale on the same frame, make no frame black: from the first
// frame after they come in each shows the night as the frames after it do, and the eye lifts the night
// as it stays within a few frames, rather than the night going black and brightening over seconds as
// the lift climbs from where the plain ground and sky had left it.
TEST(EarthSiteFrames, TheNightShowsFromTheFirstFrameAfterTheEarthsTablesComeInLate) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    constexpr platform::Size size{160, 90};
    constexpr double rate = 5;
    struct Case {
        const char* name;
        DeviceClass::Override deviceClass;
        bool scaleStep;
    };
    const Case cases[] = {
        {"full", DeviceClass::Override::high, false},
        {"full, a step to half the pixels", DeviceClass::Override::high, true},
        {"low-end, a step to half the pixels", DeviceClass::Override::low, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceClass::testing::ScopedTraits traits(DeviceClass::classify(c.deviceClass, device.get()), device);
        testing::resetPerfOptions();
        testing_support::VirtualTime clock;
        render_test::RenderedView v(size);
        ASSERT_TRUE(v.make());
        ASSERT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
        atmosphere::EarthEffects& earth = *render_test::passOf<renderer::EarthPass>(*v.renderer, "earth").effects();
        TableKernelsHeld held(earth);
        testing_support::SampleWorld world = render_test::sampleWorld("earth", device);
        v.renderer->prepareWorld(world.planet->manifest(), world.planet->folder(), world.tour.sites);
        v.renderer->preloadWorld(*world.planet);
        ASSERT_TRUE(held.pipelinesBuilt());
        const data::PlanetManifest::Earth& maps = *world.planet->manifest().earth;
        ASSERT_TRUE(
            render_test::eventually([&] { return earth.texture(maps.clouds) && earth.texture(maps.nightLights); }));

        const data::Tour::Site* site = startSite(v, world, "night");
        ASSERT_TRUE(site);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, 0.0, 1.0 / rate)));
        const auto exposure = [&] {
            const auto& buffer = v.renderer->uniformBuffers()[std::size_t(v.renderer->frameIndex())];
            return double(static_cast<const gpu::NBFrameUniforms*>(buffer->contents())->exposure);
        };
        struct Shown {
            double exposure, brightness;
        };
        const auto frame = [&] {
            platform::VirtualClock::advance(1.0 / rate);
            v.draw();
            EXPECT_TRUE(v.settle());
            const Pixels px = v.pixels();
            double sum = 0;
            for (const auto& p : px) sum += luma(p);
            return Shown{exposure(), px.empty() ? 0.0 : sum / double(px.size())};
        };
        // The launch cover lifts on the site's second frame, seconds before the tables come in.
        frame();
        v.renderer->forgetFrameHistory();
        for (int i = 0; i < 12; ++i) frame();
        ASSERT_FALSE(earth.tablesBuilt()) << "the tables' kernels were not held back";

        held.release();
        ASSERT_TRUE(render_test::eventually([&] { return !earth.runningPrewarm(); }));
        if (c.scaleStep) v.renderer->applyRenderScale(*v.view, {0.5, false});
        std::vector<Shown> after;
        for (int i = 0; i < 8; ++i) after.push_back(frame());
        ASSERT_TRUE(earth.tablesBuilt());
        // The night as it stays, seconds later.
        for (int i = 0; i < 60; ++i) frame();
        const Shown stays = frame();
        ASSERT_GT(stays.brightness, 10) << "the night is not shown even seconds later";
        for (std::size_t i = 0; i < after.size(); ++i) {
            const auto shown = ::testing::Message() << "frame " << i << " after the tables came in: brightness "
                                                    << after[i].brightness << ", exposure " << after[i].exposure
                                                    << "; seconds later " << stays.brightness << ", "
                                                    << stays.exposure;
            EXPECT_GT(after[i].brightness, stays.brightness / 3) << shown;
            if (i >= 4) {
                EXPECT_GT(after[i].exposure, stays.exposure / 2) << shown;
                EXPECT_LT(after[i].exposure, stays.exposure * 2) << shown;
            }
        }
    }
    testing::resetPerfOptions();
}

// Every sample site shows its picture within its first seconds: the eye's exposure starts where the
// site's light puts it, also where that light is only known once the Earth's probe has come back, so
// a night or an aurora is not black while the exposure climbs. One test per world, so that they run
// side by side. The sites play at 30 frames a second, the low-end class's rate: the eye follows its
// light by the seconds between frames, so three seconds bring the same exposure in half the frames.
class SiteFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(SiteFrames, EverySiteShowsAPictureAfterThreeSeconds) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr platform::Size size{128, 72};
    SiteFramePlayer frames(size, GetParam());
    for (const auto& site : frames.world.tour.sites) {
        // Space sites play through their scene's camera, not a keyed path.
        if (site.space || site.keyframes.empty() || site.sequenceOnly.value_or(false)) continue;
        SCOPED_TRACE(GetParam() + "/" + site.id);
        const Pixels px = frames.play(site.id, 3.0, 30.0);
        ASSERT_EQ(px.size(), std::size_t(size.width * size.height));
        int brightest = 0;
        double sum = 0;
        for (const auto& p : px)
            for (std::size_t c = 0; c < 3; ++c) {
                brightest = std::max(brightest, int(p[c]));
                sum += p[c];
            }
        EXPECT_GT(brightest, 20);
        // A comet's dark nucleus against black space covers a few per cent of the frame: lit, but
        // dim on average.
        if (!frames.world.planet->manifest().isMeshBody()) {
            EXPECT_GT(sum / (3.0 * double(px.size())), 2.0);
        }
    }
}

std::vector<std::string> sampleWorldIds() {
    std::vector<std::string> ids;
    for (const auto& body : data::BodyCatalog::load(render_test::sampleRoot(), data::ReleaseGate{}).bodies)
        ids.push_back(body.id);
    return ids;
}

std::string worldName(const ::testing::TestParamInfo<std::string>& world) { return world.param; }

INSTANTIATE_TEST_SUITE_P(EverySampleWorld, SiteFrames, ::testing::ValuesIn(sampleWorldIds()), worldName);

// The aurora's light reaches the eye: its site, played with its aurora and with the block taken away,
// shows green where the oval is and settles at a smaller exposure with it.
TEST(EarthSiteFrames, TheEyeAdaptsToTheAurorasLight) {
    ASSERT_TRUE(DeviceClass::device());
    // The aurora's maps are read under the data root, fixed for the process on first use: the sample's.
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    constexpr platform::Size size{160, 90};
    SiteFramePlayer frames(size, "earth");
    // The three slots' records of the last frames, alike once the eye has settled.
    auto exposure = [&] {
        double sum = 0;
        for (const auto& buffer : frames.v.renderer->uniformBuffers())
            sum += static_cast<const gpu::NBFrameUniforms*>(buffer->contents())->exposure;
        return sum / 3.0;
    };
    auto greenOverRed = [](const Pixels& px) {
        double sum = 0;
        for (const auto& p : px) sum += double(p[1]) - double(p[2]); // BGRA: green minus red
        return sum / double(px.size());
    };
    const Pixels with = frames.play("aurora", 1.5);
    const double exposureWith = exposure();
    for (auto& site : frames.world.tour.sites)
        if (site.id == "aurora") site.aurora.reset();
    const Pixels without = frames.play("aurora", 1.5);
    const double exposureWithout = exposure();
    ASSERT_EQ(with.size(), without.size());
    EXPECT_GT(greenOverRed(with), greenOverRed(without) + 5.0);
    EXPECT_LT(exposureWith, exposureWithout * 0.9)
        << exposureWith << " with the aurora, " << exposureWithout << " without";
}

// A site fades in once its eye has taken the site's own light and its frames draw the site's own sky.
// On a machine that draws three frames a second, in either class, the aurora's site after the night's
// first counts as shown (settled, its frames behind it) on a frame exposed for the aurora's light and
// drawn with its sky, as its frames stay: not on one exposed for the dark sky alone, which the eye had
// lifted millions of times into a pale, day-like blue before the aurora's light came in, nor on one
// that still drew the night's moonlit sky, as pale at the aurora's exposure.
TEST(EarthSiteFrames, TheAurorasSiteShowsFirstOnAFrameExposedForTheAurorasLight) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    // The aurora's maps are read under the data root, fixed for the process on first use: the sample's.
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    constexpr platform::Size size{160, 90};
    const auto upperSky = [&](const Pixels& px) {
        double sum = 0;
        for (std::size_t i = 0; i < px.size() / 4; ++i) sum += luma(px[i]);
        return sum / double(px.size() / 4);
    };
    for (const auto deviceClass : {DeviceClass::Override::high, DeviceClass::Override::low}) {
        SCOPED_TRACE(deviceClass == DeviceClass::Override::low ? "low-end" : "full");
        DeviceClass::testing::ScopedTraits traits(DeviceClass::classify(deviceClass, device.get()), device);
        testing::resetPerfOptions();
        SiteFramePlayer frames(size, "earth");
        const auto exposure = [&] {
            const auto& buffer = frames.v.renderer->uniformBuffers()[std::size_t(frames.v.renderer->frameIndex())];
            return double(static_cast<const gpu::NBFrameUniforms*>(buffer->contents())->exposure);
        };
        std::optional<double> shownExposure;
        Pixels shown;
        frames.play("night", 1.0, 3.0);
        const Pixels last = frames.play("aurora", 4.0, 3.0, 0.0, [&] {
            if (shownExposure) return;
            ASSERT_TRUE(frames.v.settle());
            // What the tour's fade-in waits for.
            renderer::Renderer& r = *frames.v.renderer;
            if (!r.siteSettled() || !r.siteFramesBehind(platform::mediaTime())) return;
            shownExposure = exposure();
            shown = frames.v.pixels();
        });
        ASSERT_TRUE(shownExposure) << "the site never counted as shown";
        ASSERT_EQ(shown.size(), last.size());
        const double lastExposure = exposure();
        const auto exposures = ::testing::Message() << *shownExposure << " first shown, " << lastExposure << " later";
        EXPECT_LT(*shownExposure, 1.5 * lastExposure) << exposures;
        EXPECT_GT(*shownExposure, lastExposure / 1.5) << exposures;
        // The upper sky as it stays: neither pale nor black.
        const double skyShown = upperSky(shown), skyLast = upperSky(last);
        EXPECT_LT(skyShown, 1.5 * skyLast + 5) << skyShown << " first shown, " << skyLast << " later";
        EXPECT_GT(skyShown, skyLast / 1.5 - 5) << skyShown << " first shown, " << skyLast << " later";
    }
}

// The setting Sun is a red disc clearly brighter than the glow around it: the air dims each of its
// channels by its own depth, so it reddens rather than fading to a pale grey ghost.
TEST(EarthSiteFrames, TheSettingSunIsARedDiscBrighterThanItsGlow) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr int width = 240, height = 135;
    constexpr double fovYDeg = 4, sunRadiusDeg = 0.2666;
    SiteFramePlayer frames({width, height}, "earth");
    // From 900 m over the sample hills, looking west at a Sun 1 degree up.
    FrameInput input;
    input.camera = {.lonDeg = -118.2, .latDeg = 34, .altitude = 900, .headingDeg = 270, .pitchDeg = 1, .fovYDeg = fovYDeg};
    const auto enu = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg);
    const double el = std::numbers::pi / 180;
    input.sunDirection = -enu.east * std::cos(el) + enu.up * std::sin(el);
    const Pixels px = frames.still(input, 1.0);
    ASSERT_EQ(px.size(), std::size_t(width * height));

    // The frame's luminance in linear light (its bytes are sRGB, BGRA).
    const auto luminance = [](const std::array<std::uint8_t, 4>& p) {
        const auto linear = [](std::uint8_t code) {
            const double c = code / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(p[2]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[0]);
    };
    const auto peak = std::max_element(px.begin(), px.end(), [&](const auto& a, const auto& b) { return luminance(a) < luminance(b); });
    // The disc's centre: the middle of the pixels nearly as bright as its peak.
    double cx = 0, cy = 0, count = 0;
    for (int i = 0; i < width * height; ++i)
        if (luminance(px[std::size_t(i)]) >= 0.9 * luminance(*peak)) cx += i % width, cy += i / width, ++count;
    cx /= count, cy /= count;
    const double radius = sunRadiusDeg / fovYDeg * height;
    // The brightest of the glow one to two radii out, past the disc's antialiased edge.
    double annulus = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= 1.25 * radius && d <= 2 * radius) annulus = std::max(annulus, luminance(px[std::size_t(y * width + x)]));
        }
    EXPECT_GE(luminance(*peak), 1.5 * annulus);
    // BGRA: red the strongest channel, well above green, and blue the weakest.
    const auto& p = *peak;
    EXPECT_GT(p[2], 1.25 * p[1]);
    EXPECT_GE(p[1], p[0]);
}

// The Earth in the Moon's sky: its night side's city lights are faint beside its day side, not
// saturated blobs brighter than the sunlit half.
TEST(EarthSiteFrames, TheEarthsCityLightsStayBelowItsDaySide) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr int width = 160, height = 90;
    constexpr double fovYDeg = 5;
    // The sky's Earth maps come from the data root's sky folder.
    platform::Defaults::setArguments({"-dataRoot", render_test::sampleRoot().string()});
    SiteFramePlayer frames({width, height}, "moon");
    const auto rim = std::find_if(frames.world.tour.sites.begin(), frames.world.tour.sites.end(),
                                  [](const data::Tour::Site& s) { return s.id == "rim"; });
    ASSERT_NE(rim, frames.world.tour.sites.end());
    // The rim's sky holds the Earth 380,000 km along x, lit from +y: seen from the Moon, half lit.
    FrameInput input = TestFrameSource(*rim).next();
    const double radius = frames.world.planet->manifest().radius;
    const auto enu = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg);
    const glm::dvec3 observer = enu.up * (radius + input.camera.altitude);
    const glm::dvec3 earth{3.8e8, 0, 0};
    input.camera.fovYDeg = fovYDeg;
    input.camera.bodyFrame = data::CameraPose::BodyFrame{earth - observer, {0, 0, 1}};
    const Pixels px = frames.still(input, 0.5);
    ASSERT_EQ(px.size(), std::size_t(width * height));

    // Across the screen the Sun's side (+y) is on the left; the disc's middle is the frame's.
    const double discPixels = std::asin(6371e3 / glm::length(earth - observer)) / (fovYDeg * std::numbers::pi / 180) * height;
    std::vector<int> day;
    int nightBrightest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
            if (std::hypot(dx, dy) > 0.85 * discPixels || std::abs(dx) < 0.3 * discPixels) continue;
            const auto& p = px[std::size_t(y * width + x)];
            const int brightest = std::max({int(p[0]), int(p[1]), int(p[2])});
            if (dx < 0) day.push_back(brightest);
            else nightBrightest = std::max(nightBrightest, brightest);
        }
    ASSERT_GT(day.size(), 20u);
    std::nth_element(day.begin(), day.begin() + std::ptrdiff_t(day.size() / 2), day.end());
    const int dayMedian = day[day.size() / 2];
    EXPECT_GT(dayMedian, 10) << "the day side is lit";
    EXPECT_LT(nightBrightest, dayMedian);
    EXPECT_LT(nightBrightest, 255);
}

// Under Venus's overcast a viewer still sees the ground: a horizon where the sky meets it, relief and
// colour on it rather than one fog, and the light of the deck coming more from the Sun's side, so
// that turning the Sun around changes the shading of the ground, in both device classes.
TEST(VenusSiteFrames, UnderTheDeckTheGroundShowsAHorizonReliefAndTheSunsSide) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    constexpr int width = 320, height = 180;
    for (const auto deviceClass : {DeviceClass::Override::low, DeviceClass::Override::high}) {
        SCOPED_TRACE(deviceClass == DeviceClass::Override::low ? "low-end" : "full");
        DeviceClass::testing::ScopedTraits traits(DeviceClass::classify(deviceClass, device.get()), device);
        testing::resetPerfOptions();
        SiteFramePlayer frames({width, height}, "venus");
        const Pixels px = frames.play("below", 1.5);
        ASSERT_EQ(px.size(), std::size_t(width * height));
        ASSERT_TRUE(frames.v.renderer->lastFrameInput());
        FrameInput input = *frames.v.renderer->lastFrameInput();
        const auto at = [&](const Pixels& image, int x, int y) { return luma(image[std::size_t(y * width + x)]); };

        // The horizon: in most columns the brightness steps by several codes within four rows
        // somewhere in the middle of the frame, where a fog alone changes smoothly.
        int edged = 0;
        for (int x = 0; x < width; x += 4) {
            double step = 0;
            for (int y = height / 4; y + 4 < 3 * height / 4; ++y)
                step = std::max(step, std::abs(at(px, x, y + 4) - at(px, x, y)));
            edged += step > 6;
        }
        EXPECT_GT(edged, width / 4 / 2) << "columns with a horizon";

        // The ground in the lower third varies: relief and colour, not one shade.
        double sum = 0, squares = 0;
        int count = 0;
        for (int y = 2 * height / 3; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double l = at(px, x, y);
                sum += l, squares += l * l, ++count;
            }
        const double mean = sum / count;
        EXPECT_GT(std::sqrt(std::max(squares / count - mean * mean, 0.0)), 5.0) << "spread of the ground's brightness";

        // The Sun turned half-way round its vertical axis lights the other sides of the slopes.
        const glm::dvec3 up = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg).up;
        input.sunDirection = 2.0 * glm::dot(input.sunDirection, up) * up - input.sunDirection;
        const Pixels turned = frames.still(input, 0.2);
        ASSERT_EQ(turned.size(), px.size());
        double change = 0;
        for (int y = 2 * height / 3; y < height; ++y)
            for (int x = 0; x < width; ++x) change += std::abs(at(turned, x, y) - at(px, x, y));
        EXPECT_GT(change / count, 2.0) << "mean change of the ground's brightness";
    }
    testing::resetPerfOptions();
}

// Titan's dunes site looks along a field of long dunes: across each row of the near ground the
// brightness rises and falls from crest to crest rather than staying one shade.
TEST(TitanSiteFrames, TheDunesSiteShowsItsDunes) {
    ASSERT_TRUE(DeviceClass::device());
    constexpr int width = 320, height = 180;
    SiteFramePlayer frames({width, height}, "titan");
    const Pixels px = frames.play("dunes", 0.5);
    ASSERT_EQ(px.size(), std::size_t(width * height));
    double spread = 0;
    const int rows = height / 5;
    for (int y = height - rows; y < height; ++y) {
        double sum = 0, squares = 0;
        for (int x = 0; x < width; ++x) {
            const double l = luma(px[std::size_t(y * width + x)]);
            sum += l, squares += l * l;
        }
        const double mean = sum / width;
        spread += std::sqrt(std::max(squares / width - mean * mean, 0.0)) / rows;
    }
    EXPECT_GT(spread, 3.0) << "mean spread of a near row's brightness";
}

} // namespace
} // namespace render
