#pragma once

#include "renderer/FramePass.hpp"

#include <array>
#include <atomic>
#include <cstdint>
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
    void frameCompleted(int slot, bool drewSun) override;
    /// Once a frame that draws the site's own sky has completed: the sky-view table keeps the last
    /// site's sky for the frames its march for the new view takes.
    bool siteSettled() override;

    atmosphere::EarthEffects* effects() const { return earth_.get(); }

private:
    /// The tables, the probe and the views of an Earth frame.
    void encodeEffects(gpu::CommandBuffer& cmd, FrameContext& f);

    std::unique_ptr<atmosphere::EarthEffects> earth_;
    /// Counts site starts (main thread); each slot's frame notes the site whose sky it draws as it
    /// stays (0: none), and its completion passes that on (completion thread).
    std::uint64_t siteGeneration_ = 1;
    std::array<std::atomic<std::uint64_t>, 3> slotShows_{};
    std::atomic<std::uint64_t> shownGeneration_{1};
};

} // namespace renderer
