#pragma once

#include "renderer/FramePass.hpp"
#include "space/StarRenderer.hpp"

#include <memory>
#include <optional>

namespace renderer {

/// The Sun: its flags in the record, the caption, and the Sun world's drawing.
class StarPass final : public FramePass {
public:
    std::string_view name() const override { return "star"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& context) override;
    bool built() const override { return star_ != nullptr; }
    void onWorld(const WorldStep& step) override;
    void onSite(const SiteStep& step) override;
    void share(PassShares& shares) const override { shares.star = star_; }
    /// The slot of the occulter, drawn last in the Sun world's frame by the Sun's renderer.
    std::unique_ptr<FramePass> occulterSlot() const;

    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::record); }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;
    /// The Sun world, while there is a Sun renderer.
    bool takesBranch(const FrameContext& f) const override;
    void perfOwners(const std::shared_ptr<void>&, PerfOwners& owners) override;
    /// A Sun site with channel keys is warm once its first frame drew the Sun of its later moments.
    bool warm() override { return !aheadPending_; }
    bool siteSettled() override { return !aheadPending_; }
    /// The caption the Sun's frames made.
    void addStatistics(render::FrameStatistics& statistics) const override;

    const std::shared_ptr<space::StarRenderer>& renderer() const { return star_; }
    /// Draws with `star` from now on (a renderer built elsewhere, or none).
    void use(std::shared_ptr<space::StarRenderer> star) { star_ = std::move(star); }

private:
    std::shared_ptr<space::StarRenderer> star_;
    /// The site's later moments are still to be drawn ahead (`StarRenderer::encodeAhead`).
    bool aheadPending_ = false;
};

} // namespace renderer
