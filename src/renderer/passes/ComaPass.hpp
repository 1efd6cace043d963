#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace terrain {
class MeshBodyRenderer;
}

namespace renderer {

/// The coma's sky over a mesh body, after the terrain renderer's sky; the mesh body's pass makes it.
class ComaPass final : public FramePass {
public:
    ComaPass(const std::unique_ptr<terrain::MeshBodyRenderer>& body, const FrameResources& resources)
        : body_(body), resources_(resources) {}
    std::string_view name() const override { return "coma"; }
    std::uint32_t stages() const override { return 0; }
    FieldAccess access(Stage stage) const override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

private:
    /// The mesh body's renderer, once its pass built it.
    const std::unique_ptr<terrain::MeshBodyRenderer>& body_;
    const FrameResources& resources_;
};

} // namespace renderer
