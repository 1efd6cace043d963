#pragma once

#include "renderer/FramePass.hpp"

#include <memory>

namespace atmosphere {
class EarthEffects;
}

namespace renderer {

/// The Earth's atmosphere: the eye probe, its frame and sky adjustments, its tables and views.
class EarthPass final : public FramePass {
public:
    EarthPass();
    ~EarthPass() override;

    std::string_view name() const override { return "earth"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    void onWorld(const WorldStep& step) override;
    void onSite(const SiteStep& step) override;

    std::uint32_t stages() const override { return Stage::eyeProbe | Stage::record | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override;
    bool warm() override;

    atmosphere::EarthEffects* effects() const { return earth_.get(); }

private:
    std::unique_ptr<atmosphere::EarthEffects> earth_;
};

} // namespace renderer
