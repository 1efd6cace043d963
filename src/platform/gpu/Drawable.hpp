#pragma once

#include <memory>

namespace gpu {

class Texture;

/// An image that can be shown on a display: a render pass draws into its texture, and a command
/// buffer (or the owner, once the work is scheduled) presents it. The view layer implements it.
class Drawable {
public:
    virtual ~Drawable() = default;

    virtual const std::shared_ptr<Texture>& texture() const = 0;
    /// Shows the image as soon as possible. Main thread only.
    virtual void present() = 0;
    /// Shows the image at media time `atTime` (at once when that has passed). Main thread only.
    virtual void present(double atTime) = 0;
};

} // namespace gpu
