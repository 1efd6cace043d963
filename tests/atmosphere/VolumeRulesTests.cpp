// The rules of the volume effects that need no GPU: the haze's dimming of the sky terms, the limb
// sky's extent, the low sky grid, and the plume records on the camera's axes.

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/PlumeRecords.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/astronomy/CameraMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace atmosphere {
namespace {

// Checks the arithmetic behind the volume effects through static functions that take plain values
// and fill a uniform block or return a record. The haze rules change the sky's flags and colours,
// the limb and grid rules size tables and index lists, and the plume rules turn sources into
// records on the camera's east, north and up axes. Many expectations sit exactly on a limit, so a
// changed comparison or default shows up as one failing case.
constexpr double pi = std::numbers::pi;

TEST(VolumeRules, TheHazeDimsTheSunAndHidesItOrTheStarsAtItsThresholds) {
    struct Case {
        double tau, transmittance;
        bool disc, stars;
    };
    const Case cases[] = {
        {0.1, 0.9, true, true},
        {3, 0.0021, true, true},
        {3, 0.002, true, true}, // at the threshold the Sun stays
        {3, 0.0019, false, true},
        {6, 0.5, true, true}, // at an optical depth of 6 the stars stay
        {6.01, 0.5, true, false},
    };
    for (const Case& c : cases) {
        gpu::NBFrameUniforms u{};
        u.sun = glm::vec4(0.01f, 1, 2, 1);
        u.skyExtinction = glm::vec4(0.1f, 0.2f, 0.3f, 7);
        u.skyFlags = gpu::NBSkyFlags::stars | gpu::NBSkyFlags::sunDisc | gpu::NBSkyFlags::sunGlare;
        // The two arguments act separately, so the cases need not be physically consistent. The
        // optical depth is added to the extinction and hides the stars above 6; the transmittance
        // scales the Sun and removes disc and glare together below 0.002. In the first case the
        // Sun's third lane becomes 2 x 0.9 = 1.8 and the extinction's 0.3 + 0.1 = 0.4.
        VolumeEffects::applyHaze(u, c.tau, c.transmittance);
        SCOPED_TRACE(::testing::Message() << "tau " << c.tau << ", T " << c.transmittance);
        EXPECT_EQ((u.skyFlags & gpu::NBSkyFlags::sunDisc) != 0, c.disc);
        EXPECT_EQ((u.skyFlags & gpu::NBSkyFlags::sunGlare) != 0, c.disc);
        EXPECT_EQ((u.skyFlags & gpu::NBSkyFlags::stars) != 0, c.stars);
        EXPECT_FLOAT_EQ(u.sun.z, float(2 * c.transmittance));
        EXPECT_FLOAT_EQ(u.skyExtinction.z, float(0.3 + c.tau));
        EXPECT_EQ(u.skyExtinction.w, 7.0f) << "the fourth lane is left alone";
    }
}

/// A camera at `altitude` looking along `pitchDeg` towards north (east-north-up axes).
HazeLayers::LimbView viewAt(double pitchDeg, double fovYDeg = 60, double height = 540) {
    // A positive pitch looks up here, and -90 looks straight down. The field of view is halved and
    // turned into radians in one step by pi / 360, so 60 degrees gives tan(30 degrees).
    const double p = pitchDeg * pi / 180;
    const glm::dvec3 forward{0, std::cos(p), std::sin(p)};
    const glm::dvec3 right{1, 0, 0};
    HazeLayers::LimbView v;
    v.right = right;
    v.back = -forward;
    v.up = glm::cross(right, forward);
    v.tanHalfFovY = std::tan(fovYDeg * pi / 360);
    v.aspect = 16.0 / 9.0;
    v.drawableHeight = height;
    return v;
}

TEST(VolumeRules, TheLimbTablesCoverTheAzimuthsInViewAtThePixelScale) {
    const double radius = 2575000, top = 500000;
    gpu::NBVolumeUniforms block{};
    // Straight down from high above: every direction sees the haze, all the way round.
    auto [rows, columns] = HazeLayers::fillLimb(block, radius, 1500000, top, viewAt(-90, 60));
    EXPECT_FLOAT_EQ(block.limbRange.z, float(-pi));
    EXPECT_FLOAT_EQ(block.limbRange.w, float(pi));
    EXPECT_EQ(block.limbRange.x, -3000.0f);
    EXPECT_EQ(block.limbRange.y, float(top));
    EXPECT_EQ(block.limbRows, float(rows));
    EXPECT_EQ(block.limbCols, float(columns));
    EXPECT_GE(rows, 16);
    EXPECT_LE(columns, 256);

    // Towards the northern limb with a narrow view: only the azimuths around north, with 3 degrees
    // beyond the outermost on each side.
    std::tie(rows, columns) = HazeLayers::fillLimb(block, radius, 1500000, top, viewAt(-40, 20));
    // The azimuth is counted from east towards north, so north is pi / 2. From 1500 km up, the
    // haze's top edge lies acos(3075 / 4075) = 41 degrees below the horizontal and the ground's
    // edge 51 degrees, so a view from 30 to 50 degrees down does meet the haze.
    const double start = block.limbRange.z, end = block.limbRange.w;
    EXPECT_LT(end - start, pi / 2);
    EXPECT_LT(start, pi / 2);
    EXPECT_GT(end, pi / 2);
    EXPECT_NEAR((start + end) / 2, pi / 2, 1e-6) << "symmetric about the view's azimuth";

    // A drawable of no height counts as one pixel: the tables shrink to their smallest.
    std::tie(rows, columns) = HazeLayers::fillLimb(block, radius, 1500000, top, viewAt(-40, 60, 0));
    EXPECT_EQ(rows, 16);
    EXPECT_EQ(columns, 8);
}

TEST(VolumeRules, TheLowGridSizeTakesExactlyTwoIntegersThatFitSixteenBitIndices) {
    struct Case {
        const char* text;
        std::pair<int, int> size;
    };
    // Parts that are not whole numbers are dropped before the count, so "8,x,9" is valid while
    // "8.5,9" leaves one number and falls back to 64 x 36. Each side must be at least 4. A grid
    // has one more vertex than cells each way: 254 gives 255 x 255 = 65025 vertices, and 255 gives
    // 65536, which is refused.
    const Case cases[] = {
        {"", {64, 36}},     {"8,9", {8, 9}},     {"8,x,9", {8, 9}},   {"8,,9", {8, 9}},
        {"4,4", {4, 4}},    {"3,4", {64, 36}},   {"8,9,10", {64, 36}}, {"300,300", {64, 36}},
        {"254,254", {254, 254}}, {"255,255", {64, 36}}, {"8.5,9", {64, 36}},
    };
    for (const Case& c : cases) EXPECT_EQ(HazeLayers::gridSize(c.text), c.size) << '"' << c.text << '"';

    // Two cells in one row have the vertices 0 to 2 above 3 to 5. Each cell gives two triangles
    // that share a diagonal: 0, 1, 3 and 1, 4, 3 for the first.
    const std::vector<std::uint16_t> expected = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4};
    EXPECT_EQ(HazeLayers::gridIndices(2, 1), expected);
    EXPECT_EQ(HazeLayers::gridIndices(64, 36).size(), 6u * 64 * 36);
}

/// The naive offset in long double: both points on their spheres, differenced and turned onto the
/// camera's axes.
glm::dvec3 naiveOffset(double lon, double lat, double h, const data::CameraPose& c, const PlumeRecords::Body& b) {
    using L = long double;
    auto point = [&](double lonDeg, double latDeg, double alt) {
        const L la = L(latDeg) * L(pi) / 180, lo = L(lonDeg) * L(pi) / 180;
        // The flattening lowers the surface by radius x flattening x sin² of the latitude: for the
        // body used below, about 10.7 km at 45 degrees. PlumeRecords::offset must follow the same
        // shape, or the two results part by far more than a millimetre.
        const L r = L(b.radius) + L(alt) - L(b.radius) * L(b.flattening) * std::sin(la) * std::sin(la);
        return std::array<L, 3>{r * std::cos(la) * std::cos(lo), r * std::cos(la) * std::sin(lo), r * std::sin(la)};
    };
    const auto p = point(lon, lat, h), q = point(c.lonDeg, c.latDeg, c.altitude);
    const auto axes = data::CameraMath::enuBasis(c.lonDeg, c.latDeg);
    glm::dvec3 out;
    for (int k = 0; k < 3; ++k) {
        const glm::dvec3 a = k == 0 ? axes.east : k == 1 ? axes.north : axes.up;
        // Subtracts two vectors as long as the body's radius, which cancels most of their digits.
        // The work stays in long double, and just the small result is narrowed.
        out[k] = double((p[0] - q[0]) * L(a.x) + (p[1] - q[1]) * L(a.y) + (p[2] - q[2]) * L(a.z));
    }
    return out;
}

TEST(VolumeRules, PlumeOffsetsKeepMillimetresOnAFlattenedBody) {
    const PlumeRecords::Body body{6378137, 0.0033528};
    struct Case {
        double camLon, camLat, camAlt, lon, lat, h;
    };
    const Case cases[] = {
        {0, 0, 40000, 0.3, 0.2, 500},          {-2, -1, 30000, 0, 0, 0},
        {179.9, 45, 1000, -179.95, 45.01, 20}, // across the date line
        {10, 89.9, 200000, 190, 89.8, 3000},   // near the pole
        {20, -60, 5, 20.0001, -60.0001, 1},    // a few metres away
        {0, 0, 400000, 30, 10, 100000},
    };
    for (const Case& c : cases) {
        data::CameraPose camera;
        camera.lonDeg = c.camLon;
        camera.latDeg = c.camLat;
        camera.altitude = c.camAlt;
        const glm::dvec3 got = PlumeRecords::offset(c.lon, c.lat, c.h, camera, body);
        const glm::dvec3 want = naiveOffset(c.lon, c.lat, c.h, camera, body);
        SCOPED_TRACE(::testing::Message() << "camera " << c.camLon << ", " << c.camLat << "; point " << c.lon << ", "
                                        << c.lat);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3);
    }
}

