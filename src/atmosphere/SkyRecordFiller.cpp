/*
 * Fills the sky part of one frame's uniform record: sun, stars, eye adaptation grid, Earth,
 * planets and the flags that say which of them to draw. `measure` runs first, because the other
 * steps use its pixel angle, observer position, extinction and cloud test. The stars come before
 * the planets, which need to know whether the eye grid was usable. Flags gather in a member and
 * reach the record after the planets. The camera, sun direction, sun colour and exposure are read
 * from the record, so they must be in it before `fill` is called.
 */
#include "atmosphere/SkyRecordFiller.hpp"

#include "atmosphere/EyeStars.hpp"
#include "atmosphere/SkyRendererPipelines.hpp"
#include "data/decoders/VectorValue.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Buffer.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace atmosphere {

namespace {

constexpr double defaultSunRadius = 0.0046251225177849735; // 0.265 degrees
constexpr double backgroundFloor = 5e-5; // cd/m²

// Expresses a body-fixed vector in east-north-up. Applied to each column of a body-fixed rotation,
// it yields the rotation into the local frame.
glm::vec4 column(const data::CameraMath::ENU& enu, const glm::dvec3& v) {
    return {float(glm::dot(enu.east, v)), float(glm::dot(enu.north, v)), float(glm::dot(enu.up, v)), 0.0f};
}

using data::vec3Of;

} // namespace

SkyRecordFiller::SkyRecordFiller(SkyRenderer& sky, gpu::NBFrameUniforms& record)
    : sky_(sky), u_(record), sunRadius_(defaultSunRadius) {}

void SkyRecordFiller::fill(const render::FrameInput& input, const data::PlanetManifest& manifest, const View& view,
                           const std::optional<EyeFrame>& eye) {
    measure(input, manifest, view);
    const SkyRenderer::Settings& config = sky_.config;
    // Capped at 1 where it is used, so only sites beyond 2 AU are dimmed: 8 AU gives 0.5.
    const double distanceFactor = block_ ? std::sqrt(2 / std::max(block_->sunDistanceAU, 0.001)) : std::sqrt(2.0);
    // Cleared up front because `fillStars` can return early, and old values must not remain in the
    // record.
    u_.starRotation[0] = u_.starRotation[1] = u_.starRotation[2] = glm::vec4(0);
    u_.stars = {0, 0, 0, float(config.debugEarth)};
    u_.skyExtinction = glm::vec4(0);
    u_.eyeStarTest = u_.eyeGrid = glm::vec4(0);
    // The setting is meant for a picture 1080 pixels high, so 2160 doubles it. Both the stars and
    // the planets' points of light read it.
    sigma_ = std::max(view.drawableHeight, 1.0) * config.starSigma / 1080;
    fillStars(eye);
    fillEarth(view);
    u_.sun = {float(sunRadius_), float(1 / (0.8 * sunRadius_ * sunRadius_)),
              float(sunlight_ * std::min(distanceFactor, 1.0)), float(transmission_)};
    u_.drawable = {float(view.drawableWidth), float(view.drawableHeight), float(pixelAngle_),
                   float(sky_.assets.earthLightsRadiance)};
    u_.angle14Deg = 0.24434609f;
    fillPlanets(input, manifest, view);
    // Has to follow the fills: it also wipes the bits they and `measure` have set.
    if (!config.skyBodies) flags_ = 0;
    u_.skyFlags = flags_;

    fillVenusDeck(manifest);
    expectSunPixels();
    ++sky_.debugCounter;
    if (config.logSky && sky_.debugCounter % 120 == 1) logFrame(input, view.viewProj);
}

