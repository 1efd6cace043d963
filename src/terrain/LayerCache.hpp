#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "terrain/Clipmap.hpp"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace data {
class PlanetResources;
}

namespace gpu {
class Buffer;
class CommandQueue;
class Device;
class Library;
class RenderEncoder;
class Sampler;
class Texture;
} // namespace gpu

namespace terrain {

/// The height and colour caches of the low-end device class: the layers resampled per clipmap level,
/// filled on a command buffer of their own ahead of the frame. This is the stand-in the renderer calls
/// until the caches are built: it fills nothing and is never active, so the terrain reads its layers
/// directly. Main thread.
class LayerCache {
public:
    /// What the colour cache reads besides the heights.
    struct ColorInputs {
        std::array<std::shared_ptr<gpu::Texture>, 5> colorTextures;
        std::array<std::shared_ptr<gpu::Texture>, 5> residualTextures;
        std::optional<double> groundHeight;
        double pixelAngle = 0;   // radians per pixel
        double residualGain = 1;
    };

    LayerCache(gpu::Device& device, const gpu::Library& library);

    /// Encodes the cache fills on a command buffer made from `queue` and commits it, so that they run
    /// before the frame's command buffer.
    void update(bool heights, bool color, gpu::CommandQueue& queue, const std::vector<Clipmap::LevelInfo>& levels,
                const data::PlanetResources& planet, const data::CameraPose& camera,
                const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                const std::shared_ptr<gpu::Sampler>& sampler, const std::shared_ptr<gpu::Sampler>& colorSampler,
                const ColorInputs& colorInputs);

    /// Binds the cache's buffers for the terrain pass.
    void bind(gpu::RenderEncoder& encoder);

    /// While either is set the renderer keeps calling `update`, so that the cache can let go of what it
    /// holds.
    bool active = false;
    bool colorActive = false;
};

} // namespace terrain