data::Plumes::Source source(double lon, double lat, const char* kind = nullptr) {
    data::Plumes::Source s;
    s.lon = lon;
    s.lat = lat;
    s.scaleHeight = 20000;
    s.color = {1};
    if (kind) s.kind = kind;
    return s;
}

TEST(VolumeRules, ConesAndUmbrellasStandOnTheirVents) {
    const PlumeRecords::Body body{1821600, 0.01};
    data::CameraPose camera;
    camera.lonDeg = 12;
    camera.latDeg = 30;
    camera.altitude = 50000;
    // The camera exactly above an untilted vent: straight down to it, the axis straight up.
    data::Plumes::Source vent = source(12, 30);
    vent.height = 1500;
    PlumeRecords::Packed cone = PlumeRecords::cone(vent, camera, body);
    EXPECT_NEAR(cone.record.position.x, 0, 1e-6);
    EXPECT_NEAR(cone.record.position.y, 0, 1e-6);
    EXPECT_NEAR(cone.record.position.z, 1500 - 50000, 1e-3);
    EXPECT_NEAR(cone.record.axis.x, 0, 1e-7);
    EXPECT_NEAR(cone.record.axis.y, 0, 1e-7);
    EXPECT_NEAR(cone.record.axis.z, 1, 1e-7);
    EXPECT_EQ(cone.record.kind, 0.0f);
    EXPECT_EQ(cone.record.length, 120000.0f) << "six scale heights";
    EXPECT_EQ(cone.record.extra, -1.0f) << "no ground given";
    EXPECT_FLOAT_EQ(cone.record.axis.w, float(std::tan(10 * pi / 180)));
    EXPECT_EQ(cone.record.baseWidth, 500.0f);
    EXPECT_EQ(cone.record.color, glm::vec4(1, 1, 1, 0));

    // The clearance is the vent's height less the ground, held at 0: 1500 - 2000 gives 0, and 1500
    // - 500 gives 1000. The -1 above is kept apart from these as the mark of an absent ground.
    vent.ground = 2000; // above the vent: no clearance
    EXPECT_EQ(PlumeRecords::cone(vent, camera, body).record.extra, 0.0f);
    vent.ground = 500;
    EXPECT_EQ(PlumeRecords::cone(vent, camera, body).record.extra, 1000.0f);

    // Tilted 90 degrees towards the east at the camera's own place: the axis points east.
    vent.tiltDeg = 90;
    vent.tiltAzimuthDeg = 90;
    cone = PlumeRecords::cone(vent, camera, body);
    EXPECT_NEAR(cone.record.axis.x, 1, 1e-7);

    data::Plumes::Source umbrella = source(12.5, 30, "umbrella");
    const PlumeRecords::Packed u = PlumeRecords::cone(umbrella, camera, body);
    EXPECT_EQ(u.record.kind, 1.0f);
    EXPECT_EQ(u.record.length, 300000.0f);
    EXPECT_EQ(u.record.extra, 300000.0f);
    // The box is relative to the camera like the position. The allowance of 1 m covers the
    // rounding of lengths of 300 km stored as floats.
    EXPECT_LE(u.low.x, u.record.position.x - 300000 + 1);
    EXPECT_GE(u.high.z, u.record.position.z + 300000 - 1) << "its top and its radius are in the box";
}

