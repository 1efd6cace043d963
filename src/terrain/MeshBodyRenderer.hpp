#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "gpu/NBMeshUniforms.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"
#include "terrain/MeshBodyAssets.hpp"
#include "terrain/MeshBodyFrame.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace data {
class PlanetResources;
}

namespace terrain {

/// What the mesh body's renderer is built with, read once per process by the renderer's configuration.
struct MeshBodySettings {
    double fadeSeconds = 0.8;     // `meshLODFade`
    double triangleBudget = 1e6;  // `meshTriBudget`
    std::optional<int> pinnedLOD; // `meshLOD`
    bool coma = true;             // `meshComa`
    bool stats = false;           // `meshStats`
    /// The device plays in the low-end class.
    bool lowEnd = false;
};

/// Draws an irregular body (a comet nucleus, an asteroid, a small moon) from its level-of-detail
/// meshes: lit, spinning, with a sun shadow map, a comet's jets and its coma over the sky, and hides
/// labels behind it. The body stays fixed in its own frame; a spinning body turns the Sun and the sky
/// backwards instead.
///
/// Threads: `preload` runs on the thread that prepares a world and builds its assets there; a world
/// shown without that preparation is built on a worker (one build per world at a time). The six
/// pipelines are built once on a worker. `isWarm` may be asked on any thread; the rest is main thread
/// only. The lock guards only the hand-over fields and the pipelines, never file reads or GPU work.
class MeshBodyRenderer {
public:
    /// What a mesh frame hands the renderer.
    struct FrameContext {
        const render::FrameInput& input;
        const data::PlanetManifest& manifest;
        glm::dmat4 proj{1.0};
        glm::dmat4 viewM{1.0};
        float exposure = 1;
        bool enhanced = false;
        platform::Size drawableSize;
        int slot = 0;
    };

    MeshBodyRenderer(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                     gpu::PixelFormat depthFormat, const MeshBodySettings& settings = {});
    ~MeshBodyRenderer();

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    /// Whether its pipelines are built (true while none were asked for).
    bool isWarm();

    /// The input with the body's spin applied to the sun direction and the sky vectors.
    static render::FrameInput applySpin(const render::FrameInput& input) { return MeshBodyFrame::applySpin(input); }

    /// Whether the body is drawn this frame; may encode the shadow map's render into `cmd`.
    bool prepare(gpu::CommandBuffer& cmd, const data::PlanetResources& planet, const FrameContext& context);
    /// Whether the coma is drawn this frame (asked after `prepare`).
    bool wantsComa(bool enhanced);
    void encodeMesh(gpu::RenderEncoder& encoder, bool wireframe);
    void encodeComaSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::DepthStencilState>& skyDepth);

    /// The camera's position in the body-fixed frame.
    static glm::dvec3 cameraPosition(const data::CameraPose& camera, double radius) {
        return MeshBodyFrame::cameraPosition(camera, radius);
    }
    /// Whether the body hides the point `anchor` from `camera` (both body-fixed, metres), the ray
    /// stopping `margin` metres short of it: 1 hidden, -1 visible or unknown.
    double occlusion(const glm::dvec3& anchor, const glm::dvec3& camera, double margin) const;

    // What the frames took and decided, for the tests.
    const MeshBodyAssets* currentAssets() const { return assets_.get(); }
    const gpu::NBMeshUniforms& frameRecord() const { return record_; }
    /// Shadow-map renders so far.
    int shadowRenders() const { return shadowRenders_; }

private:
    using Pipeline = std::shared_ptr<gpu::RenderPipeline>;
    struct Shared;

    std::shared_ptr<MeshBodyAssets> assetsFor(const data::PlanetResources& planet);
    /// Whether the map was rendered (its projection and the state that asks for it are kept only then).
    bool renderShadow(gpu::CommandBuffer& cmd, const MeshBodyAssets& assets, const MeshLevel& level,
                      const glm::dvec3& sun, const Pipeline& pipeline);
    void updateShadow(gpu::CommandBuffer& cmd, const MeshBodyAssets& assets, int level, const glm::dvec3& sun,
                      const Pipeline& pipeline);
    void fillRecord(const FrameContext& context, const MeshBodyAssets& assets, const glm::dvec3& sun);
    /// The visible clusters of the frame's level (and of the one fading out), with the budget's update.
    void cullLevels(const FrameContext& context, const MeshBodyAssets& assets, const glm::dvec3& eye,
                    std::optional<double> budget);
    void drawClusters(gpu::RenderEncoder& encoder, const MeshLevel& level,
                      const std::vector<const MeshCluster*>& clusters);

    /// What background work shares with the frames: the pipelines and the hand-over of assets, under
    /// its lock. Background work holds it, so it may outlive the renderer.
    std::shared_ptr<Shared> shared_;
    MeshBodySettings settings_;

    // Main thread.
    std::shared_ptr<gpu::DepthStencilState> depthState_;
    std::shared_ptr<gpu::DepthStencilState> shadowDepthState_;
    std::array<std::shared_ptr<gpu::Buffer>, 3> uniformBuffers_{};
    std::shared_ptr<gpu::Texture> placeholderShadow_;
    std::shared_ptr<MeshBodyAssets> assets_;
    glm::dvec3 shadowSun_{0};
    int shadowLOD_ = -1;
    MeshBodyFrame::ShadowProjection shadow_;
    MeshBodyFrame::LevelState levels_;
    MeshBodyFrame::LevelChoice choice_;
    int statFrames_ = 0;
    int shadowRenders_ = 0;
    gpu::NBMeshUniforms record_{};
    std::shared_ptr<gpu::Buffer> frameUniform_;
    const MeshLevel* drawLevel_ = nullptr;
    const MeshLevel* fadeLevel_ = nullptr;
    Pipeline drawPipeline_;
    Pipeline fadePipeline_;
    std::vector<const MeshCluster*> visible_;
    std::vector<const MeshCluster*> fadeVisible_;
    std::int64_t frameTriangles_ = 0;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"mesh-body assets", [this] { return memoryUse(); }};
};

} // namespace terrain
