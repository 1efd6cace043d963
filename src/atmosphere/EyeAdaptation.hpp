#pragma once

#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "render/FrameInput.hpp"

#include <glm/vec3.hpp>

#include <optional>
#include <vector>

namespace atmosphere {

/// The scene luminance an earlier Earth frame measured on the GPU in the eye model's 576 directions
/// (18 rows of 32, row by row from the top of the view), with the rest of what the eye model needs of
/// that frame. The aurora adds its own light to `radiance` before the eye model reads it.
struct EyeProbe {
    /// The radiance seen in each direction, render radiance units.
    std::vector<float> radiance;
    /// The ground fraction of each direction: above 0.5 the direction ends on the ground.
    std::vector<float> ground;
    /// The camera was below the top of the atmosphere when the probe was taken.
    bool insideAtmosphere = false;
    /// Towards the Moon, east-north-up.
    glm::dvec3 moonENU{0.0};
    /// The Moon's illuminance at the camera, lux.
    double moonLux = 0;
    /// Zenith optical depth of the green channel at the camera.
    double extinctionV = 0;
    std::optional<data::PlanetManifest::NightRule> rule;
    /// The largest light level of all directions, at least 0.
    double peakLight = 0;
};

/// The eye model's result for one frame, read by the renderer, the sky, the Earth, the comets and the
/// aurora.
struct EyeFrame {
    /// The columns and rows of `background`.
    struct GridSize {
        int columns = 16;
        int rows = 9;
    };

    /// False only in `disabled()`.
    bool enabled = false;
    /// cd/m² per render radiance unit at the site's distance from the Sun.
    double cdm2PerUnit = 40743.66543152521;
    /// The adapted luminance, cd/m².
    double adaptation = 0;
    GridSize gridSize;
    /// Background luminances (cd/m²) row by row from the top-left cell of the view; empty when disabled.
    std::vector<float> background;
    /// The Sun's illuminance at the eye, lux.
    double sunIlluminance = 0;
    /// Multiplied into the frame's exposure when not 1 (at least 1).
    double exposureLift = 1;

    /// The frame of an eye model that is off: it changes nothing.
    static EyeFrame disabled() { return {}; }
};

/// The model of the eye's adaptation that turns the scene's luminance into each frame's exposure. This
/// is the stand-in the renderer calls until the eye model is built: every update returns
/// `EyeFrame::disabled()`, which lifts no exposure. Main thread.
class EyeAdaptation {
public:
    /// The site's reference for the eye, at every site start.
    void beginSite(const data::Tour::Site& site, const data::PlanetManifest& manifest, const glm::dvec3& sunDirection);
    /// Makes the next update snap to its targets.
    void reset();
    EyeFrame update(const render::FrameInput& input, const data::PlanetManifest& manifest, double cameraAltitude,
                    double aspect, double sunVisible, const std::optional<EyeProbe>& probe);

    /// The faintest magnitude a naked eye sees against a background of `background` cd/m²: the
    /// threshold illuminance of a point source against that background, as a magnitude. A
    /// background that is not finite or at most 5e-5 counts as 5e-5.
    static double limitingMagnitude(double background);
};

} // namespace atmosphere