void SkyRecordFiller::measure(const render::FrameInput& input, const data::PlanetManifest& manifest, const View& view) {
    // The slot selects a 1024-float part of the eye grid buffer and an entry of the expected pixel
    // counts, so it must stay in range.
    sky_.currentSlot = std::clamp(view.slot, 0, 2);
    slot_ = sky_.currentSlot;
    block_ = input.sky.get();
    // The angle of one pixel at the picture's centre: a half-view tangent of 0.5 over 1000 pixels
    // gives 0.001 radians.
    pixelAngle_ = 2 * double(u_.tanHalfFovY) / std::max(view.drawableHeight, 1.0);
    enu_ = data::CameraMath::enuBasis(input.camera.lonDeg, input.camera.latDeg);
    if (block_) sunRadius_ = block_->sunAngularRadiusDeg * std::numbers::pi / 180;
    if (manifest.atmosphere) {
        scaleHeight_ = std::max(manifest.atmosphere->scaleHeight, 1.0);
        fog_ = manifest.atmosphere->fogDensity;
    }
    h_ = view.cameraAltitude;
    const double lat = input.camera.latDeg * std::numbers::pi / 180, lon = input.camera.lonDeg * std::numbers::pi / 180;
    observer_ = (manifest.radius + h_) *
                glm::dvec3(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const double hPlus = std::max(h_, 0.0);
    column_ = 0.9 * fog_ * scaleHeight_ * std::exp(-hPlus / scaleHeight_);
    // The slanted path is the vertical column over the sine of the sun's elevation. The 0.06
    // floor, about 3.4 degrees, keeps it finite at and below the horizon: a column of 0.12 then
    // transmits exp(-2), about 0.14.
    transmission_ = std::exp(-column_ / std::max(double(u_.sunENU.z), 0.06));
    visible_ = sky_.sunVisible();
    sunlight_ = transmission_ * visible_;
    sunAU_ = block_ ? block_->sunDistanceAU : 1;

    // Clouds without a stated top count as reaching 70000 m, as in `fillVenusDeck`; the same 2000
    // m clearance gives 72000.
    if (!manifest.clouds) aboveClouds_ = true;
    else if (manifest.clouds->topAltitude) aboveClouds_ = h_ > *manifest.clouds->topAltitude + 2000;
    else aboveClouds_ = h_ > 72000;
    // A plain assignment, so it must come before the steps that add their own bits.
    if (aboveClouds_) flags_ = sunlight_ > 0.002 ? 10u : 2u;
}

void SkyRecordFiller::fillEyeGrid(const std::optional<EyeFrame>& eye) {
    const SkyRenderer::Settings& config = sky_.config;
    if (config.cameraStarModel || !eye || !eye->enabled) return;
    const int w = eye->gridSize.columns, h = eye->gridSize.rows;
    const auto cells = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0));
    // A grid of more than 1024 cells would run into the next slot's part of the buffer. Any
    // rejection leaves `eyeUsable_` unset, which also turns off eye-model stars and planet points.
    if (w < 1 || h < 1 || eye->background.size() < cells || cells > 1024) return;
    auto* grid = static_cast<float*>(sky_.eyeGridBuffer_->contents()) + slot_ * 1024;
    for (std::size_t i = 0; i < cells; ++i) {
        const float b = eye->background[i];
        // NaN, infinite and too dark cells all become the floor, so the minimum below stays
        // positive.
        grid[i] = std::isfinite(b) && b > backgroundFloor ? b : float(backgroundFloor);
        backgroundMin_ = std::min(backgroundMin_, double(grid[i]));
    }
    eyeUsable_ = true;
    eyeSunLux_ = eye->sunIlluminance > 0 && std::isfinite(eye->sunIlluminance) ? eye->sunIlluminance : 0;
    u_.eyeStarTest = {1, float(config.starFloor), float(config.starGamma), float(eyeSunLux_)};
    u_.eyeGrid = {float(w), float(h), float(config.starGain * magnitudeZeroLux), 0};
}

void SkyRecordFiller::fillStars(const std::optional<EyeFrame>& eye) {
    const SkyRenderer::Settings& config = sky_.config;
    const bool eyeModel = !config.cameraStarModel;
    fillEyeGrid(eye);
    const auto m = block_ ? SkyRenderer::matrix(block_->icrfToBody) : std::nullopt;
    if (!m || sky_.starCount < 1 || !aboveClouds_ || (eyeModel && !eyeUsable_)) return;
    for (int j = 0; j < 3; ++j) u_.starRotation[j] = column(enu_, (*m)[j]);
    const double d = sunAU_;
    // Stars gain on the sun as the site moves outwards, since sunlight falls with distance
    // squared: at 5 AU the scale is 25 times that at 1 AU.
    const double scale = d * d * std::pow(10, 0.4 * sky_.assets.sunV) * std::numbers::pi / (pixelAngle_ * pixelAngle_) *
                         u_.exposure * config.starGain;
    const double tau = column_;
    u_.skyExtinction = {float(tau), float(tau), float(tau), 0};
    flagStars(scale, tau);
}

