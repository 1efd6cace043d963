/*
 * Manages the textures a view is drawn into and puts finished frames on a window, or just
 * remembers them when headless. In draw the delegate asks for the current drawable, which takes a
 * free slot from a small pool; show later presents that drawable and makes its slot the front one.
 * Changes of size, format or device empty the pool, which refills on demand. Window events from
 * the X11 connection become size changes and notifications, with a timer deciding when a resize or
 * full-screen change has settled.
 */
#include "platform/view/View.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/WindowSurface.hpp"
#include "platform/view/DrawableSlot.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/ViewDrawable.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {
namespace {

// Upper bound of the pool: once this many slots are all in use, currentDrawable returns null
// instead of allocating another.
constexpr size_t maximumDrawableCount = 3;

// Whole pixels for a length: 100.4 gives 100 and 1.5 gives 2, but anything below 1, even 0.9,
// gives 0, as do NaN and infinity. The cap keeps the conversion to an integer in range. Callers
// treat 0 as nothing to draw.
uint32_t pixels(double length) {
    if (!std::isfinite(length) || length < 1) return 0;
    return uint32_t(std::min(std::round(length), 65536.0));
}

} // namespace

std::shared_ptr<View> View::makeHeadless(Size frameSize, double backingScaleFactor) {
    return std::shared_ptr<View>(new View(frameSize, backingScaleFactor));
}

std::shared_ptr<View> View::makeWindowed(std::shared_ptr<X11Connection> connection, uint64_t window) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (!connection) return nullptr;
    auto info = connection->window(window);
    if (!info) return nullptr;
    auto view = std::shared_ptr<View>(new View(Size{double(info->width), double(info->height)}, 1));
    view->connection_ = std::move(connection);
    view->window_ = *info;
    // The watchers hold the view weakly, so they neither keep it alive nor touch it once it is
    // gone.
    std::weak_ptr<View> weak = view;
    view->connection_->watchSize(window, [weak](uint32_t width, uint32_t height) {
        if (auto v = weak.lock()) {
            // Comes before the new size, so that observers hear of the resize starting before the
            // frame change it causes.
            v->windowResizing();
            v->setFrameSize(Size{double(width), double(height)});
        }
    });
    view->connection_->watchVisibility(window, [weak](bool visible) {
        if (auto v = weak.lock()) v->setOcclusionVisible(visible);
    });
    view->connection_->watchFullScreen(window, [weak](bool fullScreen) {
        if (auto v = weak.lock()) v->windowFullScreenChanged(fullScreen);
    });
    return view;
}

View::View(Size frameSize, double backingScale)
    : frameSize_(frameSize), backingScale_(backingScale > 0 ? backingScale : 1) {
    // Set directly instead of through setDrawableSize, as there is no pool to drop or delegate to
    // tell yet. A frame of 800 by 600 at scale 1.5 gives 1200 by 900.
    drawableSize_ = Size{double(pixels(frameSize_.width * backingScale_)), double(pixels(frameSize_.height * backingScale_))};
}

View::~View() {
    // The timer's callback captures a plain this, so it must not outlive the view.
    if (settleTimer_) RunLoop::main().removeTimer(settleTimer_);
    current_.reset();
    // Released while the view still holds the connection to the window's display.
    surface_.reset();
    if (connection_) connection_->unwatch(window_.id);
}

void View::setDevice(std::shared_ptr<gpu::Device> device) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (device == device_) return;
    dropDrawables();
    // The presented frame belongs to the old device too, so presentedTexture returns null until
    // the new device has shown one.
    front_.reset();
    frontShown_.reset();
    surface_.reset();
    // Lets the new device make its own attempt at a window surface after an earlier one failed.
    surfaceFailed_ = false;
    device_ = std::move(device);
}

void View::setColorPixelFormat(gpu::PixelFormat format) {
    if (format == colorPixelFormat_) return;
    colorPixelFormat_ = format;
    dropDrawables();
}

void View::setDepthStencilPixelFormat(gpu::PixelFormat format) {
    if (format == depthPixelFormat_) return;
    depthPixelFormat_ = format;
    depth_.reset();
}

