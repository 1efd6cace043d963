#pragma once

#include <array>
#include <string_view>

namespace gpu {

/// The names by which Mesa's renderers that draw on the CPU show in a GL renderer string. The GPU
/// layer (which waits for such a renderer's work and keeps anisotropic filtering from it) and the
/// device class (which plays it in the low-end class with rules of its own) both read this list.
inline constexpr std::array<std::string_view, 3> cpuRasterizerNames{"llvmpipe", "softpipe", "swrast"};

/// Whether a GL renderer string names a CPU rasteriser: it holds one of `cpuRasterizerNames`.
bool namesCpuRasterizer(std::string_view rendererName);

} // namespace gpu
