// The sky block of each frame's record: what the sky shows (stars, Sun disc and glare, the Earth, the
// bodies), the photometry the sky's shaders need, the eye's background grid and the Venus deck flags.

#include "atmosphere/SkyRendererPipelines.hpp"

#include "atmosphere/EyeStars.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/VectorValue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace atmosphere {

namespace {

// Works out once per frame what the sky will show and writes it into the frame uniforms. fill
// gathers the shared values in a FrameSky, which the star and Earth steps read and add flag bits
// to; the bodies follow, because they need to know whether the star step accepted the eye's grid.
// The collected bits are then published as u.skyFlags, which the draw code turns into a list of
// draws. The Venus step comes after that and sets cloud flags plus the members that control the
// aerial table. Visibility values kept per slot are accessed under lock_.
constexpr double defaultSunRadius = 0.0046251225177849735; // 0.265 degrees
constexpr double backgroundFloor = 5e-5; // cd/m²

// Expresses a vector in the local east, north, up axes, with w zero. Applied to the three columns
// of a rotation matrix, it yields the columns of that rotation followed by the turn into the local
// axes.
glm::vec4 column(const data::CameraMath::ENU& enu, const glm::dvec3& v) {
    return {float(glm::dot(enu.east, v)), float(glm::dot(enu.north, v)), float(glm::dot(enu.up, v)), 0.0f};
}

using data::vec3Of;

} // namespace

/// The frame's values the fill's steps share.
struct SkyRenderer::FrameSky {
    data::CameraMath::ENU enu;
    const data::Tour::Sky* sky = nullptr;
    double pixelAngle = 0;
    double sunRadius = defaultSunRadius;
    double scaleHeight = 1;
    double fog = 0;
    // May be below zero; the column formula clamps it, while the observer position and the deck
    // tests use it as it is.
    double h = 0;
    double column = 0; // 0.9 ρ H exp(-h⁺/H)
    double visible = 0;
    double sunlight = 0;
    double sunAU = 1;
    bool aboveClouds = false;
    std::uint32_t flags = 0;
    // Set by fillStars once the background grid has been accepted and copied. The eye-model stars
    // and the point bodies both depend on it.
    bool eyeUsable = false;
    double eyeSunLux = 0;
    // Starts at infinity so that the first cell replaces it. It is finite whenever eyeUsable is
    // true, which is the only case in which it is read.
    double backgroundMin = std::numeric_limits<double>::infinity();
    double sigma = 0;
    glm::dvec3 observer{0.0};
    double drawableHeight = 1;
    int slot = 0;
    double expectedBefore = 1;
};

