// Frames of the sample worlds' sites at the moments a viewer sees their faults: Venus's deck at the end
// of its site, the Moon's plain from its first seconds, the landing site's near ground and Io's fissure
// curtain, drawn by the renderer on a virtual clock in small frames.

#include "SiteFramePlayer.hpp"

#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace render {
namespace {

/// The mean over the rows `top` to `bottom` (fractions of the height) of each row's spread of
/// brightness: the structure across the frame, which a smooth gradient from top to bottom has none of.
double rowSpread(const Pixels& px, int width, double top, double bottom) {
    const int height = int(px.size()) / width;
    double spread = 0;
    int rows = 0;
    for (int y = int(top * height); y < int(bottom * height); ++y, ++rows) {
        double sum = 0, squares = 0;
        for (int x = 0; x < width; ++x) {
            const double l = luma(px[std::size_t(y * width + x)]);
            sum += l, squares += l * l;
        }
        const double mean = sum / width;
        spread += std::sqrt(std::max(squares / width - mean * mean, 0.0));
    }
    return rows > 0 ? spread / rows : 0.0;
}

/// The site's camera and light at `time` seconds, drawn for a few frames at that moment.
Pixels siteAt(SiteFramePlayer& frames, const std::string& siteId, double time) {
    frames.play(siteId, 0.1);
    if (!frames.site) return {};
    return frames.still(TestFrameSource(*frames.site, time, 0.0).next(), 0.3);
}

class WorldSiteFrames : public ::testing::TestWithParam<DeviceClass::Override> {
protected:
    void SetUp() override {
        device_ = DeviceClass::device();
        ASSERT_TRUE(device_);
        traits_.emplace(DeviceClass::classify(GetParam(), device_.get()), device_);
        testing::resetPerfOptions();
    }
    void TearDown() override {
        traits_.reset();
        testing::resetPerfOptions();
    }

    std::shared_ptr<gpu::Device> device_;
    std::optional<DeviceClass::testing::ScopedTraits> traits_;
};

constexpr int width = 320, height = 180;

/// Io's umbrella site at 3 s, drawn with its fissure's curtain and without that source.
struct CurtainFrames {
    Pixels with, bare;
};
CurtainFrames umbrellaWithAndWithoutTheCurtain() {
    const auto withoutCurtain = [](data::PlanetManifest& manifest) {
        ASSERT_TRUE(manifest.plumes);
        auto& sources = manifest.plumes->sources;
        sources.erase(std::remove_if(sources.begin(), sources.end(), [](const auto& s) { return s.kind == "curtain"; }),
                      sources.end());
    };
    CurtainFrames frames;
    SiteFramePlayer with({width, height}, "io");
    frames.with = siteAt(with, "umbrella", 3);
    SiteFramePlayer without({width, height}, "io", withoutCurtain);
    frames.bare = siteAt(without, "umbrella", 3);
    return frames;
}

// The deck site shows the deck from above to its end: the camera stays over the deck's top, where
// the tops show the belts and cells of their markings across the frame rather than one smooth fog, and
// not fewer of them at the end than at the start (a camera that sinks close to the tops sees one cell
// fill the frame, a blank beige again).
TEST_P(WorldSiteFrames, VenussDeckShowsItsMarkingsToTheSitesEnd) {
    SiteFramePlayer frames({width, height}, "venus");
    const Pixels start = siteAt(frames, "deck", 1.5);
    const Pixels end = siteAt(frames, "deck", 14.5);
    ASSERT_EQ(end.size(), std::size_t(width * height));
    ASSERT_EQ(start.size(), end.size());
    const auto input = frames.v.renderer->lastFrameInput();
    ASSERT_TRUE(input);
    EXPECT_GT(input->camera.altitude, 70000.0) << "the camera is above the deck's top";
    const double atStart = rowSpread(start, width, 0.6, 1.0), atEnd = rowSpread(end, width, 0.6, 1.0);
    EXPECT_GT(atEnd, 2.5) << "structure across the deck's tops";
    EXPECT_GT(atEnd, 0.7 * atStart) << "the tops' structure at the end against the start";
}

// The Moon's plain shows its craters from the first seconds and beyond the ground nearest the camera:
// the rows half-way to the horizon vary across the frame as much as a cratered plain does.
TEST_P(WorldSiteFrames, TheMoonsPlainShowsCratersBeyondTheNearGroundFromTheStart) {
    SiteFramePlayer frames({width, height}, "moon");
    const Pixels px = siteAt(frames, "plain", 3);
    ASSERT_EQ(px.size(), std::size_t(width * height));
    EXPECT_GT(rowSpread(px, width, 0.35, 0.5), 2.5) << "crater shading towards the horizon";
    EXPECT_GT(rowSpread(px, width, 0.6, 1.0), 2.5) << "crater shading near the camera";
}

// The landing site's near ground, below the lander and its shadow, is mottled by the surface detail's
// small slopes under the low Sun in both classes, not one flat grey.
TEST_P(WorldSiteFrames, TheLandingSitesNearGroundIsMottled) {
    SiteFramePlayer frames({width, height}, "moon");
    const Pixels px = siteAt(frames, "landing", 6);
    ASSERT_EQ(px.size(), std::size_t(width * height));
    const double spread = rowSpread(px, width, 0.82, 1.0);
    EXPECT_GT(spread, 2.5) << "spread of the near ground's brightness across each row";
}

// Io's umbrella site shows the curtain of its fissure where it stands: the frame with the curtain
// differs from the same frame without that source over a good part of the view, and the change lies in
// the lower half of the frame, between the horizon and the curtain's top, not high in the sky (where
// splatted plumes composited upside down put it).
TEST_P(WorldSiteFrames, IosUmbrellaSiteShowsTheFissuresCurtain) {
    const auto [px, bare] = umbrellaWithAndWithoutTheCurtain();
    ASSERT_EQ(px.size(), std::size_t(width * height));
    ASSERT_EQ(bare.size(), px.size());
    int changed = 0, low = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (std::abs(luma(px[i]) - luma(bare[i])) <= 8) continue;
        ++changed;
        low += int(i) / width >= height / 2;
    }
    EXPECT_GT(changed, width * height / 40) << "pixels the curtain changes";
    EXPECT_GT(low, changed * 4 / 5) << "of them in the lower half of the frame";
}

