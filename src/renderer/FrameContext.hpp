#pragma once

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "overlay/LabelProbe.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/frame/FrameInput.hpp"
#include "renderer/FrameSettings.hpp"
#include "space/SpaceFrame.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace atmosphere {
class SkyRenderer;
}

namespace data {
class PlanetResources;
struct PlanetManifest;
} // namespace data

namespace terrain {
class ModelRenderer;
}

namespace renderer {

/// One frame as its passes see it: what the renderer worked out for it, the frame record being built,
/// and what passes hand on to later ones. Made by the renderer for every frame; passes read it and
/// write only the fields they declare (`FramePass::access`, over the `FrameField`s). Every member
/// belongs to a field in the write audit's table (`renderer/FrameAudit.cpp`), which fails the build
/// while a member has no row there.
struct FrameContext {
    using LayerTextures = std::array<std::shared_ptr<gpu::Texture>, 5>;

    // ----- Set by the renderer before the passes run (but the drawable's size) -----
    int slot = 0;
    /// Held for the whole frame, so that the world stays while the frame uses it.
    std::shared_ptr<const data::PlanetResources> planet;
    const data::PlanetManifest* manifest = nullptr;
    /// The frame's input (sanitized; spun for a mesh body).
    const render::FrameInput* input = nullptr;
    bool terrainWorld = false;
    platform::Size renderSize;
    /// The drawable's size as the passes use it; updated once the frame has its drawable (the
    /// `drawableSize` field, as is the size before that).
    platform::Size drawableSize;
    /// The drawable's size as the CPU half of the frame saw it (the labels project with it).
    platform::Size preparedDrawableSize;
    double aspect = 16.0 / 9.0;
    double cameraAltitude = 0;
    double pixelAngle = 0;
    double tanHalfFov = 0;
    glm::dmat4 proj{1.0};
    glm::dmat4 view{1.0};
    glm::dmat4 viewProj{1.0};
    /// Surface detail is on.
    bool enhanced = true;
    int detailTier = 2;
    std::uint32_t debugFlags = 0;
    bool wireframe = false;
    /// The performance options' shader bits of the installed pipelines.
    std::uint32_t pipelineShaderBits = 0;
    /// The settings read at every frame.
    FrameSettings settings;

    // ----- Handed on between the CPU stages -----
    /// The near plane a pass owns (the rings of a giant world), for the matrices.
    std::optional<double> ownedNearPlane;
    double nearPlane = 1;
    /// The clipmap's statistics of a terrain world's frame.
    std::optional<terrain::Clipmap::Stats> groundStats;
    /// The clipmap and the smoothed ground height under the camera, which the models stand on.
    const terrain::Clipmap* clipmap = nullptr;
    std::optional<double> groundHeight;
    /// The frame record; complete once the record stage has run.
    gpu::NBFrameUniforms uniforms;
    /// The giant's disc gain.
    double diskGain = 1;
    /// The light an earlier frame measured, for the eye model.
    std::optional<atmosphere::EyeProbe> eyeProbe;
    /// No probe came because none is drawn yet: the Earth's tables it reads are still being computed.
    bool eyeProbeAwaitsTables = false;
    /// The Sun's visibility a space frame computes, and the visible fraction the eye model uses.
    std::optional<double> spaceSunVisibility;
    /// The label anchors a space frame projected, handed to the label driver (none in other frames and
    /// without a space renderer).
    std::optional<std::vector<overlay::LabelProbe::Projected>> spaceLabels;
    double sunVisible = 0;
    /// The eye model's result while passes adjust it; then `eye` is it when enabled.
    atmosphere::EyeFrame eyeFrame;
    std::optional<atmosphere::EyeFrame> eye;
    atmosphere::VolumeEffects::Frame volume;
    atmosphere::EarthEffects::Frame earth;
    /// The models draw on this frame's ground.
    bool models = false;
    /// The renderers the ground and the sky draw with (none: not drawn with): the sky's, the
    /// Earth's atmosphere, the hazes and plumes, the models. The ground and the sky only read the
    /// first three; the ground's draw asks the models' renderer for the terrain pipeline it draws with,
    /// which starts that pipeline's build (the `modelVariants` field).
    const atmosphere::SkyRenderer* skyRenderer = nullptr;
    const atmosphere::EarthEffects* earthEffects = nullptr;
    const atmosphere::VolumeEffects* volumeEffects = nullptr;
    terrain::ModelRenderer* modelRenderer = nullptr;
    std::uint32_t instanceCount = 0;
    /// The key of the ground's vertices the pre-pass worked out for the terrain draw (0: none).
    std::uint32_t groundVerticesKey = 0;
    /// The buffer those vertices are in (none when it worked out none).
    std::shared_ptr<gpu::Buffer> groundVertexBuffer;

    // ----- The encoding -----
    std::shared_ptr<gpu::Buffer> uniformBuffer;
    std::shared_ptr<gpu::Buffer> instanceBuffer;
    /// Per layer slot, the active layer's height and colour textures or the placeholders.
    LayerTextures heights;
    LayerTextures colours;
    /// The main pass the frame draws into; the sky's pre-pass gives it the Sun's visibility results
    /// (the `visibilityResults` field).
    gpu::RenderPassDescriptor* pass = nullptr;
    /// Flags of the space weather the pre-pass drew (0: none): `spaceWeatherCME` and
    /// `spaceWeatherAurora`, each set when that composite is due in the main pass.
    std::uint8_t spaceWeather = 0;
    static constexpr std::uint8_t spaceWeatherCME = 1;
    static constexpr std::uint8_t spaceWeatherAurora = 2;
    /// The space frame handed to the space passes, built for frames with a space input.
    std::optional<space::SpaceFrame> spaceFrame;
    /// The rings draw the near part of the giant's rings this frame.
    bool ringsHandedOver = false;
    /// The mesh body drew and wants its coma's sky over it.
    bool coma = false;

    // ----- Handed on in the main pass -----
    /// The Sun world's view of this frame, for its occulter.
    std::optional<space::StarRenderer::View> starView;
};

} // namespace renderer
