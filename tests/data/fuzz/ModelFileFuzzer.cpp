// Feeds arbitrary bytes to the model file reader and, when it accepts them, reads every index of every
// level as a draw would. A crash, a sanitizer report, an accepted level whose indices or vertices lie
// outside the file, or an accepted header whose box or radius cannot place the model is a finding.

#include "data/resources/ModelMesh.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    const auto layout = data::parseModelFile(bytes);
    if (!layout) return 0;
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(layout->boundsMin[axis]) || !std::isfinite(layout->boundsMax[axis])) std::abort();
    if (!std::isfinite(layout->radius) || !(layout->radius > 0)) std::abort();
    for (const data::ModelLOD& lod : layout->lods) {
        if (std::uint64_t(lod.indexOffset) + 4 * std::uint64_t(lod.indexCount) > size) std::abort();
        if (std::uint64_t(lod.vertexOffset) + data::ModelFileLayout::vertexBytes * std::uint64_t(lod.vertexCount) > size)
            std::abort();
        for (std::int64_t k = 0; k < lod.indexCount; ++k) {
            std::uint32_t index;
            std::memcpy(&index, data + lod.indexOffset + 4 * k, 4);
            if (index >= std::uint64_t(lod.vertexCount)) std::abort();
        }
    }
    return 0;
}
