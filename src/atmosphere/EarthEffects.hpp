#pragma once

#include "atmosphere/EarthAerialTable.hpp"
#include "atmosphere/EarthPipelines.hpp"
#include "atmosphere/EarthSchedules.hpp"
#include "atmosphere/EarthTables.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "data/decoders/Tour.hpp"
#include "gpu/NBEarthUniforms.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace atmosphere {

class EarthGroundAir;

/// The Earth's atmosphere over the terrain: physically based sky and aerial perspective from
/// precomputed scattering tables, global and regional clouds, city lights at night with moonlight and
/// airglow, a glinting ocean and canyon strata, with terrain and sky pipelines of its own and a GPU
/// probe of the scene's luminance for the eye model. One instance, owned by the renderer.
/// Main thread, except `prewarm` and `preload` (on the thread that prepares the world), the texture
/// loads (on "nimbrel.earth-textures") and `rebuildForPerfOptions` (on the rebuild queue); the site
/// textures they share are guarded by a lock, the tables and pipelines (`EarthTables`, `EarthPipelines`)
/// guard their own.
class EarthEffects final : public render::PerfPipelineOwner {
public:
    /// What one frame of the Earth needs.
    struct Frame {
        bool active = false;
        bool polar = false;
        bool canyon = false;
    };

    /// What the renderer tells the Earth of its own terrain pipelines.
    struct Host {
        int terrainVariantCount = 4;
        bool debugViews = false;
        /// The ground's air in front is marched at the vertices (a CPU rasteriser's path).
        bool airPerVertex = false;
        /// The sky's air in front of the cloud layer is read from the transmittance table (a CPU
        /// rasteriser's path).
        bool cloudVeilFromTable = false;
        /// The polar twin is wanted for this camera (the renderer's `polarTerrain` and pole test).
        std::function<bool(const data::CameraPose&, const data::PlanetManifest&)> polar;
        /// Runs pipeline jobs, side by side unless parallel builds are off.
        std::function<void(std::vector<std::function<void()>>&)> runJobs;
    };

    /// The settings the Earth reads once (at construction).
    struct Settings {
        bool effects = true;              // earthEffects
        std::uint32_t off = 0;            // earthOff
        bool skyView = true;              // earthSkyView
        std::int64_t skySteps = 0;        // earthSkySteps
        std::int64_t terrainSteps = 0;    // earthTerrainSteps
        std::int64_t spectral = 1;        // earthSpectral
        bool spectralSky = true;          // earthSpectralSky
        bool canyonStrata = true;         // canyonStrata
        bool canyonPipelines = true;      // canyonPipelines
        bool canyonDebug = false;         // canyonDebug
        double canyonBlur = 1.5;          // canyonBlur
        glm::dvec2 canyonWall{0.9, 1.9};  // canyonWall
        int skyViewBands = 4;             // earthSkyViewBands
        float skyViewDirTol = 2e-4f;      // earthSkyViewDirTol
        bool skyViewLog = false;          // earthSkyViewLog
        bool skyViewUnderClouds = false;  // the platform's rule: the sky view under a global cloud layer too
        bool eyeProbe = true;             // earthEyeProbe
        bool probeLog = false;            // earthProbeLog
        bool lowEnd = false;              // the low-end device class
        bool eyeModel = true;             // starModel is not "camera"
        /// The aerial-perspective table's; the table stays off in the low-end class.
        EarthAerialTable::Settings aerial;
        /// Strata and their pipeline twins: `canyonStrata` outside the low-end class.
        bool canyonTwins() const { return canyonStrata && !lowEnd; }
        /// The aerial table's settings for this class.
        EarthAerialTable::Settings aerialTable() const {
            EarthAerialTable::Settings table = aerial;
            table.enabled = table.enabled && !lowEnd;
            return table;
        }
    };

    EarthEffects(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                 gpu::PixelFormat depthFormat, Settings settings);
    ~EarthEffects() override;

    void setHost(Host host);
    const Host& host() const { return host_; }