// Reads fields of u that must already be filled in: tanHalfFovY, aspect, cameraBack, sunENU,
// sunColor, exposure and enhanced. The cloud block must also be written beforehand, since the
// Venus step adds bits to its flags.
void SkyRenderer::fill(gpu::NBFrameUniforms& u, const render::FrameInput& input, const data::PlanetManifest& manifest,
                       double drawableHeight, double drawableWidth, const glm::dmat4& viewProj, double cameraAltitude,
                       int slot, const std::optional<EyeFrame>& eye) {
    FrameSky s;
    // The clamp keeps the slot within the three that the buffers are divided into. The draw
    // methods use the same member, so they read what this call wrote.
    currentSlot = std::clamp(slot, 0, 2);
    s.slot = currentSlot;
    s.sky = input.sky.get();
    s.drawableHeight = drawableHeight;
    // The angle covered by one pixel at the centre of the view, in radians. For tanHalfFovY = 0.5
    // and 1000 lines it is 0.001. A height of zero is treated as one.
    s.pixelAngle = 2 * double(u.tanHalfFovY) / std::max(drawableHeight, 1.0);
    s.enu = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg);
    if (s.sky) s.sunRadius = s.sky->sunAngularRadiusDeg * std::numbers::pi / 180;
    if (manifest.atmosphere) {
        s.scaleHeight = std::max(manifest.atmosphere->scaleHeight, 1.0);
        s.fog = manifest.atmosphere->fogDensity;
    }
    s.h = cameraAltitude;
    const double lat = input.camera.latDeg * std::numbers::pi / 180, lon = input.camera.lonDeg * std::numbers::pi / 180;
    // The camera's position from the planet's centre in body-fixed axes, with longitude 0 on the
    // equator along +x and the north pole along +z.
    s.observer = (manifest.radius + s.h) *
                 glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const double hPlus = std::max(s.h, 0.0);
    s.column = 0.9 * s.fog * s.scaleHeight * std::exp(-hPlus / s.scaleHeight);
    // The path towards the Sun is the vertical column divided by the sine of its elevation. The
    // floor of 0.06 limits it to about 16.7 columns and avoids dividing by zero or a negative
    // value. A column of 0.072 with z = 0.5 lets exp(-0.144), about 0.87, through.
    const double transmission = std::exp(-s.column / std::max(double(u.sunENU.z), 0.06));
    s.visible = sunVisible();
    s.sunlight = transmission * s.visible;
    s.sunAU = s.sky ? s.sky->sunDistanceAU : 1;
    const double distanceFactor = s.sky ? std::sqrt(2 / std::max(s.sky->sunDistanceAU, 0.001)) : std::sqrt(2.0);

    // A body without clouds always counts as above them. Otherwise the camera must be 2000 m over
    // the top; 72000 is the usual default top of 70000 plus that margin.
    if (!manifest.clouds) s.aboveClouds = true;
    else if (manifest.clouds->topAltitude) s.aboveClouds = s.h > *manifest.clouds->topAltitude + 2000;
    else s.aboveClouds = s.h > 72000;
    // Below the clouds no bit is set here, and the star and body steps hold back too. Above them
    // the bit of value 2 is always set, and 8 joins it when transmission times visibility exceeds
    // 0.002.
    if (s.aboveClouds) s.flags = s.sunlight > 0.002 ? 10u : 2u;

    const float debugEarth = float(config.debugEarth);
    // Everything is cleared first because the steps below return early in many cases, and the
    // shaders would otherwise read values left in the block.
    u.starRotation[0] = u.starRotation[1] = u.starRotation[2] = glm::vec4(0);
    u.stars = {0, 0, 0, debugEarth};
    u.skyExtinction = glm::vec4(0);
    u.eyeStarTest = u.eyeGrid = glm::vec4(0);
    // The configured width is for 1080 lines and scales with the height, so stars keep their
    // apparent size: 2160 lines double it.
    s.sigma = std::max(drawableHeight, 1.0) * config.starSigma / 1080;
    fillStars(u, s, eye);
    fillEarth(u, s, input, viewProj, drawableWidth, drawableHeight);
    // The third value doesn't brighten the Sun for distances under 2 AU, as the factor is capped
    // at 1. At 8 AU it is sqrt(2/8) = 0.5.
    u.sun = {float(s.sunRadius), float(1 / (0.8 * s.sunRadius * s.sunRadius)),
             float(s.sunlight * std::min(distanceFactor, 1.0)), float(transmission)};
    u.drawable = {float(drawableWidth), float(drawableHeight), float(s.pixelAngle), float(assets.earthLightsRadiance)};
    u.angle14Deg = 0.24434609f;

    if (planets && s.aboveClouds) {
        std::optional<SkyPlanets::EyePoint> point;
        // Bodies can be drawn as eye-model points only when the star step left a usable grid. The
        // Sun's illuminance falls with the square of its distance, so at 2 AU it is a quarter of
        // that at 1 AU.
        if (!config.cameraStarModel && s.eyeUsable) {
            const glm::vec4 c = u.sunColor;
            point = SkyPlanets::EyePoint{std::pow(10, -0.4 * assets.sunV) * magnitudeZeroLux / (s.sunAU * s.sunAU),
                                         u.exposure, 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b, s.sigma};
        }
        // The transpose puts east, north and up in the rows, so multiplying by it takes a
        // body-fixed vector into the local axes.
        const glm::dmat3 rows = glm::transpose(glm::dmat3(s.enu.east, s.enu.north, s.enu.up));
        planets->prepare(s.sky, manifest.id, rows,
                         s.observer, viewProj, s.pixelAngle, u.enhanced != 0, point, input.space.has_value());
        if (planets->lastCount >= 1) s.flags |= gpu::NBSkyFlags::skyPlanets;
    }
    // Must stay after the steps that add bits and before the copy into u, so that the setting
    // switches off the whole sky, including the Sun.
    if (!config.skyBodies) s.flags = 0;
    u.skyFlags = s.flags;

    fillVenusDeck(u, manifest, s.h);
    {
        std::lock_guard guard(lock_);
        // Read before being replaced: this is the figure stored when the slot was last filled, and
        // it goes to the log.
        s.expectedBefore = expectedSunPixels_[std::size_t(s.slot)];
        // The half-width in pixels of a square around the Sun, whose area is stored. A radius of
        // 0.004625 at 0.001 per pixel gives 7.05 and about 199 pixels; the floor of 3 gives at
        // least 36.
        const double q = std::max(3.0, 1.2 * s.sunRadius / s.pixelAngle + 1.5);
        expectedSunPixels_[std::size_t(s.slot)] = 4 * q * q;
    }
    ++debugCounter;
    if (config.logSky && debugCounter % 120 == 1) logFrame(u, s, input, viewProj);
}

