// The Earth's atmosphere on llvmpipe: its tables against a direct integration and the relations of
// physics, the sky view's colours by day and at sunset, the haze of the aerial volume, the eye probe
// by day and by night, and what one frame prepares from the sample Earth world and its site maps.

#include "atmosphere/EarthEffects.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/resources/TextureLoader.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <tuple>

namespace atmosphere {
namespace {

namespace fs = std::filesystem;
constexpr double degrees = std::numbers::pi / 180;

fs::path sampleEarth() { return fs::path(NIMBREL_SAMPLE_APP) / "Contents/Resources/PlanetData/earth"; }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The sample Earth's manifest, its earth block replaced when `earth` is given.
data::PlanetManifest earthManifest(const std::string& earth = "") {
    auto json = platform::json::Document::parse(readText(sampleEarth() / "planet.json"));
    auto manifest = json.root().as<data::PlanetManifest>();
    if (!earth.empty()) manifest.earth = platform::json::decode<data::PlanetManifest::Earth>(earth);
    return manifest;
}

struct RGB {
    double r, g, b;
    double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

/// The texels of an RGBA16Float texture (one slice of a 3D one).
std::vector<RGB> readTexels(const gpu::Texture& texture, std::uint32_t slice = 0) {
    const std::uint32_t w = texture.width(), h = texture.height();
    std::vector<std::uint16_t> halves(std::size_t(w) * h * 4);
    texture.getBytes(halves.data(), w * 8, std::size_t(w) * h * 8, gpu::Region::make3D(0, 0, slice, w, h, 1), 0);
    std::vector<RGB> out(std::size_t(w) * h);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {glm::unpackHalf1x16(halves[4 * i]), glm::unpackHalf1x16(halves[4 * i + 1]),
                  glm::unpackHalf1x16(halves[4 * i + 2])};
    return out;
}

/// The camera and Sun of one frame: the camera `altitude` metres up at (lon, lat), looking along
/// `headingDeg` tilted by `pitchDeg`; the Sun at an azimuth and elevation there.
struct View {
    double lon = -112, lat = 36, altitude = 1000, headingDeg = 0, pitchDeg = 0;
    double sunAzimuth = 90, sunElevation = 45;
};

glm::dvec3 enuDirection(double azimuthDeg, double elevationDeg) {
    const double az = azimuthDeg * degrees, el = elevationDeg * degrees;
    return {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
}

class EarthGPU : public testing_support::GpuTest {
protected:
    void SetUp() override {
        testing_support::GpuTest::SetUp();
        if (HasFatalFailure()) return;
        frameBuffer = device->makeBuffer(sizeof(gpu::NBFrameUniforms));
    }

    /// Effects of the class `settings` names, which their pipelines are built in too.
    std::unique_ptr<EarthEffects> make(EarthEffects::Settings settings = {}) {
        render::PipelineFactory::Class deviceClass = render::PipelineFactory(device, library).deviceClass();
        deviceClass.lowEnd = settings.lowEnd;
        return std::make_unique<EarthEffects>(render::PipelineFactory(device, library, deviceClass),
                                              gpu::PixelFormat::rgba16Float, gpu::PixelFormat::invalid, settings);
    }

    render::FrameInput input(const View& v) const {
        render::FrameInput in;
        in.camera.lonDeg = v.lon;
        in.camera.latDeg = v.lat;
        in.camera.altitude = v.altitude;
        in.camera.headingDeg = v.headingDeg;
        in.camera.pitchDeg = v.pitchDeg;
        const auto enu = data::CameraMath::enuBasis(v.lon, v.lat);
        const glm::dvec3 s = enuDirection(v.sunAzimuth, v.sunElevation);
        in.sunDirection = enu.east * s.x + enu.north * s.y + enu.up * s.z;
        in.earth = site;
        return in;
    }

    /// The frame record the Earth's kernels read: the camera looking along its heading and pitch.
    void writeFrameRecord(const View& v, double radius) {
        gpu::NBFrameUniforms u{};
        const glm::dvec3 forward = enuDirection(v.headingDeg, v.pitchDeg);
        const glm::dvec3 right = glm::normalize(glm::cross(forward, glm::dvec3(0, 0, 1)));
        const glm::dvec3 up = glm::cross(right, forward);
        u.cameraRight = glm::vec4(glm::vec3(right), 0);
        u.cameraUp = glm::vec4(glm::vec3(up), 0);
        u.cameraBack = glm::vec4(glm::vec3(-forward), 0);
        u.sunENU = glm::vec4(glm::vec3(enuDirection(v.sunAzimuth, v.sunElevation)), 0);
        u.cameraAltitude = float(v.altitude);
        u.cameraLonDeg = float(v.lon);
        u.cameraLatDeg = float(v.lat);
        u.radius = float(radius);
        u.tanHalfFovY = float(std::tan(30 * degrees));
        u.aspect = 16.0f / 9.0f;
        u.exposure = 1;
        std::memcpy(frameBuffer->contents(), &u, sizeof u);
    }

    /// One Earth frame in slot `slot`: prepared, its tables, probe, sky view and aerial volume encoded
    /// and completed. Returns the prepared frame.
    EarthEffects::Frame frame(EarthEffects& earth, const data::PlanetManifest& manifest, const View& v, int slot = 0,
                              double exposure = 1) {
        writeFrameRecord(v, manifest.radius);
        const auto in = input(v);
        const auto f = earth.prepare(slot, manifest, folder, in, false, v.altitude, exposure, std::nullopt);
        if (f.active) {
            auto cmd = queue->makeCommandBuffer();
            const glm::dvec3 sun = enuDirection(v.sunAzimuth, v.sunElevation);
            earth.encodeTables(*cmd, manifest);
            earth.encodeEyeProbe(*cmd, frameBuffer, manifest, nullptr, v.altitude);
            earth.encodeSkyView(*cmd, frameBuffer, sun, v.altitude);
            earth.encodeAerial(*cmd, frameBuffer, sun, v.altitude);
            cmd->commit();
            cmd->waitUntilCompleted();
        }
        return f;
    }

    /// Frames until the site maps have loaded in the background (the flags show them), however long a
    /// busy machine takes (only the hang bound limits it).
    void untilLoaded(EarthEffects& earth, const data::PlanetManifest& manifest, const View& v, std::uint32_t flags) {
        EXPECT_TRUE(testing_support::eventually([&] {
            if ((earth.last().flags & flags) == flags) return true;
            frame(earth, manifest, v);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }));
    }

    std::shared_ptr<gpu::Buffer> frameBuffer;
    fs::path folder = sampleEarth();
    std::shared_ptr<const data::EarthSite> site;
};

/// A clear atmosphere: the sample Earth's block without its cloud map, so that the sky view is used.
const char* clearSky = R"({"top": 100000})";

/// The optical depth from radius r along zenith cosine mu to the top, by a fine midpoint rule.
glm::dvec3 opticalDepth(const gpu::NBEarthUniforms& u, double r, double mu) {
    const double R = u.polePole.w, top = R + u.shape.y;
    const double d = -r * mu + std::sqrt(std::max(r * r * (mu * mu - 1) + top * top, 0.0));
    const int n = 20000;
    glm::dvec3 depth(0.0);
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) * d / n;
        const double h = std::sqrt(r * r + t * t + 2 * r * mu * t) - R;
        const double rayleigh = std::exp(-h / u.rayleigh.w), mie = std::exp(-h / u.mie.z);
        const double ozone = std::max(0.0, 1 - std::abs(h - u.ozone.w) / u.shape.x);
        for (int c = 0; c < 3; ++c) depth[c] += (u.rayleigh[c] * rayleigh + u.mie.y * mie + u.ozone[c] * ozone) * d / n;
    }
    return depth;
}

TEST_F(EarthGPU, TransmittanceAgreesWithADirectIntegrationAndFallsWithPathLength) {
    auto earth = make();
    const auto manifest = earthManifest(clearSky);
    ASSERT_TRUE(frame(*earth, manifest, View{}).active);
    ASSERT_TRUE(earth->tablesBuilt());
    const auto texels = readTexels(*earth->transmittanceTable());
    const gpu::NBEarthUniforms& u = earth->last();

    // The table's own layout: x the distance to the top between its least and largest, y the height.
    const double R = u.polePole.w, top = R + u.shape.y, H = std::sqrt(top * top - R * R);
    for (const auto& [i, j] : {std::pair(0, 0), std::pair(200, 0), std::pair(500, 5), std::pair(300, 32),
                               std::pair(700, 63), std::pair(100, 40), std::pair(767, 20)}) {
        const double rho = H * j / 63.0, r = std::sqrt(rho * rho + R * R);
        const double dMin = top - r, dMax = rho + H, d = dMin + i / 767.0 * (dMax - dMin);
        const double mu = d <= 0 ? 1.0 : std::clamp((H * H - rho * rho - d * d) / (2 * r * d), -1.0, 1.0);
        const glm::dvec3 expected = glm::exp(-opticalDepth(u, r, mu));
        const RGB got = texels[std::size_t(j) * 768 + std::size_t(i)];
        SCOPED_TRACE(::testing::Message() << "texel " << i << "," << j << " mu " << mu);
        for (const auto& [value, want] : {std::pair(got.r, expected.r), std::pair(got.g, expected.g), std::pair(got.b, expected.b)}) {
            if (want > 0.02) {
                EXPECT_NEAR(value / want, 1.0, 0.01);
            }
        }
    }
    // Along a row the way through the air grows: less light gets through, blue least of all.
    for (int j : {0, 20, 50}) {
        for (int i = 1; i < 768; i += 7) EXPECT_LE(texels[j * 768 + i].g, texels[j * 768 + i - 1].g + 1e-3) << i;
        const RGB horizon = texels[j * 768 + 767];
        EXPECT_LT(horizon.b, horizon.r);
    }

    // Skylight on the ground grows as the Sun rises; multiple scattering is positive and finite.
    const auto irradiance = readTexels(*earth->irradianceTable());
    EXPECT_NEAR(irradiance[0].g, 0.0, 1e-3); // the Sun straight below
    for (int i = 40; i < 64; ++i) EXPECT_GT(irradiance[i].g, irradiance[i - 8].g) << i;
    EXPECT_GT(irradiance[63].b, irradiance[63].r); // the clear sky's light is blue
    for (const RGB& t : readTexels(*earth->multiScatterTable())) {
        EXPECT_TRUE(std::isfinite(t.g) && t.g >= 0);
    }
}

TEST_F(EarthGPU, TheSkyIsBlueAtNoonBrighterTowardsTheSunAndReddensAtSunset) {
    const auto manifest = earthManifest(clearSky);
    // Column of an azimuth, row of an elevation in the sky view (zenith on row 0, horizon near 96).
    auto texel = [](const std::vector<RGB>& t, double azimuthDeg, int row) {
        const int column = int(std::fmod(azimuthDeg / 360.0 + 1.0, 1.0) * 256) % 256;
        return t[std::size_t(row) * 256 + std::size_t(column)];
    };
    auto skyAt = [&](double sunElevation) {
        auto earth = make();
        View v{.altitude = 2, .sunAzimuth = 90, .sunElevation = sunElevation};
        frame(*earth, manifest, v);
        frame(*earth, manifest, v); // the first frame builds the tables, the second the sky view
        EXPECT_TRUE(earth->last().flags & gpu::NBEarthFlags::skyView);
        return readTexels(*earth->skyViewTable());
    };
    const auto noon = skyAt(60);
    const RGB zenith = texel(noon, 0, 0);
    EXPECT_GT(zenith.b, 1.3 * zenith.r);
    EXPECT_GT(zenith.luma(), 0.02);
    EXPECT_GT(texel(noon, 90, 40).luma(), 1.2 * texel(noon, 270, 40).luma());

    const auto sunset = skyAt(1);
    const RGB towardsSun = texel(sunset, 90, 92), noonSame = texel(noon, 90, 92);
    EXPECT_GT(towardsSun.r / towardsSun.b, 1.5 * noonSame.r / noonSame.b);
    EXPECT_GT(towardsSun.luma(), texel(sunset, 270, 92).luma());
    EXPECT_LT(texel(sunset, 0, 0).luma(), zenith.luma());
}

TEST_F(EarthGPU, TheLowEndSkyMarchesTheStepsItsRecordGives) {
    // The low-end class takes half the sky's steps once, in the record. Asked for the same steps, a
    // capable device's sky must draw the same picture; a second halving in the shader would show as
    // a coarser march along the long rays near the horizon.
    const auto manifest = earthManifest(clearSky);
    // The Sun low enough for the low-end class to keep the airglow, the view across the horizon.
    const View v{.altitude = 1000, .pitchDeg = 2, .sunAzimuth = 30, .sunElevation = 10};
    auto draw = [&](EarthEffects::Settings settings) {
        settings.skyView = false; // every pixel marched
        auto earth = make(settings);
        frame(*earth, manifest, v);
        auto pipeline = earth->skyPipeline();
        EXPECT_TRUE(pipeline);
        if (!pipeline) return std::pair<std::uint32_t, std::vector<RGB>>{};
        auto colour = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, 64, 36, false);
        colour.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        auto target = device->makeTexture(colour);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::clear;
        auto cmd = queue->makeCommandBuffer();
        auto encoder = cmd->makeRenderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        earth->bindSky(*encoder);
        encoder->setFragmentBuffer(frameBuffer, 0, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        encoder->endEncoding();
        cmd->commit();
        cmd->waitUntilCompleted();
        return std::pair{earth->last().skySteps, readTexels(*target)};
    };
    EarthEffects::Settings capable;
    capable.skySteps = 12; // twice that below 20 km
    EarthEffects::Settings lowEnd;
    lowEnd.lowEnd = true;
    const auto [capableSteps, capableSky] = draw(capable);
    const auto [lowEndSteps, lowEndSky] = draw(lowEnd);
    ASSERT_EQ(capableSteps, 24u);
    ASSERT_EQ(lowEndSteps, 24u);
    ASSERT_EQ(capableSky.size(), lowEndSky.size());
    double worst = 0;
    for (std::size_t i = 0; i < capableSky.size(); ++i) {
        const double a = capableSky[i].luma(), b = lowEndSky[i].luma();
        ASSERT_GT(a, 0) << i;
        worst = std::max(worst, std::abs(a - b) / a);
    }
    EXPECT_LT(worst, 2e-3);
}

TEST_F(EarthGPU, DistantGroundIsHazedTowardsTheSkyColour) {
    auto earth = make();
    const auto manifest = earthManifest(clearSky);
    const View v{.altitude = 1000, .sunAzimuth = 90, .sunElevation = 30};
    frame(*earth, manifest, v);
    frame(*earth, manifest, v);
    ASSERT_TRUE(earth->aerial().active());
    const auto& front = *earth->aerial().front();
    // A direction towards the north just below the horizon of the camera 1000 m up: row 48 of 96,
    // column 0.
    const std::size_t at = 48 * 128;
    std::vector<RGB> L, T;
    for (std::uint32_t k : {0u, 8u, 31u}) {
        L.push_back(readTexels(*front.L, k)[at]);
        T.push_back(readTexels(*front.T, k)[at]);
    }
    EXPECT_GT(T[0].g, T[1].g);
    EXPECT_GT(T[1].g, T[2].g);
    EXPECT_LT(L[0].luma(), L[1].luma());
    EXPECT_LT(T[2].b, T[2].r); // far away the blue light is scattered away most
    // Dark ground far away comes close to the colour of the sky at the horizon.
    const auto sky = readTexels(*earth->skyViewTable())[94 * 256];
    const double ground = 0.02;
    auto seen = [&](std::size_t k) { return RGB{ground * T[k].r + L[k].r, ground * T[k].g + L[k].g, ground * T[k].b + L[k].b}; };
    EXPECT_LT(std::abs(seen(2).luma() - sky.luma()), std::abs(seen(0).luma() - sky.luma()));
    EXPECT_GT(seen(2).b / seen(2).r, seen(0).b / seen(0).r); // the haze is bluish
}

TEST_F(EarthGPU, TheProbeComesAfterThreeFramesAndSeesCityLightsOnlyAtNight) {
    site = nullptr;
    const auto manifest = earthManifest();
    auto probeOf = [&](double sunElevation) {
        auto earth = make();
        View v{.lon = -112, .lat = 36, .altitude = 400000, .pitchDeg = -89, .sunElevation = sunElevation};
        untilLoaded(*earth, manifest, v, gpu::NBEarthFlags::nightLights);
        for (int slot = 0; slot < 3; ++slot) frame(*earth, manifest, v, slot);
        return earth->eyeProbe(0, manifest);
    };
    {
        auto earth = make();
        const View v{};
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_FALSE(earth->eyeProbe(slot, manifest)) << slot;
            frame(*earth, manifest, v, slot);
        }
        const auto probe = earth->eyeProbe(0, manifest);
        ASSERT_TRUE(probe);
        ASSERT_EQ(probe->radiance.size(), 576u);
        EXPECT_TRUE(probe->insideAtmosphere);
        // Looking at the horizon: sky in the top rows, ground in the bottom ones.
        EXPECT_LT(probe->ground[16], 0.5f);
        EXPECT_GT(probe->ground[17 * 32 + 16], 0.5f);
        // Another world's id: the buffer was not written for it.
        auto other = manifest;
        other.id = "elsewhere";
        EXPECT_FALSE(earth->eyeProbe(0, other));
    }
    const auto night = probeOf(-40), day = probeOf(40);
    ASSERT_TRUE(night && day);
    EXPECT_FALSE(night->insideAtmosphere);
    EXPECT_GT(night->peakLight, 0.0);
    EXPECT_EQ(day->peakLight, 0.0);
    EXPECT_GT(day->radiance[9 * 32 + 16], 100 * night->radiance[9 * 32 + 16]);
    for (float r : night->radiance) EXPECT_TRUE(std::isfinite(r) && r >= 0);
}

TEST_F(EarthGPU, WithTheCameraModelNoProbeIsMade) {
    EarthEffects::Settings settings;
    settings.eyeModel = false;
    auto earth = make(settings);
    const auto manifest = earthManifest();
    for (int slot = 0; slot < 3; ++slot) frame(*earth, manifest, View{}, slot);
    for (int slot = 0; slot < 3; ++slot) EXPECT_FALSE(earth->eyeProbe(slot, manifest));
}

TEST_F(EarthGPU, SiteMapsDecideTheFlags) {
    auto canyon = [](const std::string& extra) {
        return std::make_shared<const data::EarthSite>(platform::json::decode<data::EarthSite>(
            R"({"clouds":"reg_clouds.nbt","nightLights":"reg_night.nbt",)"
            R"("strata":{"table":"strata.nbt","zMin":0,"zMax":1500,"ref":[-112,36],"dip":[0,0],"base":0.5})" +
            extra + "}"));
    };
    using F = std::uint32_t;
    struct Case {
        const char* what;
        std::string site;
        std::string manifestEarth;
        std::uint32_t set, clear;
    };
    const std::string windows = R"(,"cloudWindow":[-113,37,2,2],"nightWindow":[-113,37,2,2])";
    const Case cases[] = {
        {"windows of four numbers", windows, "", F(0x1 | 0x2 | 0x4 | 0x8 | 0x1000), 0},
        {"a cloud window of three", R"(,"cloudWindow":[-113,37,2])", "", 0x1, 0x2},
        {"a cloud window of five", R"(,"cloudWindow":[-113,37,2,2,1])", "", 0x1, 0x2},
        {"no cloud opacity", windows + R"(,"cloudOpacity":0)", "", 0x4 | 0x8, 0x1 | 0x2},
        {"flat strata", R"(,"strata":{"table":"strata.nbt","zMin":5,"zMax":5,"ref":[-112,36],"dip":[0,0],"base":0.5})",
         "", 0x4, 0x1000},
        {"strata with three reference numbers",
         R"(,"strata":{"table":"strata.nbt","zMin":0,"zMax":9,"ref":[-112,36,1],"dip":[0,0],"base":0.5})", "", 0x4,
         0x1000},
    };
    const auto manifest = earthManifest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site = canyon(c.site);
        auto earth = make();
        const View v;
        untilLoaded(*earth, manifest, v, c.set);
        EXPECT_EQ(earth->last().flags & c.set, c.set);
        EXPECT_EQ(earth->last().flags & c.clear, 0u);
        EXPECT_EQ(earth->frame().canyon, (c.clear & 0x1000) == 0);
    }
}

