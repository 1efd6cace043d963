// The CME table, the shell model and the renderer's settings and sizes: everything of the coronal mass
// ejections that needs no GPU.

#include "data/astronomy/Ephemeris.hpp"
#include "platform/foundation/Defaults.hpp"
#include "render/settings/SettingsSource.hpp"
#include "space/CMERenderer.hpp"
#include "space/CMETable.hpp"
#include "space/SpaceSettings.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace space {
namespace {

// Equal to the sunRadiusM written by tableText. Heights go into fill in metres and come back in
// solar radii, so an apex of 3 * rsun is checked as plain 3; changing one of the two constants
// alone would break that.
constexpr double rsun = 6.957e8;

/// A table of one CME with the given samples; every other key as a plain CME has it.
std::string tableText(const std::string& samples, const std::string& gcs = R"("kappaFractions": [0.25, 1],
                                                                          "unitVolume": [0.05, 0.2])") {
    // The samples are pasted in just before the closing brackets, so they must be a list of keys
    // without a trailing comma. Times count in seconds from epochUTC: the launch at 3600 is the
    // flare peak at 01:00.
    return R"({"epochUTC": "2024-05-08T00:00:00Z", "sunRadiusM": 6.957e8, "kappaEarly": 0.3, "cmes": [{
        "id": "C1", "flare": "F1", "flarePeak": "2024-05-08T01:00:00Z",
        "gcs": {"latDeg": 0, "lonDeg": 0, "tiltDeg": 0, "kappa": 0.4, "alphaDeg": 30, "speedKms": 900, )" +
           gcs + R"(, "sheathGain": 1.5},
        "directionEcliptic": [1, 0, 0], "legAxisEcliptic": [0, 0, 1], "sourceEcliptic": [1, 0.1, 0],
        "electrons": 1e39, "launchSeconds": 3600, )" +
           samples + "}]}";
}

// The three heights are 1.1, 3 and 20 solar radii, and the first time equals launchSeconds.
const std::string plainSamples = R"("t": [3600, 7200, 36000], "apexM": [7.6527e8, 2.0871e9, 1.3914e10],
                                    "apexSpeed": [9e5, 1e6, 1.2e6])";

// Returned by value, so a test can alter its own table without touching another's.
CMETable table(const std::string& samples = plainSamples) { return CMETable::decodeText(tableText(samples)); }