// Sets the stars flag only when the brightest star could show, judged by its tone-mapped peak in
// the camera model and by the eye's threshold otherwise.
void SkyRecordFiller::flagStars(double scale, double tau) {
    const SkyRenderer::Settings& config = sky_.config;
    if (config.cameraStarModel) {
        u_.stars = {float(scale), 0.8f, 0.00025f, float(config.debugEarth)};
        const double x = sky_.starPeakMax * scale / 4.0212383;
        const double y = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
        if (y > 0 && y >= 0.00025) flags_ |= gpu::NBSkyFlags::stars;
        return;
    }
    u_.stars = {float(scale), float(sigma_), 0.00025f, float(config.debugEarth)};
    double background = backgroundMin_;
    if (eyeSunLux_ > 0) {
        const glm::dvec3 view = -glm::dvec3(u_.cameraBack);
        const double toSun = std::acos(std::clamp(glm::dot(view, glm::dvec3(u_.sunENU)), -1.0, 1.0));
        const double corner = std::atan(u_.tanHalfFovY * std::sqrt(double(u_.aspect) * u_.aspect + 1));
        // Takes the angle from the sun to the farthest point the view could hold, where its glare
        // is weakest, so stars visible only there still count. A sun 60 degrees off axis and a
        // corner at 30 give 90, and 1000 lux then adds about 1.2 to the background.
        const double theta = std::min(toSun + corner, std::numbers::pi) * 180 / std::numbers::pi;
        background += 10 * eyeSunLux_ / (theta * theta);
    }
    const double brightest = std::exp(-tau) * config.starGain * magnitudeZeroLux * sky_.starFluxMax;
    if (brightest >= starThresholdLux(background)) flags_ |= gpu::NBSkyFlags::stars;
}

void SkyRecordFiller::fillEarth(const View& view) {
    u_.earthRotation[0] = u_.earthRotation[1] = u_.earthRotation[2] = glm::vec4(0);
    u_.earthDisc = u_.earthSun = glm::vec4(0);
    u_.earthCloudAlbedo = u_.earthMoonTerm = 0;
    if (!block_ || !block_->bodies || !sky_.earthDay || !sky_.earthAux) return;
    const auto earth = std::find_if(block_->bodies->begin(), block_->bodies->end(),
                                    [](const data::Tour::Sky::Body& b) { return b.name == "earth"; });
    if (earth == block_->bodies->end()) return;
    const auto b = SkyRenderer::matrix(earth->bodyToFrame);
    if (!b || earth->positionM.size() != 3 || earth->sunDir.size() != 3) return;

    const glm::dvec3 delta = vec3Of(earth->positionM) - observer_;
    const glm::dvec3 deltaENU(glm::dot(enu_.east, delta), glm::dot(enu_.north, delta), glm::dot(enu_.up, delta));
    const double distance = glm::length(deltaENU);
    const double radius = earth->radiusKm * 1000;
    if (!(distance > 0) || !(radius > 0)) return;
    const double angular = std::asin(std::min(radius / distance, 1.0));
    u_.earthDisc = glm::vec4(glm::vec3(deltaENU / radius), float(angular));
    for (int j = 0; j < 3; ++j) u_.earthRotation[j] = column(enu_, (*b)[j]);
    const glm::vec4 sunENU = column(enu_, vec3Of(earth->sunDir));
    // A zero vector stays zero, because normalising it would give NaN.
    const glm::vec3 sunUnit = glm::length(glm::vec3(sunENU)) > 0 ? glm::normalize(glm::vec3(sunENU)) : glm::vec3(0);
    u_.earthSun = glm::vec4(sunUnit, float(sky_.assets.earthAlbedoScale));
    u_.earthCloudAlbedo = float(sky_.assets.earthCloudAlbedo);
    u_.earthMoonTerm = float(sky_.assets.moonMeanCode / 0.12);

    // With w = 0 this is a pure direction, so any translation in the matrix drops out.
    const glm::dvec4 c = view.viewProj * glm::dvec4(deltaENU / distance, 0);
    if (c.w > 0) {
        // The disc's radius in pixels, 5% larger plus 2, doubled because clip space spans 2 across
        // the picture. A 50 pixel radius gives 109, so at a width of 1000 the centre may lie out
        // to 1.109.
        const double margin = (angular * 1.05 / pixelAngle_ + 2) * 2;
        if (std::abs(c.x / c.w) < margin / view.drawableWidth + 1 && std::abs(c.y / c.w) < margin / view.drawableHeight + 1)
            flags_ |= gpu::NBSkyFlags::earthDisc;
    }
}

