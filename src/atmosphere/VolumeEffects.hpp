#pragma once

#include "atmosphere/HazeLayers.hpp"
#include "atmosphere/VolumePipelines.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/NBVolumeUniforms.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/vec3.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace atmosphere {

/// The haze layers, plumes and limb sky of terrain worlds other than the Earth: the slot's volume block,
/// the haze's dimming of the Sun and the stars, the haze twins of the terrain and sky pipelines, the
/// limb sky and haze table pre-passes, and the plumes (ray-marched, or splatted into a smaller target
/// and composited). Main thread, except `prewarm` (on the thread that prepares a world; its builds run
/// on a global queue) and `rebuildForPerfOptions` (on the rebuild queue); its pipelines and kernels are a
/// `VolumePipelines` of their own.
class VolumeEffects final : public render::PerfPipelineOwner {
public:
    /// What one frame of the volume effects needs.
    struct Frame {
        bool haze = false;
        bool plumes = false;
        double exposure = 1;
        bool skyGrid = false;
        bool skyLimb = false;
        struct LimbSize {
            int alt = 0;
            int az = 0;
        } limbSize;
        bool hazeTable = false;
        bool hazeBands = false;
        bool active() const { return haze || plumes; }
    };

    /// The camera as the volume passes see it.
    struct View {
        glm::dvec3 right{1.0, 0.0, 0.0};
        glm::dvec3 up{0.0, 1.0, 0.0};
        glm::dvec3 back{0.0, 0.0, 1.0};
        double tanHalfFovY = 1;
        double aspect = 1;
        double drawableHeight = 1;
    };

    /// The haze sky's forms; their raw values key the sky pipelines.
    using SkyKind = VolumePipelines::SkyKind;
    static const char* skyKey(SkyKind kind) { return VolumePipelines::skyKey(kind); }

    /// The settings the volume effects read once (at construction).
    struct Settings {
        bool effects = true;                     // volumeEffects
        std::optional<double> gridBelow;         // hazeSkyGridBelow
        bool limb = true;                        // hazeLimb
        bool gridLow = false;                    // hazeGridLow, else the low-end class
        std::pair<int, int> gridLowSize{64, 36}; // hazeGridLowSize
        bool table = false;                      // low-end class and hazeTable
        bool tableTextures = false;              // the table goes to 3D textures
        bool layeredKernel = false;              // the table's layered kernel
        bool skyTab = false;                     // the sky grid reads the table
        bool lowEnd = false;                     // the low-end device class
        std::optional<double> plumeSplat;        // plumeSplat
        double plumeScale = 0.5;                 // plumeScale, limited to [0.05, 1]
        std::uint32_t plumeSegments = 1;         // plumeSegments, limited to [1, 8]
        float plumeCutoff = 9;                   // plumeCutoff, limited to [1, 16]
    };

    /// What the renderer tells the volume effects of its terrain pipelines and builds.
    using Host = VolumePipelines::Host;

    VolumeEffects(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                  gpu::PixelFormat depthFormat, Settings settings);
    ~VolumeEffects() override;

    void setHost(Host host) { pipelines_->setHost(std::move(host)); }
    const Settings& settings() const { return settings_; }

    /// Starts building, in the background, the pipelines a world with haze or plumes needs; returns at
    /// once. Any thread.
    void prewarm(const data::PlanetManifest& manifest);
    /// The frame's volume block; `hazeSettings` are the haze's settings of this frame, which its table
    /// and sky draws use too.
    Frame prepare(int slot, const data::PlanetManifest& manifest, const render::FrameInput& input,
                  double cameraAltitude, bool enhanced, const View& view,
                  const HazeLayers::FrameSettings& hazeSettings = {});
    const Frame& frame() const { return frame_; }
    /// Puts the haze above the camera into the sky terms of the record (see `applyHaze`).
    void adjustSky(gpu::NBFrameUniforms& uniforms, const data::PlanetManifest& manifest, double cameraAltitude);

