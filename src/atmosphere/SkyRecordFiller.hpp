#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace atmosphere {

class SkyRenderer;

/// Fills the sky block of one frame's record for a sky renderer: what the sky shows (stars, Sun disc
/// and glare, the Earth, the bodies), the photometry the sky's shaders need, the eye's background grid
/// and the Venus deck flags. One per frame, on the thread that prepares the frame.
class SkyRecordFiller {
public:
    /// The frame's drawable and where the camera stands.
    struct View {
        double drawableWidth = 1;
        double drawableHeight = 1;
        glm::dmat4 viewProj{1.0};
        double cameraAltitude = 0;
        int slot = 0;
    };

    SkyRecordFiller(SkyRenderer& sky, gpu::NBFrameUniforms& record);

    void fill(const render::FrameInput& input, const data::PlanetManifest& manifest, const View& view,
              const std::optional<EyeFrame>& eye);

private:
    /// The frame's values the steps share: the local frame, the Sun's light through the air, the
    /// clouds' top.
    void measure(const render::FrameInput& input, const data::PlanetManifest& manifest, const View& view);
    void fillEyeGrid(const std::optional<EyeFrame>& eye);
    void fillStars(const std::optional<EyeFrame>& eye);
    void flagStars(double scale, double tau);
    void fillEarth(const View& view);
    void fillPlanets(const render::FrameInput& input, const data::PlanetManifest& manifest, const View& view);
    void fillVenusDeck(const data::PlanetManifest& manifest);
    void expectSunPixels();
    void logFrame(const render::FrameInput& input, const glm::dmat4& viewProj);

    SkyRenderer& sky_;
    gpu::NBFrameUniforms& u_;

    data::CameraMath::ENU enu_;
    const data::Tour::Sky* block_ = nullptr;
    double pixelAngle_ = 0;
    double sunRadius_;
    double scaleHeight_ = 1;
    double fog_ = 0;
    double h_ = 0;
    double column_ = 0; // 0.9 ρ H exp(-h⁺/H)
    double transmission_ = 1;
    double visible_ = 0;
    double sunlight_ = 0;
    double sunAU_ = 1;
    bool aboveClouds_ = false;
    std::uint32_t flags_ = 0;
    bool eyeUsable_ = false;
    double eyeSunLux_ = 0;
    double backgroundMin_ = std::numeric_limits<double>::infinity();
    double sigma_ = 0;
    glm::dvec3 observer_{0.0};
    int slot_ = 0;
    double expectedBefore_ = 1;
};

} // namespace atmosphere
