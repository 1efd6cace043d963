#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/RingFlight.hpp"
#include "giants/RingAssets.hpp"
#include "gpu/NBRingUniforms.hpp"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace giants {

/// Where the camera stands relative to the rings (body-fixed metres).
struct RingGeometry {
    glm::dvec3 position{0}; // P
    glm::dvec3 normal{0};   // N, the ring pole
    glm::dvec3 radial{0};   // D, away from the axis in the ring plane
    glm::dvec3 prograde{0}; // T = N x D
    double height = 0;      // h = P . N
    double radius = 1;      // rho, at least 1 m
};

RingGeometry ringGeometry(const data::CameraPose& camera, double planetRadius, double flattening,
                          const RingsConfig& config);

/// Whether the rings are drawn close up: always in a ring flight, else within 1,000 km of the ring
/// plane and 2,000 km of the ring band.
bool ringsOwned(bool ringFlight, const RingGeometry& g, const RingsConfig& config);
/// The near plane while the rings are owned: 2 % of the height above them, within 0.03 to 50 m.
double ringNearPlane(double height);
/// The exposure factor of a ring flight at a height above the ring plane.
double ringExposureScale(double height);
/// The disc's gain in a ring flight, so that the planet does not outshine the rings.
double ringDiskGain(std::optional<double> worldExposure, std::optional<double> diskExposure, double frameExposure);

/// The particle size classes' radius edges, metres.
inline constexpr std::array<double, 5> ringClassEdges = {0.04, 0.16, 0.64, 2.56, 7.0};
/// The widest window a size class draws, in cells.
inline constexpr std::int32_t maxRingWindow = 512;

/// The settings the ring renderer is built with, read once per process by the renderer's
/// configuration.
struct RingSettings {
    double minPixelRadius = 2.5; // ringParticlePixels
    bool particlesEnabled = true; // ringParticles, and the GPU draws indirectly
    bool wakes = true;            // ringWakes
    bool logStats = false;        // ringStats
    /// The smallest particle radius worth drawing, pixels: a value at or below 0 would make every
    /// particle worth drawing at any distance.
    static constexpr double minPixelFloor = 0.25;
};

/// What one frame of the rings is drawn from besides the assets.
struct RingFrame {
    data::CameraPose camera;
    double planetRadius = 1;
    double flattening = 0;
    glm::dvec3 sunDirection{0, 0, 1};
    double time = 0;
    const data::RingFlight* flight = nullptr;
    bool enhanced = true;
    double drawableHeight = 1;
};

/// The slot's uniforms, whether the particle pass runs and the cull grid's edge.
struct RingPrepass {
    gpu::NBRingUniforms uniforms{};
    bool particles = false;
    std::uint32_t gridEdge = 0;
};

RingPrepass composeRingPrepass(const RingAssets& assets, const RingFrame& frame, const RingSettings& settings);

/// Mean spacing (m) and reach (m) of size class k at a pixel angle, as written into the uniforms.
double ringClassSpacing(int k);
double ringClassReach(int k, double pixelAngle, double minPixelRadius);

} // namespace giants
