#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "gpu/NBEarthUniforms.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The rules that fill the Earth's per-frame record, apart from the object that keeps its state.
namespace atmosphere::earth {

/// Fills the atmosphere fields (Rayleigh, Mie, ozone, shape, the radius in `polePole.w` and
/// `msSteps`) from the world's `earth` block; other fields stay as they are. A value that is not
/// finite or lies outside what an atmosphere can be (a negative coefficient, a scale height or top
/// that is not positive) takes its default, an albedo or phase asymmetry outside its range is clamped;
/// the names of the keys so mended are returned.
std::vector<std::string> fillAtmosphere(gpu::NBEarthUniforms& record, const data::PlanetManifest::Earth& block,
                                        double radius, double flattening);

/// A site's regional window [longitude, latitude, a, b] relative to the camera: the longitude
/// difference wrapped into [-180, 180), the latitude difference, a and b as given.
glm::vec4 window(const std::vector<double>& values, const data::CameraPose& camera);

/// The vertical optical depth per channel from `altitude` (clamped to at least 0) to space.
glm::dvec3 zenithDepth(const gpu::NBEarthUniforms& record, double altitude);

/// March steps of the sky pass: `setting` when above 0, else the manifest's; 48 or 24 without either,
/// else 8 or 4 up to 4, 128 or 64 from 65 on, otherwise doubled below 20 km; halved in the low-end class.
std::uint32_t skySteps(std::int64_t setting, std::optional<std::int64_t> manifest, double altitude, bool lowEnd);
/// March steps of the ground: `setting` when above 0, else the manifest's, else 10; clamped to
/// [2, 32]; in the low-end class divided by 3 below 20 km and by 2 above.
std::uint32_t terrainSteps(std::int64_t setting, std::optional<std::int64_t> manifest, double altitude, bool lowEnd);

/// The Moon as the site's sky places it: its east-north-up direction and illuminance as a fraction of
/// the Sun's, and whether it is high enough to light the scene. None without a body named "moon"
/// whose position and Sun direction have three numbers each.
struct MoonTerm {
    glm::vec4 moon{0.0f};
    bool lights = false;
};
std::optional<MoonTerm> moonTerm(const data::Tour::Sky& sky, const data::CameraPose& camera, double radius);

/// The Sun's transmittance towards the camera: the zenith depth's green channel along the Kasten and
/// Young air mass, faded over 0.6 degrees around the horizon dipped by the camera's height.
double sunTransmittance(const glm::dvec3& zenithDepth, double sunSine, double radius, double altitude);
/// The colour the air gives the Sun over `sunTransmittance`, which holds the green channel's: each
/// channel's transmittance along the same air mass, relative to the green one. A low Sun turns red.
glm::dvec3 sunReddening(const glm::dvec3& zenithDepth, double sunSine);

} // namespace atmosphere::earth
