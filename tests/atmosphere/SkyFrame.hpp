#pragma once

// One frame of a sky test or benchmark: a world, a camera at longitude and latitude 0 and the site's
// sky block, with the frame record's header filled as the renderer fills it.

#include "StarFixtures.hpp"

#include "NbtxWriter.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "render/frame/FrameUniforms.hpp"

#include <numbers>

namespace atmosphere::testing {

constexpr gpu::PixelFormat colourFormat = gpu::PixelFormat::rgba8Unorm;
constexpr gpu::PixelFormat depthFormat = gpu::PixelFormat::depth32Float;

/// A world of radius 1000 km, airless unless `extra` adds keys to its planet.json.
inline data::PlanetManifest world(const std::string& extra = {}) {
    return platform::json::decode<data::PlanetManifest>(
        R"({"id":"w","name":"W","radius":1000000,"flattening":0,"minHeight":0,"maxHeight":1000,)"
        R"("tour":"t.json","layers":[])" +
        (extra.empty() ? std::string() : "," + extra) + "}");
}

/// Towards an azimuth and elevation (degrees) seen from longitude and latitude 0, body-fixed.
inline glm::dvec3 towards(double azimuthDeg, double elevationDeg) {
    const auto enu = data::CameraMath::enuBasis(0, 0);
    const double az = azimuthDeg * std::numbers::pi / 180, el = elevationDeg * std::numbers::pi / 180;
    return enu.east * (std::sin(az) * std::cos(el)) + enu.north * (std::cos(az) * std::cos(el)) + enu.up * std::sin(el);
}

/// One frame's input and record before the sky fills its block.
struct Frame {
    data::PlanetManifest manifest = world();
    render::FrameInput input;
    glm::dmat4 viewProj{1.0};
    gpu::NBFrameUniforms uniforms;
    double width = 160, height = 90;
    double altitude = 1000;

    /// A camera at longitude and latitude 0 looking along a heading and pitch; the site's sky block
    /// (star matrix identity, Sun 1 AU away) unless `withSky` is false.
    Frame(double headingDeg, double pitchDeg, glm::dvec3 sun, double fovYDeg = 60, bool withSky = true) {
        input.camera.altitude = altitude;
        input.camera.headingDeg = headingDeg;
        input.camera.pitchDeg = pitchDeg;
        input.camera.fovYDeg = fovYDeg;
        input.sunDirection = sun;
        input.time = 3;
        if (withSky) setSky({});
    }
    void setSky(data::Tour::Sky sky) {
        if (sky.sunDistanceAU == 0) sky.sunDistanceAU = 1;
        if (sky.sunAngularRadiusDeg == 0) sky.sunAngularRadiusDeg = 0.265;
        if (!sky.icrfToBody) sky.icrfToBody = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        input.sky = std::make_shared<const data::Tour::Sky>(std::move(sky));
    }
    /// Fills the header as the renderer does, with `exposure`.
    gpu::NBFrameUniforms& header(double exposure = 1) {
        const double aspect = width / height;
        viewProj = data::CameraMath::projection(input.camera.fovYDeg, aspect, 1) * data::CameraMath::viewMatrix(input.camera);
        render::FrameUniforms::fillHeader(uniforms, {manifest, input.camera, input.sunDirection, input.time, exposure,
                                                     viewProj, aspect, std::nullopt});
        return uniforms;
    }
};

/// The pixel of the frame's image where a direction (east-north-up) lands.
inline glm::ivec2 pixelOf(const Frame& f, const glm::dvec3& enu) {
    const glm::dvec4 c = f.viewProj * glm::dvec4(enu, 0);
    return {int((c.x / c.w * 0.5 + 0.5) * f.width), int((0.5 - c.y / c.w * 0.5) * f.height)};
}

/// An equirectangular RGBA8 map of one colour.
inline std::string plainMap(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto bytes = nbtx::encode(nbtx::mipChain(70, 4, 16, 8, 1, [&](std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t* t) {
        t[0] = r, t[1] = g, t[2] = b, t[3] = 255;
    }));
    return std::string(bytes.begin(), bytes.end());
}

} // namespace atmosphere::testing