// One loop serves all cases. An expected nullopt means the CME has no apex at that time, and a
// pair holds height in metres and speed in m/s.
TEST(CMETable, ApexInterpolatesHoldsTheLastSampleAndIsAbsentBeforeLaunchOrWithoutTwoSamples) {
    struct Case {
        const char* name;
        std::string samples;
        double seconds;
        std::optional<std::pair<double, double>> apex;
    };
    // Halfway is 5400 s, the middle of 3600 and 7200, so both values are plain means: 1.426185e9 m
    // and 9.5e5 m/s. Where two samples share a time, the later one is expected. A height of zero,
    // as between 1e9 and -1e9 at 5 s, counts as no apex.
    const Case cases[] = {
        {"before the first sample", plainSamples, 3599, std::nullopt},
        {"at the first sample", plainSamples, 3600, std::pair{7.6527e8, 9e5}},
        {"halfway", plainSamples, 5400, std::pair{(7.6527e8 + 2.0871e9) / 2, 9.5e5}},
        {"at the last sample", plainSamples, 36000, std::pair{1.3914e10, 1.2e6}},
        {"long after", plainSamples, 1e9, std::pair{1.3914e10, 1.2e6}},
        {"one sample", R"("t": [0], "apexM": [1e9], "apexSpeed": [1e5])", 10, std::nullopt},
        {"fewer heights than times", R"("t": [0, 10], "apexM": [1e9], "apexSpeed": [1e5, 1e5])", 5, std::nullopt},
        {"no samples", R"("t": [], "apexM": [], "apexSpeed": [])", 5, std::nullopt},
        // Equal times interpolate over the 1e-6 s floor instead of dividing by zero.
        {"equal times", R"("t": [0, 0, 10], "apexM": [1e9, 2e9, 3e9], "apexSpeed": [1, 2, 3])", 0,
         std::pair{2e9, 2.0}},
        {"height falls to zero", R"("t": [0, 10], "apexM": [1e9, -1e9], "apexSpeed": [1, 1])", 5, std::nullopt},
        // A speed table shorter than the times is never read past its end.
        {"speeds shorter than times", R"("t": [0, 10, 20], "apexM": [1e9, 2e9, 3e9], "apexSpeed": [1, 2])", 15,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is a temporary that is gone after this statement; auto keeps a copy of the
        // result.
        const auto apex = table(c.samples).cmes.at(0).apex(c.seconds);
        // A mismatch here ends the whole test, not just this case, because the comparisons below
        // would otherwise dereference an empty optional.
        ASSERT_EQ(apex.has_value(), c.apex.has_value());
        if (!apex) continue;
        // The tolerance is relative, one part in a million: about 765 m at the first sample.
        EXPECT_NEAR(apex->height, c.apex->first, 1e-6 * c.apex->first);
        EXPECT_NEAR(apex->speed, c.apex->second, 1e-6 * c.apex->second);
    }
}

TEST(CMETable, DirectionsEpochAndUnusableCMEs) {
    // Fewer than three components give the +z axis; more than three are cut to the first three,
    // which stay unnormalised.
    EXPECT_EQ(CMETable::CME::direction({1, 2}), glm::dvec3(0, 0, 1));
    EXPECT_EQ(CMETable::CME::direction({1, 2, 3, 4}), glm::dvec3(1, 2, 3));
    auto t = table();
    EXPECT_EQ(t.epoch(), 1715126400.0);
    // The text is changed after decoding and epoch() follows it, so the epoch must be worked out
    // from epochUTC at the call and not stored while decoding. Text that does not parse gives the
    // fallback.
    t.epochUTC = "8 May 2024";
    EXPECT_EQ(t.epoch(), CMETable::kFallbackEpoch);
    t.epochUTC = "2024-05-09T00:00:00Z";
    EXPECT_EQ(t.epoch(), 1715126400.0 + 86400);

    // A CME whose arrays do not pair up is kept out of drawing and named once in the log.
    testing_support::LogCapture log;
    // The capture above has to exist before this decode, since the complaint is logged while
    // decoding.
    const auto shortSpeeds = table(R"("t": [0, 10], "apexM": [1e9, 2e9], "apexSpeed": [1])");
    // Three fractions against two volumes: the samples are fine here, so the volume arrays alone
    // make the CME unusable.
    const auto shortVolumes = CMETable::decodeText(
        tableText(plainSamples, R"("kappaFractions": [0.25, 0.5, 1], "unitVolume": [0.05, 0.2])"));
    EXPECT_FALSE(shortSpeeds.cmes[0].usable);
    EXPECT_FALSE(shortVolumes.cmes[0].usable);
    // This decode also runs under the capture. A good table adds no line, which keeps the count
    // below at two, one for each bad table.
    EXPECT_TRUE(table().cmes[0].usable);
    EXPECT_EQ(log.count("CME table: C1 is not drawn"), 2u);
    gpu::NBCMEShell shell;
    // 3e9 m is about 4.3 solar radii, well above the surface, so the refusal comes from the
    // unusable CME and not from its height.
    EXPECT_FALSE(CMERenderer::fill(shell, shortVolumes, 0, 3e9, 1e6, 7200, glm::dmat3(1.0), false, false));
}

// Every kind of bad file must end in an empty result and one log line, not in an exception that
// reaches the caller.
TEST(CMETable, AMissingOrMalformedFileGivesNoTableWithItsLine) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "cme-table";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::optional<std::string> text;
        const char* line;
    };
    // The last case swaps the four characters "C1", quotes included, for a bare 7. The position is
    // searched in a second, identical string, which works because tableText gives the same text
    // for the same arguments.
    const Case cases[] = {
        {"missing", std::nullopt, "Nimbrel: no CME table at "},
        {"not JSON", std::string("{\"epochUTC\": "), "Nimbrel: CME table "},
        {"wrong type", tableText(R"("t": "soon", "apexM": [1], "apexSpeed": [1])"), "Nimbrel: CME table "},
        {"a key missing", std::string(R"({"epochUTC": "x", "sunRadiusM": 1, "kappaEarly": 0})"), "Nimbrel: CME table "},
        {"a number for a text", tableText(plainSamples).replace(tableText(plainSamples).find("\"C1\""), 4, "7"),
         "Nimbrel: CME table "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / (std::string(c.name) + ".json");
        // The folder outlives a test run, so a file left from before would defeat the "missing"
        // case.
        std::filesystem::remove(path);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // loadFile opens the same path.
        if (c.text) std::ofstream(path) << *c.text;
        testing_support::LogCapture log;
        EXPECT_FALSE(CMETable::loadFile(path));
        const auto lines = log.system();
        // The line names the file.
        const std::string start = c.line + path.string();
        // rfind with position 0 matches at the start of the line only, so this tests a prefix.
        // Whatever follows the path, such as a parser's message, is left open.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }),
                  1);
    }
    // The counterpart to the failures: the same folder and way of writing must load when the text
    // is good, or the cases above would prove nothing.
    std::ofstream(folder / "good.json") << tableText(plainSamples);
    EXPECT_TRUE(CMETable::loadFile(folder / "good.json"));
}

