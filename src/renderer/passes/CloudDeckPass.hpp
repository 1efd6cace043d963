#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace atmosphere {
class SkyRenderer;
}

namespace renderer {

/// The Venus cloud deck's aerial view, drawn by the sky renderer among the pre-passes where the
/// volume effects would be; the sky pass makes it.
class CloudDeckPass final : public FramePass {
public:
    explicit CloudDeckPass(const std::unique_ptr<atmosphere::SkyRenderer>& sky) : sky_(sky) {}
    std::string_view name() const override { return "cloudDeck"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;

private:
    /// The sky renderer, once its pass built it.
    const std::unique_ptr<atmosphere::SkyRenderer>& sky_;
};

} // namespace renderer
