#pragma once

#include "renderer/FramePass.hpp"

#include <memory>
#include <optional>

namespace atmosphere {
class AuroraRenderer;
}

namespace space {
class CMERenderer;
class CMESpacePass;
} // namespace space

namespace render {

/// Coronal mass ejections and the aurora: their renderers, built on first use, the pass that draws them
/// in space frames, and their pre-pass and composite in frames that are not space frames.
class SpaceWeatherPass final : public FramePass {
public:
    SpaceWeatherPass();
    ~SpaceWeatherPass() override;

    std::string_view name() const override { return "spaceWeather"; }
    bool build(const PassBuild& context) override;
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(Stage::prepass); }
    FieldAccess access(Stage stage) const override;
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) override;
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override;

    /// Built on first use; a failed construction is not retried.
    space::CMERenderer* cme();
    atmosphere::AuroraRenderer* aurora();
    /// The space-weather pass of space frames.
    const std::shared_ptr<space::CMESpacePass>& spacePass() const { return spacePass_; }

private:
    /// The pre-pass of a frame that is not a space frame: flags of what it drew (0 = nothing).
    std::uint8_t encodeWeather(gpu::CommandBuffer& cmd, const FrameContext& f);
    /// Composites what the pre-pass drew, by its flags.
    void compositeWeather(gpu::RenderEncoder& encoder, std::uint8_t flags);

    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Library> library_;
    ViewFormats formats_;
    std::optional<std::unique_ptr<space::CMERenderer>> cme_;
    std::optional<std::unique_ptr<atmosphere::AuroraRenderer>> aurora_;
    std::shared_ptr<space::CMESpacePass> spacePass_;
};

} // namespace render
