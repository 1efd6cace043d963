#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace atmosphere {
class EyeAdaptation;
class SkyRenderer;
} // namespace atmosphere

namespace renderer {

/// The sky renderer's pass: the stars, the Sun with its visibility, the Earth and the bodies of a site's sky,
/// the sky block of the record and their drawing.
class SkyPass final : public FramePass {
public:
    explicit SkyPass(atmosphere::EyeAdaptation& eye);
    ~SkyPass() override;

    std::string_view name() const override { return "sky"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void connect(const PassShares&) override;
    /// The slot of the Venus cloud deck's aerial view among the pre-passes, which its renderer draws.
    std::unique_ptr<FramePass> cloudDeckSlot() const;
    bool built() const override { return sky_ != nullptr; }
    void onSite(const SiteStep& step) override;
    void frameCompleted(int slot, bool drewSun) override;

    std::uint32_t stages() const override { return Stage::sunVisibility | Stage::record | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer&, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;

    atmosphere::SkyRenderer* renderer() const { return sky_.get(); }

private:
    atmosphere::EyeAdaptation& eye_;
    std::unique_ptr<atmosphere::SkyRenderer> sky_;
};

} // namespace renderer
