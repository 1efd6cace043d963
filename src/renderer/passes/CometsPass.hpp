#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace giants {
class CometRenderer;
}

namespace render {

/// Comets in the sky: their light in the eye's background, their preparation and drawing.
class CometsPass final : public FramePass {
public:
    CometsPass();
    ~CometsPass() override;

    std::string_view name() const override { return "comets"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    bool built() const override { return comets_ != nullptr; }
    void onSite(const SiteStep& step) override;

    std::uint32_t stages() const override { return Stage::eye | Stage::record; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

    /// The comet renderer; none when its pipeline could not be built.
    giants::CometRenderer* renderer() const { return comets_.get(); }

private:
    std::unique_ptr<giants::CometRenderer> comets_;
};

} // namespace render
