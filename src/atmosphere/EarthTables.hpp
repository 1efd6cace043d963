#pragma once

#include "atmosphere/EarthSchedules.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBEarthUniforms.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace atmosphere {

class EarthAerialTable;

/// The Earth's precomputed scattering tables: the transmittance, multiple-scattering and sky
/// irradiance tables of a world's atmosphere, computed once per atmosphere by kernels, and the sky-view
/// table near the ground, rebuilt whole, in bands or rescaled as the view and the light change. Main
/// thread, except `buildKernels` (also the prewarm's thread); the kernels are guarded by a lock.
class EarthTables {
public:
    /// How the sky-view table follows the frames (the Earth's settings).
    struct SkyViewOptions {
        int bands = 4;
        float dirTol = 2e-4f;
        bool log = false;
    };

    explicit EarthTables(const render::PipelineFactory& factory);

    /// The text the tables were computed for: the world's id and the atmosphere numbers they hold.
    static std::string keyOf(const data::PlanetManifest& manifest);

    /// Builds the table kernels, the sky-view kernels and the aerial table's kernel; false, logged "earth
    /// table kernels failed: ...", when a table kernel fails.
    bool buildKernels(EarthAerialTable& aerial);
    bool kernelsBuilt();
    /// Whether the tables of `manifest`'s atmosphere were computed.
    bool builtFor(const data::PlanetManifest& manifest) const { return built_ && key_ == keyOf(manifest); }
    /// Encodes the tables of `manifest`'s atmosphere (its kernels must be built); `atmosphere` fills the
    /// record the kernels read once the work is certain.
    void encode(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest,
                const std::function<gpu::NBEarthUniforms()>& atmosphere);
    /// Whether the sky-view table can be used: its kernel and the tables exist.
    bool skyViewReady();
    /// Brings the sky-view table up to the frame's record `record` (in `earthBuffer`) and view.
    void encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const std::shared_ptr<gpu::Buffer>& earthBuffer, const gpu::NBEarthUniforms& record,
                       const glm::dvec3& sunDirENU, double cameraAltitude, const SkyViewOptions& options,
                       const std::shared_ptr<gpu::Texture>& black);

    /// The sampler of the tables and the Earth's maps.
    const std::shared_ptr<gpu::Sampler>& sampler();
    bool built() const { return built_; }
    const std::shared_ptr<gpu::Texture>& transmittance() const { return trans_; }
    const std::shared_ptr<gpu::Texture>& multiScatter() const { return ms_; }
    const std::shared_ptr<gpu::Texture>& irradiance() const { return irr_; }
    const std::shared_ptr<gpu::Texture>& skyView() const { return skyView_; }
    /// The sky-view table, or before it is made a small image of its kind (format, a power-of-two
    /// width, a height that is not, one level): the sky binds it while the table is not read yet, and a
    /// CPU rasteriser compiles the sky's pipeline for the kinds of image bound, so that it would
    /// compile it again in the frame after (seconds, under the black of a new site).
    const std::shared_ptr<gpu::Texture>& skyViewOrStandIn() const;
    const SkyViewSchedule& skyViewSchedule() const { return schedule_; }
    /// A site starts: the sky-view table is marched again for its view (`SkyViewSchedule::siteStarts`).
    void skyViewSiteStarts() { schedule_.siteStarts(); }

private:
    struct Kernels {
        std::shared_ptr<gpu::ComputePipeline> trans, ms, irr;
    };
    struct SkyViewPass {
        const std::shared_ptr<gpu::Buffer>& frameUniforms;
        const std::shared_ptr<gpu::Buffer>& earthBuffer;
        const std::shared_ptr<gpu::Texture>& black;
        float scale = 1;
    };

    std::optional<Kernels> kernels();
    bool makeTables();
    bool makeSkyViewTables();
    static std::vector<float> skyViewKey(const gpu::NBEarthUniforms& u, const glm::dvec3& sun, double cameraAltitude);
    bool dispatchSkyView(gpu::CommandBuffer& cmd, const SkyViewPass& pass,
                         const std::shared_ptr<gpu::ComputePipeline>& kernel, const std::shared_ptr<gpu::Texture>& target,
                         int firstRow, int lastRow);
    bool dispatchRescale(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::ComputePipeline>& kernel, float ratio);

    gpu::Device& device_;
    render::PipelineFactory factory_;
    std::mutex lock_;
    std::optional<Kernels> kernels_;                                      // (locked)
    std::shared_ptr<gpu::ComputePipeline> skyViewKernel_, rescaleKernel_; // (locked)
    bool built_ = false;                                                  // (locked for writes)
    std::string key_;
    std::shared_ptr<gpu::Texture> trans_, ms_, irr_;
    std::shared_ptr<gpu::Texture> skyView_, skyViewBack_;
    mutable std::shared_ptr<gpu::Texture> skyViewStandIn_;
    SkyViewSchedule schedule_;
    std::shared_ptr<gpu::Sampler> sampler_;
};

} // namespace atmosphere
