#include "terrain/LayerCache.hpp"

namespace terrain {

LayerCache::LayerCache(gpu::Device&, const gpu::Library&) {}

void LayerCache::update(bool, bool, gpu::CommandQueue&, const std::vector<Clipmap::LevelInfo>&,
                        const data::PlanetResources&, const data::CameraPose&, const std::shared_ptr<gpu::Buffer>&,
                        const std::array<std::shared_ptr<gpu::Texture>, 5>&, const std::shared_ptr<gpu::Sampler>&,
                        const std::shared_ptr<gpu::Sampler>&, const ColorInputs&) {}

void LayerCache::bind(gpu::RenderEncoder&) {}

} // namespace terrain
