#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class SkyBodiesPass;

/// The Venus cloud deck's aerial view, drawn by the sky renderer where the volume effects would be.
class CloudDeckPass final : public FramePass {
public:
    explicit CloudDeckPass(const SkyBodiesPass& sky) : sky_(sky) {}
    std::string_view name() const override { return "cloudDeck"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;

private:
    const SkyBodiesPass& sky_;
};

} // namespace render