// First copies the eye's background grid, then decides whether the stars are worth drawing. The
// copy doesn't depend on the star data, because the point bodies use the grid as well.
void SkyRenderer::fillStars(gpu::NBFrameUniforms& u, FrameSky& s, const std::optional<EyeFrame>& eye) {
    const bool eyeModel = !config.cameraStarModel;
    if (eyeModel && eye && eye->enabled) {
        const int w = eye->gridSize.columns, h = eye->gridSize.rows;
        const auto cells = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0));
        // The limit of 1024 cells is the slot's share of the buffer. A grid that is empty, too
        // large or short of data is ignored, leaving eyeUsable false and so no stars under the eye
        // model.
        if (w >= 1 && h >= 1 && eye->background.size() >= cells && cells <= 1024) {
            auto* grid = static_cast<float*>(eyeGridBuffer_->contents()) + s.slot * 1024;
            for (std::size_t i = 0; i < cells; ++i) {
                const float b = eye->background[i];
                // NaN, infinite and very dark cells become the floor, so the minimum and the
                // shader get finite positive luminances.
                grid[i] = std::isfinite(b) && b > backgroundFloor ? b : float(backgroundFloor);
                s.backgroundMin = std::min(s.backgroundMin, double(grid[i]));
            }
            s.eyeUsable = true;
            s.eyeSunLux = eye->sunIlluminance > 0 && std::isfinite(eye->sunIlluminance) ? eye->sunIlluminance : 0;
            u.eyeStarTest = {1, float(config.starFloor), float(config.starGamma), float(s.eyeSunLux)};
            u.eyeGrid = {float(w), float(h), float(config.starGain * magnitudeZeroLux), 0};
        }
    }

    const auto m = s.sky ? matrix(s.sky->icrfToBody) : std::nullopt;
    // Leaving here keeps the zeros written by fill in the star rotation and extinction, and the
    // star flag unset.
    if (!m || starCount < 1 || !s.aboveClouds || (eyeModel && !s.eyeUsable)) return;
    for (int j = 0; j < 3; ++j) u.starRotation[j] = column(s.enu, (*m)[j]);
    const double d = s.sunAU;
    // Grows with the inverse square of the pixel angle, so halving the angle makes the factor four
    // times as large.
    const double scale = d * d * std::pow(10, 0.4 * assets.sunV) * std::numbers::pi / (s.pixelAngle * s.pixelAngle) *
                         u.exposure * config.starGain;
    const double tau = s.column;
    u.skyExtinction = {float(tau), float(tau), float(tau), 0};
    if (eyeModel) {
        u.stars = {float(scale), float(s.sigma), 0.00025f, float(config.debugEarth)};
        // Compares the brightest star with the darkest background the view can offer. If even that
        // star stays under the threshold, none could be seen and the draw is dropped.
        double background = s.backgroundMin;
        if (s.eyeSunLux > 0) {
            const glm::dvec3 view = -glm::dvec3(u.cameraBack);
            // Rounding can push the dot product just past 1, where acos would give NaN.
            const double toSun = std::acos(std::clamp(glm::dot(view, glm::dvec3(u.sunENU)), -1.0, 1.0));
            const double corner = std::atan(u.tanHalfFovY * std::sqrt(double(u.aspect) * u.aspect + 1));
            // The largest angle from the Sun that the view can contain, in degrees, where the
            // veiling glare is weakest. With the Sun 30° from the centre, a corner at 40° and 1000
            // lux, θ is 70 and the glare adds 10000/4900, about 2.0.
            const double theta = std::min(toSun + corner, std::numbers::pi) * 180 / std::numbers::pi;
            background += 10 * s.eyeSunLux / (theta * theta);
        }
        const double brightest = std::exp(-tau) * config.starGain * magnitudeZeroLux * starFluxMax;
        if (brightest >= starThresholdLux(background)) s.flags |= gpu::NBSkyFlags::stars;
    } else {
        u.stars = {float(scale), 0.8f, 0.00025f, float(config.debugEarth)};
        const double x = starPeakMax * scale / 4.0212383;
        // A tone curve applied to the brightest star's peak. x = 0.01 gives about 0.0038, which
        // passes the 0.00025 cut-off also sent in u.stars, while x = 0.001 gives about 0.00023 and
        // the stars are skipped.
        const double y = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
        if (y > 0 && y >= 0.00025) s.flags |= gpu::NBSkyFlags::stars;
    }
}

