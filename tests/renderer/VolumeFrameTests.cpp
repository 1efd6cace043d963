// The haze and the plumes in frames of the sample worlds: the haze over the Titan-like world's ground
// and in its sky, its limb from high above, and a plume over Io; the low-end class's sky grids where
// the sky meets the ground or a cloud deck.

#include "RendererTestSupport.hpp"

#include "data/astronomy/CameraMath.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/TestFrameSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

namespace render {
namespace {

constexpr double degToRad = std::numbers::pi / 180.0;

/// Towards the Sun at an azimuth and elevation seen from a longitude and latitude.
glm::dvec3 sunAt(double azimuthDeg, double elevationDeg, double lonDeg = 0, double latDeg = 0) {
    const auto enu = data::CameraMath::enuBasis(lonDeg, latDeg);
    const double az = azimuthDeg * degToRad, el = elevationDeg * degToRad;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) +
           enu.up * std::sin(el);
}

FrameInput camera(double lonDeg, double latDeg, double altitude, double headingDeg, double pitchDeg, glm::dvec3 sun,
                  double fovYDeg = 60) {
    FrameInput input;
    input.camera.lonDeg = lonDeg;
    input.camera.latDeg = latDeg;
    input.camera.altitude = altitude;
    input.camera.headingDeg = headingDeg;
    input.camera.pitchDeg = pitchDeg;
    input.camera.fovYDeg = fovYDeg;
    input.sunDirection = sun;
    input.time = 12.5;
    return input;
}

struct Image {
    std::vector<std::array<std::uint8_t, 4>> px;
    int width = 0, height = 0;
    /// Red, green and blue of a pixel (the frame is BGRA).
    glm::dvec3 rgb(int x, int y) const {
        const auto& p = px[std::size_t(y) * width + x];
        return {p[2], p[1], p[0]};
    }
    double luma(int x, int y) const { return glm::dot(rgb(x, y), glm::dvec3(0.2126, 0.7152, 0.0722)); }
    /// The row where a direction at `elevationDeg` lands for a camera pitched by `pitchDeg`.
    int rowOf(double elevationDeg, double pitchDeg, double fovYDeg) const {
        const double y = std::tan((elevationDeg - pitchDeg) * degToRad) / std::tan(fovYDeg / 2 * degToRad);
        return std::clamp(int(std::lround((1 - y) / 2 * height - 0.5)), 0, height - 1);
    }
    /// The mean colour of a row.
    glm::dvec3 row(int y) const {
        glm::dvec3 sum(0);
        for (int x = 0; x < width; ++x) sum += rgb(x, y);
        return sum / double(width);
    }
};

/// One frame of a sample world from a fresh renderer once its pipelines (the volume prewarm among
/// them) are built.
Image drawFrame(const char* world, const FrameInput& input) {
    constexpr platform::Size size{160, 90};
    const auto device = DeviceClass::device();
    render_test::RenderedView v{size};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    const auto sample = render_test::sampleWorld(world, device);
    v.renderer->prepareWorld(sample.planet->manifest(), sample.planet->folder(), sample.tour.sites);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(sample.planet);
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input, 0.0)));
    v.draw(2);
    EXPECT_TRUE(v.settle());
    Image image{v.pixels(), int(size.width), int(size.height)};
    if (image.px.size() != std::size_t(image.width * image.height)) return {};
    return image;
}

/// The low-end class for a test's frames, with the performance options read afresh at its start and
/// again at its end.
class LowEndClass {
public:
    explicit LowEndClass(const std::shared_ptr<gpu::Device>& device)
        : traits_(DeviceClass::classify(DeviceClass::Override::low, device.get()), device) {
        testing::resetPerfOptions();
    }
    ~LowEndClass() { testing::resetPerfOptions(); }
    LowEndClass(const LowEndClass&) = delete;
    LowEndClass& operator=(const LowEndClass&) = delete;

private:
    DeviceClass::testing::ScopedTraits traits_;
};

