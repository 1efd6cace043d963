#pragma once

#include "renderer/FramePass.hpp"

namespace render {

class SpaceWeatherPass;

/// The aurora: its light in the eye probe, and the eye it draws with.
class AuroraPass final : public FramePass {
public:
    explicit AuroraPass(SpaceWeatherPass& spaceWeather) : spaceWeather_(spaceWeather) {}
    std::string_view name() const override { return "aurora"; }
    std::uint32_t stages() const override { return Stage::eyeProbe | Stage::draw; }
    FieldAccess access(Stage stage) const override;
    void prepare(Stage stage, FrameContext& f) override;

private:
    SpaceWeatherPass& spaceWeather_;
};

} // namespace render