TEST(VolumeRules, ACurtainLiesInThePlaneOfItsFissure) {
    const PlumeRecords::Body body{1821600, 0};
    data::CameraPose camera;
    camera.altitude = 100000;
    data::Plumes::Source fissure = source(1, 0, "curtain");
    fissure.toLon = 2;
    fissure.ground = 200;
    // A curtain uses the record's fields differently from a cone: the axis is the normal of its
    // plane, extra is the angle between its ends in radians, and the position is measured from the
    // body's centre, here 1821600 + 200 m.
    const PlumeRecords::Packed c = PlumeRecords::curtain(fissure, camera, body);
    EXPECT_EQ(c.record.kind, 2.0f);
    EXPECT_NEAR(c.record.extra, pi / 180, 1e-7) << "one degree between the ends";
    EXPECT_NEAR(c.record.axis.z, 0, 1e-6);
    EXPECT_NEAR(c.record.axis.y, 1, 1e-6) << "a fissure along the equator stands in a plane facing north";
    EXPECT_NEAR(glm::length(glm::dvec3(c.record.position)), 1821800, 0.5) << "from the body's centre";

    // Coinciding ends: the east vector as the plane's normal and the least angle.
    fissure.toLon.reset();
    // With no second end the two directions are the same and span no plane, so a normal has to be
    // supplied. East at longitude 1 degree, seen on the camera's axes at longitude 0, is (cos 1°,
    // 0, -sin 1°), or about (0.9998, 0, -0.0175). The least angle keeps extra above zero.
    const PlumeRecords::Packed same = PlumeRecords::curtain(fissure, camera, body);
    const glm::dvec3 east = data::CameraMath::enuBasis(1, 0).east;
    const glm::dvec3 onCamera = glm::normalize(glm::dvec3(glm::dot(east, data::CameraMath::enuBasis(0, 0).east),
                                                          glm::dot(east, data::CameraMath::enuBasis(0, 0).north),
                                                          glm::dot(east, data::CameraMath::enuBasis(0, 0).up)));
    EXPECT_NEAR(same.record.axis.x, onCamera.x, 1e-6);
    EXPECT_NEAR(same.record.axis.z, onCamera.z, 1e-6);
    EXPECT_FLOAT_EQ(same.record.extra, 1e-6f);
}

