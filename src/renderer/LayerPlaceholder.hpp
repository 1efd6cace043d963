#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace renderer {

/// The image a frame binds in one layer slot while no layer fills it. Its kind (format, whether each
/// side is a power of two, one level or a chain) is that of the last layer image that filled the slot:
/// a CPU rasteriser compiles a kernel or pipeline for the kinds of image bound to it, so that a site
/// with fewer layers after one with more (the Earth's orbit after its canyon) would otherwise compile
/// the ground's kernels and pipelines again in its first frame. Before any layer filled the slot it is
/// the given fallback. The shaders never read a slot beyond the frame's layer count, so what it holds
/// is never seen. Main thread.
class LayerPlaceholder {
public:
    explicit LayerPlaceholder(std::shared_ptr<gpu::Texture> fallback);

    /// The layer image the slot holds this frame.
    void note(const gpu::Texture& layer, gpu::Device& device);
    /// The image for the slot while no layer fills it.
    const std::shared_ptr<gpu::Texture>& image() const { return shaped_ ? shaped_ : fallback_; }

    /// What a compiled kernel or pipeline depends on in a bound image.
    struct Kind {
        gpu::PixelFormat format{};
        bool powerOfTwoWidth = false;
        bool powerOfTwoHeight = false;
        bool levels = false;
        bool operator==(const Kind&) const = default;
        static Kind of(const gpu::Texture& texture);
    };

private:
    std::shared_ptr<gpu::Texture> fallback_;
    std::shared_ptr<gpu::Texture> shaped_;
    std::optional<Kind> kind_;
};

/// The placeholders of a frame's five layer slots, for their heights and their colours.
struct LayerSlotPlaceholders {
    LayerSlotPlaceholders(const std::shared_ptr<gpu::Texture>& height, const std::shared_ptr<gpu::Texture>& colour)
        : heights{LayerPlaceholder(height), LayerPlaceholder(height), LayerPlaceholder(height), LayerPlaceholder(height),
                  LayerPlaceholder(height)},
          colours{LayerPlaceholder(colour), LayerPlaceholder(colour), LayerPlaceholder(colour), LayerPlaceholder(colour),
                  LayerPlaceholder(colour)} {}
    std::array<LayerPlaceholder, 5> heights;
    std::array<LayerPlaceholder, 5> colours;
};

} // namespace renderer