TEST_F(EarthGPU, TheOptionalSlotsBindImagesOfTheKindThatFillsThem) {
    // A CPU rasteriser compiles the sky's and the ground's pipelines for the kinds of image bound: a slot
    // whose image changes kind between frames costs a compile (seconds) under a new site's black.
    const auto powerOfTwo = [](std::uint32_t n) { return (n & (n - 1)) == 0; };
    const auto kind = [&](const gpu::Texture& t) {
        return std::tuple(t.pixelFormat(), t.textureType(), powerOfTwo(t.width()), powerOfTwo(t.height()),
                          t.mipmapLevelCount() > 1);
    };
    const View v;

    // The sky-view table, before and after it is made.
    auto earth = make();
    const auto manifest = earthManifest(clearSky);
    const auto before = earth->skyViewSlot();
    ASSERT_TRUE(before);
    for (int i = 0; i < 3 && !earth->skyViewTable(); ++i) frame(*earth, manifest, v);
    ASSERT_TRUE(earth->skyViewTable());
    EXPECT_EQ(kind(*before), kind(*earth->skyViewTable()));
    EXPECT_EQ(earth->skyViewSlot(), earth->skyViewTable());

    // The site's own cloud and night maps (the canyon's), then a site without them (the orbit).
    site = std::make_shared<const data::EarthSite>(platform::json::decode<data::EarthSite>(
        R"({"clouds":"reg_clouds.nbt","nightLights":"reg_night.nbt","cloudWindow":[-113,37,2,2],"nightWindow":[-113,37,2,2]})"));
    const auto world = earthManifest();
    auto ground = make();
    untilLoaded(*ground, world, v, gpu::NBEarthFlags::siteClouds | gpu::NBEarthFlags::siteNight);
    const auto own = ground->siteMaps();
    ASSERT_TRUE(own.clouds && own.night);
    site = nullptr;
    frame(*ground, world, v);
    EXPECT_EQ(ground->last().flags & (gpu::NBEarthFlags::siteClouds | gpu::NBEarthFlags::siteNight), 0u);
    const auto without = ground->siteMaps();
    ASSERT_TRUE(without.clouds && without.night);
    EXPECT_EQ(kind(*without.clouds), kind(*own.clouds));
    EXPECT_EQ(kind(*without.night), kind(*own.night));
}

