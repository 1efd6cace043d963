#pragma once

#include "data/decoders/SpaceModelSpec.hpp"
#include "data/resources/ModelMesh.hpp"
#include "gpu/NBModelRecords.hpp"
#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "space/SpaceScenePass.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace space {

/// The spacecraft of space frames: each model of the site at the position the ephemeris gives its
/// object, pointed at its target and rolled towards its reference star, lit by the Sun through a
/// shadow map of its own (each draw of a frame has one, seen along the sunlight in that model's own
/// space) and by the light of the nearest planet. It publishes each
/// craft's label radius before culling it. Models are read and the pipelines built in the background;
/// a frame draws what is ready. Never fails: without its pipelines or models it draws nothing.
class SpaceModelPass final : public SpaceScenePass {
public:
    static constexpr std::uint32_t shadowMapSize = 1024;
    struct Shared;

    /// `log`: a line about each model every 60 frames (`logModels`).
    SpaceModelPass(const render::PipelineFactory& factory, gpu::PixelFormat colorFormat,
                   gpu::PixelFormat depthFormat, bool log = false);
    ~SpaceModelPass() override;

    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;

    /// The model's rotation into the heliocentric ecliptic frame (columns x, y, z): +z towards the
    /// target (the Sun when the entry names none, names "sun" or names a body the ephemeris cannot
    /// place), +x in the plane of z and the reference star, towards the star.
    static glm::dmat3 attitude(const glm::dvec3& position, const data::SpaceModelSpec& entry, double tdb);

    /// Greater-or-equal with depth writes (reversed depth), for the models.
    std::shared_ptr<gpu::DepthStencilState> depthState;
    /// Less with depth writes, for the shadow map.
    std::shared_ptr<gpu::DepthStencilState> shadowDepthState;
    /// Where the model files are read from (`<root>/models/<name>.nbm`): the data root.
    std::filesystem::path dataRoot;

    struct Draw {
        std::shared_ptr<const data::ModelMesh> mesh;
        int lod = 0;
        gpu::NBSpaceModelUniforms u{};
        /// The model's own shadow map, rendered in this frame's preparation.
        std::shared_ptr<gpu::Texture> shadowMap;
    };
    /// This frame's draws.
    const std::vector<Draw>& draws() const { return draws_; }
    /// Waits for the background reads and builds started so far (tests).
    void waitForBackgroundWork();
    int shadowRenders() const { return shadowRenders_; }

private:
    std::shared_ptr<const data::ModelMesh> mesh(const std::string& name);
    void renderShadow(gpu::CommandBuffer& cmd, const Draw& draw);
    /// The shadow map of the frame's draw `index`: the background build's for the first, maps made on
    /// first need for the others, kept for the pass's life.
    std::shared_ptr<gpu::Texture> shadowMapFor(std::size_t index);

    std::shared_ptr<Shared> shared_;
    std::map<std::string, std::shared_ptr<const data::ModelMesh>, std::less<>> meshes_;
    std::set<std::string, std::less<>> requested_;
    std::vector<Draw> draws_;
    std::shared_ptr<gpu::RenderPipeline> pipeline_;
    std::shared_ptr<gpu::RenderPipeline> shadowPipeline_;
    std::shared_ptr<gpu::Texture> shadowTex_;
    std::vector<std::shared_ptr<gpu::Texture>> moreShadowMaps_;
    long logCount_ = 0;
    bool log_ = false;
    int shadowRenders_ = 0;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"spacecraft in space", [this] { return memoryUse(); }};
};

} // namespace space