void View::setFrameSize(Size size) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const bool changed = size != frameSize_;
    frameSize_ = size;
    // Runs before the notification, so observers already see the matching drawable size when it
    // follows the frame.
    updateAutoDrawableSize();
    if (changed && postsFrameChanges_) {
        NotificationCenter::defaultCenter().post(HostEvents::viewFrameDidChange, this);
    }
}

void View::setBackingScaleFactor(double scale) {
    NIMBREL_ASSERT_MAIN_THREAD();
    const double before = backingScale_;
    // Zero, negative and NaN scales all fail the comparison and become 1.
    backingScale_ = scale > 0 ? scale : 1;
    updateAutoDrawableSize();
    if (backingScale_ != before) {
        NotificationCenter::defaultCenter().post(HostEvents::windowDidChangeBackingProperties, this);
    }
}

void View::setOcclusionVisible(bool visible) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (visible == occlusionVisible_) return;
    occlusionVisible_ = visible;
    NotificationCenter::defaultCenter().post(HostEvents::windowDidChangeOcclusionState, this);
}

void View::windowFullScreenChanged(bool fullScreen) {
    NIMBREL_ASSERT_MAIN_THREAD();
    beginTransition(fullScreen ? Transition::enterFullScreen : Transition::exitFullScreen);
}

void View::windowResizing() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Size changes during a full-screen change count as part of it: they only put off its end and
    // do not start a live resize.
    beginTransition(transition_ == Transition::none ? Transition::liveResize : transition_);
}

// Starts a transition or prolongs the running one. Switching kinds ends the old one first, so
// going from a live resize to full screen posts the end of the resize and then the start of the
// full-screen change. Every call restarts the settle timer, so the end is posted only after
// settleSeconds without another event.
void View::beginTransition(Transition transition) {
    if (transition != transition_) {
        endTransition();
        transition_ = transition;
        const char* name = transition == Transition::liveResize        ? HostEvents::windowWillStartLiveResize
                           : transition == Transition::enterFullScreen ? HostEvents::windowWillEnterFullScreen
                                                                       : HostEvents::windowWillExitFullScreen;
        NotificationCenter::defaultCenter().post(name, this);
    }
    if (settleTimer_) RunLoop::main().removeTimer(settleTimer_);
    settleTimer_ = RunLoop::main().addTimer(mediaTime() + settleSeconds, 0, [this](double) {
        // Cleared first, so that endTransition does not try to remove the timer that is just
        // firing.
        settleTimer_ = 0;
        endTransition();
    });
}

void View::endTransition() {
    if (settleTimer_) RunLoop::main().removeTimer(settleTimer_);
    settleTimer_ = 0;
    // The state is reset before posting, so an observer that calls back in finds no transition
    // running and cannot end this one twice.
    const Transition ended = std::exchange(transition_, Transition::none);
    if (ended == Transition::none) return;
    const char* name = ended == Transition::liveResize        ? HostEvents::windowDidEndLiveResize
                       : ended == Transition::enterFullScreen ? HostEvents::windowDidEnterFullScreen
                                                              : HostEvents::windowDidExitFullScreen;
    NotificationCenter::defaultCenter().post(name, this);
}

void View::setAutoResizeDrawable(bool on) {
    autoResizeDrawable_ = on;
    updateAutoDrawableSize();
}

void View::updateAutoDrawableSize() {
    if (!autoResizeDrawable_) return;
    setDrawableSize(Size{frameSize_.width * backingScale_, frameSize_.height * backingScale_});
}

void View::setDrawableSize(Size size) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Rounded before the comparison, so changes within one pixel cost nothing: 799.6 and 800.2
    // both become 800 and keep the pool.
    size = Size{double(pixels(size.width)), double(pixels(size.height))};
    if (size == drawableSize_) return;
    drawableSize_ = size;
    dropDrawables();
    depth_.reset();
    // Told last, when the new size is stored and the old pool is gone, so the delegate can size
    // its own textures from the view.
    if (auto d = delegate_.lock()) d->drawableSizeWillChange(*this, size);
}

