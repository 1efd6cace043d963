/*
 * Owns an Xlib display connection and turns its event queue into per-window callbacks. A socket
 * source, an observer and a timer on the main run loop lead to `processEvents`, which finds the
 * window in `watches_`, updates the stored state and calls a copy of the handler, since a handler
 * may remove its own watch. Requests whose failure matters mostly go through `checked`, which
 * works together with the process-wide error handler. `watchSize` creates the watch entry, so it
 * has to come before `watchVisibility`, `watchFullScreen` and `watchDestroy`, which do nothing for
 * a window without one.
 */
#include "platform/view/X11Connection.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/view/HostEvents.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <atomic>
#include <poll.h>
#include <mutex>

namespace platform {
namespace {

// Xlib's default error handler ends the process; ours records the error for the call that caused it.
std::atomic<int> lastError{0};

// Xlib ignores the returned value. Keeping just the latest code is enough, because `checked` asks
// only whether it is nonzero.
int recordError(Display*, XErrorEvent* event) {
    lastError.store(event->error_code);
    return 0;
}

// Xlib calls this when the connection to the display is lost and then ends the process through `exit`,
// which would destroy process-wide objects under running workers: end the way the program ends.
int displayLost(Display*) {
    Log::system("the X display went away; ending");
    Termination::endProcess(0);
}

Display* xDisplay(void* display) { return static_cast<Display*>(display); }

/// Runs `request` and waits for the server's answer; false when the server reported an error.
template <typename F> bool checked(Display* display, F request) {
    // X errors arrive asynchronously. This first sync brings in those of earlier requests before
    // `lastError` is cleared, so they are not blamed on `request`; the second one waits until the
    // server has handled `request`. Without it, the error of a one-way request such as
    // `XSelectInput` could arrive after the result was returned.
    XSync(display, False);
    lastError.store(0);
    const bool ok = request();
    XSync(display, False);
    return ok && lastError.load() == 0;
}

} // namespace

std::shared_ptr<X11Connection> X11Connection::open(const std::string& name, std::string* failure) {
    NIMBREL_ASSERT_MAIN_THREAD();
    static std::once_flag once;
    std::call_once(once, [] {
        // The GL driver talks to the same connection from its own threads.
        XInitThreads();
        // Both handlers belong to the process, not to a display, so one installation serves every
        // connection opened here.
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(displayLost);
    });
    // A null name makes Xlib take the display from the `DISPLAY` environment variable;
    // `XDisplayName` below resolves it the same way, so the failure text names the display that
    // was tried.
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) {
        if (failure) *failure = stringf("cannot open the X display \"%s\"", XDisplayName(name.empty() ? nullptr : name.c_str()));
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

// The callbacks registered here capture a plain `this` and do not keep the connection alive; the
// destructor has to remove each of them.
X11Connection::X11Connection(void* display) : display_(display) {
    auto drain = [this] { processEvents(); };
    source_ = RunLoop::main().addFileDescriptor(ConnectionNumber(xDisplay(display_)), drain);
    // Replies read by other calls may have queued events that no longer make the socket readable.
    observer_ = RunLoop::main().addObserver(RunLoop::beforeWaiting, [drain](RunLoop::Activity) { drain(); });
    // The GL driver's threads read from the same connection: events they take off the socket wait in
    // the connection's queue, and a loop busy with frames may not wait for the observer to find them.
    drainTimer_ = RunLoop::main().addTimer(mediaTime() + 0.1, 0.1, [this](double) {
        // `QueuedAfterReading` reads what has arrived without flushing the output buffer, so a
        // tick that finds nothing sends nothing either.
        if (XEventsQueued(xDisplay(display_), QueuedAfterReading) > 0) processEvents();
    });
}

// The run loop callbacks go first and the display last, so that none of them can run on a closed
// display. A `sleepTimer_` of zero means `watchDisplaySleep` never started its timer.
X11Connection::~X11Connection() {
    if (sleepTimer_) RunLoop::main().removeTimer(sleepTimer_);
    RunLoop::main().removeTimer(drainTimer_);
    RunLoop::main().removeFileDescriptor(source_);
    RunLoop::main().removeObserver(observer_);
    XCloseDisplay(xDisplay(display_));
}

std::optional<X11Window> X11Connection::createWindow(uint32_t width, uint32_t height, const std::string& title) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None; // the frames cover the window: no flash of a background
    // The wait for `MapNotify` below depends on this mask.
    attributes.event_mask = StructureNotifyMask;
    Window w = 0;
    if (!checked(d, [&] {
            // X rejects a window with a zero width or height, so an empty size becomes one pixel.
            w = XCreateWindow(d, RootWindow(d, screen), 0, 0, width ? width : 1, height ? height : 1, 0,
                              DefaultDepth(d, screen), InputOutput, DefaultVisual(d, screen),
                              CWBackPixmap | CWEventMask, &attributes);
            return w != 0;
        }))
        return std::nullopt;
    XStoreName(d, w, title.c_str());
    XMapWindow(d, w);
    // Wait (a little) until it is on screen, so that what is drawn next is shown.
    auto isMapped = [](Display*, XEvent* e, XPointer arg) -> Bool {
        return e->type == MapNotify && e->xmap.window == *reinterpret_cast<Window*>(arg);
    };
    XEvent event;
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    // `XCheckIfEvent` flushes the map request and takes only the matching event out of the queue;
    // the others stay for `processEvents`. Each `poll` ends early when data arrives, so 40 rounds
    // of 50 ms wait at most about 2 seconds. If the window is still not mapped by then, it is
    // returned all the same.
    for (int i = 0; i < 40 && !XCheckIfEvent(d, &event, isMapped, reinterpret_cast<XPointer>(&w)); ++i)
        poll(&connection, 1, 50);
    return window(w);
}

void X11Connection::destroyWindow(uint64_t window) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // With the watch gone first, the `DestroyNotify` this request causes finds no entry, so
    // `onDestroy` does not run for a window destroyed here.
    watches_.erase(window);
    checked(xDisplay(display_), [&] { return XDestroyWindow(xDisplay(display_), Window(window)) != 0; });
}

