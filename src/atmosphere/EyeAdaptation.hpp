#pragma once

#include "data/PlanetManifest.hpp"
#include "data/Tour.hpp"
#include "render/FrameInput.hpp"

#include <array>
#include <optional>

namespace atmosphere {

/// The scene luminance an earlier frame measured around the camera (read back from the GPU), which the
/// eye model adapts to.
struct EyeProbe {
    double meanLuminance = 0;
    double peakLuminance = 0;
};

/// The eye model's result for one frame.
struct EyeFrame {
    bool enabled = false;
    double luminancePerUnit = 1;
    double adaptationLuminance = 0;
    /// Background luminance of a 16 x 9 grid over the view, row by row.
    std::array<float, 16 * 9> backgroundGrid{};
    double sunIlluminance = 0; // lux
    /// Multiplied into the frame's exposure when not 1.
    double exposureLift = 1;
};

/// The model of the eye's adaptation that turns the scene's luminance into each frame's exposure. This
/// is the stand-in the renderer calls until the eye model is built: it is never enabled and lifts no
/// exposure. Main thread.
class EyeAdaptation {
public:
    /// The site's reference for the eye, at every site start.
    void beginSite(const data::Tour::Site& site, const data::PlanetManifest& manifest, const glm::dvec3& sunDirection);
    /// Makes the next update snap to its targets.
    void reset();
    EyeFrame update(const render::FrameInput& input, const data::PlanetManifest& manifest, double cameraAltitude,
                    double aspect, double sunVisible, const std::optional<EyeProbe>& probe);
};

} // namespace atmosphere
