/*
 * Searches the renderer string for each listed name, case-sensitively and at any position,
 * stopping at the first hit.
 */
#include "platform/gpu/CpuRasterizers.hpp"

#include <algorithm>

namespace gpu {

bool namesCpuRasterizer(std::string_view rendererName) {
    return std::any_of(cpuRasterizerNames.begin(), cpuRasterizerNames.end(),
                       [&](std::string_view name) { return rendererName.find(name) != std::string_view::npos; });
}

} // namespace gpu