std::optional<X11Window> X11Connection::window(uint64_t id) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    XWindowAttributes attributes{};
    // Zero is turned away without asking the server; an id that no longer names a window comes
    // back as an X error, which `checked` turns into false.
    if (id == 0 || !checked(d, [&] { return XGetWindowAttributes(d, Window(id), &attributes) != 0; }))
        return std::nullopt;
    X11Window w;
    w.id = id;
    w.visualId = uint32_t(XVisualIDFromVisual(attributes.visual));
    w.width = uint32_t(attributes.width);
    w.height = uint32_t(attributes.height);
    return w;
}

// Takes the window's centre in root coordinates, looks for the CRTC whose rectangle holds it and
// works out the period from the timings of that CRTC's mode. The result is nullopt without RandR,
// for a missing window, or when the centre lies on no active CRTC.
std::optional<double> X11Connection::refreshPeriod(uint64_t window) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(d, &eventBase, &errorBase)) return std::nullopt;
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (!checked(d, [&] {
            return XGetWindowAttributes(d, Window(window), &attributes) != 0 &&
                   XTranslateCoordinates(d, Window(window), attributes.root, attributes.width / 2,
                                         attributes.height / 2, &x, &y, &child) != 0;
        }))
        return std::nullopt;
    // The `Current` variant returns the configuration the server already knows, without making it
    // probe the outputs again, which can be slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, attributes.root);
    if (!resources) return std::nullopt;
    std::optional<double> period;
    for (int c = 0; c < resources->ncrtc && !period; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, resources->crtcs[c]);
        if (!crtc) continue;
        // The right and bottom edges are excluded, so a centre on the border of two adjoining
        // monitors belongs to one: with CRTCs at x 0 and 1920, the first 1920 wide, x = 1920 falls
        // to the second.
        const bool shows = crtc->mode != None && x >= crtc->x && y >= crtc->y && x < crtc->x + int(crtc->width) &&
                           y < crtc->y + int(crtc->height);
        for (int m = 0; shows && m < resources->nmode; ++m) {
            const XRRModeInfo& mode = resources->modes[m];
            if (mode.id != crtc->mode || mode.dotClock == 0 || mode.hTotal == 0 || mode.vTotal == 0) continue;
            double lines = double(mode.vTotal);
            if (mode.modeFlags & RR_DoubleScan) lines *= 2;
            if (mode.modeFlags & RR_Interlace) lines /= 2;
            // The dot clock divided by the pixels of a whole scan, blanking included: 148500000 /
            // (2200 * 1125) = 60 Hz, a period of about 0.0167 s. Interlaced, each refresh scans
            // half the lines: 74250000 / (2200 * 562.5) is 60 Hz as well.
            const double rate = double(mode.dotClock) / (double(mode.hTotal) * lines);
            // A rate outside 1 to 1000 Hz leaves `period` empty, and the search goes on to any
            // other CRTC that holds the centre.
            if (rate >= 1 && rate <= 1000) period = 1.0 / rate;
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    return period;
}

