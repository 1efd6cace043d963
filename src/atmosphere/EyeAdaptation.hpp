#pragma once

#include "atmosphere/EyeGrids.hpp"
#include "atmosphere/EyeResponse.hpp"
#include "atmosphere/EyeSite.hpp"
#include "atmosphere/EyeStars.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/vec3.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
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

/// The model of the eye's adaptation that turns the scene's luminance into each frame's exposure. Once a
/// frame it estimates the scene's luminance in 576 directions over the view (from the site model, or
/// from the Earth's probe of an earlier frame), adapts to it with separate time constants for
/// brightening and darkening, lifts the exposure of dark scenes (the Earth's night rule, or a per-site
/// reference ground luminance on airless worlds) and spreads the scene's glare over a 16 x 9 grid of
/// background luminances. Its arrays are allocated once, at construction.
///
/// `update`, `beginSite`, `reset` and the star count belong to the main thread; the site reference is
/// computed on a serial background queue and reaches the object only through its reference state.
class EyeAdaptation {
public:
    /// With the settings' defaults.
    EyeAdaptation();
    /// With the given settings.
    explicit EyeAdaptation(const EyeSettings& settings);
    ~EyeAdaptation();
    EyeAdaptation(const EyeAdaptation&) = delete;
    EyeAdaptation& operator=(const EyeAdaptation&) = delete;

    /// At every site start: computes the site's reference ground luminance in the background for
    /// worlds that take the reference lift; a world with an Earth block snaps at the first update with
    /// its probe. Elsewhere the adaptation and the lift carry over from the site before.
    void beginSite(const data::Tour::Site& site, const data::PlanetManifest& manifest, const glm::dvec3& sunDirection);
    /// Makes the next update snap to its targets.
    void reset();
    /// Whether the eye still waits for a frame to snap to since its creation, `reset` or an Earth
    /// site's start: one that knows the light it snaps to (the Earth's probe, a lifted ground's
    /// reference). False while the eye model is off.
    bool snapPending() const { return settings_.eyeModel && response_.needsInit; }
    /// The eye's frame for `input`: `EyeFrame::disabled()` when the eye model is off. `probeToCome`: the
    /// Earth's probe is not drawn yet but will be (the tables it reads are still being computed), so a
    /// snap waits for it however long that takes.
    EyeFrame update(const render::FrameInput& input, const data::PlanetManifest& manifest, double cameraAltitude,
                    double aspect, double sunVisible, const std::optional<EyeProbe>& probe,
                    bool probeToCome = false);

    /// Where the star count takes its catalogue from (read once, at the first count).
    void setStarSource(EyeStarSource source);
    /// The catalogue stars visible in the current frame; -1 when the sky cannot be oriented or there is
    /// no catalogue, 0 under a cloud deck.
    int countStars(const render::FrameInput& input, const data::PlanetManifest& manifest, const EyeView& view,
                   double tanH, double aspect, double eSun, double cameraAltitude);
    /// The current site's reference ground luminance.
    LgRef lgRef() const;

    /// The faintest magnitude a naked eye sees against a background of `background` cd/m²: the
    /// threshold illuminance of a point source against that background, as a magnitude. A
    /// background that is not finite or at most 5e-5 counts as 5e-5.
    static double limitingMagnitude(double background);
    /// The serial queue the site references are computed on ("EyeAdaptation.LgRef").
    static platform::DispatchQueue referenceQueue();

private:
    struct ReferenceState;
    struct Scene;
    struct Statistics {
        double windowStart = 0;
        double cost = 0;
        double costMax = 0;
        int frames = 0;
    };

    const EyeSettings& settings() const { return settings_; }
    void refreshSite(const data::Tour::Sky* sky, const data::PlanetManifest& manifest);
    void sampleScene(const EyeView& view, Scene& scene);
    /// Spreads the small bodies' light over the samples around them.
    void addSmallBodies(const EyeView& view, const Scene& scene);
    void applyProbe(const EyeProbe& probe, const EyeView& view, Scene& scene);
    void fillBackground(const EyeView& view, const EyeProbe* probe, const Scene& scene, double La);
    void reportStatistics(double now, const render::FrameInput& input, const data::PlanetManifest& manifest,
                          const EyeView& view, const Scene& scene, const EyeFrame& frame);
    std::span<const EyeStar> loadStars();

    EyeSettings settings_;
    EyeGrids grids_;
    std::vector<double> lum_;
    std::vector<double> veil_;
    std::vector<float> background_;
    std::vector<BodyENU> bodiesENU_;
    /// This frame's sky bodies split by size: those the sample grid resolves, and those smaller,
    /// whose light is spread over the samples around them instead.
    std::vector<BodyENU> resolvedBodies_;
    std::vector<BodyENU> smallBodies_;
    EyeSite site_;
    std::string cacheBody_;
    std::optional<std::string> cacheEpoch_;
    int cacheBodyCount_ = -1;
    double cacheX0_ = 0;
    EyeResponse response_;
    /// Snaps put off since the last one while the Earth's probe was being drawn (see `update`).
    int deferredSnaps_ = 0;
    double lastTime_ = 0;
    std::shared_ptr<ReferenceState> reference_;
    Statistics statistics_;
    EyeStarSource starSource_;
    std::optional<std::vector<EyeStar>> stars_;
    double earthTauV_ = 0;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"eye", [this] { return memoryUse(); }};
};

} // namespace atmosphere
