#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace gpu {

namespace detail {
struct DeviceCore;
}

class Texture;

/// A window of the device's display that the device shows images on. The window's own framebuffer is
/// never drawn to directly: render passes draw into textures, and `present` copies one of them onto
/// the window, flipped so that the texture's row 0 is the window's top row (window framebuffers count
/// rows from the bottom), and swaps. Main thread only.
class WindowSurface {
public:
    WindowSurface(std::shared_ptr<detail::DeviceCore> core, void* surface);
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    /// Copies level 0 of the 2D colour texture onto the whole window (scaled when the sizes differ)
    /// after the work committed so far, then swaps. Swaps wait for the display's refresh where the
    /// platform allows it (`waitsForRefresh`). False when the copy or the swap failed. On a CPU
    /// rasteriser whose last command buffer's end is still due, the swap joins that end (a failed swap
    /// is then reported by the next call).
    bool present(const Texture& texture);

    /// Whether swaps wait for the display's refresh; known after the first `present`.
    bool waitsForRefresh() const { return waitsForRefresh_; }
    /// Monotonic seconds of the display's latest refresh, when the platform reports it.
    std::optional<double> lastRefresh() const;

private:
    /// Waits for the work issued so far to be drawn and swaps: false when the swap failed.
    bool swapWhenDrawn();

    std::shared_ptr<detail::DeviceCore> core_;
    void* surface_;
    uint32_t readFramebuffer_ = 0;
    bool intervalAsked_ = false;
    bool waitsForRefresh_ = false;
    bool deferredSwapFailed_ = false;
};

} // namespace gpu