void X11Connection::watchSize(uint64_t window, std::function<void(uint32_t, uint32_t)> onResize) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    XWindowAttributes attributes{};
    if (!checked(d, [&] { return XGetWindowAttributes(d, Window(window), &attributes) != 0; })) return;
    // Adds structure events to what this connection already asks of the window (another program's
    // window keeps the masks its owner selected).
    checked(d, [&] {
        return XSelectInput(d, Window(window), attributes.your_event_mask | StructureNotifyMask) != 0;
    });
    // The current size is stored so that `onResize` runs only for a later difference, not for the
    // size the caller can already see. Assigning the whole entry also discards handlers set by an
    // earlier watch of this window; they have to be registered again.
    watches_[window] = {uint32_t(attributes.width), uint32_t(attributes.height), std::move(onResize)};
}

void X11Connection::watchVisibility(uint64_t window, std::function<void(bool)> onVisibility) {
    NIMBREL_ASSERT_MAIN_THREAD();
    auto it = watches_.find(window);
    if (it == watches_.end()) return;
    Display* d = xDisplay(display_);
    XWindowAttributes attributes{};
    if (!checked(d, [&] { return XGetWindowAttributes(d, Window(window), &attributes) != 0; })) return;
    checked(d, [&] {
        return XSelectInput(d, Window(window),
                            attributes.your_event_mask | StructureNotifyMask | VisibilityChangeMask |
                                PropertyChangeMask) != 0;
    });
    it->second.onVisibility = std::move(onVisibility);
    it->second.unmapped = attributes.map_state == IsUnmapped;
    // Read after `PropertyChangeMask` is selected, so that a state change from here on also
    // arrives as an event.
    const WindowState state = windowManagerState(window);
    it->second.hidden = state.hidden;
    it->second.fullScreen = state.fullScreen;
    // The starting state is stored but not reported. For a window that is minimised now, the
    // handler first runs when the window becomes visible.
    it->second.visible = !it->second.unmapped && !it->second.hidden;
}

// The changes are noticed in `handleVisibility`, which ignores windows without a visibility
// handler, so `watchVisibility` has to be called for the window as well.
void X11Connection::watchFullScreen(uint64_t window, std::function<void(bool)> onFullScreen) {
    NIMBREL_ASSERT_MAIN_THREAD();
    if (auto it = watches_.find(window); it != watches_.end()) it->second.onFullScreen = std::move(onFullScreen);
}

