#pragma once

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/RenderPass.hpp"
#include "platform/gpu/Types.hpp"
#include "platform/view/DisplayLink.hpp"
#include "platform/view/Geometry.hpp"
#include "platform/view/X11Connection.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ViewDrawable;
class View;

namespace detail {
struct DrawableSlot;
}

/// The drawing side of a view.
class ViewDelegate {
public:
    virtual ~ViewDelegate() = default;
    /// The drawable size changed to `size` pixels (the view already reports the new size).
    virtual void drawableSizeWillChange(View& view, Size size) = 0;
    /// Draws one frame, from `View::draw()`.
    virtual void draw(View& view) = 0;
};

/// A view the GPU draws into, drawn on demand: `draw()` calls the delegate's `draw`, which takes the
/// frame's drawable (`currentDrawable`) and its render pass (`currentRenderPassDescriptor`: the
/// drawable's texture cleared to `clearColor`, the view's depth texture cleared to `clearDepth`),
/// encodes, and presents the drawable. A view has at most three drawables; one presented at a later
/// time stays in use until then.
///
/// Headless, a view draws into offscreen textures and the presented one is the frame the screen would
/// show (`presentedTexture`). On an X11 window, presenting copies the drawable onto the window through
/// an EGL window surface of the view's device, which must be opened on the window's display; a
/// drawable of another size is scaled to the window. A drawable that was given a screen image
/// (`ViewDrawable::screenTexture`) shows that image instead.
///
/// The frame size is in points and the drawable size in pixels; while `autoResizeDrawable` is on, the
/// drawable size follows the frame size times the backing scale. Windows follow their X11 window's
/// size.
///
/// Main thread only. Held by `std::shared_ptr`; the delegate is held weakly.
class View : public std::enable_shared_from_this<View> {
public:
    /// A view without a screen.
    static std::shared_ptr<View> makeHeadless(Size frameSize, double backingScaleFactor = 1);
    /// A view on `window` of `connection` (a window of our own or another program's); nullptr when
    /// the window does not exist. Its pixels are points (backing scale 1).
    static std::shared_ptr<View> makeWindowed(std::shared_ptr<X11Connection> connection, uint64_t window);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    /// The GPU it draws with (none until set).
    const std::shared_ptr<gpu::Device>& device() const { return device_; }
    void setDevice(std::shared_ptr<gpu::Device> device);

    std::shared_ptr<ViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ViewDelegate> delegate) { delegate_ = std::move(delegate); }

    gpu::PixelFormat colorPixelFormat() const { return colorPixelFormat_; }
    void setColorPixelFormat(gpu::PixelFormat format);
    /// `invalid`: no depth texture.
    gpu::PixelFormat depthStencilPixelFormat() const { return depthPixelFormat_; }
    void setDepthStencilPixelFormat(gpu::PixelFormat format);
    gpu::ClearColor clearColor() const { return clearColor_; }
    void setClearColor(gpu::ClearColor color) { clearColor_ = color; }
    double clearDepth() const { return clearDepth_; }
    void setClearDepth(double depth) { clearDepth_ = depth; }

    /// Kept for the drawing code; the drawables can always be read back here.
    bool framebufferOnly() const { return framebufferOnly_; }
    void setFramebufferOnly(bool on) { framebufferOnly_ = on; }
    /// Whether the frame is presented in step with the other layers of the window. X11 has no such
    /// transactions: the present stays a plain present, which is what the drawing code asks for.
    bool presentsWithTransaction() const { return presentsWithTransaction_; }
    void setPresentsWithTransaction(bool on) { presentsWithTransaction_ = on; }

    /// The view draws only when `draw()` is called; these record what the drawing code chose.
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }
    bool enableSetNeedsDisplay() const { return enableSetNeedsDisplay_; }
    void setEnableSetNeedsDisplay(bool on) { enableSetNeedsDisplay_ = on; }
    int preferredFramesPerSecond() const { return preferredFramesPerSecond_; }
    void setPreferredFramesPerSecond(int fps) { preferredFramesPerSecond_ = fps; }

    /// Size in points.
    Size bounds() const { return frameSize_; }
    void setFrameSize(Size size);
    double backingScaleFactor() const { return backingScale_; }
    void setBackingScaleFactor(double scale);

    /// Whether any of the window can be seen: false while other windows cover it whole, while it is
    /// minimised or unmapped. A change posts `HostEvents::windowDidChangeOcclusionState`.
    bool occlusionVisible() const { return occlusionVisible_; }
    void setOcclusionVisible(bool visible);
    /// The window system put the window into full screen or took it out of it: posts
    /// `HostEvents::windowWillEnterFullScreen` (or `...WillExit...`) now and the matching "did" once
    /// the window has gone `settleSeconds` without a further change.
    void windowFullScreenChanged(bool fullScreen);
    /// The window system is resizing the window: the first size change of a burst posts
    /// `HostEvents::windowWillStartLiveResize`, and `...DidEndLiveResize` follows once the window has
    /// gone `settleSeconds` without a further change. Changes during a full-screen transition belong
    /// to it.
    void windowResizing();
    static constexpr double settleSeconds = 0.5;

    /// Whether a change of the frame size posts `HostEvents::viewFrameDidChange` (off by default).
    bool postsFrameChangedNotifications() const { return postsFrameChanges_; }
    void setPostsFrameChangedNotifications(bool on) { postsFrameChanges_ = on; }

    Size drawableSize() const { return drawableSize_; }
    /// Sets the drawable size (whole pixels); the delegate hears of a change.
    void setDrawableSize(Size size);
    bool autoResizeDrawable() const { return autoResizeDrawable_; }
    void setAutoResizeDrawable(bool on);

    /// Calls the delegate's `draw` (nothing without a delegate).
    void draw();
    /// The drawable of the frame being drawn, taken on first use inside `draw()`; nullptr without a
    /// device, with an empty drawable size or colour format, without a window surface, or while all
    /// drawables are in use.
    std::shared_ptr<ViewDrawable> currentDrawable();
    /// The render pass onto the current drawable; nullopt without one.
    std::optional<gpu::RenderPassDescriptor> currentRenderPassDescriptor();

    /// Lets go of the drawables and the depth texture that are not in use; the next frame makes new
    /// ones. What the screen shows stays.
    void releaseDrawables();

    /// The texture the latest presented drawable showed (its own or its screen image): what the screen
    /// shows (nullptr before the first present).
    std::shared_ptr<gpu::Texture> presentedTexture() const;

    /// A display link for this view's display: it ticks at the refresh rate of the window's monitor
    /// (XRandR; 60 Hz headless or when unknown), in phase with the refreshes where the driver reports
    /// their times after each swap.
    std::shared_ptr<DisplayLink> makeDisplayLink(DisplayLink::Tick tick);
    /// Seconds between refreshes of the view's display.
    double refreshPeriod() const;

    /// Drawable-internal: shows `drawable` now.
    void show(ViewDrawable& drawable);
    /// Drawable-internal: a texture of `size` pixels that can stand in for `drawable` (its format and
    /// uses); nullptr without a device or for an empty size.
    std::shared_ptr<gpu::Texture> makeScreenTexture(const gpu::Texture& drawable, Size size);
    /// Drawable-internal: how long before its refresh a timed present must start.
    double presentLead() const;