TEST_F(EarthGPU, SkyViewAltitudeLimitStepsAndItsExposureScale) {
    auto earth = make();
    const auto manifest = earthManifest(clearSky);
    View v{.altitude = 1000};
    frame(*earth, manifest, v); // builds the tables
    struct Step {
        double altitude, exposure;
        bool skyView;
        float scale;
        std::uint32_t skySteps;
    };
    const Step steps[] = {
        {1000, 1, true, 1, 48},
        {1000, 9.9, true, 1, 48},  // within a factor of ten: the scale stays
        {1000, 10.1, true, 10.1f, 48},
        {20000, 10.1, false, 0, 24}, // exactly 20 km: no sky view, the high-altitude steps
        {19999, 0.5, true, 0.5f, 48},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.altitude << " m, exposure " << s.exposure);
        v.altitude = s.altitude;
        frame(*earth, manifest, v, 0, s.exposure);
        EXPECT_EQ((earth->last().flags & gpu::NBEarthFlags::skyView) != 0, s.skyView);
        EXPECT_FLOAT_EQ(earth->last().exposure.w, s.scale);
        EXPECT_EQ(earth->last().skySteps, s.skySteps);
        EXPECT_EQ(earth->last().night2.z, 0.0f); // no eye: mesopic 0
    }
}