// Reads the window manager's list of states for the window. A missing property, one of another
// type or a failed read gives neither hidden nor full screen.
X11Connection::WindowState X11Connection::windowManagerState(uint64_t window) {
    Display* d = xDisplay(display_);
    const Atom property = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    WindowState state;
    const bool read = checked(d, [&] {
        // The length counts 32-bit units and an atom takes one, so up to 64 states are read.
        return XGetWindowProperty(d, Window(window), property, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                                  &data) == Success;
    });
    if (read && data && type == XA_ATOM && format == 32) {
        // Xlib hands 32-bit properties over as longs.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            state.hidden = state.hidden || atoms[i] == hidden;
            state.fullScreen = state.fullScreen || atoms[i] == fullScreen;
        }
    }
    if (data) XFree(data);
    return state;
}

// The property event also comes when other states change, so a value equal to the stored one is
// dropped. The new value is stored before the handler runs, and `watch` is not touched afterwards
// because the handler may have erased it.
void X11Connection::fullScreenChanged(Watch& watch, bool fullScreen) {
    if (fullScreen == watch.fullScreen) return;
    watch.fullScreen = fullScreen;
    if (!watch.onFullScreen) return;
    auto onFullScreen = watch.onFullScreen; // the handler may unwatch
    onFullScreen(fullScreen);
}

// Keeps three separate reasons for a window to be out of sight (covered, unmapped, hidden by the
// window manager) and reports only when their combination changes. Each event updates its own
// reason and leaves the other two alone.
void X11Connection::handleVisibility(uint64_t window, const void* raw) {
    auto it = watches_.find(window);
    if (it == watches_.end() || !it->second.onVisibility) return;
    const XEvent& event = *static_cast<const XEvent*>(raw);
    Watch& watch = it->second;
    switch (event.type) {
    case VisibilityNotify: watch.obscured = event.xvisibility.state == VisibilityFullyObscured; break;
    case MapNotify: watch.unmapped = false; break;
    case UnmapNotify: watch.unmapped = true; break;
    case PropertyNotify: {
        // Other properties, such as the title, raise this event too and have no bearing on
        // visibility.
        if (event.xproperty.atom != XInternAtom(xDisplay(display_), "_NET_WM_STATE", False)) return;
        const WindowState state = windowManagerState(window);
        watch.hidden = state.hidden;
        fullScreenChanged(watch, state.fullScreen);
        // The handler may have ended the watch.
        it = watches_.find(window);
        if (it == watches_.end() || !it->second.onVisibility) return;
        break;
    }
    default: return;
    }
    Watch& current = it->second;
    // A covered window that is then minimised reports false once, for the covering. Restoring it
    // while `obscured` is still set reports nothing, since the result stays false.
    const bool visible = !current.obscured && !current.unmapped && !current.hidden;
    if (visible == current.visible) return;
    current.visible = visible;
    auto onVisibility = current.onVisibility; // the handler may unwatch
    onVisibility(visible);
}

// Only the handlers go. The event mask on the window stays selected, and later events for it are
// dropped when the lookup finds no entry.
void X11Connection::unwatch(uint64_t window) { watches_.erase(window); }

void X11Connection::watchDisplaySleep() {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    int eventBase = 0, errorBase = 0;
    // A second call keeps the running timer instead of adding another. Without DPMS no timer is
    // started and neither notification is posted.
    if (sleepTimer_ || !DPMSQueryExtension(d, &eventBase, &errorBase) || !DPMSCapable(d)) return;
    sleepTimer_ = RunLoop::main().addTimer(mediaTime() + 1, 1, [this](double) {
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        if (!DPMSInfo(xDisplay(display_), &level, &enabled)) return;
        // The power level counts only while DPMS is enabled. Standby, suspend and off all count as
        // asleep, so going from standby to off posts nothing new.
        const bool asleep = enabled && level != DPMSModeOn;
        if (asleep == displayAsleep_) return;
        displayAsleep_ = asleep;
        NotificationCenter::workspaceCenter().post(asleep ? HostEvents::screensDidSleep : HostEvents::screensDidWake);
    });
}