// The fissure's curtain is a row of fountains, not a glowing box: its top stands highest near the
// middle of the fissure and lower towards its ends, which taper down to the ground, where a level top
// between upright sides showed the march's cut at the curtain's full height along the whole fissure.
TEST_P(WorldSiteFrames, IosCurtainStandsHighestInTheMiddleAndTapersToItsEnds) {
    const auto [px, bare] = umbrellaWithAndWithoutTheCurtain();
    ASSERT_EQ(px.size(), std::size_t(width * height));
    ASSERT_EQ(bare.size(), px.size());
    // Each column's height of curtain: the rows it changes, counted up from the lowest.
    std::vector<int> rise(width, 0);
    for (int x = 0; x < width; ++x) {
        int top = height, bottom = -1;
        for (int y = height / 3; y < height; ++y) {
            const auto i = std::size_t(y * width + x);
            if (std::abs(luma(px[i]) - luma(bare[i])) <= 6) continue;
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
        rise[std::size_t(x)] = bottom >= top ? bottom - top + 1 : 0;
    }
    const auto first = std::find_if(rise.begin(), rise.end(), [](int r) { return r > 0; });
    const auto last = std::find_if(rise.rbegin(), rise.rend(), [](int r) { return r > 0; }).base();
    ASSERT_GT(last - first, width / 8) << "columns the curtain spans";
    const auto span = last - first;
    const auto mean = [](auto a, auto b) { return double(std::accumulate(a, b, 0)) / double(std::max<long>(b - a, 1)); };
    const double middle = *std::max_element(first + span / 3, last - span / 3);
    EXPECT_GT(middle, 6) << "rows the curtain rises in the middle";
    EXPECT_LT(mean(first, first + span / 8), 0.7 * middle) << "its first end against its middle";
    EXPECT_LT(mean(last - span / 8, last), 0.7 * middle) << "its second end against its middle";
}

INSTANTIATE_TEST_SUITE_P(BothClasses, WorldSiteFrames,
                         ::testing::Values(DeviceClass::Override::low, DeviceClass::Override::high),
                         [](const auto& param) {
                             return param.param == DeviceClass::Override::low ? "lowEnd" : "full";
                         });

} // namespace
} // namespace render