// ----- The shell model -----

glm::dvec3 xyz(const glm::vec4& v) { return {v.x, v.y, v.z}; }

TEST(CMEShellModel, TheShellRisesFromItsSourceToStandOnTheSunsCentre) {
    const auto t = table();
    // The table's source (1, 0.1, 0) is slightly longer than 1, so it is normalised before it is
    // compared with the shell's unit axis.
    const glm::dvec3 src = glm::normalize(glm::dvec3(1, 0.1, 0));
    gpu::NBCMEShell s;
    // An apex at the surface is not drawn.
    EXPECT_FALSE(CMERenderer::fill(s, t, 0, 1.0 * rsun, 1e6, 7200, glm::dmat3(1.0), false, false));
    // At 1.1 solar radii it still stands on its source region: the foot 0.9 out under the source, the
    // axis the source's direction, the aspect ratio the early fraction of kappa.
    ASSERT_TRUE(CMERenderer::fill(s, t, 0, 1.1 * rsun, 1e6, 7200, glm::dmat3(1.0), false, true));
    EXPECT_NEAR(glm::length(xyz(s.origin) - 0.9 * src), 0, 1e-6);
    EXPECT_NEAR(glm::length(xyz(s.axisZ) - src), 0, 1e-6);
    EXPECT_NEAR(s.axisZ.w, 0.4 * 0.3, 1e-6);
    // origin.w is the length L from foot to apex in solar radii. With the foot at 0.9 and the apex
    // at 1.1 it is 0.2, and foot + L * axis must land on the apex.
    EXPECT_NEAR(glm::length(xyz(s.origin) + double(s.origin.w) * xyz(s.axisZ)), 1.1, 1e-5) << "apex at c";
    // The last argument of fill is already true here, yet the slot is -1: the height decides.
    EXPECT_EQ(s.derived.w, -1) << "analytic below 3 solar radii";
    EXPECT_EQ(s.shape.w, 0) << "no sheath this low";
    // From 3 solar radii on its foot is the centre and its axis the propagation direction.
    ASSERT_TRUE(CMERenderer::fill(s, t, 0, 3 * rsun, 1e6, 7200, glm::dmat3(1.0), true, true));
    EXPECT_LT(glm::length(xyz(s.origin)), 1e-6);
    EXPECT_NEAR(glm::length(xyz(s.axisZ) - glm::dvec3(1, 0, 0)), 0, 1e-6);
    EXPECT_NEAR(s.origin.w, 3, 1e-5);
    EXPECT_NEAR(s.axisZ.w, 0.4, 1e-6);
    EXPECT_EQ(s.derived.w, 0) << "baked profile slot";
    EXPECT_EQ(s.extra.y, 0.55f) << "the enhanced look's strands";
    // Age is the time asked for less launchSeconds, 3600 s here, not the time since the epoch.
    EXPECT_NEAR(s.extra.z, 7200 - 3600, 1e-3) << "age";
    EXPECT_NEAR(s.extra.w, 1000, 1e-3) << "km/s";
    EXPECT_NEAR(glm::dot(xyz(s.axisX), xyz(s.axisZ)), 0, 1e-6);
    // 0.5 is the sine of the table's alphaDeg of 30.
    EXPECT_NEAR(s.shape.x, 0.5, 1e-6);
    // derived.y is the reciprocal of the half-width in derived.x, so whoever changes one must
    // change the other.
    EXPECT_NEAR(s.derived.x * s.derived.y, 1, 1e-6);
}