// Places the Earth in the local axes and sets its flag if the disc can touch the screen. The
// outputs are zeroed first, so each early return leaves an empty disc. The position must be in the
// same body-fixed frame as the observer, since the two are subtracted.
void SkyRenderer::fillEarth(gpu::NBFrameUniforms& u, FrameSky& s, const render::FrameInput&,
                            const glm::dmat4& viewProj, double drawableWidth, double drawableHeight) {
    u.earthRotation[0] = u.earthRotation[1] = u.earthRotation[2] = glm::vec4(0);
    u.earthDisc = u.earthSun = glm::vec4(0);
    u.earthCloudAlbedo = u.earthMoonTerm = 0;
    if (!s.sky || !s.sky->bodies || !earthDay || !earthAux) return;
    const auto earth = std::find_if(s.sky->bodies->begin(), s.sky->bodies->end(),
                                    [](const data::Tour::Sky::Body& b) { return b.name == "earth"; });
    if (earth == s.sky->bodies->end()) return;
    const auto b = matrix(earth->bodyToFrame);
    if (!b || earth->positionM.size() != 3 || earth->sunDir.size() != 3) return;

    const glm::dvec3 delta = vec3Of(earth->positionM) - s.observer;
    const glm::dvec3 deltaENU(glm::dot(s.enu.east, delta), glm::dot(s.enu.north, delta), glm::dot(s.enu.up, delta));
    const double distance = glm::length(deltaENU);
    const double radius = earth->radiusKm * 1000;
    if (!(distance > 0) || !(radius > 0)) return;
    // The ratio is capped at 1, so an observer inside the radius gets 90° instead of NaN. For 6371
    // km at 384400 km the angular radius is about 0.0166.
    const double angular = std::asin(std::min(radius / distance, 1.0));
    // The vector is in Earth radii, so its length is the distance: about 60.3 in the same example.
    u.earthDisc = glm::vec4(glm::vec3(deltaENU / radius), float(angular));
    for (int j = 0; j < 3; ++j) u.earthRotation[j] = column(s.enu, (*b)[j]);
    const glm::dvec3 sun = vec3Of(earth->sunDir);
    const glm::vec4 sunENU = column(s.enu, sun);
    const glm::vec3 sunUnit = glm::length(glm::vec3(sunENU)) > 0 ? glm::normalize(glm::vec3(sunENU)) : glm::vec3(0);
    u.earthSun = glm::vec4(sunUnit, float(assets.earthAlbedoScale));
    u.earthCloudAlbedo = float(assets.earthCloudAlbedo);
    u.earthMoonTerm = float(assets.moonMeanCode / 0.12);

    // With w = 0 the Earth is treated as a direction, so the camera's translation has no effect. A
    // result with w at or below zero is behind the view.
    const glm::dvec4 c = viewProj * glm::dvec4(deltaENU / distance, 0);
    if (c.w > 0) {
        // The disc's radius in pixels, enlarged by 5% and two pixels, then doubled because clip
        // space spans 2 across the screen. A radius of 0.0166 at 0.001 per pixel gives about 39,
        // so at 1920 wide the centre may lie up to 1.02 and a partly visible disc is kept.
        const double margin = (angular * 1.05 / s.pixelAngle + 2) * 2;
        if (std::abs(c.x / c.w) < margin / drawableWidth + 1 && std::abs(c.y / c.w) < margin / drawableHeight + 1)
            s.flags |= gpu::NBSkyFlags::earthDisc;
    }
}

