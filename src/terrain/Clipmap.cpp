#include "terrain/Clipmap.hpp"

namespace terrain {

Clipmap::Clipmap(gpu::Device&) { instances.reserve(maxInstances); }

void Clipmap::update(const FrameContext&) {
    levels.clear();
    instances.clear();
    stats = {};
}

} // namespace terrain
