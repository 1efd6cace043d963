#pragma once

#include "renderer/FramePass.hpp"
#include "renderer/passes/TerrainRenderer.hpp"

#include <memory>

namespace render {

class EarthPass;
class ModelsPass;
class SkyBodiesPass;
class VolumePass;

/// The ground of terrain worlds: the ground probe and the clipmap, the layer cache, the ground's
/// vertices and the terrain draw, with the sky drawn behind it.
class TerrainPass final : public FramePass {
public:
    explicit TerrainPass(const FrameResources& resources);
    /// The passes whose sub-renderers the ground and the sky draw with.
    void link(const SkyBodiesPass& sky, const EarthPass& earth, const VolumePass& volume, const ModelsPass& models);

    std::string_view name() const override { return "terrain"; }
    bool build(const PassBuild& context) override;
    void applyOptions(const PassOptions& options) override;
    void describeQuality(QualityLevel& level) const override;
    void applyQuality(const QualityLevel& level) override;
    void addStatistics(FrameStatistics& statistics) const override;
    void forgetHistory() override;

    std::uint32_t stages() const override;
    FieldAccess access(Stage stage) const override;
    void prepare(Stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>&, std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) override;
    bool warm() override;

    TerrainRenderer& renderer() { return *terrain_; }
    const TerrainRenderer& renderer() const { return *terrain_; }
    /// The sub-renderers the ground and the sky draw with this frame.
    TerrainRenderer::Neighbours neighbours() const;

private:
    std::shared_ptr<TerrainRenderer> terrain_;
    const SkyBodiesPass* sky_ = nullptr;
    const EarthPass* earth_ = nullptr;
    const VolumePass* volume_ = nullptr;
    const ModelsPass* models_ = nullptr;
};

} // namespace render
