#pragma once

#include "space/SpaceScenePass.hpp"

#include <cstdint>
#include <memory>

namespace gpu {
class DepthStencilState;
class Device;
class Library;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace render {
class Renderer;
}

namespace space {

/// The coronal mass ejections and the aurora of space frames, drawn through the renderer's lazily built
/// space-weather renderers. Until space weather is drawn it draws nothing.
class CMESpacePass final : public SpaceScenePass {
public:
    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame) override;

    /// The renderer whose space-weather renderers it uses; set once the renderer stands.
    std::weak_ptr<render::Renderer> renderer;
    /// Whether it drew in the current frame.
    bool drew = false;
};

/// The spacecraft models of space frames, with a sun shadow map. Until space models are drawn it draws
/// nothing; it never fails.
class SpaceModelPass final : public SpaceScenePass {
public:
    static constexpr std::uint32_t shadowMapSize = 1024;

    SpaceModelPass(gpu::Device& device, const gpu::Library& library, gpu::PixelFormat colorFormat,
                   gpu::PixelFormat depthFormat);

    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame) override;

    /// Greater-or-equal with depth writes (reversed depth), for the models.
    std::shared_ptr<gpu::DepthStencilState> depthState;
    /// Less with depth writes, for the shadow map.
    std::shared_ptr<gpu::DepthStencilState> shadowDepthState;
};

} // namespace space
