#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class StarPass;

/// The Sun's occulter, drawn last in the Sun world's frame.
class OcculterPass final : public FramePass {
public:
    explicit OcculterPass(const StarPass& star) : star_(star) {}
    std::string_view name() const override { return "occulter"; }
    std::uint32_t stages() const override { return 0; }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

private:
    const StarPass& star_;
};

} // namespace render
