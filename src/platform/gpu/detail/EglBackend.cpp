/*
 * Opens EGL displays, either surfaceless or over an X11 connection, and puts an OpenGL 4.5 core
 * context with its fences and window surfaces behind `ContextBackend`. Both entry points check the
 * client extensions, get a display and hand it to `openContext`, which leaves the new main context
 * current on the calling thread. Worker contexts are created later from that main context and
 * share its objects. Backends on one window-system display share a use count, and the last to go
 * terminates the display. The backend owns its contexts, whereas window surfaces stay with the
 * caller until `destroySurface`.
 */
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include "platform/dispatch/ThreadExit.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace gpu::detail {
namespace {

// Matches whole words only: a hit counts when it begins the list or follows a space, and ends at a
// space or the terminator. Looking for "EGL_KHR_fence" in "EGL_KHR_fence_sync" finds the text,
// sees '_' behind it and searches on. A null list, which EGL returns when the query fails, has no
// extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

// Refresh times of window surfaces, where the driver offers them (resolved at run time).
using GetSyncValues = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLuint64KHR* ust, EGLuint64KHR* msc,
                                     EGLuint64KHR* sbc);

/// Window-system displays in use by backends: such a display is terminated when its last backend goes,
/// before its connection closes (a display left initialised would be torn down at exit through a
/// connection that no longer exists).
std::mutex windowDisplaysLock;
// Number of live backends per display, guarded by `windowDisplaysLock`. A display without an entry
// is used by no backend.
std::map<EGLDisplay, int> windowDisplays;

/// EGL contexts on one display. The main context draws to `mainSurface` (none when headless).
class EglBackend final : public ContextBackend {
public:
    // Takes ownership of `main` and keeps the attributes, so that worker contexts get the same
    // version, profile and debug flag.
    EglBackend(EGLDisplay display, EGLContext main, std::vector<EGLint> attributes, bool windowSystem)
        : display_(display), main_(main), attributes_(std::move(attributes)), windowSystem_(windowSystem) {
        // Resolved once here: the completion thread has no current display for the dispatcher to ask.
        createSync_ = reinterpret_cast<PFNEGLCREATESYNCPROC>(eglGetProcAddress("eglCreateSync"));
        clientWaitSync_ = reinterpret_cast<PFNEGLCLIENTWAITSYNCPROC>(eglGetProcAddress("eglClientWaitSync"));
        destroySync_ = reinterpret_cast<PFNEGLDESTROYSYNCPROC>(eglGetProcAddress("eglDestroySync"));
        if (windowSystem_) {
            const char* extensions = eglQueryString(display_, EGL_EXTENSIONS);
            if (hasExtension(extensions, "EGL_CHROMIUM_sync_control"))
                syncValues_ = reinterpret_cast<GetSyncValues>(eglGetProcAddress("eglGetSyncValuesCHROMIUM"));
            std::lock_guard guard(windowDisplaysLock);
            ++windowDisplays[display_];
        }
    }

    // The fence methods call these pointers unchecked, so a backend for which this is false must
    // not be handed out.
    bool valid() const { return createSync_ && clientWaitSync_ && destroySync_; }

