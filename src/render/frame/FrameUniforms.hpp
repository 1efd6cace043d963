#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/resources/PlanetResources.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/gpu/PixelFormat.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace data {
struct EarthSite;
} // namespace data

namespace render {

/// The renderer's share of a frame's `gpu::NBFrameUniforms`: the header, the exposure chain, the
/// lighting and detail fields, the cloud block and the five per-frame layer records. The frame calls
/// these in its fixed order on one record in CPU memory (other subsystems write or adjust their parts
/// in between) and copies the finished record once into the slot's uniforms buffer:
///
///     gpu::NBFrameUniforms u;
///     FrameUniforms::fillHeader(u, {...});            // zeroes the record first; applies `exposureMul`
///     FrameUniforms::multiplyExposure(u, ringScale);  // further factors, each in the frame's order
///     FrameUniforms::fillLightingAndDetail(u, {...});
///     if (manifest.clouds) FrameUniforms::fillClouds(u, {...}); // also the deck's exposure factor
///     FrameUniforms::multiplyExposure(u, eye.exposureLift);     // when not 1
///     FrameUniforms::fillLayers(u, {...});            // reads the detail fields written above
///
/// Apart from the two setting readers every function is pure and allocates nothing. Main thread (the
/// frame).
namespace FrameUniforms {

/// The camera's height above the ellipsoid: `altitude` − radius × flattening × sin²(latitude), metres.
double cameraAltitude(const data::CameraPose& camera, double radius, double flattening);

/// Radians per pixel: 2 tan(fovY / 2) / max(render height, 1), with the field of view limited as the
/// projection limits it.
double pixelAngle(double fovYDeg, double renderHeight);

/// What the header (bytes 0 to 255) is made of.
struct HeaderInput {
    const data::PlanetManifest& manifest;
    const data::CameraPose& camera;
    /// Towards the Sun in the body-fixed frame (any length; a zero vector leaves `sunENU` zero).
    glm::dvec3 sunDirection{0.0};
    double time = 0;        // the frame input's site time, seconds
    double exposure = 1;    // the frame input's exposure
    glm::dmat4 viewProj{1.0};
    double aspect = 0;      // render width / height; not positive (or not finite) means 16/9
    /// The `exposureMul` setting of this frame.
    std::optional<double> exposureMul;
};

/// Zeroes all 1488 bytes, then writes the header: matrices, camera, Sun, planet, atmosphere, and the
/// exposure = input exposure × manifest `exposure` (1) × `exposureMul` when present.
void fillHeader(gpu::NBFrameUniforms& uniforms, const HeaderInput& input);

/// Multiplies the record's exposure by one more factor of the frame's chain.
void multiplyExposure(gpu::NBFrameUniforms& uniforms, double factor);

/// What the lighting, count and detail fields (bytes 256 to 335) are made of.
struct DetailInput {
    const data::PlanetManifest& manifest;
    /// The `lightingStrength` setting of this frame.
    std::optional<double> lightingStrengthSetting;
    /// The frame input's Earth block, or null.
    const data::EarthSite* earth = nullptr;
    std::size_t layerCount = 0;   // the world's active layers
    bool hasDetailTiles = false;  // the world's surface-detail tiles loaded
    // The renderer's fields.
    std::uint32_t debugFlags = 0;
    std::int64_t skySamples = 12;
    std::int64_t surfaceDetail = 1;
    std::int64_t detailTier = 2;
    std::optional<double> residualGainOverride;
};

/// Writes bytes 256 to 335: lighting strength (the setting, else the manifest's 0.5 default, then an
/// Earth site's relief when the setting is absent), ambient, counts and flags, and the detail fields.
void fillLightingAndDetail(gpu::NBFrameUniforms& uniforms, const DetailInput& input);

/// What the cloud block is made of.
struct CloudInput {
    const data::PlanetManifest::Clouds& clouds;
    const data::PlanetManifest& manifest;
    /// The pixel format of the world's cloud map; none without one.
    std::optional<gpu::PixelFormat> cloudTextureFormat;
    bool hasCloudNoise = false;
    const data::CameraPose& camera;
    double cameraAltitude = 0; // `cameraAltitude(camera, radius, flattening)`
    double time = 0;           // site time, seconds
    double pixelAngle = 0;     // `pixelAngle(fovY, render height)`
    /// The renderer's once-read `cloudStructure`.
    double cloudStructure = 1;
};

/// The cloud block of a world with a `clouds` block.
gpu::NBClouds cloudUniforms(const CloudInput& input);

/// Writes `cloudUniforms(input)` into the record and multiplies the exposure by the deck's exposure at
/// the camera altitude.
void fillClouds(gpu::NBFrameUniforms& uniforms, const CloudInput& input);

/// What the per-frame layer records are made of.
struct LayerInput {
    /// The world's active layers; the first five count.
    std::span<const data::LoadedLayer> layers;
    const data::CameraPose& camera;
    double radius = 0;
};

/// Writes one record per active layer (at most five): the layer's own record with its detail origin,
/// camera-relative origin and regolith origin computed from the camera. Reads the record's
/// `anchorMetres` and `regolithTileMetres`, so it runs after `fillLightingAndDetail`. Records past the
/// active layers are zeroed.
void fillLayers(gpu::NBFrameUniforms& uniforms, const LayerInput& input);

} // namespace FrameUniforms
} // namespace render