void X11Connection::watchDestroy(uint64_t window, std::function<void()> onDestroy) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // The structure events `watchSize` selected include the window's destruction.
    if (auto it = watches_.find(window); it != watches_.end()) it->second.onDestroy = std::move(onDestroy);
}

uint64_t X11Connection::rootWindow() const {
    Display* d = xDisplay(display_);
    return RootWindow(d, DefaultScreen(d));
}

void X11Connection::watchScreenChanges(std::function<void()> onChange) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(d, &eventBase, &errorBase)) return;
    // The server assigns extension event numbers at run time, so `processEvents` needs this base
    // to recognise RandR events; it skips that test while the base is negative. There is one
    // handler for the connection, and a later call replaces it.
    randrEventBase_ = eventBase;
    onScreenChange_ = std::move(onChange);
    const Window root = RootWindow(d, DefaultScreen(d));
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // A monitor set or deleted by a client (a virtual monitor) comes only as a configure event of the
    // root window; other masks of ours on the root (a hack drawing there) stay.
    XWindowAttributes attributes{};
    checked(d, [&] {
        return XGetWindowAttributes(d, root, &attributes) != 0 &&
               XSelectInput(d, root, attributes.your_event_mask | StructureNotifyMask) != 0;
    });
}

// The primary monitor comes first and the others keep the server's order: A, B (primary), C
// becomes B, A, C. The list is never empty, because without RandR monitors the whole X screen
// stands in as one.
std::vector<X11Connection::Monitor> X11Connection::monitors() {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    const int screen = DefaultScreen(d);
    std::vector<Monitor> list;
    int eventBase = 0, errorBase = 0, count = 0;
    if (XRRQueryExtension(d, &eventBase, &errorBase)) {
        if (XRRMonitorInfo* info = XRRGetMonitors(d, RootWindow(d, screen), True, &count)) {
            for (int i = 0; i < count; ++i) {
                const Monitor m{info[i].x, info[i].y, uint32_t(info[i].width), uint32_t(info[i].height)};
                if (info[i].primary) {
                    list.insert(list.begin(), m);
                } else {
                    list.push_back(m);
                }
            }
            XRRFreeMonitors(info);
        }
    }
    if (list.empty())
        list.push_back({0, 0, uint32_t(DisplayWidth(d, screen)), uint32_t(DisplayHeight(d, screen))});
    return list;
}

std::optional<X11Window> X11Connection::createCoveringWindow(const Monitor& monitor, const std::string& title) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen);
    // The window manager leaves an override-redirect window alone: it neither decorates nor moves
    // it, so the window covers exactly the monitor's rectangle.
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    Window w = 0;
    if (!checked(d, [&] {
            w = XCreateWindow(d, RootWindow(d, screen), monitor.x, monitor.y, monitor.width ? monitor.width : 1,
                              monitor.height ? monitor.height : 1, 0, DefaultDepth(d, screen), InputOutput,
                              DefaultVisual(d, screen), CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
            return w != 0;
        }))
        return std::nullopt;
    XStoreName(d, w, title.c_str());
    XMapRaised(d, w);
    // No wait for `MapNotify` is needed as in `createWindow`: no window manager steps in between,
    // so the window is mapped once the server has handled these requests.
    XSync(d, False);
    return window(w);
}

void X11Connection::placeWindow(uint64_t window, const Monitor& monitor) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    // Position and size travel in one request, so the window is never seen at the new place with
    // the old size. The outcome is not reported; a window that is already gone only leaves an
    // error recorded.
    checked(d, [&] {
        return XMoveResizeWindow(d, Window(window), monitor.x, monitor.y, monitor.width ? monitor.width : 1,
                                 monitor.height ? monitor.height : 1) != 0;
    });
}