// Decides whether the aerial table is used this frame, for encodeVenusAerial to act on. Both
// members are cleared first so that the previous frame's choice can't survive an early return. The
// table isn't used when the deck hides the terrain.
void SkyRenderer::fillVenusDeck(gpu::NBFrameUniforms& u, const data::PlanetManifest& manifest, double h) {
    aerialActive = aerialInDeck = false;
    if (!low_->aerialKernel || !config.venusAerial || !manifest.clouds) return;
    if (!(h < manifest.clouds->topAltitude.value_or(70000) - 1000)) return;
    aerialActive = !lowEndHidesTerrain(manifest, h);
    if (!aerialActive) return;
    u.clouds.textureFlags |= gpu::NBCloudFlags::aerialBelowTop;
    if (config.venusInDeck) {
        // Counts the camera as in the deck from 100 m below its base: from 47900 for a base of
        // 48000.
        aerialInDeck = h >= deckBase(*manifest.clouds) - 100;
        if (aerialInDeck) u.clouds.textureFlags |= gpu::NBCloudFlags::cameraInDeck;
    }
}

void SkyRenderer::logFrame(const gpu::NBFrameUniforms& u, const FrameSky& s, const render::FrameInput& input,
                           const glm::dmat4& viewProj) {
    const auto v3 = [](glm::vec4 v) { return platform::stringf("(%.3f, %.3f, %.3f)", v.x, v.y, v.z); };
    const auto v4 = [](glm::dvec4 v) { return platform::stringf("(%.3g, %.3g, %.3g, %.3g)", v.x, v.y, v.z, v.w); };
    std::uint64_t result = 0;
    {
        // The lock covers only the copy, so formatting and logging don't hold up other users of
        // the result.
        std::lock_guard guard(lock_);
        result = lastVisibilityResult_;
    }
    platform::Log::system(platform::stringf(
        "sky flags %d sunENU %s clip %s disc %s stars %s vis %.3f (query %s %llu of %.0f px) bodies %d points %d "
        "eye %s t %.1f",
        int(u.skyFlags), v3(u.sunENU).c_str(), v4(viewProj * glm::dvec4(glm::dvec3(u.sunENU), 0)).c_str(),
        v4(u.sun).c_str(), v4(u.stars).c_str(), s.visible, config.countingVisibility ? "counting" : "boolean",
        static_cast<unsigned long long>(result), s.expectedBefore, planets ? planets->lastCount : 0,
        planets ? planets->lastPointCount : 0, v4(u.eyeStarTest).c_str(), input.time));
}

} // namespace atmosphere
