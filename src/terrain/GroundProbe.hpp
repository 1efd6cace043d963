#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <array>
#include <memory>
#include <optional>

namespace terrain {

/// Measures the terrain height under the camera on the GPU: each terrain frame samples the height
/// layers at a 3 x 3 pattern around the camera into the frame slot's buffer, and when the slot comes
/// round again the highest of the nine heights is smoothed into `smoothedHeight`. The frame never
/// waits for it. Main thread.
/// What the ground probe is built with, read by the renderer's configuration.
struct GroundProbeSettings {
    bool enabled = true; // `groundLevels` non-zero
    bool log = false;    // `logGround`: a line every 60 results
};

class GroundProbe {
public:
    /// Builds the "groundProbeKernel" pipeline (none when that fails: the probe then never encodes)
    /// and the three result buffers.
    GroundProbe(const render::PipelineFactory& factory, const GroundProbeSettings& settings = {});

    /// Takes the slot's result of an earlier frame, once that frame's command buffer has completed,
    /// and updates `smoothedHeight`. `cameraAltitude` (metres) is only logged.
    void read(int slot, double cameraAltitude);

    /// Encodes the slot's probe pass into the frame's command buffer: the first five height textures,
    /// the height sampler, the camera, the planet radius and the clipmap's finest cell (metres).
    void encode(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                const std::shared_ptr<gpu::Sampler>& sampler, const data::CameraPose& camera, double radius,
                double finestCellMetres);

    /// The pattern the kernel samples: half-extents in longitude and latitude, the spacing (degrees),
    /// and 0.
    static std::array<float, 4> pattern(const data::CameraPose& camera, std::optional<double> ground, double radius,
                                        double finestCellMetres);
    /// The next smoothed height from the previous one and a new sample (metres); `refreshesPerFrame`
    /// is 2 in the 30-fps mode.
    static double smoothed(std::optional<double> previous, double sample, int refreshesPerFrame);
    /// Drops the results still in flight (they measured where the camera was) and lets the next result
    /// replace the height at once. The height stays until then: without it the clipmap would lay its
    /// levels for the world's lowest ground, a far coarser picture, for the frames the probe needs.
    void restart();

    std::shared_ptr<gpu::ComputePipeline> pipeline;
    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers;
    bool enabled = false;
    bool log = false;
    /// Which frame slots hold a result that `read` may take.
    std::array<bool, 3> valid{};
    /// The ground height under the camera (metres); absent until the probe has a result.
    std::optional<double> smoothedHeight;
    /// The highest height of the last result that had one.
    std::optional<double> lastSample;
    /// The next result replaces `smoothedHeight` rather than being smoothed into it.
    bool provisional = false;
    int logCount = 0;
};

} // namespace terrain