    /// The rule of `adjustSky`: adds `opticalDepth` to the first three lanes of the sky extinction and
    /// scales the Sun's glare strength and transmittance by `sunTransmittance`; the Sun disc and glare
    /// go off below a transmittance of 0.002 and the stars above an optical depth of 6.
    static void applyHaze(gpu::NBFrameUniforms& uniforms, double opticalDepth, double sunTransmittance);

    void encodeLimb(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    void encodePrepass(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);

    std::shared_ptr<gpu::RenderPipeline> terrainPipeline(int variant) const;
    std::shared_ptr<gpu::RenderPipeline> skyPipeline() const;
    /// The slot's volume buffer (vertex and fragment buffer 6) of the last `prepare`.
    std::shared_ptr<gpu::Buffer> buffer;
    void bindTerrainTable(gpu::RenderEncoder& encoder) const;
    /// Vertices of the sky draw: one full-screen triangle, the grid's 55296 vertices, or 0 when the low
    /// grid draws itself indexed in `bindSky`.
    std::uint32_t skyVertexCount() const;
    void bindSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms) const;
    void encodePlumes(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms);

    std::function<void()> rebuildForPerfOptions() override;

    /// Whether a volume pipeline or kernel failed to build (the effects then stay off).
    bool failed() const;
    /// The number of haze terrain variants the prewarm builds: 1 … max(2, count) − 1.
    int hazeTerrainVariants() const;
    /// The size of the plume accumulation target for the drawable size of the last valid view.
    std::pair<int, int> plumeTargetSize() const;
    std::pair<int, int> viewPixels() const { return viewPixels_; }
    bool splatPlumes() const { return splatPlumes_; }
    std::size_t builtTerrainCount() { return pipelines_->builtTerrainCount(); }
    std::size_t builtSkyCount() { return pipelines_->builtSkyCount(); }
    /// The pipeline prewarm while it runs.
    std::optional<platform::DispatchGroup> runningPrewarm() { return pipelines_->runningPrewarm(); }

private:
    using Pipeline = std::shared_ptr<gpu::RenderPipeline>;
    using Kernel = std::shared_ptr<gpu::ComputePipeline>;

    // The haze sky and tables.
    SkyKind skyKind() const;
    bool makeLimbTables();
    const std::vector<std::shared_ptr<gpu::Texture>>& tableTextures() const;
    bool drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& frameUniforms, SkyKind kind) const;
    void encodeHazeTable(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);

    // The plumes.
    void encodeSplats(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    bool makeAccumulation();

    gpu::Device& device_;
    Settings settings_;
    std::unique_ptr<VolumePipelines> pipelines_;

    std::vector<std::shared_ptr<gpu::Buffer>> buffers_;
    Frame frame_;
    HazeLayers::FrameSettings hazeFrame_;
    int slot_ = 0;
    std::array<std::optional<std::pair<std::shared_ptr<gpu::Texture>, std::shared_ptr<gpu::Texture>>>, 3> limbTables_;
    // Made on first use, by whichever draw needs them first.
    mutable std::optional<std::pair<std::shared_ptr<gpu::Buffer>, std::uint32_t>> lowGridIndices_;
    mutable bool lowGridTried_ = false;
    bool splatPlumes_ = false;
    std::shared_ptr<gpu::Texture> plumeAccum_;
    std::pair<int, int> viewPixels_{0, 0};
    mutable std::array<std::vector<std::shared_ptr<gpu::Texture>>, 3> hazeTabTextures_;
    mutable std::array<bool, 3> hazeTabTried_{};
    bool plumeAccumReady_ = false;
    std::uint32_t plumeCount_ = 0;
    /// Worlds whose undrawable plumes were reported.
    std::set<std::string> reportedPlumes_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"haze and plume tables", [this] { return memoryUse(); }};
};

} // namespace atmosphere
