#pragma once

#include "renderer/FramePass.hpp"

#include <memory>
#include <optional>

namespace space {
class SpaceRenderer;
struct SpaceFrame;
} // namespace space

namespace renderer {

/// Space scenes: the Sun's visibility and the sky of a heliocentric camera, the space frame, its passes.
class SpacePass final : public FramePass {
public:
    SpacePass();
    ~SpacePass() override;

    std::string_view name() const override { return "space"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void connect(const PassShares& shares) override;
    bool built() const override { return space_ != nullptr; }

    std::uint32_t stages() const override { return Stage::view | Stage::record | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    /// A frame with a space input, while there is a space renderer.
    bool takesBranch(const FrameContext& f) const override;

    /// Draws with `space` from now on (a renderer built elsewhere, or none).
    void use(std::unique_ptr<space::SpaceRenderer> space);

private:
    static space::SpaceFrame spaceFrame(const FrameContext& f);

    std::unique_ptr<space::SpaceRenderer> space_;
    std::optional<render::PipelineFactory> pipelines_;
    ViewFormats formats_;
    /// Space frames draw the Sun with the Sun world's renderer (`spaceSun`).
    bool spaceSun_ = true;
    bool logModels_ = false;
};

} // namespace renderer
