#pragma once

#include "data/astronomy/CameraPose.hpp"

#include <array>
#include <memory>
#include <optional>

namespace gpu {
class Buffer;
class CommandBuffer;
class Device;
class Library;
class Sampler;
class Texture;
} // namespace gpu

namespace terrain {

/// Measures the terrain height under the camera on the GPU, one slot per frame in flight, and smooths
/// the results. This is the stand-in the renderer calls until the probe is built: it encodes nothing
/// and never has a height, so the clipmap runs without a probed ground. Main thread.
class GroundProbe {
public:
    GroundProbe(gpu::Device& device, const gpu::Library& library);

    /// Takes the slot's result of an earlier frame and updates `smoothedHeight`.
    void read(int slot, double cameraAltitude);

    /// Encodes the slot's probe pass into the frame's command buffer.
    void encode(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                const std::shared_ptr<gpu::Sampler>& sampler, const data::CameraPose& camera, double radius,
                double finestCellMetres);

    bool enabled = false;
    /// Which frame slots hold a result that `read` may take.
    std::array<bool, 3> valid{};
    /// The ground height under the camera (metres); absent until the probe has a result.
    std::optional<double> smoothedHeight;
};

} // namespace terrain
