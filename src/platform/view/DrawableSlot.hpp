#pragma once

#include "platform/gpu/Forward.hpp"

#include <memory>

namespace platform {
class ViewDrawable;
}

namespace platform::detail {

/// One of a view's drawable textures. It is in use while a `Drawable` for it exists or while it is
/// the presented one.
struct DrawableSlot {
    std::shared_ptr<gpu::Texture> texture;
    /// The image of the screen's size shown in its place when the frame is drawn at another size (none
    /// until asked for; see `ViewDrawable::screenTexture`).
    std::shared_ptr<gpu::Texture> screen;
    /// The device that made the texture (only shown through a surface of the same device).
    const gpu::Device* device = nullptr;
    std::weak_ptr<ViewDrawable> holder;
};

} // namespace platform::detail
