// Feeds arbitrary bytes to the model file reader and, when it accepts them, reads every index of every
// level and the vertex it names as a draw would. A crash, a sanitizer report, an accepted level whose
// indices or vertices lie outside the file or whose drawn vertices are not finite, or an accepted
// header whose box or radius cannot place the model or disagrees with what level 0 draws, is a finding.

#include "data/resources/ModelMesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

/// The three floats at `at`, each required finite.
std::array<double, 3> finiteVec3(const std::uint8_t* at) {
    float v[3];
    std::memcpy(v, at, sizeof v);
    for (float f : v)
        if (!std::isfinite(f)) std::abort();
    return {v[0], v[1], v[2]};
}

/// Level 0's drawn vertices agree with the header as the reader promises.
void checkBounds(const data::ModelFileLayout& layout, const std::uint8_t* data) {
    using Layout = data::ModelFileLayout;
    const data::ModelLOD& finest = layout.lods[0];
    if (finest.indexCount < 3) std::abort();
    const auto position = [&](std::int64_t k) {
        std::uint32_t index;
        std::memcpy(&index, data + finest.indexOffset + 4 * k, 4);
        return finiteVec3(data + finest.vertexOffset + Layout::vertexBytes * index);
    };
    std::array<double, 3> lo = position(0), hi = lo;
    for (std::int64_t k = 1; k < finest.indexCount; ++k) {
        const auto p = position(k);
        for (std::size_t a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
    const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    const double size = std::max(diagonal / 2, Layout::boundsFloorMetres);
    const double slack = Layout::boundsSlack * size, most = Layout::boundsFactor * size;
    std::array<double, 3> centre{}, extent{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double low = layout.boundsMin[int(a)], high = layout.boundsMax[int(a)];
        if (low > lo[a] + slack || high < hi[a] - slack) std::abort();
        centre[a] = (low + high) / 2;
        extent[a] = high - low;
    }
    if (std::hypot(extent[0], extent[1], extent[2]) / 2 > most || layout.radius > most) std::abort();
    for (std::int64_t k = 0; k < finest.indexCount; ++k) {
        const auto p = position(k);
        if (std::hypot(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]) > layout.radius + slack) std::abort();
    }
}

} // namespace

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
            // The position and the normal.
            const std::uint8_t* vertex = data + lod.vertexOffset + data::ModelFileLayout::vertexBytes * index;
            finiteVec3(vertex);
            finiteVec3(vertex + 12);
        }
    }
    checkBounds(*layout, data);
    return 0;
}