    ~EglBackend() override {
        std::lock_guard guard(lock_);
        // EGL only defers the destruction of a context that is still current, so it is released
        // first; this sees the calling thread's context only.
        if (eglGetCurrentContext() == main_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (EGLContext context : shared_) eglDestroyContext(display_, context);
        eglDestroyContext(display_, main_);
        // A surfaceless display stays initialised: other devices of the process may use it.
        if (windowSystem_) {
            std::lock_guard displays(windowDisplaysLock);
            // With two backends on a display the first to go leaves the count at 1 and the display
            // running; the second reaches 0 and terminates it, after its contexts are destroyed.
            if (--windowDisplays[display_] == 0) {
                windowDisplays.erase(display_);
                eglTerminate(display_);
            }
        }
    }

    void* mainContext() const override { return main_; }

    bool makeCurrent(void* context) override {
        if (!context) return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
        eglBindAPI(EGL_OPENGL_API);
        // Only the main context gets the window surface, because EGL lets a surface be current on
        // one thread at a time. Workers run without one, which `openContext` made sure is
        // supported.
        EGLSurface surface = context == main_ ? mainSurface_ : EGL_NO_SURFACE;
        return eglMakeCurrent(display_, surface, surface, static_cast<EGLContext>(context)) == EGL_TRUE;
    }

    // Only stores the surface: it takes effect at the next `makeCurrent` of the main context,
    // which `DeviceCore::setMainSurface` therefore calls straight afterwards.
    void setMainSurface(void* surface) override { mainSurface_ = surface ? surface : EGL_NO_SURFACE; }

    void* createSharedContext() override {
        std::lock_guard guard(lock_);
        eglBindAPI(EGL_OPENGL_API); // the client API is a per-thread setting
        EGLContext context = eglCreateContext(display_, EGL_NO_CONFIG_KHR, main_, attributes_.data());
        if (context == EGL_NO_CONTEXT) return nullptr;
        // Remembered so that the destructor can destroy the contexts whose threads have not done
        // so.
        shared_.insert(context);
        return context;
    }

    void destroyContext(void* context) override {
        std::lock_guard guard(lock_);
        // The erase decides who destroys: the main context, an unknown one or one already
        // destroyed is not in the set and is left alone.
        if (shared_.erase(static_cast<EGLContext>(context)) != 0) eglDestroyContext(display_, context);
    }

    void* insertFence() override {
        EGLSync sync = createSync_(display_, EGL_SYNC_FENCE, nullptr);
        // Another thread will wait without flushing, so the fence must be on its way to the GPU
        // now or that wait might not end.
        glFlush();
        return sync == EGL_NO_SYNC ? nullptr : sync;
    }

    void waitFence(void* fence) override {
        // A null fence, from a failed `insertFence`, does not wait at all, so a completion job
        // with one runs immediately.
        if (fence) clientWaitSync_(display_, static_cast<EGLSync>(fence), 0, EGL_FOREVER);
    }

    bool waitFence(void* fence, double seconds) override {
        if (!fence) return true;
        // EGL counts in unsigned nanoseconds: 0.02 s becomes 20,000,000. Negative times are raised
        // to 0, which merely polls the fence, since they would not fit the unsigned type.
        const auto timeout = EGLTime(std::max(seconds, 0.0) * 1e9);
        // A timeout and an error both give false, so callers that loop on this need another way
        // out, as `awaitIssuedWork` has with the program's end.
        return clientWaitSync_(display_, static_cast<EGLSync>(fence), 0, timeout) == EGL_CONDITION_SATISFIED;
    }

    void destroyFence(void* fence) override {
        if (fence) destroySync_(display_, static_cast<EGLSync>(fence));
    }

    void* createWindowSurface(uint64_t window, uint32_t visualId, std::string* failure) override {
        auto fail = [&](const char* why) -> void* {
            if (failure) *failure = why;
            return nullptr;
        };
        if (!windowSystem_) return fail("the device was opened without a window system");
        // The sizes are minimums, so configurations with deeper colour channels are listed too.
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
        EGLint count = 0;
        // Without an output array EGL only reports how many configurations match; the second call
        // fills the array sized from that.
        if (!eglChooseConfig(display_, wanted, nullptr, 0, &count) || count == 0)
            return fail("EGL has no configuration for windows");
        std::vector<EGLConfig> configs(size_t(count), nullptr);
        eglChooseConfig(display_, wanted, configs.data(), count, &count);
        // The configuration must match the window's visual; the first is the smallest.
        EGLConfig chosen = nullptr;
        for (EGLConfig config : configs) {
            EGLint visual = 0;
            // `eglChooseConfig` ignores the native visual as a criterion, so each configuration is
            // asked for its own.
            if (eglGetConfigAttrib(display_, config, EGL_NATIVE_VISUAL_ID, &visual) && uint32_t(visual) == visualId) {
                chosen = config;
                break;
            }
        }
        if (!chosen) return fail("EGL has no configuration for the window's visual");
        // EGL takes a pointer to the native window (an X11 window id).
        unsigned long native = static_cast<unsigned long>(window);
        EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display_, chosen, &native, nullptr);
        if (surface == EGL_NO_SURFACE) return fail("EGL cannot make a surface for the window");
        return surface;
    }

    void destroySurface(void* surface) override {
        if (!surface) return;
        if (mainSurface_ == surface) {
            mainSurface_ = EGL_NO_SURFACE;
            // A surface that is still current would outlive its destruction, so the main context
            // is rebound without one. The context itself stays current, which keeps the record in
            // `DeviceCore` of what is current true.
            if (eglGetCurrentContext() == main_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, main_);
        }
        eglDestroySurface(display_, static_cast<EGLSurface>(surface));
    }

    bool swapBuffers(void* surface) override {
        return eglSwapBuffers(display_, static_cast<EGLSurface>(surface)) == EGL_TRUE;
    }

    bool surfaceSize(void* surface, uint32_t& width, uint32_t& height) override {
        EGLint w = 0, h = 0;
        // Both queries come before either result is written, so on failure the caller's width and
        // height are unchanged.
        if (!eglQuerySurface(display_, static_cast<EGLSurface>(surface), EGL_WIDTH, &w) ||
            !eglQuerySurface(display_, static_cast<EGLSurface>(surface), EGL_HEIGHT, &h))
            return false;
        width = uint32_t(std::max(w, 0));
        height = uint32_t(std::max(h, 0));
        return true;
    }

    // EGL applies the interval to the surface current on the calling thread, so the window surface
    // must have been made current first.
    bool setSwapInterval(int interval) override { return eglSwapInterval(display_, interval) == EGL_TRUE; }

