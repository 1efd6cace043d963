#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/frame/FrameInput.hpp"

#include <glm/mat4x4.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace overlay {

/// Projects the label anchors of a site into the view each frame and tests on the GPU whether the
/// terrain hides them. A slot's GPU results are read when the renderer uses that frame slot again
/// (three frames later, after its fence), so a newly visible anchor reports NaN until then. Mesh
/// bodies are tested through `meshOcclusion`; other worlds without terrain get -1. The projections of
/// a frame go to `onFrame`. Never fails: without its kernel the probe still projects. Main thread.
class LabelProbe {
public:
    /// A point to label, over the body.
    struct Anchor {
        std::string id;
        double lonDeg = 0;
        double latDeg = 0;
        double alt = 0;               // metres above the reference radius
        double lonRate = 0;           // degrees of longitude per second of site time
        std::optional<double> radius; // size of the object, metres

        bool operator==(const Anchor&) const = default;
    };

    /// An anchor on screen this frame.
    struct Projected {
        std::string id;
        /// Where it lies in the drawable as fractions 0..1, x to the right, y downward; up to 0.02
        /// outside.
        platform::Point point;
        /// Straight-line distance from the camera, metres.
        double distance = 0;
        /// Greater than 0: hidden; -1: no occlusion test for this world; NaN: no GPU result yet.
        double occlusionMetres = std::numeric_limits<double>::quiet_NaN();
    };

    /// The 32-byte record the occlusion kernel reads per anchor.
    struct Record {
        float east = 0, north = 0, up = 0; // offset from the camera, metres
        float distance = 0;                // metres
        float pixelAngle = 0;              // radians per drawable pixel
        float testRadius = 0;              // metres
        float unused0 = 0, unused1 = 0;
    };
    static_assert(sizeof(Record) == 32);

    /// At most this many anchors are tested per frame.
    static constexpr std::size_t maxRecords = 32;
    static constexpr std::size_t slotCount = 3;

    /// The integer setting `labelOcclusion` (default 1) is not 0; read once per process.
    static bool enabled();

    /// Where an anchor lands in this frame, or nullopt when it is beyond the horizon, behind the camera
    /// or off screen. `record` receives its kernel record (the pixel angle from `drawableHeight`).
    static std::optional<Projected> project(const Anchor& anchor, const render::FrameInput& input,
                                            const data::PlanetManifest& manifest, const glm::dmat4& viewProj,
                                            double drawableHeight, Record* record = nullptr);

    /// Builds the kernel (leaving `pipeline` empty when it cannot be built) and the six slot buffers.
    explicit LabelProbe(const render::PipelineFactory& factory);
    ~LabelProbe();

    /// The frame's anchor projection and occlusion test; `terrain` says whether the terrain can hide
    /// anchors (not a giant, mesh-body or Sun world). The renderer calls it holding `slot`, whose
    /// previous command buffer has completed.
    void frame(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
               const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
               const std::shared_ptr<gpu::Sampler>& sampler, const render::FrameInput& input,
               const data::PlanetManifest& manifest, const glm::dmat4& viewProj, double drawableHeight, bool terrain);

    /// Forgets every occlusion result and the anchors of the frames in flight.
    void reset();

    /// The current site's anchors; set by the tour at every site start.
    std::vector<Anchor> anchors;
    /// Receives the projections of each frame; set by the tour.
    std::function<void(const render::FrameInput&, const std::vector<Projected>&)> onFrame;
    /// How much a mesh body hides an anchor from the camera (1 hidden, −1 visible); set by the renderer on
    /// every frame that is not a space frame (none unless the world is a mesh body).
    std::function<double(const Anchor&, const data::CameraPose&)> meshOcclusion;

    std::shared_ptr<gpu::ComputePipeline> pipeline;
    std::array<std::shared_ptr<gpu::Buffer>, slotCount> inBuffers;
    std::array<std::shared_ptr<gpu::Buffer>, slotCount> outBuffers;
    /// Per slot, the ids whose records that slot's dispatch tested, in record order.
    std::array<std::vector<std::string>, slotCount> slotAnchors;
    /// The last finite GPU result of each anchor.
    std::map<std::string, double, std::less<>> occlusion;

private:
    void readBack(int slot);
    void applyMeshTest(std::vector<Projected>& projections, const data::CameraPose& camera) const;
    void dispatch(gpu::CommandBuffer& cmd, int slot, const std::shared_ptr<gpu::Buffer>& frameUniforms,
                  const std::array<std::shared_ptr<gpu::Texture>, 5>& heightTextures,
                  const std::shared_ptr<gpu::Sampler>& sampler);

    // Reused every frame, so that a frame allocates nothing once the site's anchors have been seen.
    std::vector<Record> records_;
    std::vector<std::string> recordIds_;
};

} // namespace overlay
