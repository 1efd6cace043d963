#pragma once

#include "giants/CometRenderer.hpp"
#include "renderer/FramePass.hpp"

#include <memory>

namespace renderer {

/// Comets in the sky of terrain worlds: their light in the eye's background, their preparation and
/// drawing.
class CometsPass final : public FramePass {
public:
    std::string_view name() const override { return "comets"; }
    bool buildsAlongside() const override { return true; }
    bool build(const PassBuild& c) override {
        comets_ = giants::CometRenderer::make(c.pipelines, c.formats.color, c.formats.depth,
                                              c.config.subsystems.giants.comets);
        return true; // failable: the frames go on without comets
    }
    bool built() const override { return comets_ != nullptr; }
    void onSite(const SiteStep&) override {
        if (comets_) comets_->beginSite();
    }

    std::uint32_t stages() const override { return Stage::eye | Stage::record; }
    FieldAccess access(Stage stage) const override {
        using enum FrameField;
        switch (stage) {
        case Stage::eye: return {{eyeFrame}, {eyeFrame}}; // adds its light to the eye's background
        case Stage::record: return {{exposure, sky, eye}, {}};
        case Stage::main: return {{recordBuffers}, {}};
        default: return {};
        }
    }
    void prepare(Stage stage, FrameContext& f) override {
        if (!comets_) return;
        if (stage == Stage::eye)
            comets_->addEyeBackground(f.eyeFrame, *f.input, f.aspect);
        else
            comets_->prepare(*f.input, *f.manifest, f.uniforms.exposure, f.uniforms.skyExtinction, f.eye);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& f) override {
        if (comets_) comets_->encode(encoder, f.uniformBuffer);
    }

    /// The comet renderer; none when its pipeline could not be built.
    giants::CometRenderer* renderer() const { return comets_.get(); }

private:
    std::unique_ptr<giants::CometRenderer> comets_;
};

} // namespace renderer
