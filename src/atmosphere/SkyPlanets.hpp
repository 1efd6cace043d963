#pragma once

#include "atmosphere/SkyPlanetTextures.hpp"
#include "data/decoders/Tour.hpp"
#include "gpu/NBSkyBody.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineFactory.hpp"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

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

/// The planets and moons seen in a site's sky, owned by the sky renderer: their pipelines, their
/// photometry, the sky bodies file and the list of bodies the sky draws each frame. Main thread, except
/// the pure statics (any thread) and `rebuildForPerfOptions` (the rebuild queue).
class SkyPlanets final : public render::PerfPipelineOwner {
public:
    /// `sky/bodies.json`: the drawing hints of each body by name.
    struct Manifest {
        struct Entry {
            std::optional<std::string> texture;
            std::optional<std::string> textureReal;
            std::optional<double> meanLinear;
            std::optional<double> meanLinearReal;
            std::optional<double> meanCode;
            std::optional<double> meanCodeReal;
            std::optional<double> albedo;
            std::optional<std::vector<double>> colour;
            std::optional<std::string> kind;
            std::optional<double> minnaertK;
            std::optional<bool> linearCodes;
            std::optional<std::string> closeup;
            std::optional<std::string> closeupReal;
            static Entry decode(const platform::json::Value& v);
        };
        std::map<std::string, Entry> bodies;
        static Manifest decode(const platform::json::Value& v);
    };

    /// What the sky bodies are built with.
    struct Switches {
        bool skyPlanets = true;     // off: no sky bodies at all
        bool pointCap = true;       // off: points of light are never capped
        bool closeups = true;       // off: no close-up textures
        bool lowEnd = false;        // textures load in the background only
        int closeupMaxSize = 4096;  // texels
    };

    /// A disc's reflectance averaged over the samples on its visible disc and over its lit ones, and
    /// the lit share of the disc.
    struct Photometry {
        double mean = 0;
        double litMean = 0;
        double litFraction = 0;
    };

    struct Pipelines {
        std::shared_ptr<gpu::RenderPipeline> disc;
        std::shared_ptr<gpu::RenderPipeline> point;
    };

    /// One body of the frame, in drawing order.
    struct FrameEntry {
        gpu::NBSkyBody record;
        std::shared_ptr<gpu::Texture> texture;
        std::shared_ptr<gpu::Texture> ringsLit;
        std::shared_ptr<gpu::Texture> ringsUnlit;
        double distance = 0;
    };

    /// What the eye model needs of a frame to draw a body as a point of light.
    struct EyePoint {
        double sunIlluminance = 0; // lux at the site
        double frameExposure = 0;
        double sunColourLuminance = 0;
        double starSigma = 0;      // pixels
    };

    /// The disc (textured or tinted, premultiplied over) and point (additive) pipelines, plain or with
    /// the haze constant; either may be none. Any thread.
    static Pipelines makePipelines(bool haze, const render::PipelineFactory& factory, gpu::PixelFormat color,
                                   gpu::PixelFormat depth);
    /// Integrates the reflectance over the visible disc on a 10 x 10 grid (80 samples on the disc):
    /// Lommel-Seeliger with Lambert for an airless body, Minnaert with exponent `minnaertK` otherwise.
    /// `toViewer` and `sun` are unit vectors from the body.
    static Photometry discPhotometry(const glm::dvec3& toViewer, const glm::dvec3& sun, bool airless,
                                     double minnaertK);
    /// The clip-space rectangle (min x, min y, max x, max y, within [-1, 1]) of a body's disc seen in
    /// direction `dir` with angular radius `radius`; the full screen when the disc straddles the camera
    /// plane; none when it lies off screen or wholly behind the camera.
    static std::optional<glm::vec4> screenRect(const glm::dvec3& dir, double radius, const glm::dmat4& viewProj,
                                               double pixA);
    /// The bodies file; no entries when it is missing, unreadable or rejected.
    static Manifest loadManifest(const std::filesystem::path& url);

    /// None without a disc pipeline (logged "sky planet pipeline failed").
    static std::unique_ptr<SkyPlanets> make(const render::PipelineFactory& factory, gpu::PixelFormat color,
                                            gpu::PixelFormat depth, const std::filesystem::path& skyFolder,
                                            const Switches& switches);

    /// Rebuilds `frame` (farthest first), `lastCount` and `lastPointCount` from the site's sky block
    /// (none without one). `E` has the camera's east, north and up as rows in the world's body-fixed
    /// frame, `camPos` is the camera there (metres), `viewProj` takes east-north-up to clip space and
    /// `pixA` is one pixel's angle. `eye` is present when the eye model drives the stars; `closeups`
    /// allows close-up textures (space frames). Evicts the close-ups this frame did not want.
    void prepare(const data::Tour::Sky* sky, const std::string& observer, const glm::dmat3& E,
                 const glm::dvec3& camPos, const glm::dmat4& viewProj, double pixA, bool enhanced,
                 const std::optional<EyePoint>& eye, bool closeups);
    /// Starts loading a site's sky-body textures in the background (low-end device class).
    void prefetch(const std::optional<data::Tour::Sky>& sky, bool enhanced);
    std::function<void()> rebuildForPerfOptions() override;

    Manifest manifest;
    Switches switches;
    std::vector<FrameEntry> frame;
    int lastCount = 0;
    int lastPointCount = 0;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::RenderPipeline> pointPipeline;
    std::shared_ptr<gpu::Texture> white;
    /// Whether the close-up of `file` is loaded and kept.
    bool holdsCloseup(const std::string& file) const { return textures_->holdsCloseup(file); }
    /// Whether the load of the body texture `file` has handed its result over (a texture, or none when
    /// the file cannot be loaded).
    bool holdsTexture(const std::string& file) const { return textures_->holdsTexture(file); }
    /// The haze variants of the disc and point pipelines, each none until built.
    Pipelines hazePipelines() const;

private:
    struct Haze {
        std::mutex lock;
        Pipelines pipelines;
    };
    /// What the pipelines are built with (none before `make`).
    struct Context {
        std::optional<render::PipelineFactory> factory;
        gpu::PixelFormat color{};
        gpu::PixelFormat depth{};
    };
    struct BodyChoice;
    void startHazeVariants();
    bool prepareBody(const data::Tour::Sky::Body& b, const glm::dmat3& E, const glm::dvec3& camPos,
                     const glm::dmat4& viewProj, double pixA, bool enhanced, const std::optional<EyePoint>& eye,
                     bool closeups, double albedoUnit);
    bool chooseTexture(const Manifest::Entry* entry, bool enhanced, BodyChoice& c);
    void chooseCloseup(const Manifest::Entry& entry, bool enhanced, double alpha, double pixA, BodyChoice& c);
    double albedoUnit(const std::string& observer, bool enhanced) const;

    std::shared_ptr<Haze> haze_ = std::make_shared<Haze>();
    Context context_;
    /// Replaced by `make` with one over the device and the sky folder; this one loads nothing.
    std::unique_ptr<SkyPlanetTextures> textures_ =
        std::make_unique<SkyPlanetTextures>(nullptr, std::filesystem::path());
    std::set<std::string> wantedCloseups_;
};

} // namespace atmosphere
