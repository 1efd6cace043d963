#pragma once

#include "space/SpaceScenePass.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace gpu {
class DepthStencilState;
class Device;
class Library;
enum class PixelFormat : uint32_t;
} // namespace gpu

namespace atmosphere {
class AuroraRenderer;
}

namespace space {

class CMERenderer;

/// The coronal mass ejections and the aurora of space frames, drawn through the renderer's lazily built
/// space-weather renderers. Until space weather is drawn it draws nothing.
class CMESpacePass final : public SpaceScenePass {
public:
    void prepare(gpu::CommandBuffer& cmd, const SpaceFrame& frame) override;
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;

    /// The lazily built space-weather renderers it draws with (none when they cannot be built); set
    /// once the renderer stands.
    std::function<CMERenderer*()> cme;
    std::function<atmosphere::AuroraRenderer*()> aurora;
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
    void encode(gpu::RenderEncoder& encoder, const SpaceFrame& frame, SpaceStage stage) override;

    /// Greater-or-equal with depth writes (reversed depth), for the models.
    std::shared_ptr<gpu::DepthStencilState> depthState;
    /// Less with depth writes, for the shadow map.
    std::shared_ptr<gpu::DepthStencilState> shadowDepthState;
};

} // namespace space