TEST(VolumeFrames, UnderTheHazeTheHorizonIsHazierThanTheZenithAndFarGroundFadesIntoIt) {
    ASSERT_TRUE(DeviceClass::device());
    // 2 km up, looking east 20 degrees up with the Sun behind on the right; the horizon 1.4 degrees
    // below the horizontal.
    const double pitch = 10, fov = 60;
    const auto image = drawFrame("titan", camera(10, 5, 2000, 90, pitch, sunAt(200, 35, 10, 5), fov));
    ASSERT_GT(image.width, 0);
    const glm::dvec3 zenith = image.row(0), horizon = image.row(image.rowOf(1, pitch, fov));
    const glm::dvec3 farGround = image.row(image.rowOf(-2.5, pitch, fov)), nearGround = image.row(image.height - 1);
    // The long path along the horizon takes more of the blue the haze scatters out: the horizon is the
    // deeper orange.
    EXPECT_GT(horizon.r, horizon.b) << "an orange haze";
    EXPECT_GT(horizon.r / horizon.b, 1.1 * zenith.r / zenith.b) << "zenith " << zenith.r << ", " << zenith.g << ", "
                                                                 << zenith.b << "; horizon " << horizon.r << ", "
                                                                 << horizon.g << ", " << horizon.b;
    EXPECT_LT(glm::length(farGround - horizon), glm::length(nearGround - horizon))
        << "the far ground is nearer the haze's colour than the ground at the camera's feet";
}

/// A frame of a sample site at a site time, `size` pixels, once the ground probe has settled; with a
/// `coarseness`, the clipmap's as the quality ladder sets it under load; with an `edit`, of the world
/// with its manifest changed.
Image drawSite(const char* world, const char* siteId, double siteTime, platform::Size size,
               std::optional<double> coarseness = std::nullopt,
               const std::function<void(data::PlanetManifest&)>& edit = {}) {
    const auto device = DeviceClass::device();
    render_test::RenderedView v{size};
    EXPECT_TRUE(v.make());
    if (!v.renderer) return {};
    const auto sample = render_test::sampleWorld(world, device, edit);
    const auto site = std::find_if(sample.tour.sites.begin(), sample.tour.sites.end(),
                                   [&](const data::Tour::Site& s) { return s.id == siteId; });
    if (site == sample.tour.sites.end()) return {};
    v.renderer->prepareWorld(sample.planet->manifest(), sample.planet->folder(), sample.tour.sites);
    EXPECT_TRUE(render_test::eventually([&] { return v.renderer->pipelinesWarm(); }));
    v.renderer->setPlanet(sample.planet);
    if (coarseness) {
        QualityLevel level = v.renderer->qualityLevel();
        level.coarseness = *coarseness;
        v.renderer->applyQualityLevel(level);
    }
    v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(*site, siteTime, 0.0)));
    v.draw(8);
    EXPECT_TRUE(v.settle());
    Image image{v.pixels(), int(size.width), int(size.height)};
    if (image.px.size() != std::size_t(image.width * image.height)) return {};
    return image;
}

/// The ground's pixels much darker than both neighbours in their row and column: the dark sky below the
/// horizon showing through a hole in the ground.
std::vector<glm::ivec2> pinholes(const Image& image, int fromRow) {
    std::vector<glm::ivec2> found;
    for (int y = std::max(fromRow, 1); y + 1 < image.height; ++y)
        for (int x = 1; x + 1 < image.width; ++x) {
            const double l = image.luma(x, y) + 40;
            if (l < image.luma(x - 1, y) && l < image.luma(x + 1, y) && l < image.luma(x, y - 1) &&
                l < image.luma(x, y + 1))
                found.push_back({x, y});
        }
    return found;
}

TEST(VolumeFrames, FromHighAboveTheHazeShowsABrightRingAroundTheLimb) {
    ASSERT_TRUE(DeviceClass::device());
    // 1500 km up, the limb 50.8 degrees below the horizontal, the view from -15 to -75 degrees.
    const double pitch = -45, fov = 60;
    const auto image = drawFrame("titan", camera(0, 0, 1500000, 0, pitch, sunAt(90, 20), fov));
    ASSERT_GT(image.width, 0);
    const int x = image.width / 2;
    const int limb = image.rowOf(-50.8, pitch, fov);
    EXPECT_LT(image.luma(x, 0), 6) << "space above the haze";
    double ring = 0;
    for (int y = image.rowOf(-40, pitch, fov); y <= limb; ++y) ring = std::max(ring, image.luma(x, y));
    EXPECT_GT(ring, 30) << "the haze lit above the limb";
    EXPECT_GT(ring, 5 * image.luma(x, image.rowOf(-30, pitch, fov)));
}

