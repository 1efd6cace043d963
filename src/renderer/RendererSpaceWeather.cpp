// The space weather of frames that are not space frames: coronal mass ejections and the aurora, drawn
// by the lazily built CME and aurora renderers. Until space weather is drawn, the pre-pass draws nothing
// and reports so, and the composite has nothing to add.

#include "renderer/Renderer.hpp"

namespace render {

std::uint8_t Renderer::encodeSpaceWeatherPrepass(gpu::CommandBuffer&, const FrameInput&, const data::PlanetManifest&,
                                                 const std::shared_ptr<gpu::Buffer>&, double) {
    return 0;
}

void Renderer::encodeSpaceWeather(gpu::RenderEncoder&, std::uint8_t) {}

} // namespace render
