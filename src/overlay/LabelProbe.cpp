#include "overlay/LabelProbe.hpp"

namespace overlay {

LabelProbe::LabelProbe(gpu::Device&, const gpu::Library&) {}

void LabelProbe::frame(gpu::CommandBuffer&, int, const std::shared_ptr<gpu::Buffer>&,
                       const std::array<std::shared_ptr<gpu::Texture>, 5>&, const std::shared_ptr<gpu::Sampler>&,
                       const render::FrameInput&, const data::PlanetManifest&, const glm::dmat4&, double, bool) {}

void LabelProbe::reset() {}

} // namespace overlay
