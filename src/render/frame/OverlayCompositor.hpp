#pragma once

#include "platform/foundation/MemoryLedger.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/view/Geometry.hpp"
#include "render/device/PipelineFactory.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace platform {
class Image;
namespace ui {
class Layer;
struct CompositionGroup;
struct CompositionQuad;
struct LayerComposition;
struct PixelBox;
} // namespace ui
} // namespace platform

namespace render {

/// Lays the overlay's layer tree over the finished frame, after the upscale pass and the frame's
/// captures and snapshots, before presentation; a frame drawn at fewer pixels than the screen shows is
/// first laid, scaled, into an image of the screen's size, so that the tree keeps the screen's pixels.
/// Every layer that draws something has its own texture, made and uploaded only when what the layer
/// draws changes (an image layer's texture is its image, shared by every layer showing it); each frame
/// the layers are drawn as quads with their current places, transforms and opacities, so moving or
/// fading layers upload nothing. Uploads go in order with the frames in flight. Without its shaders it
/// draws nothing. Main thread.
class OverlayCompositor {
public:
    explicit OverlayCompositor(const PipelineFactory& factory);
    ~OverlayCompositor();

    /// Draws `root` (in points of a canvas of `canvas` size, scaled to the drawable) over `drawable`
    /// as it presents at media time `now`.
    void encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& drawable, const platform::ui::Layer& root,
                platform::Size canvas, double now);
    /// Lays `frame` (drawn at fewer pixels than the screen shows) scaled over the whole of `screen`, and
    /// `root` over it at the screen's own pixels.
    void encode(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& screen,
                const std::shared_ptr<gpu::Texture>& frame, const platform::ui::Layer& root, platform::Size canvas,
                double now);

    /// How many times a layer's drawing was made into a bitmap (diagnostics and tests).
    std::uint64_t rasterisations() const { return rasterisations_; }
    /// How many textures were uploaded, and their bytes (diagnostics and tests).
    std::uint64_t uploads() const { return uploads_; }
    std::uint64_t uploadedBytes() const { return uploadedBytes_; }

private:
    struct Cached {
        std::weak_ptr<const void> owner; // the layer or the image the texture shows
        std::shared_ptr<gpu::Texture> texture;
        std::uint64_t revision = 0;
        double scale = 0;
        std::uint64_t usedFrame = 0;
    };

    /// A quad's texture and the part of it (from the top-left) the quad shows.
    struct Source {
        std::shared_ptr<gpu::Texture> texture;
        float u = 1, v = 1;
    };

    std::shared_ptr<gpu::RenderPipeline> pipelineFor(std::uint32_t format, bool group);
    Source sourceFor(gpu::CommandBuffer& cmd, const platform::ui::CompositionQuad& quad);
    Source imageSource(gpu::CommandBuffer& cmd, const platform::ui::Layer& layer);
    Source layerSource(gpu::CommandBuffer& cmd, const platform::ui::CompositionQuad& quad);
    std::shared_ptr<gpu::Texture> upload(gpu::CommandBuffer& cmd, const platform::Image& image,
                                         std::shared_ptr<gpu::Texture> reuse);
    std::shared_ptr<gpu::Texture> groupTarget(std::size_t index, const platform::ui::PixelBox& area);
    void encodeOver(gpu::CommandBuffer& cmd, const std::shared_ptr<gpu::Texture>& target,
                    const std::shared_ptr<gpu::Texture>& frame, const platform::ui::Layer& root, platform::Size canvas,
                    double now);
    /// Draws group `index` into its target, or over `drawable` when given (the tree itself), over
    /// `frame` scaled to the drawable when that is given too; false when the command buffer takes no
    /// more passes.
    bool encodeGroup(gpu::CommandBuffer& cmd, const platform::ui::LayerComposition& composition, std::size_t index,
                     std::vector<Source>& sources, const std::shared_ptr<gpu::Texture>& drawable,
                     const std::shared_ptr<gpu::Texture>& frame);
    void layFrame(gpu::RenderEncoder& encoder, const std::shared_ptr<gpu::Texture>& frame, const gpu::Texture& target);
    void drawQuads(gpu::RenderEncoder& encoder, const platform::ui::CompositionGroup& group,
                   const std::vector<Source>& sources, const gpu::Texture& target, bool onFrame);
    void forgetUnused();

    std::shared_ptr<gpu::Device> device_;
    PipelineFactory factory_;
    std::map<std::uint64_t, std::shared_ptr<gpu::RenderPipeline>> pipelines_;
    std::shared_ptr<gpu::Sampler> sampler_;
    std::map<const void*, Cached> textures_;
    std::vector<std::shared_ptr<gpu::Texture>> groupTargets_;
    std::shared_ptr<gpu::BlitEncoder> blit_; // this frame's uploads
    std::uint32_t format_ = 0; // the texture format of this frame (sRGB for an sRGB drawable)
    std::uint64_t frame_ = 0;
    std::uint64_t rasterisations_ = 0;
    std::uint64_t uploads_ = 0;
    std::uint64_t uploadedBytes_ = 0;
    platform::MemoryLedger::Use memoryUse() const;
    platform::MemoryLedger::Entry memory_{"overlay layers", [this] { return memoryUse(); }};
};

} // namespace render
