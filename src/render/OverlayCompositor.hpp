#pragma once

#include "platform/view/Geometry.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace gpu {
class CommandBuffer;
class Device;
class Library;
class RenderPipeline;
class Texture;
} // namespace gpu

namespace platform {
class Image;
namespace ui {
class Layer;
}
} // namespace platform

namespace render {

/// Lays the overlay's layer tree over the finished frame, after the upscale pass and the frame's
/// captures and snapshots, before presentation. The tree is drawn into a bitmap of the drawable's
/// size only when it changed (a committed transaction, a new size) or an animation runs, and that
/// bitmap is uploaded in order with the frames in flight. Without its shaders it draws nothing.
/// Main thread.
class OverlayCompositor {
public:
    OverlayCompositor(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Library> library);
    ~OverlayCompositor();

    /// Draws `root` (in points of a canvas of `canvas` size, scaled to the drawable) over `drawable`
    /// as it presents at media time `now`.
    void encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& drawable, const platform::ui::Layer& root,
                platform::Size canvas, double now);

    /// How many times the tree was drawn into a bitmap (diagnostics and tests).
    std::uint64_t rasterisations() const { return rasterisations_; }

private:
    bool needsDrawing(const platform::ui::Layer& root, platform::Size pixels, platform::Size canvas, double now) const;
    std::shared_ptr<gpu::RenderPipeline> pipelineFor(std::uint32_t format);

    std::shared_ptr<gpu::Device> device_;
    std::shared_ptr<gpu::Library> library_;
    std::map<std::uint32_t, std::shared_ptr<gpu::RenderPipeline>> pipelines_;
    std::shared_ptr<gpu::Texture> texture_;
    std::shared_ptr<const platform::Image> image_;
    std::optional<std::uint64_t> drawnRevision_;
    platform::Size drawnCanvas_;
    bool drawnAnimating_ = false;
    bool failed_ = false;
    std::uint64_t rasterisations_ = 0;
};

} // namespace render
