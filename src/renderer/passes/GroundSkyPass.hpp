#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace renderer {

class TerrainRenderer;

/// The terrain renderer's ground sky in a branch, behind the ground or over a mesh body; the terrain pass
/// makes it.
class GroundSkyPass final : public FramePass {
public:
    GroundSkyPass(std::shared_ptr<TerrainRenderer> terrain, const FrameResources& resources, bool afterTerrain);
    std::string_view name() const override { return afterTerrain_ ? "groundSky" : "meshGroundSky"; }
    std::uint32_t stages() const override { return 0; }
    FieldAccess access(Stage stage) const override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

private:
    std::shared_ptr<TerrainRenderer> terrain_;
    const FrameResources& resources_;
    bool afterTerrain_;
};

} // namespace renderer
