#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace giants {
class GiantRenderer;
}

namespace renderer {

/// A giant's disc.
class GiantPass final : public FramePass {
public:
    GiantPass();
    ~GiantPass() override;

    std::string_view name() const override { return "giant"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    bool built() const override { return giant_ != nullptr; }
    void onWorld(const WorldStep& step) override;

    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::exposure); }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    /// A giant world, while there is a giant renderer.
    bool takesBranch(const FrameContext& f) const override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;

    giants::GiantRenderer* renderer() const { return giant_.get(); }
    /// Draws with `giant` from now on (a renderer built elsewhere, or none).
    void use(std::unique_ptr<giants::GiantRenderer> giant);

private:
    std::unique_ptr<giants::GiantRenderer> giant_;
    bool lowEnd_ = false;
};

} // namespace renderer
