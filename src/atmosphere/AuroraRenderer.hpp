#pragma once

#include "atmosphere/EyeAdaptation.hpp"

#include <memory>
#include <optional>

namespace gpu {
class Device;
class Library;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace atmosphere {

/// The aurora of sites with an aurora block, built by the renderer on first use. This is the stand-in
/// the renderer calls until the aurora is drawn: `make` finds nothing to build and returns none, so
/// aurora sites show no aurora and add nothing to the eye's probe.
class AuroraRenderer {
public:
    /// None when its pipelines cannot be built.
    static std::unique_ptr<AuroraRenderer> make(gpu::Device& device, const gpu::Library& library,
                                                gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    AuroraRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                   gpu::PixelFormat depthFormat);

    /// Adds the aurora's light to the frame's luminance probe.
    void addToProbe(std::optional<EyeProbe>& probe);

    /// Set by the renderer every aurora frame: the frame's eye when the eye model is enabled.
    std::optional<EyeFrame> eye;
};

} // namespace atmosphere