TEST_F(EarthGPU, ALoadForAWorldFolderThatWasLeftNeverLandsInTheNextOne) {
    testing_support::TempFolder other;
    testing_support::LogCapture log;
    auto earth = make();
    earth->setFolder(sampleEarth());
    EXPECT_FALSE(earth->texture("clouds.nbt")); // starts the load in the sample folder
    earth->setFolder(other.path());             // the world changes while it runs
    std::shared_ptr<gpu::Texture> found;
    // Until the load ends, either way.
    EXPECT_TRUE(testing_support::eventually([&] {
        found = earth->texture("clouds.nbt");
        return found || !log.systemContaining("earth texture clouds.nbt failed").empty();
    }));
    EXPECT_FALSE(found);
    EXPECT_EQ(log.systemContaining("earth texture clouds.nbt failed").size(), 1u);
}

TEST_F(EarthGPU, APrewarmBuildsTheTwinsTheSkyAndTheKernelsThatFramesThenOnlyLookUp) {
    testing_support::LogCapture log;
    EarthEffects::Settings settings;
    settings.canyonStrata = false; // no canyon twins: two pipelines per terrain variant
    auto earth = make(settings);
    EarthEffects::Host host;
    host.terrainVariantCount = 2;
    earth->setHost(host);
    const auto manifest = earthManifest();
    earth->prewarm(manifest);
    std::optional<platform::DispatchGroup> group = earth->runningPrewarm();
    ASSERT_TRUE(group);
    group->wait();
    EXPECT_EQ(log.systemContaining("earth pipelines prewarmed in").size(), 1u);
    EXPECT_TRUE(log.systemContaining("failed").empty()) << ::testing::PrintToString(log.systemContaining("failed"));
    // Complete: another prewarm starts nothing.
    earth->prewarm(manifest);
    EXPECT_FALSE(earth->runningPrewarm());
    EXPECT_FALSE(earth->terrainPipeline(0)); // no active frame yet
    frame(*earth, manifest, View{});
    for (int variant : {0, 1}) EXPECT_TRUE(earth->terrainPipeline(variant)) << variant;
    EXPECT_TRUE(earth->skyPipeline());
    EXPECT_TRUE(earth->tablesBuilt());
    EXPECT_FALSE(earth->failed());
}