TEST(VolumeRules, TheFillPacksTheFirst32AndTheSplatRuleSeesEverySource) {
    const PlumeRecords::Body body{1821600, 0};
    data::CameraPose camera;
    camera.altitude = 30000;
    data::Plumes plumes;
    for (int i = 0; i < 40; ++i) plumes.sources.push_back(source(i * 0.1, 0, i == 35 ? "curtain" : nullptr));
    plumes.sources[3].height = -400;
    plumes.horizon = std::vector<double>{0.5};
    gpu::NBVolumeUniforms block{};
    EXPECT_EQ(PlumeRecords::fill(block, plumes, camera, body), 32u);
    EXPECT_EQ(block.plumeCount, 32u);
    // A source without a ground counts with its own height, so the one at -400 m sets the floor at
    // -400 - 1000 = -1400.
    EXPECT_EQ(block.plumeFloor, -1400.0f) << "the lowest ground among the packed sources, less 1 km";
    EXPECT_FLOAT_EQ(block.plumeG, 0.7f);
    EXPECT_FLOAT_EQ(block.plumeIsotropic, 0.05f);
    EXPECT_EQ(block.plumeGain, 1.0f);
    EXPECT_EQ(block.horizon0, 0.0f) << "one number is ignored";
    EXPECT_EQ(block.polarAxis[2], 0.0f);
    EXPECT_GT(block.plumeBound.w, 0.0f);
    EXPECT_EQ(block.plumes[31].kind, 0.0f);

    // The curtain has index 35, past the 32 that are packed, yet it still makes the world splat.
    // An explicit setting comes before both the curtain and the device class; without one, either
    // of them is enough. Cutting the list to 30 removes the curtain and leaves the class to
    // decide.
    EXPECT_TRUE(PlumeRecords::splats(plumes, std::nullopt, false)) << "the curtain among the last eight";
    EXPECT_FALSE(PlumeRecords::splats(plumes, 0.0, true)) << "the setting decides";
    plumes.sources.resize(30);
    EXPECT_FALSE(PlumeRecords::splats(plumes, std::nullopt, false));
    EXPECT_TRUE(PlumeRecords::splats(plumes, std::nullopt, true)) << "the low-end class splats";

    plumes.horizon = std::vector<double>{0.2, 0.4};
    camera.latDeg = 90;
    PlumeRecords::fill(block, plumes, camera, body);
    EXPECT_FLOAT_EQ(block.horizon0, 0.2f);
    EXPECT_FLOAT_EQ(block.horizon1, 0.4f);
    EXPECT_NEAR(block.polarAxis[2], 1, 1e-6) << "above the north pole the axis is the camera's up";
}

