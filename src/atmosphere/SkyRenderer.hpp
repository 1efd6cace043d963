#pragma once

#include "atmosphere/EyeAdaptation.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "gpu/NBStar.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace atmosphere {

/// The sky behind every world: the stars of the catalogue, the Sun disc with its visibility measured
/// by an occlusion query and its glare, the Earth seen from space, the bodies in the sky, the Venus
/// aerial table and the low-end sky. Each frame: `fill` (the sky block of the frame record), then
/// `beginFrame`, `encodeVenusAerial`, `encodeLowEndAtmosphere` and `encode`, and `frameCompleted` when
/// the frame's commands are done. Main thread, except `frameCompleted` (the completion thread),
/// `rebuildForPerfOptions` (the rebuild queue) and the pure statics (any thread).
class SkyRenderer final : public render::PerfPipelineOwner {
public:
    /// The photometric constants of `sky/sky.json`; all five keys are required, the values here are
    /// what the sky keeps when the file is absent or rejected.
    struct Assets {
        double earthCloudAlbedo = 0.8;
        double moonMeanCode = 0.32;
        double earthAlbedoScale = 4.0;
        double sunV = -26.76;
        double earthLightsRadiance = 6e-6;
        static Assets decode(const platform::json::Value& v);
    };

    /// What the sky renderer is built with.
    struct Settings {
        bool cameraStarModel = false; // `starModel` "camera"
        double starGain = 1.0;
        double starFloor = 0.012;
        double starGamma = 0.5;
        double starSigma = 1.0;
        bool skyBodies = true;
        double debugEarth = 0;
        bool venusAerial = true;
        bool venusInDeck = true;
        bool logSky = false;
        bool countingVisibility = true; // `sunVisCounting`
        bool skyLow = false;
        std::optional<std::string> skyLowMode;
        std::array<int, 2> skyGrid{96, 54};
        double deckHidesTerrain = 6.0;
        bool lowEnd = false; // the low-end device class
        /// What the sky bodies are built with.
        SkyPlanets::Switches planets;
    };

    /// The drawing steps of `encode`, in order.
    enum class Draw { stars, earth, sunDisc, bodies, glare };

