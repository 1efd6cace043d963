#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace space {
class StarRenderer;
}

namespace renderer {

/// The Sun's occulter, drawn last in the Sun world's frame with the view the Sun's drawing left; the Sun's
/// pass makes it.
class OcculterPass final : public FramePass {
public:
    explicit OcculterPass(const std::shared_ptr<space::StarRenderer>& star) : star_(star) {}
    std::string_view name() const override { return "occulter"; }
    std::uint32_t stages() const override { return 0; }
    FieldAccess access(Stage stage) const override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

private:
    /// The Sun's renderer its pass draws with.
    const std::shared_ptr<space::StarRenderer>& star_;
};

} // namespace renderer
