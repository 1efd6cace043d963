// Frames of the sample Earth's canyon, drawn by the renderer on a virtual clock in both device classes:
// a viewer sees rock, not paint. At every moment of its path the walls show faces the low Sun lights
// and faces turned away from it, the plateau's detail tiles show no lattice, and while the low-end
// class's colour cache fills its finer levels the ground keeps its own colours.

#include "SiteFramePlayer.hpp"

#include "platform/dispatch/Clock.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "terrain/LayerCache.hpp"
#include "terrain/LayerColorCache.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace render {
namespace {

using Override = DeviceClass::Override;

const char* className(Override deviceClass) { return deviceClass == Override::low ? "low-end" : "full"; }

/// Runs `body` with the renderer's device in `deviceClass` and the performance options as that class
/// starts with.
void inClass(Override deviceClass, const std::function<void()>& body) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    SCOPED_TRACE(className(deviceClass));
    {
        DeviceClass::testing::ScopedTraits traits(DeviceClass::classify(deviceClass, device.get()), device);
        testing::resetPerfOptions();
        body();
    }
    testing::resetPerfOptions();
}

double lumaAt(const Pixels& px, int width, int x, int y) {
    return luma(px[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
}

/// How much the frame's rows [top, bottom) vary along themselves against how much they vary at all:
/// the mean difference of luma between pixels two apart along a row, over the standard deviation of
/// the band's luma. Beds painted across the frame vary down it and hardly along it; rock whose faces
/// turn to the Sun and away from it varies both ways.
double detailAlongRows(const Pixels& px, int width, int top, int bottom) {
    double sum = 0, squares = 0, along = 0;
    int count = 0, steps = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x) {
            const double l = lumaAt(px, width, x, y);
            sum += l;
            squares += l * l;
            ++count;
            if (x >= 2) {
                along += std::abs(l - lumaAt(px, width, x - 2, y));
                ++steps;
            }
        }
    const double mean = sum / std::max(count, 1);
    const double deviation = std::sqrt(std::max(squares / std::max(count, 1) - mean * mean, 0.0));
    return deviation > 0 && steps > 0 ? along / steps / deviation : 0;
}

// The canyon from 8 s on, where the camera looks across the gorge and then down into it: the lower
// three fifths of the frame are its walls and floor. Their faces turn to the low Sun from the east of
// south and away from it, and light and shade alternate along the walls as well as down them. Painted
// beds on walls that were one smooth curtain facing the camera, lit alike, varied down the frame alone:
// along the rows 0.042 to 0.057 of their variation in the low-end class and 0.054 to 0.077 in the full
// class at these four moments, now 0.075 to 0.081 and 0.139 to 0.144.
TEST(CanyonFrames, TheLowerFrameShowsRockAtEveryMomentInBothClasses) {
    constexpr int width = 320, height = 180;
    for (const Override deviceClass : {Override::low, Override::high})
        inClass(deviceClass, [&] {
            SiteFramePlayer frames({width, height}, "earth");
            // The low-end class lights the ground at its vertices and colours its walls from the map
            // alone: softer than the full class's.
            const double least = deviceClass == Override::low ? 0.067 : 0.105;
            for (const double at : {8.0, 12.0, 15.0, 19.0}) {
                const Pixels px = frames.play("canyon", 0.5, 30.0, at - 0.5);
                ASSERT_EQ(px.size(), std::size_t(width * height));
                EXPECT_GT(detailAlongRows(px, width, 2 * height / 5, height), least) << at << " s";
            }
        });
}

// The canyon twelve seconds in, once with its Sun in the east of south and once with it mirrored into
// the west of south at the same height: the faces lit by the one lie in shade under the other and the
// other way round, so the walls' light changes across the lower frame, some of it brighter and some
// darker. Walls that faced the camera as one curtain took much the same light from both: it changed by
// 0.19 and 0.21 of its mean in the low-end and the full class, now by 0.30 and 0.36.
TEST(CanyonFrames, TheWallsTurnFacesToTheSunAndAwayFromIt) {
    constexpr int width = 320, height = 180;
    for (const Override deviceClass : {Override::low, Override::high})
        inClass(deviceClass, [&] {
            SiteFramePlayer frames({width, height}, "earth");
            const auto site = std::find_if(frames.world.tour.sites.begin(), frames.world.tour.sites.end(),
                                           [](const data::Tour::Site& s) { return s.id == "canyon"; });
            ASSERT_NE(site, frames.world.tour.sites.end());
            ASSERT_TRUE(site->sun);
            const Pixels east = frames.play("canyon", 0.5, 30.0, 11.5);
            site->sun->azimuth = 360 - site->sun->azimuth;
            const Pixels west = frames.play("canyon", 0.5, 30.0, 11.5);
            ASSERT_EQ(east.size(), std::size_t(width * height));
            ASSERT_EQ(west.size(), east.size());
            double change = 0, level = 0;
            int brighter = 0, darker = 0, count = 0;
            for (int y = 2 * height / 5; y < height; ++y)
                for (int x = 0; x < width; ++x, ++count) {
                    const double e = lumaAt(east, width, x, y), w = lumaAt(west, width, x, y);
                    change += std::abs(e - w);
                    level += (e + w) / 2;
                    brighter += e > w + 12 ? 1 : 0;
                    darker += w > e + 12 ? 1 : 0;
                }
            EXPECT_GT(change / level, 0.25) << "the change of light over the mean light";
            EXPECT_GT(brighter, count / 10) << "faces turned east";
            EXPECT_GT(darker, count / 10) << "faces turned west";
        });
}

/// How deep the columns of the frame dip every `shortest` to `longest` pixels: the spread of each
/// column's luma down the frame, folded onto one period and averaged in sixteen parts of it, and the
/// largest range of those parts over their mean of all the periods tried. A grid of lines down the
/// ground where its light does not change shows as columns of lesser spread, one a period apart.
double columnDips(const Pixels& px, int width, int height, double shortest, double longest) {
    std::vector<double> spread;
    for (int x = 0; x < width; ++x) {
        double sum = 0, squares = 0;
        for (int y = 0; y < height; ++y) {
            const double l = lumaAt(px, width, x, y);
            sum += l;
            squares += l * l;
        }
        spread.push_back(std::sqrt(std::max(squares / height - (sum / height) * (sum / height), 0.0)));
    }
    constexpr int parts = 16;
    double deepest = 0;
    for (double period = shortest; period <= longest; period += 0.125) {
        std::array<double, parts> sums{}, counts{};
        for (int x = 0; x < width; ++x) {
            const auto part = std::size_t(std::fmod(x, period) / period * parts) % parts;
            sums[part] += spread[std::size_t(x)];
            counts[part] += 1;
        }
        double low = 1e9, high = 0, mean = 0;
        for (std::size_t i = 0; i < parts; ++i) {
            const double average = sums[i] / std::max(counts[i], 1.0);
            low = std::min(low, average);
            high = std::max(high, average);
            mean += average / parts;
        }
        deepest = std::max(deepest, (high - low) / std::max(mean, 1e-9));
    }
    return deepest;
}

/// The canyon site started and `aim`'s change of its first frame's input drawn for half a second at
/// 60 frames a second, the site's layers and blocks in place.
Pixels canyonView(SiteFramePlayer& frames, const std::function<void(FrameInput&)>& aim) {
    frames.play("canyon", 0.0);
    if (!frames.site) return {};
    FrameInput input = TestFrameSource(*frames.site).next();
    aim(input);
    frames.v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input)));
    for (int i = 0; i < 30; ++i) {
        platform::VirtualClock::advance(1.0 / 60.0);
        frames.v.draw();
    }
    EXPECT_TRUE(frames.v.settle());
    return frames.v.pixels();
}

