#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class MeshBodyPass;

/// The coma's sky over a mesh body, after the terrain renderer's sky.
class ComaPass final : public FramePass {
public:
    ComaPass(const MeshBodyPass& body, const FrameResources& resources) : body_(body), resources_(resources) {}
    std::string_view name() const override { return "coma"; }
    std::uint32_t stages() const override { return 0; }
    void encode(gpu::RenderEncoder& encoder, FrameContext&) override;

private:
    const MeshBodyPass& body_;
    const FrameResources& resources_;
};

} // namespace render
