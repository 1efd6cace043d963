#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/VolumeBlocks.hpp"
#include "gpu/NBVolumeUniforms.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace data {
struct PlanetManifest;
}

namespace atmosphere {

/// The plumes of a world as the GPU receives them: each source's record on the camera's east, north
/// and up axes, and the plume fields of the volume block.
struct PlumeRecords {
    /// The body's reference sphere and flattening.
    struct Body {
        double radius = 1;
        double flattening = 0;
    };

    /// The offset of the point at (`lonDeg`, `latDeg`, `altitude`) from the camera on the camera's east,
    /// north and up axes, worked out without differencing the two large radii, so that a plume a few
    /// kilometres away keeps millimetres on a body thousands of kilometres across.
    static glm::dvec3 offset(double lonDeg, double latDeg, double altitude, const data::CameraPose& camera,
                             const Body& body);
    /// A direction given on the east, north and up axes at (`lonDeg`, `latDeg`) carried to the camera's.
    static glm::dvec3 toCamera(glm::dvec3 local, double lonDeg, double latDeg, const data::CameraPose& camera);

    /// One source's record with its camera-relative box (low and high corners).
    struct Packed {
        gpu::NBPlume record;
        glm::dvec3 low;
        glm::dvec3 high;
    };
    static Packed cone(const data::Plumes::Source& source, const data::CameraPose& camera, const Body& body);
    static Packed curtain(const data::Plumes::Source& source, const data::CameraPose& camera, const Body& body);

    /// Writes the records of the first 32 sources and the plume fields; returns the record count. A
    /// source whose shape cannot be drawn (a half angle outside [0, 90) degrees, a negative width, a
    /// length that is not positive, a number that is not finite) is left out and its index added to
    /// `skipped`.
    static std::uint32_t fill(gpu::NBVolumeUniforms& block, const data::Plumes& plumes, const data::CameraPose& camera,
                              const Body& body, std::vector<std::size_t>* skipped = nullptr);

    /// Whether the plumes are splatted: the `plumeSplat` setting when given (not 0), else in the
    /// low-end class or when any source is a curtain.
    static bool splats(const data::Plumes& plumes, const std::optional<double>& setting, bool lowEnd);
    /// The accumulation target's size for a drawable of (w, h) at `scale` (limited to [0.05, 1]).
    static std::pair<int, int> targetSize(int w, int h, double scale);
};

} // namespace atmosphere