    // Frame preparation. Every `cameraAltitude` of the Earth's operations is the camera's altitude
    // above the ellipsoid, the surface the terrain lies on: the atmosphere's ground sphere stands in for
    // the ellipsoid around the camera.
    Frame prepare(int slot, const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                  const render::FrameInput& input, bool enhanced, double cameraAltitude, double exposure,
                  const std::optional<EyeFrame>& eye);
    /// Dims the Sun of the frame record by the atmosphere above the camera (only after an active
    /// `prepare`).
    void adjustSky(gpu::NBFrameUniforms& uniforms, double cameraAltitude);
    /// The rule of `adjustSky`: the sky extinction becomes `extinction`, the Sun's glare strength and
    /// transmittance are scaled by `transmittance`, and below a transmittance of 0.0001 the Sun disc
    /// and glare are switched off.
    static void applySkyTerms(gpu::NBFrameUniforms& uniforms, const glm::vec4& extinction, double transmittance);
    /// The vertical optical depth per channel from `altitude` to space, in the atmosphere of `last`.
    glm::dvec3 zenithDepth(double altitude) const;

    // Site textures.
    std::shared_ptr<gpu::Texture> texture(const std::optional<std::string>& name);
    void setFolder(const std::filesystem::path& folder);
    void preload(const data::PlanetManifest& manifest, const std::filesystem::path& folder,
                 const std::vector<data::Tour::Site>& sites);
    const std::shared_ptr<gpu::Texture>& black() const;

    // Tables.
    void buildKernels();
    void encodeTables(gpu::CommandBuffer& cmd, const data::PlanetManifest& manifest);
    void encodeSkyView(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       const glm::dvec3& sunDirENU, double cameraAltitude);
    void encodeAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                      const glm::dvec3& sunDirENU, double cameraAltitude);
    /// On the path that works out the ground's air at its vertices, the air at the frame's ground
    /// vertices (`instanceCount` block instances of them in `vertices`, as the ground's vertices kernel
    /// placed them; none when it ran none), for the terrain draw to read; the record's `groundAir` flag
    /// says it did.
    void encodeGroundAir(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                         const std::shared_ptr<gpu::Buffer>& vertices, std::uint32_t instanceCount);

    // Eye probe.
    std::optional<EyeProbe> eyeProbe(int slot, const data::PlanetManifest& manifest);
    /// Whether `manifest`'s probe is still to be drawn for the eye, once the tables it reads are
    /// computed: false once they are, and when none will ever be drawn (the probe or the eye model off,
    /// the Earth's effects off or their kernels failed).
    bool probeAwaitsTables(const data::PlanetManifest& manifest);
    /// Forgets the probes of earlier frames: a new site's eye must not start from another view's light.
    void forgetProbes() { probeOwner_.fill(std::string()); }
    /// A site starts: its sky-view table is marched for its own view, while the frames before show the
    /// last site's sky.
    void skyViewSiteStarts() { tables_->skyViewSiteStarts(); }
    /// Whether the frame prepared last draws the site's sky as it stays: it is not an Earth frame, it
    /// draws without the sky-view table, or the table was marched for the site
    /// (`SkyViewSchedule::current`).
    bool skyViewSettled() const {
        return !frame_.active || !(last_.flags & gpu::NBEarthFlags::skyView) || tables_->skyViewSchedule().current();
    }
    void encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                        const data::PlanetManifest& manifest, const std::shared_ptr<gpu::Texture>& colour,
                        double cameraAltitude);

    // Pipelines.
    void prewarm(const data::PlanetManifest& manifest);
    /// The ground's and the sky's pipelines of an active frame, none before the tables they read are
    /// computed, nor, where frames were drawn before the tables came in, until the eye has read a probe
    /// drawn over them: the frame then draws the renderer's own ground and sky.
    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant) const;
    std::shared_ptr<gpu::RenderPipeline> skyPipeline() const;
    void bindTerrain(gpu::RenderEncoder& encoder) const;
    void bindSky(gpu::RenderEncoder& encoder) const;
    std::function<void()> rebuildForPerfOptions() override;
    /// The sampler slot of the Earth's tables and maps in both stages of its passes and in its kernels.
    static constexpr std::uint32_t earthSamplerSlot = 3;

    /// The pipeline prewarm while it runs.
    std::optional<platform::DispatchGroup> runningPrewarm() { return pipelines_->runningPrewarm(); }

    // State read by the renderer and by tests.
    const Frame& frame() const { return frame_; }
    const gpu::NBEarthUniforms& last() const { return last_; }
    double lastAltitude() const { return lastAltitude_; }
    const std::shared_ptr<gpu::Buffer>& buffer(int slot) const { return buffers_[static_cast<std::size_t>(slot)]; }
    bool tablesBuilt() const { return tables_->built(); }
    const std::shared_ptr<gpu::Texture>& transmittanceTable() const { return tables_->transmittance(); }
    const std::shared_ptr<gpu::Texture>& multiScatterTable() const { return tables_->multiScatter(); }
    const std::shared_ptr<gpu::Texture>& irradianceTable() const { return tables_->irradiance(); }
    const std::shared_ptr<gpu::Texture>& skyViewTable() const { return tables_->skyView(); }
    /// What the sky binds in the sky-view table's slot (`EarthTables::skyViewOrStandIn`).
    const std::shared_ptr<gpu::Texture>& skyViewSlot() const { return tables_->skyViewOrStandIn(); }
    /// The images the ground and the sky bind in the slots of the site's own cloud and night maps.
    struct SiteMaps {
        std::shared_ptr<gpu::Texture> clouds, night;
    };
    SiteMaps siteMaps() const;
    const SkyViewSchedule& skyViewSchedule() const { return tables_->skyViewSchedule(); }
    float skyViewScale() const { return skyViewScale_; }
    EarthAerialTable& aerial() { return *aerial_; }
    const Settings& settings() const { return settings_; }
    bool failed() const { return pipelines_->failed(); }