// The plateau straight down from some four hundred metres, the low morning Sun in the east of south:
// its ground carries the Earth's detail tiles, 128 m a side, which the ground repeats. Their relief was
// noise that flattened along its lattice's lines, and every scale's lattice lay on the coarsest one's,
// so that a line of level ground crossed each tile every 32 m; the low Sun drew them as a grid over the
// whole plateau, which a viewer saw as a lattice of square tiles in the near ground. Here they were
// columns of lesser spread every 32 m, 40 pixels, folded onto one period 0.40 and 0.34 deep in the two
// classes; with no lattice in the tiles, 0.09.
TEST(CanyonFrames, ThePlateausDetailTilesShowNoLattice) {
    constexpr int width = 640, height = 360;
    for (const Override deviceClass : {Override::low, Override::high})
        inClass(deviceClass, [&] {
            SiteFramePlayer frames({width, height}, "earth");
            const Pixels px = canyonView(frames, [](FrameInput& input) {
                input.camera = {.lonDeg = -112.1, .latDeg = 36.05, .altitude = 2300, .headingDeg = 0,
                                .pitchDeg = -90, .fovYDeg = 40};
            });
            ASSERT_EQ(px.size(), std::size_t(width * height));
            // 32 m with the plateau 1900 m up, give or take its swells.
            EXPECT_LT(columnDips(px, width, height, 32, 48), 0.18);
        });
}