void SkyRecordFiller::fillPlanets(const render::FrameInput& input, const data::PlanetManifest& manifest,
                                  const View& view) {
    SkyPlanets* planets = sky_.planets.get();
    if (!planets || !aboveClouds_) return;
    std::optional<SkyPlanets::EyePoint> point;
    if (!sky_.config.cameraStarModel && eyeUsable_) {
        const glm::vec4 c = u_.sunColor;
        // The sun's magnitude turned into lux and weakened by distance squared: at 5 AU it is 1/25
        // of the 1 AU value.
        point = SkyPlanets::EyePoint{std::pow(10, -0.4 * sky_.assets.sunV) * magnitudeZeroLux / (sunAU_ * sunAU_),
                                     u_.exposure, 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b, sigma_};
    }
    // glm builds a matrix from columns; the transpose makes them the rows that `prepare` expects.
    const glm::dmat3 rows = glm::transpose(glm::dmat3(enu_.east, enu_.north, enu_.up));
    planets->prepare(block_, manifest.id, rows, observer_, view.viewProj, pixelAngle_, u_.enhanced != 0, point,
                     input.space.has_value());
    if (planets->lastCount >= 1) flags_ |= gpu::NBSkyFlags::skyPlanets;
}

void SkyRecordFiller::fillVenusDeck(const data::PlanetManifest& manifest) {
    const SkyRenderer::Settings& config = sky_.config;
    // Reset first, so an early return does not leave the previous frame's state on.
    sky_.aerialActive = sky_.aerialInDeck = false;
    if (!sky_.low_->aerialKernel || !config.venusAerial || !manifest.clouds) return;
    // The camera must be at least 1000 m below the cloud top: with a top of 70000 m, under 69000.
    if (!(h_ < manifest.clouds->topAltitude.value_or(70000) - 1000)) return;
    sky_.aerialActive = !sky_.lowEndHidesTerrain(manifest, h_);
    if (!sky_.aerialActive) return;
    u_.clouds.textureFlags |= gpu::NBCloudFlags::aerialBelowTop;
    if (config.venusInDeck) {
        sky_.aerialInDeck = h_ >= SkyRenderer::deckBase(*manifest.clouds) - 100;
        if (sky_.aerialInDeck) u_.clouds.textureFlags |= gpu::NBCloudFlags::cameraInDeck;
    }
}

void SkyRecordFiller::expectSunPixels() {
    std::lock_guard guard(sky_.lock_);
    // The old count is saved before it is overwritten, for `logFrame` to print beside the query
    // result.
    expectedBefore_ = sky_.expectedSunPixels_[std::size_t(slot_)];
    // Half the side of a square around the sun, in pixels and at least 3. A sun 5 pixels in radius
    // gives 7.5, hence 225 expected pixels.
    const double q = std::max(3.0, 1.2 * sunRadius_ / pixelAngle_ + 1.5);
    sky_.expectedSunPixels_[std::size_t(slot_)] = 4 * q * q;
}

void SkyRecordFiller::logFrame(const render::FrameInput& input, const glm::dmat4& viewProj) {
    const auto v3 = [](glm::vec4 v) { return platform::stringf("(%.3f, %.3f, %.3f)", v.x, v.y, v.z); };
    const auto v4 = [](glm::dvec4 v) { return platform::stringf("(%.3g, %.3g, %.3g, %.3g)", v.x, v.y, v.z, v.w); };
    std::uint64_t result = 0;
    {
        // Only the copy is made under the lock; formatting and logging happen after its release.
        std::lock_guard guard(sky_.lock_);
        result = sky_.lastVisibilityResult_;
    }
    const SkyPlanets* planets = sky_.planets.get();
    platform::Log::system(platform::stringf(
        "sky flags %d sunENU %s clip %s disc %s stars %s vis %.3f (query %s %llu of %.0f px) bodies %d points %d "
        "eye %s t %.1f",
        int(u_.skyFlags), v3(u_.sunENU).c_str(), v4(viewProj * glm::dvec4(glm::dvec3(u_.sunENU), 0)).c_str(),
        v4(u_.sun).c_str(), v4(u_.stars).c_str(), visible_, sky_.config.countingVisibility ? "counting" : "boolean",
        static_cast<unsigned long long>(result), expectedBefore_, planets ? planets->lastCount : 0,
        planets ? planets->lastPointCount : 0, v4(u_.eyeStarTest).c_str(), input.time));
}

} // namespace atmosphere