private:
    /// The textures of the frame: the site's and, for the ground and the sky to bind, the world's.
    struct SiteTextures {
        std::shared_ptr<gpu::Texture> clouds, night, strata, worldClouds, worldNight;
    };

    void prepareClouds(gpu::NBEarthUniforms& u, const data::PlanetManifest::Earth& e, const data::EarthSite* site,
                       const render::FrameInput& input);
    void prepareNight(gpu::NBEarthUniforms& u, const data::PlanetManifest::Earth& e, const data::EarthSite* site,
                      const render::FrameInput& input);
    bool prepareStrata(gpu::NBEarthUniforms& u, const data::EarthSite* site, const render::FrameInput& input,
                       double radius);
    void prepareLightsAndSky(gpu::NBEarthUniforms& u, const data::PlanetManifest& manifest, const data::EarthSite* site,
                             const render::FrameInput& input, double cameraAltitude, double exposure);
    void prepareEye(gpu::NBEarthUniforms& u, const data::PlanetManifest& manifest, double exposure,
                    const std::optional<EyeFrame>& eye);
    void logMended(const data::PlanetManifest& manifest, const std::vector<std::string>& mended);
    void loadTexture(const std::string& name, const std::filesystem::path& folder, std::uint64_t generation);
    void bindCommon(gpu::RenderEncoder& encoder, bool vertex) const;
    /// Frames were drawn before the tables came in, and this one drew a probe while none has come back.
    bool awaitsFirstProbe() const;

    gpu::Device& device_;
    render::PipelineFactory factory_;
    Settings settings_;
    Host host_;
    std::unique_ptr<EarthTables> tables_;
    std::unique_ptr<EarthPipelines> pipelines_;

    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers_;
    int slot_ = 0;
    float skyViewScale_ = 0;

    // Site textures (guarded by `lock_`). A load carries the generation of the folder it was asked for
    // and is dropped when the folder changed meanwhile.
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<gpu::Texture>> texCache_;
    std::set<std::string> texLoading_;
    std::set<std::string> texFailed_;
    std::optional<std::filesystem::path> folder_;
    std::uint64_t folderGeneration_ = 0;
    platform::DispatchQueue loadQueue_;
    /// Made on first use, by whichever draw needs it first.
    mutable std::shared_ptr<gpu::Texture> black_;

    Frame frame_;
    SiteTextures site_;
    std::unique_ptr<EarthAerialTable> aerial_;
    /// On the path that works out the ground's air at its vertices.
    std::unique_ptr<EarthGroundAir> groundAir_;
    float lastExposure_ = 1;
    gpu::NBEarthUniforms last_{};
    double lastAltitude_ = 0;
    std::set<std::string> mendedLogged_;

    // Eye probe.
    std::vector<std::shared_ptr<gpu::Buffer>> probeBuffers_;
    std::array<std::string, 3> probeOwner_;
    std::array<bool, 3> probeInside_{};
    /// A probe came back to the eye: its exposure has seen the Earth's light.
    bool probeRead_ = false;
    /// Frames of the Earth were drawn while the prewarm still built the tables' kernels.
    bool drewBeforeTables_ = false;
    std::shared_ptr<gpu::ComputePipeline> probeKernel_;
    bool probeKernelFailed_ = false;
    std::vector<float> probeRadiance_ = std::vector<float>(576, 0.0f);
    std::vector<float> probeGround_ = std::vector<float>(576, 0.0f);
    double probeLogTime_ = 0;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"Earth textures and tables", [this] { return memoryUse(); }};
};

} // namespace atmosphere
