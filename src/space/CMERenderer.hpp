#pragma once

#include "gpu/NBCMEUniforms.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/CMEShellModel.hpp"
#include "space/CMETable.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace space {

/// Draws the coronal mass ejections of a CME table as faint white light: sunlight scattered by the free
/// electrons of each CME's shell. Each prepass turns the table's CMEs at the asked date into at most four
/// shell records, ray-marches them at reduced resolution into an offscreen target, and the composite adds
/// that target onto the frame in the main pass. One instance per process, built on first use. Main thread.
/// The shells' geometry and light come from CMEShellModel.
class CMERenderer : public CMEShellModel {
public:
    using CMEShellModel::frontOutlines;

    /// What one frame asks to draw.
    struct View {
        glm::dvec3 cameraFromSun{0.0}; // metres, in `frame`
        glm::dvec3 right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1}; // need not be unit
        double fovYDeg = 60;
        double aspect = 16.0 / 9.0;
        double exposure = 1;
        double unitDistanceM = 1.495978707e11; // reference distance of the brightness
        double sceneDate = 0;                  // seconds since 1970
        Frame frame = Frame::carrington;
        int drawableWidth = 0, drawableHeight = 0;
        bool enhanced = false;
        double gradeExponent = 0; // 0: physical brightness
        double gradeReferenceRsun = 20;
        double gradeFloorRsun = 3;
        double displayGain = 1;
        bool sunOccludes = true;
        std::optional<std::int64_t> maxRows;
    };

    /// One drawn CME of the last prepass.
    struct ShellState {
        std::string id;
        double apexRsun = 0;
        double speedKms = 0;
        glm::dvec3 directionView{0.0};
    };

    /// The settings, read once per process by the renderer's configuration.
    struct Settings {
        bool enabled = true;           // `cme`
        double scale = 0.5;            // `cmeScale`, 0.1 to 1
        int steps = 40;                // `cmeSteps`, 8 to 256
        int maxRows = 360;             // `cmeMaxRows`, at least 32
        bool maxRowsPresent = false;   // the user asked for a row limit
        bool reference = false;        // `cmeReference`
        bool smooth = true;            // `cmeSmooth`
        double gain = 1;               // `cmeGain`
        std::optional<double> time;    // `cmeTime`, seconds since 1970
        bool log = false;              // `cmeLog`
        std::pair<double, double> gradeInner{3, 6}; // `cmeGradeInner`
        bool baked = true;             // `cmeBaked`
        /// The device plays in the low-end class.
        bool lowEnd = false;
    };
    /// `cmeGradeInner` read as the inner grading ramp: exactly two numbers, else (3, 6).
    static std::pair<double, double> gradeInner(const std::optional<std::string>& text);
    /// `cmeTime` read as a date, seconds since 1970; none when it does not parse.
    static std::optional<double> parsedTime(const std::optional<std::string>& text);

    /// None when `cme` is 0, there is no table, a pipeline does not build or a buffer cannot be made.
    static std::unique_ptr<CMERenderer> make(const render::PipelineFactory& factory,
                                             gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                             const std::optional<CMETable>& table, const Settings& settings);
    static std::unique_ptr<CMERenderer> make(const render::PipelineFactory& factory,
                                             gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                             const std::optional<CMETable>& table);
    const Settings& settings() const { return settings_; }
    ~CMERenderer();

    /// Fills the shells at the view's date and marches them into the target: true when the target holds
    /// a fresh image to composite (false without a drawable, a march pipeline or any CME to draw). The
    /// noise and profile bakes, made once, go first, all of them in this command buffer.
    bool encodePrepass(gpu::CommandBuffer& cmd, const View& view);
    /// As `encodePrepass`, but while the bakes are not all made it bakes one slab of them a call (the
    /// noise, then the profiles a few slices at a time), from the second call on, and marches nothing: a
    /// frame's share of that work stays small, and the first march, a frame after the last slab, reads
    /// every bake (the renderer's passes draw so).
    bool encodeStagedPrepass(gpu::CommandBuffer& cmd, const View& view);
    /// Whether staged prepasses have begun the bakes and not marched yet since: the ejection is not on
    /// screen as it will be (a new site waits for it).
    bool staging() const { return staging_; }
    /// The bakes' slabs, and how many are made.
    int bakeSlabs() const;
    int bakedSlabs() const { return bakedSlabs_; }
    /// Adds the target onto the frame, once per successful prepass.
    void encodeComposite(gpu::RenderEncoder& encoder);
    /// The outlines of the last prepass's fronts in the plane through the Sun's centre with that normal.
    std::vector<Outline> frontOutlines(glm::dvec3 planeNormal, std::pair<double, double> fadeInRsun,
                                       double stepDeg) const;

    const std::vector<ShellState>& lastShells() const { return lastShells_; }
    const std::vector<UniformShell>& lastUniformShells() const { return lastUniformShells_; }
    /// The uniform record of the last prepass that had shells.
    const gpu::NBCMEUniforms& lastUniforms() const { return uniforms_; }
    /// Whether a composite is due.
    bool ready() const { return ready_; }
    /// The march target (none before the first march).
    const std::shared_ptr<gpu::Texture>& target() const { return target_; }
    const CMETable& table() const { return table_; }

    /// The march target's size for a view: the row limit (`cmeMaxRows` when the user set it, else the
    /// view's, else 360) and the scale.
    static std::pair<int, int> marchSize(const View& view, const Settings& settings);
    /// The radiance scale stored in the uniforms, before `cmeGain`.
    static double radianceScale(const View& view, double sunRadiusM);
    /// Fills the uniform header of a view (everything but the shells).
    static gpu::NBCMEUniforms header(const View& view, double sunRadiusM, const Settings& settings);

