#pragma once

#include "renderer/FramePass.hpp"

#include "atmosphere/AuroraRecord.hpp"
#include "space/CMERenderer.hpp"

#include <memory>
#include <optional>

namespace atmosphere {
class AuroraRenderer;
}

namespace data {
struct CMESite;
struct PlanetManifest;
} // namespace data

namespace space {
class CMESpacePass;
} // namespace space

namespace renderer {

/// Coronal mass ejections and the aurora: their renderers, built on first use, the pass that draws them
/// in space frames, and their pre-pass and composite in frames that are not space frames.
class SpaceWeatherPass final : public FramePass {
public:
    SpaceWeatherPass();
    ~SpaceWeatherPass() override;

    std::string_view name() const override { return "spaceWeather"; }
    bool build(const PassBuild& context) override;
    void share(PassShares& shares) const override { shares.spaceWeather = spacePass_; }
    /// The aurora forgets the light it measured of earlier sites.
    void onSite(const SiteStep& step) override;
    std::uint32_t stages() const override { return Stage::eyeProbe | Stage::prepass; }
    FieldAccess access(Stage stage) const override;
    /// The aurora's light in the eye probe.
    void prepare(Stage stage, FrameContext& f) override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

    /// The ejection's bakes, spread over a site's first frames, are made and it has been marched.
    bool warm() override { return siteSettled(); }
    bool siteSettled() override;

    /// Built on first use; a failed construction is not retried.
    space::CMERenderer* cme();
    atmosphere::AuroraRenderer* aurora();

    /// The CME view of a planet or Sun frame: the camera over the world's ellipsoid in its body-fixed
    /// frame, the scene date of the site's clock, and the block's frame, grading and display gain.
    static space::CMERenderer::View planetView(const data::CMESite& site, const render::FrameInput& input,
                                               const data::PlanetManifest& manifest, platform::Size drawable,
                                               double exposure, bool enhanced);

private:
    /// The pre-pass of a frame that is not a space frame: flags of what it drew (0 = nothing).
    std::uint8_t encodeWeather(gpu::CommandBuffer& cmd, const FrameContext& f);
    /// Composites what the pre-pass drew, by its flags.
    void compositeWeather(gpu::RenderEncoder& encoder, std::uint8_t flags);

    std::optional<render::PipelineFactory> pipelines_;
    ViewFormats formats_;
    space::CMERenderer::Settings cmeSettings_;
    atmosphere::aurora::Settings auroraSettings_;
    std::optional<std::unique_ptr<space::CMERenderer>> cme_;
    std::optional<std::unique_ptr<atmosphere::AuroraRenderer>> aurora_;
    std::shared_ptr<space::CMESpacePass> spacePass_;
};

} // namespace renderer