// The low-end class's colour cache fills a new site's levels from the coarsest down, a budget of texels
// a frame. While its finer levels are still empty, a pixel that wants one takes its colour from the
// layers, not from the coarsest ready level: there the canyon's walls were a washed-out pink blur, the
// beds' colours smeared over texels of hundreds of metres, for the first second or more of the site.
// The frame drawn then is the frame drawn once the cache is full: they differed by 17 levels a channel
// on average, now by 0.4.
TEST(CanyonFrames, WhileTheColourCacheFillsTheGroundKeepsItsOwnColours) {
    inClass(Override::low, [&] {
        // Small levels and a small budget, so that the cache holds its coarse levels alone for some
        // frames and all of them soon after.
        render_test::Settings settings({"-lcacheColorN", "160", "-lcacheColorBudget", "3000"});
        constexpr int width = 320, height = 180;
        SiteFramePlayer frames({width, height}, "earth");
        const Pixels first = frames.play("canyon", 0.0, 30.0, 11.0);
        ASSERT_EQ(first.size(), std::size_t(width * height));
        ASSERT_TRUE(frames.site);
        // The camera stands where the site put it, the site's layers active.
        const FrameInput standing = TestFrameSource(*frames.site, 11.0).next();
        frames.v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(standing, 0.0)));
        const auto* cache = render_test::terrainOf(*frames.v.renderer).layerCache();
        ASSERT_TRUE(cache);
        const auto table = [&] { return cache->color().table(); };
        const auto drawUntil = [&](const std::function<bool()>& done) {
            return render_test::eventually([&] {
                frames.v.draw();
                return frames.v.settle() && done();
            });
        };
        ASSERT_TRUE(drawUntil([&] { return table().kMin <= table().kMax && table().kMin > 0; }))
            << "the cache holds its coarse levels and not yet its finest";
        const Pixels filling = frames.v.pixels();
        ASSERT_TRUE(drawUntil([&] { return table().kMin == 0; })) << "the cache holds every level";
        frames.v.draw(2);
        ASSERT_TRUE(frames.v.settle());
        const Pixels full = frames.v.pixels();
        ASSERT_EQ(filling.size(), full.size());
        double difference = 0;
        for (std::size_t i = 0; i < full.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c) difference += std::abs(int(filling[i][c]) - int(full[i][c]));
        EXPECT_LT(difference / (3.0 * double(full.size())), 1.0) << "mean levels of difference";
    });
}

} // namespace
} // namespace render
