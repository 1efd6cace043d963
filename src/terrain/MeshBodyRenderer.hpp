#pragma once

#include "data/astronomy/CameraPose.hpp"
#include "data/decoders/PlanetManifest.hpp"
#include "platform/view/Geometry.hpp"
#include "render/FrameInput.hpp"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <mutex>

namespace data {
class PlanetResources;
}

namespace gpu {
class CommandBuffer;
class DepthStencilState;
class Device;
class Library;
class RenderEncoder;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace terrain {

/// Draws an irregular body from its level-of-detail mesh (with jets, coma and a sun shadow map). This
/// is the stand-in the renderer calls until mesh bodies are drawn: it has no mesh to draw, so a mesh
/// world shows only its sky. Safe to construct on any thread; `preload` runs on the thread that prepares
/// the world and `isWarm` on any (under its lock); the rest is main thread only.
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

    MeshBodyRenderer(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                     gpu::PixelFormat depthFormat);

    /// Builds the assets of a world ahead of its frames, on the calling (background) thread, and keeps
    /// them for the frame to take; does nothing for worlds of other kinds.
    void preload(const data::PlanetResources& planet);
    /// Whether its pipelines are built (true while none were asked for).
    bool isWarm();

    /// The input with the body's spin applied to the sun direction and the sky vectors. The body's spin
    /// comes with the mesh data; without it the input is returned as it is.
    static render::FrameInput applySpin(const render::FrameInput& input);

    /// Whether the mesh is drawn this frame; may encode its shadow work into `cmd`.
    bool prepare(gpu::CommandBuffer& cmd, const data::PlanetResources& planet, const FrameContext& context);
    /// Whether the coma is drawn this frame (asked after a successful `prepare`).
    bool wantsComa(bool enhanced);
    void encodeMesh(gpu::RenderEncoder& encoder, bool wireframe);
    void encodeComaSky(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::DepthStencilState>& skyDepth);

    /// The camera's position in the body-fixed frame: `radius` + altitude along the direction of its
    /// longitude and latitude.
    static glm::dvec3 cameraPosition(const data::CameraPose& camera, double radius);
    /// Whether the body hides the point `anchor` from `camera` (both body-fixed, metres): 1 hidden,
    /// −1 visible. Without a mesh nothing is hidden.
    double occlusion(const glm::dvec3& anchor, const glm::dvec3& camera, double margin);

private:
    std::mutex lock_;
    bool requested_ = false;
};

} // namespace terrain