void View::releaseDrawables() {
    NIMBREL_ASSERT_MAIN_THREAD();
    dropDrawables();
    depth_.reset();
}

void View::dropDrawables() {
    // Drawables handed out keep their textures; the pool starts anew at the next frame.
    slots_.clear();
}

void View::draw() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Forgets a drawable fetched outside draw, so each frame starts with a fresh one. The second
    // reset gives up the view's own reference, after which the slot is in use only as long as
    // someone else holds the drawable or it is the front one.
    current_.reset();
    if (auto d = delegate_.lock()) d->draw(*this);
    current_.reset();
}

// True when presenting is possible; a headless view needs no surface and passes with surface_
// still null. A failure is remembered, so it is logged once and not retried every frame until the
// device changes.
bool View::ensureSurface() {
    if (!windowed()) return true;
    if (surface_) return true;
    if (!device_ || surfaceFailed_) return false;
    std::string failure;
    surface_ = device_->makeWindowSurface(window_.id, window_.visualId, &failure);
    if (!surface_) {
        surfaceFailed_ = true;
        Log::system(stringf("no surface for window 0x%llx: %s", static_cast<unsigned long long>(window_.id),
                            failure.c_str()));
    }
    return surface_ != nullptr;
}

// Reuses a slot whose drawable is gone and which is not on show, and otherwise grows the pool up
// to its limit. With one slot presented and two still held by drawables, it returns null. Slots
// need no check of size or format here, because changing either clears the pool.
std::shared_ptr<detail::DrawableSlot> View::freeSlot() {
    for (const auto& slot : slots_)
        if (slot->holder.expired() && slot != front_) return slot;
    if (slots_.size() >= maximumDrawableCount) return nullptr;
    auto texture = makeDrawableTexture(colorPixelFormat_, drawableSize_, stringf("Drawable %zu", slots_.size()));
    if (!texture) return nullptr;
    auto slot = std::make_shared<detail::DrawableSlot>();
    slot->texture = std::move(texture);
    slot->device = device_.get();
    slots_.push_back(slot);
    return slot;
}

std::shared_ptr<gpu::Texture> View::makeDrawableTexture(gpu::PixelFormat format, Size size, const std::string& label) {
    if (!device_ || pixels(size.width) == 0 || pixels(size.height) == 0) return nullptr;
    auto d = gpu::TextureDescriptor::texture2D(format, pixels(size.width), pixels(size.height), false);
    d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead | gpu::TextureUsage::pixelFormatView;
    d.storageMode = gpu::StorageMode::gpuPrivate;
    d.label = label;
    return device_->makeTexture(d);
}

std::shared_ptr<gpu::Texture> View::makeScreenTexture(const gpu::Texture& drawable, Size size) {
    NIMBREL_ASSERT_MAIN_THREAD();
    return makeDrawableTexture(drawable.pixelFormat(), size, "Drawable at screen size");
}

std::shared_ptr<ViewDrawable> View::currentDrawable() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Repeated calls within a frame get the same drawable, so several passes can draw into one
    // texture.
    if (current_) return current_;
    if (!device_ || pixels(drawableSize_.width) == 0 || pixels(drawableSize_.height) == 0 ||
        colorPixelFormat_ == gpu::PixelFormat::invalid || !ensureSurface())
        return nullptr;
    auto slot = freeSlot();
    if (!slot) return nullptr;
    current_ = std::make_shared<ViewDrawable>(weak_from_this(), slot);
    // A weak link back: it expires when the last reference to the drawable goes, and that is what
    // frees the slot.
    slot->holder = current_;
    return current_;
}