TEST(VolumeRules, PlumesThatCannotBeDrawnAreLeftOut) {
    const PlumeRecords::Body body{1821600, 0};
    data::CameraPose camera;
    camera.altitude = 30000;
    data::Plumes plumes;
    plumes.sources = {source(0, 0), source(0.1, 0), source(0.2, 0), source(0.3, 0), source(0.4, 0)};
    plumes.sources[1].halfAngleDeg = 90;
    plumes.sources[2].baseWidth = -5;
    plumes.sources[3].length = 0;
    plumes.sources[4].tiltDeg = 1e308 * 10; // not finite
    std::vector<std::size_t> skipped;
    gpu::NBVolumeUniforms block{};
    EXPECT_EQ(PlumeRecords::fill(block, plumes, camera, body, &skipped), 1u);
    // The skipped list holds positions in the source list, not in the packed records. Records are
    // packed without gaps, so after a skipped source the two no longer match.
    EXPECT_EQ(skipped, (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(block.plumes[1].kind, 0.0f);
    EXPECT_EQ(block.plumes[1].length, 0.0f) << "nothing written past the count";
}

TEST(VolumeRules, TheSplatTargetFollowsTheDrawableAtItsScale) {
    EXPECT_EQ(PlumeRecords::targetSize(1920, 1080, 0.5), std::pair(960, 540));
    EXPECT_EQ(PlumeRecords::targetSize(1920, 1080, 0.01), std::pair(96, 54)) << "at least 0.05";
    EXPECT_EQ(PlumeRecords::targetSize(1920, 1080, 3), std::pair(1920, 1080)) << "at most 1";
    // 15 x 0.35 = 5.25 and 9 x 0.35 = 3.15 give 5 and 3. In the next case 1 x 0.05 would round to
    // 0, so each side is held at one pixel or more.
    EXPECT_EQ(PlumeRecords::targetSize(15, 9, 0.35), std::pair(5, 3)) << "rounded halves away from zero";
    EXPECT_EQ(PlumeRecords::targetSize(1, 1, 0.05), std::pair(1, 1));
}

} // namespace
} // namespace atmosphere
