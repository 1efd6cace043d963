#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace terrain {
class MeshBodyRenderer;
}

namespace render {

/// A comet, an asteroid or a small moon drawn as a mesh, with a comet's coma.
class MeshBodyPass final : public FramePass {
public:
    MeshBodyPass();
    ~MeshBodyPass() override;

    std::string_view name() const override { return "meshBody"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void onWorld(const WorldStep& step) override;

    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    /// A mesh body's world.
    bool takesBranch(const FrameContext& f) const override;
    bool warm() override;

    terrain::MeshBodyRenderer* renderer() const { return meshBody_.get(); }
    /// Whether the latest frame drew the body, and its coma.
    bool drawn() const { return drawn_; }
    bool coma() const { return coma_; }

private:
    std::unique_ptr<terrain::MeshBodyRenderer> meshBody_;
    bool drawn_ = false;
    bool coma_ = false;
};

} // namespace render