    std::optional<double> lastRefresh(void* surface) override {
        EGLuint64KHR ust = 0, msc = 0, sbc = 0;
        // A time of 0 is treated as no refresh reported yet, like a missing extension or a failed
        // query.
        if (!syncValues_ || !syncValues_(display_, static_cast<EGLSurface>(surface), &ust, &msc, &sbc) || ust == 0)
            return std::nullopt;
        // For example, 2,500,000 becomes 2.5 seconds.
        return double(ust) * 1e-6; // microseconds of the monotonic clock
    }

private:
    EGLDisplay display_;
    EGLContext main_;
    // Not covered by `lock_`: `makeCurrent` reads it only for the main context, so workers never
    // touch it.
    EGLSurface mainSurface_ = EGL_NO_SURFACE;
    // Ends with EGL_NONE, as EGL reads the list up to that mark.
    std::vector<EGLint> attributes_;
    bool windowSystem_;
    GetSyncValues syncValues_ = nullptr;
    // Guards `shared_`, which worker threads change as they create their contexts and as they
    // exit.
    std::mutex lock_;
    std::set<EGLContext> shared_;
    PFNEGLCREATESYNCPROC createSync_ = nullptr;
    PFNEGLCLIENTWAITSYNCPROC clientWaitSync_ = nullptr;
    PFNEGLDESTROYSYNCPROC destroySync_ = nullptr;
};

} // namespace

namespace {

/// Makes a GL 4.5 core context on an initialised-to-be display and makes it current without a surface.
std::shared_ptr<ContextBackend> openContext(EGLDisplay display, bool windowSystem, bool debug, std::string* failure) {
    auto fail = [&](const char* why) -> std::shared_ptr<ContextBackend> {
        if (failure) *failure = why;
        return nullptr;
    };
    if (display == EGL_NO_DISPLAY) return fail("no EGL display");
    EGLint major = 0, minor = 0;
    // Initialising a display that is already initialised does no harm, so several devices can open
    // the same one.
    if (!eglInitialize(display, &major, &minor)) return fail("EGL initialisation failed");
    // From here on a failure on a window-system display terminates it again (see windowDisplays).
    auto release = [&](const char* why) {
        if (windowSystem) {
            std::lock_guard guard(windowDisplaysLock);
            // Terminating would also end the display for other backends, however often it was
            // initialised, so it happens only when none is counted.
            if (windowDisplays.count(display) == 0) eglTerminate(display);
        }
        return fail(why);
    };
    // Version 1.4 is refused, while 1.5 and any 2.x pass.
    if (major < 1 || (major == 1 && minor < 5)) return release("EGL 1.5 is needed");
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // Without a fixed configuration the main context can later draw to a window surface whose
    // configuration is chosen only once the window's visual is known.
    if (!hasExtension(extensions, "EGL_KHR_no_config_context") ||
        !hasExtension(extensions, "EGL_KHR_surfaceless_context"))
        return release("EGL cannot make contexts without a surface");
    if (!eglBindAPI(EGL_OPENGL_API)) return release("EGL has no OpenGL");
    std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
    if (debug) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
    attributes.push_back(EGL_NONE);
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
    if (context == EGL_NO_CONTEXT) return release("no OpenGL 4.5 core context");
    // The context stays current on return: the `DeviceCore` constructor records it as this
    // thread's current context without binding it again.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        return release("the OpenGL context cannot be made current");
    }
    // The driver has registered its exit teardown by now: workers building with it stop first.
    platform::stopThreadsBeforeExitHandlersSoFar();
    waitForBackgroundBuildsAtExit();
    // From here the backend owns the context and, for a window system, counts the display. The
    // failure below therefore needs no `release`: dropping the pointer cleans up.
    auto backend = std::make_shared<EglBackend>(display, context, std::move(attributes), windowSystem);
    if (!backend->valid()) {
        if (failure) *failure = "EGL has no fence syncs";
        return nullptr;
    }
    return backend;
}

} // namespace

std::shared_ptr<ContextBackend> openEglSurfaceless(bool debug, std::string* failure) {
    // Client extensions belong to no display, so they can be read before one exists; they tell
    // whether the platform call below can be used.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
        if (failure) *failure = "EGL has no surfaceless platform";
        return nullptr;
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return openContext(display, false, debug, failure);
}

std::shared_ptr<ContextBackend> openEglX11(void* x11Display, bool debug, std::string* failure) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // A null connection is refused here because EGL would take it as the default display and open
    // a connection of its own. The caller's connection must stay open until the last backend on it
    // is gone, as the display is terminated through it.
    if (!x11Display || !hasExtension(clientExtensions, "EGL_EXT_platform_x11") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
        if (failure) *failure = "EGL has no X11 platform";
        return nullptr;
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, x11Display, nullptr);
    return openContext(display, true, debug, failure);
}

} // namespace gpu::detail