    /// None when the star, Sun, glare or Earth pipeline cannot be built (logged). The assets come from
    /// `<data root>/sky`, or from `skyFolder` when given.
    static std::unique_ptr<SkyRenderer> make(const render::PipelineFactory& factory,
                                             gpu::PixelFormat colorFormat, gpu::PixelFormat depthFormat,
                                             const Settings& settings,
                                             std::optional<std::filesystem::path> skyFolder = std::nullopt);
    SkyRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                gpu::PixelFormat depthFormat, const Settings& settings);
    ~SkyRenderer() override;

    /// The altitude of the cloud deck's base: the lowest base among the bands (at least two numbers)
    /// below the top altitude (70000 m when absent), else `baseAltitude` (47500 m when absent).
    static double deckBase(const data::PlanetManifest::Clouds& clouds);
    /// The optical depth of haze and cloud bands between the ground and an altitude `h`.
    static double deckOpticalDepth(const data::PlanetManifest::Clouds& clouds, double minHeight, double h);
    /// A rotation from exactly three rows of exactly three numbers, none otherwise.
    static std::optional<glm::dmat3> matrix(const std::optional<std::vector<std::vector<double>>>& rows);
    /// "x,y" as the low-end grid size: x clamped to 8...240, y to 6...135; (96, 54) unless exactly two
    /// integers remain after dropping empty and unparsable pieces.
    static std::array<int, 2> parseSkyGrid(const std::optional<std::string>& text);
    /// The Sun's visible fraction from a query result: samples over the expected count (the raw count
    /// when that is 1 or less), capped at 1, for counting queries; 1 for any sample of a boolean one; 0
    /// when the Sun was not drawn.
    static double visibleFraction(std::uint64_t result, double expected, bool counting, bool drewSun);
    /// What `encode` draws for these flags, given the stars, Earth textures and sky bodies it has.
    static std::vector<Draw> drawOrder(std::uint32_t flags, bool stars, bool earth, bool bodies);

    /// Reads `sky.json`, `stars.bin`, `earth_day.nbt` and `earth_aux.nbt` of `folder` once; logs the
    /// summary line.
    void loadAssets(gpu::Device& device, const std::filesystem::path& folder);

    /// Fills the sky block of the frame record (bytes 1248 to 1487) and cloud flag bits 4 and 5.
    void fill(gpu::NBFrameUniforms& uniforms, const render::FrameInput& input, const data::PlanetManifest& manifest,
              double drawableHeight, double drawableWidth, const glm::dmat4& viewProj, double cameraAltitude, int slot,
              const std::optional<EyeFrame>& eye);
    /// Clears the slot's Sun visibility counter and makes the visibility buffer the pass's.
    void beginFrame(gpu::RenderPassDescriptor& passDescriptor);
    /// Completion thread: turns the slot's query result into the Sun's visible fraction (0 when the
    /// Sun was not drawn).
    void frameCompleted(int slot, bool drewSun);
    /// The Sun's visible fraction, 0 to 1: the override when set, else the last measured fraction.
    double sunVisible();

    void encodeVenusAerial(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Buffer>& frameUniforms);
    /// True when the cloud deck over the camera is thick enough to hide the terrain.
    bool lowEndHidesTerrain(const data::PlanetManifest& manifest, double cameraAltitude) const;
    /// True when it drew the sky itself (the renderer then skips its own sky draw).
    bool encodeLowEndAtmosphere(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                                const data::PlanetManifest& manifest, double cameraAltitude,
                                const std::shared_ptr<gpu::Texture>& cloudTex,
                                const std::shared_ptr<gpu::Texture>& cloudNoise,
                                const std::shared_ptr<gpu::Sampler>& sampler) const;
    /// Stars, Earth, Sun disc (with the visibility query), sky bodies and glare by `flags`; a space
    /// frame calls the single steps below in its own stage order instead.
    void encode(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms, std::uint32_t flags,
                const std::shared_ptr<gpu::Buffer>& volume) const;
    void encodeStars(gpu::RenderEncoder& encoder) const;
    void encodeEarth(gpu::RenderEncoder& encoder) const;
    void encodeSunDisc(gpu::RenderEncoder& encoder) const;
    void encodeBodies(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms,
                      const std::shared_ptr<gpu::Buffer>& volume) const;
    void encodeGlare(gpu::RenderEncoder& encoder) const;
    /// Binds the frame record and turns culling off, as every step above expects.
    void bindFrame(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Buffer>& uniforms) const;

    std::function<void()> rebuildForPerfOptions() override;

    /// The catalogue's stars as loaded (read from the star buffer, which the CPU sees), for the eye's
    /// star counts; empty without a catalogue.
    std::span<const gpu::NBStar> stars() const;

    /// The Venus aerial table while it is in use this frame, else none.
    std::shared_ptr<gpu::Texture> venusAerialTexture() const { return aerialActive ? aerialTexture : nullptr; }

    Settings config;
    std::unique_ptr<SkyPlanets> planets;
    // Assets.
    std::shared_ptr<gpu::Buffer> starBuffer;
    std::int64_t starCount = 0;
    float starPeakMax = 0;
    double starFluxMax = 0;
    std::shared_ptr<gpu::Texture> earthDay;
    std::shared_ptr<gpu::Texture> earthAux;
    Assets assets;
    // The Venus deck.
    std::shared_ptr<gpu::Texture> aerialTexture;
    bool aerialActive = false;
    bool aerialInDeck = false;
    /// Set by the renderer every frame: the space renderer's Sun visibility in space frames.
    std::optional<double> sunVisibleOverride;
    int currentSlot = 0;
    std::int64_t debugCounter = 0;

private:
    /// The record's filler reads the eye grid, the low-end kernel and the Sun's pixel counts.
    friend class SkyRecordFiller;
    struct Pipelines;
    struct LowEnd;

    Pipelines buildBodyPipelines() const;
    LowEnd buildLowEnd() const;
    void createLowEndObjects();
    bool lowEndWanted() const;
    void drawLowGrid(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                     const std::shared_ptr<gpu::Texture>& cloudTex, const std::shared_ptr<gpu::Texture>& cloudNoise,
                     const std::shared_ptr<gpu::Sampler>& sampler, bool fragmentTextures) const;

    gpu::Device& device_;
    render::PipelineFactory factory_;
    gpu::PixelFormat colorFormat_;
    gpu::PixelFormat depthFormat_;
    std::unique_ptr<Pipelines> pipelines_;
    std::unique_ptr<LowEnd> low_;
    std::shared_ptr<gpu::DepthStencilState> skyDepth_;
    std::shared_ptr<gpu::DepthStencilState> noDepth_;
    std::shared_ptr<gpu::DepthStencilState> lowDepthState_;
    std::shared_ptr<gpu::Sampler> sampler_;
    std::shared_ptr<gpu::Sampler> planetSampler_;
    std::shared_ptr<gpu::Buffer> visibilityBuffer_;
    std::shared_ptr<gpu::Buffer> eyeGridBuffer_;
    std::shared_ptr<gpu::Buffer> lowGridIndices_;
    std::uint32_t lowGridIndexCount_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::mutex lock_;
    std::array<double, 3> expectedSunPixels_{1, 1, 1}; // under lock_
    double sunVisibleFraction_ = 0;                    // under lock_
    std::uint64_t lastVisibilityResult_ = 0;           // under lock_
};

} // namespace atmosphere