TEST_F(EarthGPU, AFailedPolarTwinFallsBackForItsFrameAndSwitchesTheEarthPipelinesOff) {
    testing_support::LogCapture log;
    // The program's shaders, but a terrain whose polar twin cannot compile.
    const auto folder = gpu::resourceFolder() / "shaders";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".glsl") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<gpu::Library::Source> sources;
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (path.filename() == "terrain.glsl") text += "\nfloat polarTwinsDoNotBuild[NB_CONSTANT_12 ? 0 : 1];\n";
        sources.push_back({path.string(), std::move(text)});
    }
    const auto broken = gpu::Library::fromSources(device->core(), std::move(sources), {folder});
    EarthEffects earth(render::PipelineFactory(device, broken), gpu::PixelFormat::rgba16Float, gpu::PixelFormat::invalid, {});
    EarthEffects::Host host;
    host.polar = [](const data::CameraPose&, const data::PlanetManifest&) { return true; };
    earth.setHost(host);
    const auto manifest = earthManifest();
    ASSERT_TRUE(frame(earth, manifest, View{}).polar);

    // The frame that asked for the polar twin draws with the ordinary one ...
    EXPECT_TRUE(earth.terrainPipeline(0));
    EXPECT_EQ(log.systemContaining("earth terrain pipeline 0-polar failed").size(), 1u);
    // ... and from then on the renderer draws the Earth with its own pipelines.
    EXPECT_TRUE(earth.failed());
    EXPECT_FALSE(earth.terrainPipeline(0));
    EXPECT_FALSE(earth.skyPipeline());
}

} // namespace
} // namespace atmosphere
