#pragma once

#include "atmosphere/EarthSchedules.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/vec3.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace atmosphere {

/// The light scattered into, and the transmittance of, the air between the camera and the ground, as
/// 3D tables of 128 x 96 directions around the camera by 32 distances. The ground reads the front
/// pair; small changes of the view rebuild the back pair in bands over several frames and swap it in,
/// large ones rebuild it whole. Main thread (the kernel is built on a prewarm worker).
class EarthAerialTable {
public:
    struct Pair {
        std::shared_ptr<gpu::Texture> L; // in-scattered light, at the exposure scale of the table
        std::shared_ptr<gpu::Texture> T; // transmittance
    };

    /// The table's rows: a rebuild is spread over at most this many bands.
    static constexpr int rows = 96;

    /// What the table is built with.
    struct Settings {
        bool enabled = true;                // earthAerial, and not the low-end class
        int bands = 4;                      // earthAerialBands, 1 to `rows`
        bool log = false;                   // earthAerialLog
        std::optional<double> maxAltitude;  // earthAerialMaxAlt
    };

    EarthAerialTable(gpu::Device& device, Settings settings);

    /// Builds "earthAerialKernel" once, when the table is on; a failure is logged and final.
    void buildKernel(const render::PipelineFactory& factory);
    bool hasKernel() const { return kernel_ != nullptr; }

    /// One frame: rebuilds what the view's change asks for and marks the front valid in the Earth
    /// buffer (flag 0x2000 and the table's exposure scale). Returns whether the front is valid.
    bool encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                const std::shared_ptr<gpu::Buffer>& earthBuffer, const std::shared_ptr<gpu::Texture>& trans,
                const std::shared_ptr<gpu::Texture>& ms, const glm::dvec3& sunDirENU, double cameraAltitude,
                float exposure);

    /// The key of the table from the Earth record and the view.
    static AerialKey keyOf(const void* earthRecord, const glm::dvec3& sunDirENU, double cameraAltitude);

    /// The tables are not valid this frame.
    void deactivate() { active_ = false; }
    const std::optional<Pair>& front() const { return front_; }
    bool active() const { return active_; }
    const AerialSchedule& schedule() const { return schedule_; }
    /// A 1 x 1 x 1 texture of zero, bound when the tables are not valid.
    const std::shared_ptr<gpu::Texture>& black();

private:
    std::optional<Pair> makePair(const char* which);
    void dispatch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                  const std::shared_ptr<gpu::Buffer>& earthBuffer, const std::shared_ptr<gpu::Texture>& trans,
                  const std::shared_ptr<gpu::Texture>& ms, const AerialStep& step, bool& dispatched);

    gpu::Device& device_;
    Settings settings_;
    std::shared_ptr<gpu::ComputePipeline> kernel_;
    bool kernelFailed_ = false;
    std::optional<Pair> front_;
    std::optional<Pair> back_;
    AerialSchedule schedule_;
    bool active_ = false;
    std::shared_ptr<gpu::Texture> black_;
    std::shared_ptr<gpu::Sampler> sampler_;
};

} // namespace atmosphere
