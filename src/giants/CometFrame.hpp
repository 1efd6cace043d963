#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/Tour.hpp"
#include "giants/CPUImage.hpp"
#include "gpu/NBComet.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace giants {

/// The comet's settings, read once per process by the renderer's configuration.
struct CometSettings {
    bool enabled = true;                  // `comet` (1): 0 never draws, loads or adds a comet
    double gain = 1.0;                    // `cometGain`: multiplies the block's "scale"
    std::optional<double> saturation;     // `cometSaturation`: replaces the block's "saturation"
    bool rod = true;                      // `cometRod` (1)
    bool debug = false;                   // `cometDebug` (0)
    std::optional<std::string> testName;  // `cometTest`: a test comet file under earth/comets
};

/// The key the comet's textures load under: world folder, "/", the comet's id, "/", its wide file.
std::string cometTextureKey(std::string_view worldFolder, const data::CometSky& comet);

/// The rows of the rotation from the sky's inertial frame to body-fixed coordinates: none without a
/// sky, or unless `icrfToBody` holds exactly three rows of at least three numbers each.
using SkyRotation = std::array<glm::dvec3, 3>;
std::optional<SkyRotation> skyRotation(const data::Tour::Sky* sky);

/// The record of one frame: the image plane seen from the camera's east-north-up frame, the images'
/// rectangles, colours, saturation, extinction (the block's, else the sky's), exposure, rod gains and
/// the eye's mesopic values. `rotation` is `skyRotation`'s.
gpu::NBComet cometRecord(const data::CometSky& comet, const SkyRotation& rotation, const data::CameraPose& camera,
                         double exposure, const glm::vec4& skyExtinction, const atmosphere::EyeFrame* eye,
                         const CometSettings& settings);

/// Whether every value of the record is finite, so that the comet can be drawn from it.
bool finiteRecord(const gpu::NBComet& record);

/// The first four numbers of an image's "rect", or zeros (covering nothing) when it has fewer.
std::array<double, 4> cometRect(const std::vector<double>& rect);

/// The CPU copies of the comet's wide and inner image.
struct CometImages {
    CPUImage wide;
    CPUImage inner;
};

/// Adds the comet's light, estimated from `images` through `record`, to each cell of the eye's
/// background grid whose view direction falls on an image (the inner one first). Does nothing for a
/// disabled eye or a grid whose size does not match its values.
void addCometLight(atmosphere::EyeFrame& eye, const gpu::NBComet& record, const data::CometSky& comet,
                   const CometImages& images, const data::CameraPose& camera, double aspect);

} // namespace giants
