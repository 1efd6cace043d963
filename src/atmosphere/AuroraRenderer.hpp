#pragma once

#include "atmosphere/AuroraRecord.hpp"
#include "atmosphere/EyeAdaptation.hpp"
#include "data/decoders/AuroraMap.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace data {
struct AuroraSite;
struct PlanetManifest;
} // namespace data

namespace render {
struct FrameInput;
}

namespace atmosphere {

/// The aurora of terrain sites with an aurora block: the emission of the site's aurora map, ray-marched
/// through a shell of the atmosphere into a reduced-resolution target, one interleaved subset of its
/// pixels per frame with the previous result kept for the rest, then added over the finished frame. A
/// small kernel samples its light in the eye model's directions, which the eye probe then carries.
/// Built by the renderer on the first frame that shows an aurora; main thread only.
class AuroraRenderer {
public:
    /// A loaded map: its document and its texture.
    struct Map {
        data::AuroraMap meta;
        std::shared_ptr<gpu::Texture> texture;
    };

    /// None when the aurora is off, when its pipelines cannot be built (logged) or a buffer cannot be
    /// made. Maps are read under `root` (the data root by default).
    static std::unique_ptr<AuroraRenderer> make(const render::PipelineFactory& factory,
                                                gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                const aurora::Settings& settings);
    static std::unique_ptr<AuroraRenderer> make(const render::PipelineFactory& factory,
                                                gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                                const aurora::Settings& settings, std::filesystem::path root);
    ~AuroraRenderer();

    /// Marches this frame's aurora on `cmd`; true when the composite should run. `exposure` is the
    /// frame's exposure as written into `frameUniforms`.
    bool encodePrepass(gpu::CommandBuffer& cmd, const data::AuroraSite& site, const render::FrameInput& input,
                       const data::PlanetManifest& manifest, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                       double exposure, platform::Size drawable, bool enhanced);
    /// Adds the aurora's light, measured three pre-passes ago, to the frame's eye probe: nothing until
    /// the current site's first pre-pass is that old, however long its frames take.
    void addToProbe(std::optional<EyeProbe>& probe);
    /// A site starts: the light measured of earlier sites is not its own.
    void forgetProbes() { eyeWritten_.fill(false); }
    /// Adds the march's target over the frame (once per successful pre-pass).
    void encodeComposite(gpu::RenderEncoder& encoder);

    /// Set by the renderer every aurora frame: the frame's eye when the eye model is enabled.
    std::optional<EyeFrame> eye;

    /// The map of that name with its texture, loaded on first use; a map that failed once is not read
    /// again.
    const Map* map(const std::string& name);
    /// Encodes the noise texture's bake the first time it is called.
    void bakeNoise(gpu::CommandBuffer& cmd);

    // State read by tests.
    const std::shared_ptr<gpu::Texture>& target() const { return target_; }
    bool noiseBaked() const { return noiseBaked_; }
    const aurora::MarchStep& lastStep() const { return lastStep_; }
    const gpu::NBAuroraUniforms& lastRecord() const { return lastRecord_; }
    const std::shared_ptr<gpu::Buffer>& eyeBuffer(int slot) const { return eyeBuffers_[std::size_t(slot)]; }
    int slot() const { return slot_; }
    bool usesComputeMarch() const { return marchCompute_ != nullptr; }

private:
    AuroraRenderer(const render::PipelineFactory& factory, const aurora::Settings& settings,
                   std::filesystem::path root);
    bool buildPipelines(gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    gpu::NBAuroraUniforms record(const Map& map, const data::AuroraSite& site, const aurora::BodyCamera& camera,
                                 double radius, double exposure, double pixelAngle, double time,
                                 bool enhanced) const;
    void writeRecord(const gpu::NBAuroraUniforms& u);
    void logStatistics(const aurora::MarchStep& step, double time);
    bool makeTargets(aurora::TargetSize size);
    void encodeEyeProbe(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                        const std::shared_ptr<gpu::Texture>& texture);
    std::shared_ptr<gpu::ComputePipeline> marchKernel();
    bool encodeComputeMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                            const std::shared_ptr<gpu::Texture>& texture);
    bool encodeFragmentMarch(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& uniforms,
                             const std::shared_ptr<gpu::Texture>& texture);
    const std::shared_ptr<gpu::Texture>& noiseOr(const std::shared_ptr<gpu::Texture>& texture) const;

    gpu::Device& device_;
    render::PipelineFactory factory_;
    aurora::Settings settings_;
    std::filesystem::path root_;
    std::shared_ptr<gpu::RenderPipeline> march_, composite_;
    std::shared_ptr<gpu::DepthStencilState> noDepth_;
    std::shared_ptr<gpu::Sampler> mapSampler_, noiseSampler_;
    std::shared_ptr<gpu::Texture> noise_;
    bool noiseBaked_ = false;
    aurora::MarchSchedule schedule_;
    aurora::MarchStep lastStep_;
    std::map<std::string, Map> maps_;
    std::set<std::string> failedMaps_;
    std::shared_ptr<gpu::Texture> target_, history_;
    double statStart_ = 0;
    int statFrames_ = 0, statFull_ = 0;
    double statTurn_ = 0, statMove_ = 0;
    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers_;
    gpu::NBAuroraUniforms lastRecord_{};
    int slot_ = 0;
    bool ready_ = false;
    std::shared_ptr<gpu::ComputePipeline> eyeKernel_;
    bool eyeKernelFailed_ = false;
    std::array<std::shared_ptr<gpu::Buffer>, 3> eyeBuffers_;
    /// Which eye buffers hold a measurement of the current site.
    std::array<bool, 3> eyeWritten_{};
    std::shared_ptr<gpu::ComputePipeline> marchCompute_;
    bool marchComputeFailed_ = false;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"aurora", [this] { return memoryUse(); }};
};

} // namespace atmosphere