bool X11Connection::putPixels(uint64_t window, const uint8_t* pixels, uint32_t width, uint32_t height,
                              uint32_t bytesPerRow) {
    NIMBREL_ASSERT_MAIN_THREAD();
    Display* d = xDisplay(display_);
    XWindowAttributes attributes{};
    if (!checked(d, [&] { return XGetWindowAttributes(d, Window(window), &attributes) != 0; })) return false;
    // The image is described with rows padded to 32 bits and is meant for windows of these two
    // depths; any other depth is refused before anything is drawn.
    if (attributes.depth != 24 && attributes.depth != 32) return false;
    // The image borrows the caller's rows without copying them. `XCreateImage` takes a mutable
    // pointer, but `XPutImage` only reads through it, which is why the cast does not alter the
    // pixels.
    XImage* image = XCreateImage(d, attributes.visual, unsigned(attributes.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(pixels)), width, height, 32,
                                 int(bytesPerRow));
    if (!image) return false;
    const GC gc = XCreateGC(d, Window(window), 0, nullptr);
    const bool ok = checked(d, [&] {
        XPutImage(d, Window(window), gc, image, 0, 0, 0, 0, width, height);
        // `XPutImage` has no useful result of its own, so success rests on whether the server
        // reported an error.
        return true;
    });
    XFreeGC(d, gc);
    // `XDestroyImage` frees `data` along with the image, which would release memory this method
    // does not own.
    image->data = nullptr; // the caller's pixels
    XDestroyImage(image);
    return ok;
}

void X11Connection::processEvents() {
    Display* d = xDisplay(display_);
    bool screenChanged = false;
    // `XPending` also flushes waiting requests and reads the socket, so events caused by a handler
    // may still be taken in this same pass.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (randrEventBase_ >= 0 &&
            (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
            // Xlib caches the screen's size; without this call `DisplayWidth` and `DisplayHeight`,
            // the fallback in `monitors`, would keep the old values.
            XRRUpdateConfiguration(&event);
            screenChanged = true;
            continue;
        }
        if (event.type == DestroyNotify) {
            auto it = watches_.find(event.xdestroywindow.window);
            if (it == watches_.end()) continue;
            auto onDestroy = it->second.onDestroy;
            // Erased before the handler runs, so the handler finds the window already unwatched
            // and may watch or unwatch freely.
            watches_.erase(it);
            if (onDestroy) onDestroy();
            continue;
        }
        if (event.type == VisibilityNotify) {
            handleVisibility(event.xvisibility.window, &event);
            continue;
        }
        if (event.type == MapNotify || event.type == UnmapNotify) {
            handleVisibility(event.type == MapNotify ? event.xmap.window : event.xunmap.window, &event);
            continue;
        }
        if (event.type == PropertyNotify) {
            handleVisibility(event.xproperty.window, &event);
            continue;
        }
        if (event.type != ConfigureNotify) continue;
        // Equal fields mean the event was selected on the window itself rather than through its
        // parent. There is no `continue` after this, because the root window may have a size watch
        // too.
        if (onScreenChange_ && event.xconfigure.window == event.xconfigure.event &&
            event.xconfigure.window == XRootWindow(d, DefaultScreen(d)))
            screenChanged = true;
        auto it = watches_.find(event.xconfigure.window);
        if (it == watches_.end()) continue;
        const auto w = uint32_t(event.xconfigure.width), h = uint32_t(event.xconfigure.height);
        // Moving or restacking a window also sends `ConfigureNotify`: an 800 by 600 window dragged
        // elsewhere still has its stored size and is skipped here.
        if (w == it->second.width && h == it->second.height) continue;
        it->second.width = w;
        it->second.height = h;
        auto onResize = it->second.onResize; // the handler may unwatch
        onResize(w, h);
    }
    // After the burst: one change of layout often comes as several events.
    if (screenChanged && onScreenChange_) {
        auto onChange = onScreenChange_;
        onChange();
    }
}

} // namespace platform