TEST(VolumeFrames, APlumeOutshinesTheSkyAroundIt) {
    ASSERT_TRUE(DeviceClass::device());
    // The vent's cone seen from 40 km up and 240 km to its south-west, rising above the horizon.
    const auto image = drawFrame("io", camera(-2, -1, 40000, 45, -10, sunAt(120, 30, -2, -1), 60));
    ASSERT_GT(image.width, 0);
    const int skyRows = image.height / 4;
    double brightest = 0, darkest = 255;
    for (int y = 0; y < skyRows; ++y)
        for (int x = 0; x < image.width; ++x) {
            brightest = std::max(brightest, image.luma(x, y));
            darkest = std::min(darkest, image.luma(x, y));
        }
    EXPECT_GT(brightest, darkest + 25) << "the plume against the sky";
}

TEST(VolumeFrames, TheLowEndClassDrawsTheHazeFromItsTableAndGrid) {
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    const double pitch = 10, fov = 60;
    const auto ground = drawFrame("titan", camera(10, 5, 2000, 90, pitch, sunAt(200, 35, 10, 5), fov));
    const auto limb = drawFrame("titan", camera(0, 0, 1500000, 0, -45, sunAt(90, 20), fov));
    ASSERT_GT(ground.width, 0);
    ASSERT_GT(limb.width, 0);
    const glm::dvec3 horizon = ground.row(ground.rowOf(1, pitch, fov));
    EXPECT_GT(horizon.r, horizon.b + 20) << "the orange haze over the horizon";
    const glm::dvec3 farGround = ground.row(ground.rowOf(-2.5, pitch, fov)), nearGround = ground.row(ground.height - 1);
    EXPECT_LT(glm::length(farGround - horizon), glm::length(nearGround - horizon));
    // The table holds a few dozen directions around the camera; read between them, the veil over the
    // ground changes from one pixel to the next by no more than the rounding of a smooth gradient,
    // where reading the nearest cell draws the cells as blocks with seams several steps apart.
    double seam = 0;
    for (int y = ground.rowOf(-4, pitch, fov); y < ground.height; ++y)
        for (int x = 0; x + 1 < ground.width; ++x)
            seam = std::max(seam, glm::length(ground.rgb(x + 1, y) - ground.rgb(x, y)));
    EXPECT_LT(seam, 2.5) << "a seam between the table's cells on the ground";
    double ring = 0;
    for (int y = 0; y < limb.height; ++y) ring = std::max(ring, limb.luma(limb.width / 2, y));
    EXPECT_GT(ring, 30);
    EXPECT_LT(limb.luma(limb.width / 2, 0), 6);
}

TEST(VolumeFrames, TheGroundHasNoHolesWhereTwoOfItsLevelsMeet) {
    // Io's plain from some 35 km up, in full frames of the low-end class along the site's path, where a
    // pixel on the rim between two of the ground's levels could fall through both and show the dark sky
    // beneath.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    platform::Defaults::setArguments({"-groundLevelsMax", "3", "-detailTier", "1"});
    const LowEndClass low(device);
    for (const double siteTime : {3.0, 7.0, 11.0}) {
        const auto frame = drawSite("io", "vent", siteTime, {1280, 720});
        ASSERT_GT(frame.width, 0);
        const auto holes = pinholes(frame, frame.height * 3 / 5);
        EXPECT_TRUE(holes.empty()) << "at " << siteTime << " s a hole at (" << holes.front().x << ", "
                                   << holes.front().y << ")";
    }
    platform::Defaults::setArguments({});
}

/// The mean size of the luma's Laplacian over a window given in shares of the frame: how much the
/// picture changes from pixel to pixel beyond a smooth gradient.
double roughness(const Image& image, double x0, double x1, double y0, double y1) {
    double sum = 0;
    int count = 0;
    for (int y = std::max(int(y0 * image.height), 1); y < std::min(int(y1 * image.height), image.height - 1); ++y)
        for (int x = std::max(int(x0 * image.width), 1); x < std::min(int(x1 * image.width), image.width - 1); ++x) {
            sum += std::abs(4 * image.luma(x, y) - image.luma(x - 1, y) - image.luma(x + 1, y) -
                            image.luma(x, y - 1) - image.luma(x, y + 1));
            ++count;
        }
    return count > 0 ? sum / count : 0;
}

TEST(VolumeFrames, TheLowEndDiscUnderTheHazeStaysSmoothWhenTheMeshCoarsens) {
    // Titan's disc from 1500 km up, in the low-end class as drawn and with the clipmap twice as coarse
    // as the quality ladder makes it under load. Each cell's middle lies kilometres below the sphere on
    // the chord between its vertices; ground read as that low took the dark liquid's colour in a dot
    // in every cell.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    const platform::Size size{480, 270};
    const auto plain = drawSite("titan", "limb", 3, size);
    const auto coarse = drawSite("titan", "limb", 3, size, 4.0);
    ASSERT_GT(plain.width, 0);
    ASSERT_GT(coarse.width, 0);
    // The lit disc below the limb's haze, away from its edges.
    const double smooth = roughness(plain, 0.3, 0.7, 0.7, 1.0), coarsened = roughness(coarse, 0.3, 0.7, 0.7, 1.0);
    EXPECT_LT(coarsened, 1.5 * smooth + 0.3) << "as drawn " << smooth;
}

