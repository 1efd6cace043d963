#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class TerrainPass;

/// The sky the terrain renderer draws behind the ground, or over a mesh body.
class SkyPass final : public FramePass {
public:
    SkyPass(TerrainPass& terrain, const FrameResources& resources, bool afterTerrain);
    std::string_view name() const override { return afterTerrain_ ? "sky" : "meshSky"; }
    std::uint32_t stages() const override { return 0; }
    FieldAccess access(Stage stage) const override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

private:
    TerrainPass& terrain_;
    const FrameResources& resources_;
    bool afterTerrain_;
};

} // namespace render
