#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// A window of an X11 display: its id, its visual and its size in pixels.
struct X11Window {
    uint64_t id = 0;
    uint32_t visualId = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// A connection to an X11 display, with the few window operations the views need: making a window of
/// our own, looking up a window another program gives us by its id, and following window sizes.
/// Events are read on the main run loop. Errors of the display (such as a window id that does not
/// exist) are reported as failures, never as the end of the process.
///
/// Main thread only. The connection must outlive the devices opened on it (`display()`).
class X11Connection {
public:
    /// Connects to the display `name` (empty: $DISPLAY); nullptr (and `failure`) when it cannot.
    static std::shared_ptr<X11Connection> open(const std::string& name = {}, std::string* failure = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    /// The Xlib connection (a `Display*`) for opening a device on this display.
    void* display() const { return display_; }

    /// A new top-level window of the screen's default visual, mapped and shown, titled `title`.
    std::optional<X11Window> createWindow(uint32_t width, uint32_t height, const std::string& title);
    /// Destroys a window made by `createWindow`.
    void destroyWindow(uint64_t window);
    /// A window of any program by its id (for example the one a screen-saver host hands over), or
    /// nullopt when there is no such window.
    std::optional<X11Window> window(uint64_t id);

    /// Seconds between refreshes of the monitor that shows the window's centre, when the display
    /// reports its mode (XRandR).
    std::optional<double> refreshPeriod(uint64_t window);

    /// Calls `onResize` with the new size in pixels whenever the window's size changes, until
    /// `unwatch`. One watcher per window.
    void watchSize(uint64_t window, std::function<void(uint32_t width, uint32_t height)> onResize);
    /// Calls `onVisibility` whenever the window comes into sight or goes out of it: it is out of sight
    /// while other windows cover it whole (X11 visibility), while it is unmapped, and while the window
    /// manager marks it hidden (`_NET_WM_STATE_HIDDEN`, a minimised window). Needs `watchSize` first;
    /// `unwatch` ends both.
    void watchVisibility(uint64_t window, std::function<void(bool visible)> onVisibility);
    /// Calls `onFullScreen` whenever the window manager puts the window into full screen or takes it out
    /// (`_NET_WM_STATE_FULLSCREEN`). Needs `watchVisibility` first; `unwatch` ends it.
    void watchFullScreen(uint64_t window, std::function<void(bool fullScreen)> onFullScreen);
    void unwatch(uint64_t window);

    /// Follows the display's power state (DPMS), once a second: when the display goes into standby,
    /// suspend or off, posts `HostEvents::screensDidSleep` on the workspace centre, and
    /// `HostEvents::screensDidWake` when it comes back on. Nothing when the display has no DPMS.
    void watchDisplaySleep();

    /// Calls `onChange` after the screen's layout changed (XRandR: a monitor, output or mode added,
    /// removed or changed), once for each burst of events read together. Nothing without XRandR.
    void watchScreenChanges(std::function<void()> onChange);

    /// The monitors of the display's screen (XRandR), in the screen's points, the primary first; the whole
    /// screen when the display reports none.
    struct Monitor {
        int32_t x = 0, y = 0;
        uint32_t width = 0, height = 0;
    };
    std::vector<Monitor> monitors();

    /// A window that covers `monitor` without the window manager's frame (a screen saver's), mapped
    /// and raised.
    std::optional<X11Window> createCoveringWindow(const Monitor& monitor, const std::string& title);

    /// Moves and resizes a window to cover `monitor` (after the screen's layout changed).
    void placeWindow(uint64_t window, const Monitor& monitor);

    /// Copies 32-bit pixels (blue, green, red, unused, rows top first) to the window's top-left corner.
    bool putPixels(uint64_t window, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow);

    /// Calls `onDestroy` when the window is destroyed (once; the watch ends then). Needs `watchSize` first.
    void watchDestroy(uint64_t window, std::function<void()> onDestroy);

    /// The root window of the default screen (what a hack run with "-root" draws into).
    uint64_t rootWindow() const;

    /// Handles the events that have arrived (the run loop calls it when the connection is readable).
    void processEvents();

private:
    explicit X11Connection(void* display);

    void* display_;
    uint64_t source_ = 0;
    uint64_t observer_ = 0;
    uint64_t drainTimer_ = 0;
    uint64_t sleepTimer_ = 0;
    bool displayAsleep_ = false;
    int randrEventBase_ = -1;
    std::function<void()> onScreenChange_;
    struct Watch {
        uint32_t width, height;
        std::function<void(uint32_t, uint32_t)> onResize;
        std::function<void(bool)> onVisibility;
        bool obscured = false;
        bool unmapped = false;
        bool hidden = false;
        bool visible = true;
        bool fullScreen = false;
        std::function<void(bool)> onFullScreen;
        std::function<void()> onDestroy;
    };
    void handleVisibility(uint64_t window, const void* event);
    /// The window manager's state of the window: hidden (minimised), full screen.
    struct WindowState {
        bool hidden = false;
        bool fullScreen = false;
    };
    WindowState windowManagerState(uint64_t window);
    void fullScreenChanged(Watch& watch, bool fullScreen);
    std::map<uint64_t, Watch> watches_;
};

} // namespace platform