private:
    View(Size frameSize, double backingScale);
    bool windowed() const { return connection_ != nullptr; }
    void updateAutoDrawableSize();
    void dropDrawables();
    bool ensureSurface();
    /// A texture a frame can be drawn into and shown from; nullptr without a device or for an empty size.
    std::shared_ptr<gpu::Texture> makeDrawableTexture(gpu::PixelFormat format, Size size, const std::string& label);
    std::shared_ptr<detail::DrawableSlot> freeSlot();
    enum class Transition { none, liveResize, enterFullScreen, exitFullScreen };
    /// Posts the start of `transition` (ending another one first) unless it runs, and waits anew for the
    /// window to settle.
    void beginTransition(Transition transition);
    void endTransition();

    std::shared_ptr<gpu::Device> device_;
    std::weak_ptr<ViewDelegate> delegate_;
    gpu::PixelFormat colorPixelFormat_ = gpu::PixelFormat::bgra8Unorm;
    gpu::PixelFormat depthPixelFormat_ = gpu::PixelFormat::invalid;
    gpu::ClearColor clearColor_ = {0, 0, 0, 1};
    double clearDepth_ = 1;
    bool framebufferOnly_ = true;
    bool presentsWithTransaction_ = false;
    bool paused_ = false;
    bool enableSetNeedsDisplay_ = false;
    int preferredFramesPerSecond_ = 60;
    Size frameSize_;
    double backingScale_ = 1;
    Size drawableSize_;
    bool autoResizeDrawable_ = true;
    bool occlusionVisible_ = true;
    bool postsFrameChanges_ = false;
    Transition transition_ = Transition::none;
    std::uint64_t settleTimer_ = 0;

    std::vector<std::shared_ptr<detail::DrawableSlot>> slots_;
    std::shared_ptr<detail::DrawableSlot> front_;
    /// The texture `front_` showed: its own, or its screen image.
    std::shared_ptr<gpu::Texture> frontShown_;
    std::shared_ptr<ViewDrawable> current_;
    std::shared_ptr<gpu::Texture> depth_;
    std::vector<std::weak_ptr<DisplayLink>> links_;
    mutable std::optional<double> refreshPeriod_;

    // Windowed views.
    std::shared_ptr<X11Connection> connection_;
    X11Window window_;
    std::shared_ptr<gpu::WindowSurface> surface_;
    bool surfaceFailed_ = false;
    bool presentFailed_ = false;
};

} // namespace platform