TEST(CMEShellModel, UnitVolumeHalfWidthAndRejectedGeometry) {
    const double c = 4;
    // Density scale = max(1 - exp(-(c - 1)/2.5), 0.15) * electrons / (volume * (L Rsun)^3), L = c here.
    const auto volumeOf = [&](const CMETable& t) {
        gpu::NBCMEShell s;
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a lambda that returns a double.
        EXPECT_TRUE(CMERenderer::fill(s, t, 0, c * rsun, 1e6, 7200, glm::dmat3(1.0), false, false));
        const double lm = c * rsun;
        return (1 - std::exp(-(c - 1) / 2.5)) * 1e39 / (double(s.shape.z) * lm * lm * lm);
    };
    // At 4 solar radii kappa has its full value, so the fraction looked up is 1. Empty arrays fall
    // back to a volume of 0.2.
    EXPECT_NEAR(volumeOf(CMETable::decodeText(tableText(plainSamples, R"("kappaFractions": [], "unitVolume": [])"))),
                0.2, 1e-6);
    EXPECT_NEAR(volumeOf(CMETable::decodeText(tableText(plainSamples, R"("kappaFractions": [2, 3],
                                                                       "unitVolume": [0.07, 0.2])"))),
                0.07, 1e-6)
        << "below the first fraction: the first volume";
    EXPECT_NEAR(volumeOf(table()), 0.2, 1e-6) << "at the last fraction";
    // Fraction 1 lies midway between 0 and 2, so the volume is the mean of 0.1 and 0.3.
    EXPECT_NEAR(volumeOf(CMETable::decodeText(tableText(plainSamples, R"("kappaFractions": [0, 2],
                                                                       "unitVolume": [0.1, 0.3])"))),
                0.2, 1e-6)
        << "halfway";

    auto wide = table();
    wide.cmes[0].gcs.kappa = 5;
    wide.cmes[0].gcs.alphaDeg = 80;
    gpu::NBCMEShell s;
    ASSERT_TRUE(CMERenderer::fill(s, wide, 0, 4 * rsun, 1e6, 7200, glm::dmat3(1.0), false, false));
    EXPECT_FLOAT_EQ(s.derived.x, 1.45f) << "the half-width never exceeds 1.45 rad";

    // Opposite source and direction leave no axis halfway up; absurd counts overflow single precision.
    auto opposite = table();
    // The axis turns from source to direction between 1.1 and 3 solar radii. At 2.05, the
    // midpoint, (-1, 0, 0) and (1, 0, 0) weigh the same and cancel to a zero vector that cannot be
    // normalised.
    opposite.cmes[0].sourceEcliptic = {-1, 0, 0};
    EXPECT_FALSE(CMERenderer::fill(s, opposite, 0, 2.05 * rsun, 1e6, 7200, glm::dmat3(1.0), false, false));
    auto absurd = table();
    // Divided by a volume of roughly 4e27 cubic metres this still leaves about 1e272, far above
    // the largest float, near 3.4e38.
    absurd.cmes[0].electrons = 1e300;
    EXPECT_FALSE(CMERenderer::fill(s, absurd, 0, 4 * rsun, 1e6, 7200, glm::dmat3(1.0), false, false));
}

TEST(CMEShellModel, FramesAgreeWithTheSolarPoleAndPrimeMeridianWorkedOutIndependently) {
    // Ecliptic to ICRF undoes the ephemeris' ICRF to ecliptic.
    const glm::dmat3 round = CMERenderer::eclToICRF() * data::Ephemeris::eclipticFromICRF;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(round[i][j], i == j ? 1 : 0, 1e-9);

    // The Carrington frame from the IAU pole (RA 286.13, Dec 63.87) and prime meridian W = 84.176 +
    // 14.1844 d: z the pole, x at W from the ascending node of the Sun's equator on the ICRF's equator.
    constexpr double deg = std::numbers::pi / 180;
    // Unix seconds: midnight of 8 May 2024, and a time of day in January 2010 that is not a round
    // hour, so that a lost fraction of a day would show.
    for (const double date : {1715126400.0, 1262304000.0 + 0.37 * 86400}) {
        SCOPED_TRACE(date);
        // Days since J2000, which is noon of 1 January 2000 and lies 10957.5 days after the Unix
        // epoch. The seconds added bring UTC to terrestrial time.
        const double d = (date + 69.184) / 86400 - 10957.5;
        const double w = (84.176 + 14.1844 * d) * deg, ra = 286.13 * deg, dec = 63.87 * deg;
        const glm::dvec3 z{std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
        // The ascending node lies 90 degrees of right ascension past the pole, in the ICRF's
        // equator. That makes it perpendicular to z, so the next line is a plain rotation by W
        // about the pole.
        const glm::dvec3 node{std::cos(ra + std::numbers::pi / 2), std::sin(ra + std::numbers::pi / 2), 0};
        const glm::dvec3 x = std::cos(w) * node + std::sin(w) * glm::cross(z, node);
        const glm::dvec3 y = glm::cross(z, x);
        const glm::dmat3 m = CMERenderer::icrfToCarrington(date);
        // m[k][row] is column k, so the axes are the rows of the matrix: multiplying a vector by
        // it takes the dot product with each axis.
        for (const auto& [axis, row] : {std::pair{x, 0}, std::pair{y, 1}, std::pair{z, 2}})
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k][row], axis[k], 1e-9) << "row " << row;
        const glm::dmat3 full = CMERenderer::frameMatrix(CMERenderer::Frame::carrington, date);
        // Fixes the order of the product: ecliptic to ICRF first, then ICRF to Carrington. The
        // vector has three different components, so swapped axes or signs would show.
        EXPECT_NEAR(glm::length(full * glm::dvec3(0.2, -0.4, 0.9) - m * (CMERenderer::eclToICRF() *
                                                                          glm::dvec3(0.2, -0.4, 0.9))),
                    0, 1e-12);
    }
    // Compared exactly, because the table's vectors are ecliptic already and no rotation should be
    // computed.
    EXPECT_EQ(CMERenderer::frameMatrix(CMERenderer::Frame::eclipticJ2000, 1715126400.0), glm::dmat3(1.0));
}

TEST(CMEShellModel, KernelTableIsContinuousWhereTheSeriesTakesOverAndGradesOnlyWhenAsked) {
    const auto plain = CMERenderer::kernelTable(0, 20, 3, 0.56, {3, 6});
    // 1024 radii with two terms each, interleaved. Entry i stands for r = 2^(13 i / 1023), from 1
    // to 8192 solar radii.
    ASSERT_EQ(plain.size(), 2048u);
    EXPECT_EQ(plain, CMERenderer::kernelTable(0, 7, 1, 0.56, {3, 6})) << "reference and floor unused at k = 0";
    // The series takes over at s = 0.02, r = 50: neighbours across it differ as little as those beside it.
    const int i = int(std::ceil(std::log2(50.0) * 1023 / 13));
    for (int term = 0; term < 2; ++term) {
        const auto at = [&](int k) { return double(plain[std::size_t(2 * k + term)]); };
        const double across = std::abs(at(i) - at(i - 1)), before = std::abs(at(i - 1) - at(i - 2));
        EXPECT_LT(across, 1.5 * before) << "term " << term;
    }
    // The far field falls as 1/r^2: C = s^2, so the first term is 2((1 - u) + 2u/3) s^2.
    const double r = std::exp2(1000.0 / 1023 * 13);
    // Index 2000 is the first term of entry 1000, at r of about 6690. The tolerance shrinks with
    // 1/r^2 as well, otherwise a table of zeros would pass.
    EXPECT_NEAR(plain[2000], 2 * (0.44 + 0.56 * 2 / 3.0) / (r * r), 1e-3 / (r * r));
    // Graded: nothing inside the inner ramp, (r / reference)^k beyond it.
    const auto graded = CMERenderer::kernelTable(2, 20, 3, 0.56, {3, 6});
    // Entry 100 is at r of about 2.4, below the ramp's start at 3.
    EXPECT_EQ(graded[2 * 100], 0.0f) << "r = 2";
    // Comparing the ratio with the plain table isolates the grading: (r / 20)^2, here about 1.1e5.
    EXPECT_NEAR(graded[2000] / plain[2000], std::pow(r / 20, 2), 1e-3 * std::pow(r / 20, 2));
}

TEST(CMEShellModel, FrontOutlinesFollowTheShellsInThePlane) {
    // A shell standing on the centre along +y, its apex at 10 solar radii.
    CMERenderer::UniformShell u;
    // Set apart from origin.w, which is 10: the fade range {8, 25} is tested against this value,
    // while the outline's size follows origin.w.
    u.apexRsun = 20;
    u.shell.origin = {0, 0, 0, 10};
    u.shell.axisZ = {0, 1, 0, 0.4f};
    u.shell.shape = {0.5f, 0.866f, 1, 1.5f};
    const auto outlines = CMERenderer::frontOutlines({u}, rsun, {0, 0, 1}, {8, 25}, 1);
    ASSERT_EQ(outlines.size(), 1u);
    const auto& o = outlines[0];
    ASSERT_EQ(o.points.size(), o.alphas.size());
    // The ecliptic's basis is p = (0, 1, 0), q = (-1, 0, 0): the outline runs from the side opposite q to
    // q's side, and along the axis it stands 1.12 L out.
    const auto furthest = *std::max_element(o.points.begin(), o.points.end(),
                                            [](const glm::dvec3& a, const glm::dvec3& b) { return a.y < b.y; });
    // Points are in metres; dividing by rsun * 10 gives them in units of the shell's length L.
    EXPECT_NEAR(furthest.y / (rsun * 10), 1.12, 1e-9);
    EXPECT_NEAR(furthest.x / (rsun * 10), 0, 1e-9);
    EXPECT_GT(o.points.front().x, 0);
    EXPECT_LT(o.points.back().x, 0);
    EXPECT_GT(o.alphas[o.alphas.size() / 2], o.alphas.front()) << "fading toward the cone's edge";
    for (const auto& p : o.points) EXPECT_NEAR(p.z, 0, 1e-3);

    struct Case {
        const char* name;
        CMERenderer::UniformShell shell;
    };
    // Each copy departs from the good shell in one respect, so an empty result can be put down to
    // that. The last one points a narrow cone along the plane's normal, which takes both a new
    // axis and a smaller half-angle.
    auto low = u, standing = u, faint = u, edgeOn = u;
    low.apexRsun = 8;
    standing.shell.origin = {0.5f, 0, 0, 10};
    faint.shell.shape.w = 0.04f;
    edgeOn.shell.axisZ = {0, 0, 1, 0.1f};
    edgeOn.shell.shape.x = 0.1f;
    for (const Case& c : {Case{"below the fade", low}, Case{"foot off the centre", standing},
                          Case{"no sheath", faint}, Case{"cone misses the plane", edgeOn}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CMERenderer::frontOutlines({c.shell}, rsun, {0, 0, 1}, {8, 25}, 1).empty());
    }
}

// ----- Settings and the march's size -----

class CMESettings : public testing::Test {
protected:
    // The arguments are process-wide and outlast a test. Clearing them here, which happens even
    // after a failed ASSERT, keeps one test's flags out of the next.
    void TearDown() override { platform::Defaults::setArguments({}); }
};

TEST_F(CMESettings, ClampsRowRuleAndGradingRamp) {
    struct Case {
        std::vector<std::string> arguments;
        double scale;
        int steps;
        int maxRows;
    };
    // The second and third rows go past the limits: the scale is held to 0.1 to 1, the steps to 8
    // to 256, and the rows to no fewer than 32.
    const Case cases[] = {
        {{}, 0.5, 40, 360},
        {{"-cmeScale", "5", "-cmeSteps", "2", "-cmeMaxRows", "10"}, 1, 8, 32},
        {{"-cmeScale", "0.01", "-cmeSteps", "1000"}, 0.1, 256, 360},
    };
    for (const Case& c : cases) {
        platform::Defaults::setArguments(c.arguments);
        const auto s = readCMESettings(render::ProcessReads(render::storeSettings()), false);
        EXPECT_EQ(s.scale, c.scale);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(s.maxRows, c.maxRows);
    }
    platform::Defaults::setArguments({});
    // The flag changes the default scale from 0.5 to 0.33 when no argument sets one.
    EXPECT_EQ(readCMESettings(render::ProcessReads(render::storeSettings()), true).scale, 0.33);

    CMERenderer::View view;
    view.drawableWidth = 3840, view.drawableHeight = 2160;
    const auto defaults = readCMESettings(render::ProcessReads(render::storeSettings()), false);
    // Half of 2160 is 1080 rows, cut to the cap of 360; the width follows the drawable's shape,
    // 3840 * 360 / 2160 = 640.
    EXPECT_EQ(CMERenderer::marchSize(view, defaults), std::pair(640, 360));
    view.maxRows = 1080;
    EXPECT_EQ(CMERenderer::marchSize(view, defaults), std::pair(1920, 1080)) << "a site's rows win over 360";
    view.maxRows = 0;
    EXPECT_EQ(CMERenderer::marchSize(view, defaults), std::pair(1, 1)) << "not raised to 32";
    platform::Defaults::setArguments({"-cmeMaxRows", "720"});
    // The settings are read again because defaults was taken before the argument was set.
    // view.maxRows is still 0, so 720 rows show that an explicit setting wins even over that.
    EXPECT_EQ(CMERenderer::marchSize(view, readCMESettings(render::ProcessReads(render::storeSettings()), false)), std::pair(1280, 720))
        << "the setting beats the site";

    const std::pair<double, double> fallback{3, 6};
    EXPECT_EQ(CMERenderer::gradeInner("4,8"), std::pair(4.0, 8.0));
    // Empty pieces are skipped, but exactly two whole numbers must remain: "4,8x" is refused
    // entirely and not read as 4 and 8.
    EXPECT_EQ(CMERenderer::gradeInner("4,,8"), std::pair(4.0, 8.0));
    for (const char* text : {"4", "4,8,9", "a,b", "4,8x"}) EXPECT_EQ(CMERenderer::gradeInner(text), fallback) << text;
    EXPECT_EQ(CMERenderer::gradeInner(std::nullopt), fallback);
}

TEST(CMEUniforms, RadianceScaleAndHeader) {
    CMERenderer::View view;
    view.exposure = 2;
    view.unitDistanceM = 100 * rsun;
    view.displayGain = 3;
    const double h = rsun * std::numbers::pi * 3.97e-30;
    // The factors are exposure 2, the distance of 100 solar radii squared (1e4) and display gain
    // 3. The divisor is 1 - 0.56 / 3, the disc's mean brightness under the limb darkening of 0.56.
    EXPECT_NEAR(CMERenderer::radianceScale(view, rsun), 2 * h * 1e4 / 0.8133333333333334 * 3, 1e-6 * h * 1e4);
    view.gradeExponent = 1;
    // With a grading exponent, exposure and distance drop out and a fixed 3e11 takes their place;
    // the display gain stays.
    EXPECT_NEAR(CMERenderer::radianceScale(view, rsun), h / 0.8133333333333334 * 3e11 * 3, 1e-6 * h * 3e11);

    view.cameraFromSun = {0, 0, 10 * rsun};
    // Lengths 2 and 3 on purpose: the header must normalise both vectors, and its back axis is
    // forward reversed.
    view.right = {2, 0, 0};
    view.forward = {0, 0, -3};
    view.fovYDeg = 90;
    CMERenderer::Settings s;
    s.gain = 2;
    const auto u = CMERenderer::header(view, rsun, s);
    EXPECT_EQ(u.right, glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(u.back, glm::vec4(0, 0, 1, 0));
    EXPECT_NEAR(u.camera.z, 10, 1e-5);
    // The tangent of half the field of view, tan 45 degrees = 1.
    EXPECT_NEAR(u.camera.w, 1, 1e-6);
    EXPECT_NEAR(u.view.y, CMERenderer::radianceScale(view, rsun) * 2, 1e-6 * u.view.y);
    EXPECT_EQ(u.constant, glm::vec4(1, 1, 1, 0.56f));
    // Table entries per doubling of r. It must match the spacing used by kernelTable, or lookups
    // would land on the wrong radius.
    EXPECT_NEAR(u.kernel.x, 1023.0 / 13, 1e-4);
}

} // namespace
} // namespace space