/// The largest step in any channel from one pixel to the next along the rows of a window given in
/// shares of the frame, beyond the slope of the pixels on either side of it, in levels; with where it lies.
struct Step {
    double levels = 0;
    glm::ivec2 at{0, 0};
};
Step largestStep(const Image& image, double x0, double x1, double y0, double y1) {
    Step largest;
    for (int y = int(y0 * image.height); y < std::min(int(y1 * image.height), image.height); ++y)
        for (int x = std::max(int(x0 * image.width), 2); x < std::min(int(x1 * image.width), image.width - 1); ++x) {
            const glm::dvec3 slope =
                (image.rgb(x + 1, y) - image.rgb(x, y) + image.rgb(x - 1, y) - image.rgb(x - 2, y)) / 2.0;
            const glm::dvec3 step = glm::abs(image.rgb(x, y) - image.rgb(x - 1, y) - slope);
            const double levels = std::max({step.r, step.g, step.b});
            if (levels > largest.levels) largest = {levels, {x, y}};
        }
    return largest;
}

TEST(VolumeFrames, TheLowEndGroundMeetsTheLimbSkyWithoutALine) {
    // Titan's limb from high above in the low-end class: the ground's few-step march ends at the
    // ground's edge, where the limb sky's many-step march takes over. A thin shell of haze high up,
    // taken at the steps' midpoints, fell whole into one step of the ground's march and between the
    // sky's, and the night side's haze drew a bluish line along the ground's edge: 16 to 30 levels in
    // these frames, where the haze elsewhere in the window steps by 5 at most.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    for (const double siteTime : {3.0, 10.0, 17.0}) {
        const auto frame = drawSite("titan", "limb", siteTime, {480, 270});
        ASSERT_GT(frame.width, 0);
        // The night side's lower left, where the ground's edge runs from the lit disc to the limb.
        const Step step = largestStep(frame, 0.0, 0.5, 0.6, 1.0);
        EXPECT_LT(step.levels, 8) << "at " << siteTime << " s a step across the ground's edge at (" << step.at.x
                                  << ", " << step.at.y << ")";
    }
}

/// The first row from `fromRow` down in column `x` that starts a run of ten rows brighter than `luma`:
/// where the ground or the deck begins under the sky; -1 when none does.
int groundEdge(const Image& image, int x, int fromRow, double luma) {
    for (int y = fromRow; y + 10 <= image.height; ++y) {
        bool run = true;
        for (int k = 0; k < 10 && run; ++k) run = image.luma(x, y + k) > luma;
        if (run) return y;
    }
    return -1;
}

TEST(VolumeFrames, TheLowEndSkyGridsStaySmoothWhereTheSkyMeetsTheGroundOrTheDeck) {
    // The sky grids blend colours worked out at their points, and the sky changes steeply at the
    // horizon and at a cloud deck's limb: blended across those, the grids' cells showed as dark
    // blocks over Io's horizon and as a raised bright strip along the deck's limb.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    const auto io = drawSite("io", "vent", 3, {1280, 720});
    const auto venus = drawSite("venus", "deck", 3, {1280, 720});
    ASSERT_GT(io.width, 0);
    ASSERT_GT(venus.width, 0);
    // Over Io the haze brightens towards the horizon in every column.
    for (int x = 0; x < io.width; x += 4) {
        const int edge = groundEdge(io, x, io.height / 4, 170);
        if (edge < io.height / 4 + 15) continue;
        EXPECT_GT(io.luma(x, edge - 3), io.luma(x, edge - 15) - 5) << "a dark block over the horizon at x = " << x;
    }
    // Just over the deck's limb the sky changes smoothly along the limb.
    double previous = -1;
    for (int x = 40; x + 40 < venus.width; x += 4) {
        const int edge = groundEdge(venus, x, venus.height / 8, 110);
        if (edge < venus.height / 8 + 5) continue;
        const double sky = venus.luma(x, edge - 5);
        if (previous >= 0) {
            EXPECT_LT(std::abs(sky - previous), 5) << "a step along the deck's limb at x = " << x;
        }
        previous = sky;
    }
}

