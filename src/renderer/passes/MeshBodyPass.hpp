#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace terrain {
class MeshBodyRenderer;
}

namespace renderer {

/// A comet, an asteroid or a small moon drawn as a mesh, with a comet's coma.
class MeshBodyPass final : public FramePass {
public:
    MeshBodyPass();
    ~MeshBodyPass() override;

    std::string_view name() const override { return "meshBody"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void onWorld(const WorldStep& step) override;
    void share(PassShares& shares) const override;
    /// The slot of the coma's sky after the terrain renderer's sky, which the body's renderer draws.
    std::unique_ptr<FramePass> comaSlot(const FrameResources& resources) const;

    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    /// A mesh body's world.
    bool takesBranch(const FrameContext& f) const override;
    bool warm() override;

    terrain::MeshBodyRenderer* renderer() const { return meshBody_.get(); }
    /// Whether the latest frame drew the body.
    bool drawn() const { return drawn_; }

private:
    std::unique_ptr<terrain::MeshBodyRenderer> meshBody_;
    bool drawn_ = false;
};

} // namespace renderer