private:
    CMERenderer(gpu::Device& device, CMETable table, const Settings& settings);
    bool build(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat);
    void makeBakes(const render::PipelineFactory& factory);
    void updateKernelTable(double k, double reference, double floor, double u);
    bool prepass(gpu::CommandBuffer& cmd, const View& view, bool staged);
    /// Bakes up to `slabs` more slabs in one encoder.
    void bake(gpu::CommandBuffer& cmd, int slabs);
    bool profilesBakeable() const;
    bool noiseBakeable() const;
    bool profilesBaked() const { return profilesBakeable() && bakedSlabs_ == bakeSlabs(); }
    void fillShells(const View& view, double seconds, const glm::dmat3& M);
    void logShells(double date, const View& view);
    bool march(gpu::CommandBuffer& cmd, const View& view);

    CMETable table_;
    gpu::Device& device_;
    Settings settings_;
    std::shared_ptr<gpu::RenderPipeline> march_;
    std::shared_ptr<gpu::RenderPipeline> composite_;
    std::shared_ptr<gpu::Buffer> kernelLUT_;
    std::optional<std::array<double, 4>> kernelKey_;
    std::shared_ptr<gpu::Texture> noiseTexture_;
    std::shared_ptr<gpu::ComputePipeline> noiseKernel_;
    std::shared_ptr<gpu::Texture> profileVolume_;
    std::shared_ptr<gpu::ComputePipeline> bakeKernel_;
    std::shared_ptr<gpu::Buffer> bakeParams_;
    int bakedSlabs_ = 0;
    bool staging_ = false;
    std::shared_ptr<gpu::DepthStencilState> noDepth_;
    std::shared_ptr<gpu::Sampler> noiseSampler_;
    std::shared_ptr<gpu::Sampler> profileSampler_;
    std::shared_ptr<gpu::Texture> target_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> buffers_;
    int slot_ = 0;
    bool ready_ = false;
    double lastLog_ = 0;
    gpu::NBCMEUniforms uniforms_;
    std::vector<ShellState> lastShells_;
    std::vector<UniformShell> lastUniformShells_;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"solar storm volumes", [this] { return memoryUse(); }};
};

} // namespace space
