/*
 * Hands the frame's eye probe, and later its eye, to the aurora renderer that the space weather
 * pass owns. Frames without an aurora in their input, or without that renderer, are left
 * untouched.
 */
#include "renderer/passes/AuroraPass.hpp"

#include "atmosphere/AuroraRenderer.hpp"
#include "renderer/passes/SpaceWeatherPass.hpp"

namespace render {

void AuroraPass::prepare(Stage stage, FrameContext& f) {
    if (!f.input->aurora) return;
    atmosphere::AuroraRenderer* aurora = spaceWeather_.aurora();
    if (!aurora) return;
    if (stage == Stage::eyeProbe)
        aurora->addToProbe(f.eyeProbe);
    else
        aurora->eye = f.eye;
}

FieldAccess AuroraPass::access(Stage stage) const {
    using enum FrameField;
    switch (stage) {
    case Stage::eyeProbe: return {{eyeProbe}, {eyeProbe}}; // adds its light to the probe
    case Stage::draw: return {{eye}, {}};
    default: return {};
    }
}

} // namespace render
