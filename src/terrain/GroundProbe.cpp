#include "terrain/GroundProbe.hpp"

namespace terrain {

GroundProbe::GroundProbe(gpu::Device&, const gpu::Library&) {}

void GroundProbe::read(int, double) {}

void GroundProbe::encode(gpu::CommandBuffer&, int, const std::shared_ptr<gpu::Buffer>&,
                         const std::array<std::shared_ptr<gpu::Texture>, 5>&, const std::shared_ptr<gpu::Sampler>&,
                         const data::CameraPose&, double, double) {}

} // namespace terrain