// Asking for a descriptor also acquires the frame's drawable, so it yields nothing whenever
// currentDrawable does.
std::optional<gpu::RenderPassDescriptor> View::currentRenderPassDescriptor() {
    auto drawable = currentDrawable();
    if (!drawable) return std::nullopt;
    gpu::RenderPassDescriptor pass;
    auto& colour = pass.colorAttachments[0];
    colour.texture = drawable->texture();
    colour.loadAction = gpu::LoadAction::clear;
    colour.storeAction = gpu::StoreAction::store;
    colour.clearColor = clearColor_;
    if (depthPixelFormat_ != gpu::PixelFormat::invalid) {
        const uint32_t w = drawable->texture()->width(), h = drawable->texture()->height();
        // Compared with the drawable's own texture, not drawableSize_: a drawable taken before a
        // resize keeps its old size, and the attachments of a pass have to match.
        if (!depth_ || depth_->width() != w || depth_->height() != h) {
            auto d = gpu::TextureDescriptor::texture2D(depthPixelFormat_, w, h, false);
            d.usage = gpu::TextureUsage::renderTarget;
            // Depth is needed only while the pass runs: it is cleared on load and not stored, so
            // it needs no lasting memory.
            d.storageMode = gpu::StorageMode::memoryless;
            d.label = "View depth";
            depth_ = device_->makeTexture(d);
        }
        pass.depthAttachment.texture = depth_;
        pass.depthAttachment.loadAction = gpu::LoadAction::clear;
        pass.depthAttachment.storeAction = gpu::StoreAction::dontCare;
        pass.depthAttachment.clearDepth = clearDepth_;
    }
    return pass;
}

std::shared_ptr<gpu::Texture> View::presentedTexture() const { return front_ ? frontShown_ : nullptr; }

double View::refreshPeriod() const {
    // Asked of the display once (a window's monitor rarely changes its mode).
    if (!refreshPeriod_) {
        std::optional<double> reported;
        if (connection_) reported = connection_->refreshPeriod(window_.id);
        // One sixtieth of a second stands in for a headless view or a display that reports no
        // rate.
        refreshPeriod_ = reported.value_or(1.0 / 60.0);
    }
    return *refreshPeriod_;
}

std::shared_ptr<DisplayLink> View::makeDisplayLink(DisplayLink::Tick tick) {
    NIMBREL_ASSERT_MAIN_THREAD();
    auto link = DisplayLink::make(std::move(tick), refreshPeriod());
    // The view holds its links weakly; pruning dead ones here keeps the list from growing as links
    // come and go.
    std::erase_if(links_, [](const std::weak_ptr<DisplayLink>& l) { return l.expired(); });
    links_.push_back(link);
    return link;
}

// About 8.3 ms at 60 Hz. It is 0 when headless, before the surface exists, or when swaps do not
// wait.
double View::presentLead() const {
    // A swap that waits for the refresh shows the frame at the first refresh after it: start half a
    // refresh early to land on the requested one.
    return surface_ && surface_->waitsForRefresh() ? refreshPeriod() / 2 : 0;
}

void View::show(ViewDrawable& drawable) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (drawable.slot()->device != device_.get()) return; // drawn with a device the view no longer uses
    if (windowed()) {
        if (!ensureSurface()) return;
        if (!surface_->present(*drawable.shownTexture())) {
            // Only the first failure is logged; the flag is not cleared here by a later success. A
            // failed present leaves the previous front frame in place.
            if (!presentFailed_)
                Log::system(stringf("presenting to window 0x%llx failed", static_cast<unsigned long long>(window_.id)));
            presentFailed_ = true;
            return;
        }
        // Display links follow the refreshes the display reports (on the real clock only: a virtual
        // clock's ticks are the test's own).
        if (auto refresh = surface_->lastRefresh(); refresh && !VirtualClock::isInstalled()) {
            for (const auto& weak : links_)
                if (auto link = weak.lock()) link->syncToRefresh(*refresh);
        }
    }
    // Holding the slot as front keeps freeSlot from handing its texture out while it is on show,
    // and lets the previous front slot be reused once its drawable is gone.
    front_ = drawable.slot();
    // Kept apart from the slot because the image shown may be the screen-sized one instead of the
    // drawable's texture.
    frontShown_ = drawable.shownTexture();
    drawable.markPresented(mediaTime());
}

} // namespace platform
