#pragma once

#include "renderer/FramePass.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

#include <memory>

namespace renderer {

/// The ground of terrain worlds: the ground probe and the clipmap, the layer cache, the ground's
/// vertices and the terrain draw, with the sky drawn behind it.
class TerrainPass final : public FramePass {
public:
    explicit TerrainPass(const FrameResources& resources);
    /// The slot of its sky in a branch: behind the ground (`afterTerrain`) or over a mesh body.
    std::unique_ptr<FramePass> groundSkySlot(bool afterTerrain) const;

    std::string_view name() const override { return "terrain"; }
    bool build(const PassBuild& context) override;
    void applyOptions(const PassOptions& options) override;
    void describeQuality(render::QualityLevel& level) const override;
    void applyQuality(const render::QualityLevel& level) override;
    void addStatistics(render::FrameStatistics& statistics) const override;
    void forgetHistory() override;

    std::uint32_t stages() const override;
    FieldAccess access(Stage stage) const override;
    void prepare(Stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>&, PerfOwners& owners) override;
    bool warm() override;
    /// The colour-cache twin the site's ground may switch to is built and has been drawn.
    bool siteSettled() override { return !terrain_->cacheAloneTwinPending(); }

    TerrainRenderer& renderer() { return *terrain_; }
    const TerrainRenderer& renderer() const { return *terrain_; }

private:
    std::shared_ptr<TerrainRenderer> terrain_;
};

} // namespace renderer