/// How much the haze's step from column x - 1 to x, averaged over the rows from 60 to 4 above the
/// ground, stands out from the steps two columns to either side: a seam is a step of its own column, a
/// feature such as a plume's edge changes over many columns.
double seamAt(const Image& image, int x, int groundRow) {
    const auto step = [&](int column) {
        double sum = 0;
        for (int y = groundRow - 60; y < groundRow - 4; ++y) sum += image.luma(column, y) - image.luma(column - 1, y);
        return std::abs(sum / 56);
    };
    return step(x) - 0.5 * (step(x - 2) + step(x + 2));
}

TEST(VolumeFrames, TheHazeSkyGridShowsNoSeamWhereItsMarchedPixelsMeetItsBlendedCells) {
    // Near the horizon the grid's pixels march the haze themselves; the horizon crosses the grid's
    // rows on a slant, and a band of whole marched cells stepped from row to row, each step a vertical
    // seam in the low-end class's haze over Io's horizon.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    const auto io = drawSite("io", "vent", 3, {1280, 720});
    ASSERT_GT(io.width, 0);
    std::vector<int> ground(std::size_t(io.width), -1);
    for (int x = 0; x < io.width; ++x) ground[std::size_t(x)] = groundEdge(io, x, io.height / 4, 140);
    int checked = 0;
    for (int x = 3; x + 3 < io.width; ++x) {
        const int row = *std::max_element(ground.begin() + x - 3, ground.begin() + x + 3);
        if (row < io.height / 4 + 60) continue;
        ++checked;
        EXPECT_LT(seamAt(io, x, row), 0.6) << "a seam in the haze at x = " << x;
    }
    EXPECT_GT(checked, io.width / 3) << "the ground's horizon lies under the haze across the frame";
}

/// A frame of Io's vent at 640 x 360 as `drawSite` draws it, with the path table as `cpuPaths` says
/// and the haze marched in `steps` steps (none: the sample's 24).
Image drawVent(int cpuPaths, std::optional<std::int64_t> steps = std::nullopt) {
    platform::Defaults::setArguments({"-cpuPaths", std::to_string(cpuPaths)});
    auto image = drawSite("io", "vent", 3, {640, 360}, std::nullopt, [steps](data::PlanetManifest& m) {
        ASSERT_TRUE(m.haze);
        if (steps) m.haze->steps = *steps;
    });
    platform::Defaults::setArguments({});
    return image;
}

/// The root mean square of the luma difference between two frames over the haze just above the limb
/// (the 50 rows over the ground's edge, left of the plume), in levels; -1 where the limb does not lie
/// across the frame's left part.
double limbError(const Image& coarse, const Image& fine) {
    double sum = 0;
    int count = 0;
    for (int x = 0; x < coarse.width * 6 / 10; ++x) {
        const int ground = groundEdge(coarse, x, coarse.height / 4, 140);
        if (ground < 0) continue;
        for (int y = std::max(0, ground - 50); y < ground - 2; ++y) {
            const double d = coarse.luma(x, y) - fine.luma(x, y);
            sum += d * d;
            ++count;
        }
    }
    return count > coarse.width * 6 / 10 * 20 ? std::sqrt(sum / count) : -1;
}

TEST(VolumeFrames, OverTheLimbACoarseHazeMarchAgreesWithAFineOne) {
    // Seen edge-on over the limb, Io's banded haze changes over less altitude than one of the march's
    // steps spans there: a step that took the bands at its midpoint caught one phase of them, and the
    // next pixel's step another, which drew wavy rings over the limb that a finer march does not. The
    // march in half the steps that a CPU rasteriser takes near the horizon stays within a level of it.
    const auto device = DeviceClass::device();
    ASSERT_TRUE(device);
    const LowEndClass low(device);
    const auto fine = drawVent(0, 64);
    const auto coarse = drawVent(0); // the sample's 24 steps
    const auto halved = drawVent(1);
    ASSERT_GT(fine.width, 0);
    ASSERT_GT(coarse.width, 0);
    ASSERT_GT(halved.width, 0);
    const double coarseError = limbError(coarse, fine), halvedError = limbError(halved, fine);
    EXPECT_GE(coarseError, 0) << "the limb lies across the frame's left part";
    EXPECT_LT(coarseError, 0.5) << "the coarse march's error over the limb, in levels";
    EXPECT_GE(halvedError, 0) << "the limb lies across the frame's left part";
    EXPECT_LT(halvedError, 1.0) << "the march in half the steps over the limb, in levels";
}

} // namespace
} // namespace render
