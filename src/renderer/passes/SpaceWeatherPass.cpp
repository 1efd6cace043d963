#include "renderer/passes/SpaceWeatherPass.hpp"

#include "atmosphere/AuroraRenderer.hpp"
#include "space/CMERenderer.hpp"
#include "space/SpacePasses.hpp"

namespace render {

SpaceWeatherPass::SpaceWeatherPass() = default;

SpaceWeatherPass::~SpaceWeatherPass() = default;

bool SpaceWeatherPass::build(const PassBuild& context) {
    device_ = context.device;
    library_ = context.library;
    formats_ = context.formats;
    spacePass_ = std::make_shared<space::CMESpacePass>();
    // The space-weather pass of space frames draws with the renderers built here on first use.
    spacePass_->cme = [this] { return cme(); };
    spacePass_->aurora = [this] { return aurora(); };
    return true;
}

space::CMERenderer* SpaceWeatherPass::cme() {
    if (!cme_) {
        const auto table = space::CMETable::load("may2024");
        cme_ = table ? space::CMERenderer::make(*device_, *library_, formats_.color, formats_.depth, *table) : nullptr;
    }
    return cme_->get();
}

atmosphere::AuroraRenderer* SpaceWeatherPass::aurora() {
    if (!aurora_) aurora_ = atmosphere::AuroraRenderer::make(*device_, *library_, formats_.color, formats_.depth);
    return aurora_->get();
}

void SpaceWeatherPass::encodePrepass(gpu::CommandBuffer& cmd, FrameContext& f) {
    f.spaceWeather = f.input->space ? 0 : encodeWeather(cmd, f);
}

void SpaceWeatherPass::encode(gpu::RenderEncoder& encoder, FrameContext& f) {
    if (f.spaceWeather) compositeWeather(encoder, f.spaceWeather);
}

std::uint8_t SpaceWeatherPass::encodeWeather(gpu::CommandBuffer& cmd, const FrameContext& f) {
    std::uint8_t flags = 0;
    if (f.input->aurora) {
        atmosphere::AuroraRenderer* renderer = aurora();
        if (renderer && renderer->encodePrepass(cmd, *f.input->aurora, *f.input, *f.manifest, f.uniformBuffer,
                                                f.uniforms.exposure, f.drawableSize, f.enhanced))
            flags |= FrameContext::spaceWeatherAurora;
    }
    return flags;
}

void SpaceWeatherPass::compositeWeather(gpu::RenderEncoder& encoder, std::uint8_t flags) {
    if ((flags & FrameContext::spaceWeatherAurora) && aurora_ && *aurora_) (*aurora_)->encodeComposite(encoder);
}

FieldAccess SpaceWeatherPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::prepass: return {{exposure, recordBuffers, eye}, {spaceWeather}};
    case Stage::main: return {{spaceWeather}, {}};
    default: return {};
    }
}

} // namespace render
