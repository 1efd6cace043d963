#pragma once

#include "data/decoders/CMESite.hpp"
#include "data/decoders/SpaceLineStyle.hpp"
#include "space/CMERenderer.hpp"
#include "space/SpaceScenePass.hpp"

#include <functional>

namespace atmosphere {
class AuroraRenderer;
}

namespace space {

class SpaceRenderer;

/// The coronal mass ejections of space frames, drawn through the renderer's lazily built CME renderer at
/// the scene's own instant, with the outlines of their fronts queued as lines when the site asks.
class CMESpacePass final : public SpaceScenePass {
public:
    /// The CME view of a space frame: its camera, in the ecliptic J2000 frame, at the frame's instant.
    static CMERenderer::View view(const SpaceFrame& frame, const data::CMESite& site);
    /// The look of the fronts' outlines at the site's opacity.
    static data::SpaceLineStyle outlineStyle(double opacity);

    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;

    /// The lazily built space-weather renderers it draws with (none when they cannot be built); set
    /// once the renderer stands.
    std::function<CMERenderer*()> cme;
    std::function<atmosphere::AuroraRenderer*()> aurora;
    /// The space renderer whose line queue takes the outlines (none: no outlines).
    SpaceRenderer* space = nullptr;
    /// Whether it drew in the current frame.
    bool drew = false;
};

} // namespace space
