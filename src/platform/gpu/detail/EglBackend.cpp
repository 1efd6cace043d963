#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include <cstring>
#include <mutex>
#include <set>

namespace gpu::detail {
namespace {

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

/// EGL contexts on one display. The main context draws to `mainSurface` (none when headless).
class EglBackend final : public ContextBackend {
public:
    EglBackend(EGLDisplay display, EGLContext main, std::vector<EGLint> attributes)
        : display_(display), main_(main), attributes_(std::move(attributes)) {
        // Resolved once here: the completion thread has no current display for the dispatcher to ask.
        createSync_ = reinterpret_cast<PFNEGLCREATESYNCPROC>(eglGetProcAddress("eglCreateSync"));
        clientWaitSync_ = reinterpret_cast<PFNEGLCLIENTWAITSYNCPROC>(eglGetProcAddress("eglClientWaitSync"));
        destroySync_ = reinterpret_cast<PFNEGLDESTROYSYNCPROC>(eglGetProcAddress("eglDestroySync"));
    }

    bool valid() const { return createSync_ && clientWaitSync_ && destroySync_; }

    ~EglBackend() override {
        std::lock_guard guard(lock_);
        if (eglGetCurrentContext() == main_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (EGLContext context : shared_) eglDestroyContext(display_, context);
        eglDestroyContext(display_, main_);
        // The display stays initialised: other devices of the process may use it.
    }

    void* mainContext() const override { return main_; }

    bool makeCurrent(void* context) override {
        if (!context) return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
        eglBindAPI(EGL_OPENGL_API);
        EGLSurface surface = context == main_ ? mainSurface_ : EGL_NO_SURFACE;
        return eglMakeCurrent(display_, surface, surface, static_cast<EGLContext>(context)) == EGL_TRUE;
    }

    void setMainSurface(void* surface) override { mainSurface_ = surface ? surface : EGL_NO_SURFACE; }

    void* createSharedContext() override {
        std::lock_guard guard(lock_);
        eglBindAPI(EGL_OPENGL_API); // the client API is a per-thread setting
        EGLContext context = eglCreateContext(display_, EGL_NO_CONFIG_KHR, main_, attributes_.data());
        if (context == EGL_NO_CONTEXT) return nullptr;
        shared_.insert(context);
        return context;
    }

    void destroyContext(void* context) override {
        std::lock_guard guard(lock_);
        if (shared_.erase(static_cast<EGLContext>(context)) != 0) eglDestroyContext(display_, context);
    }

    void* insertFence() override {
        EGLSync sync = createSync_(display_, EGL_SYNC_FENCE, nullptr);
        glFlush();
        return sync == EGL_NO_SYNC ? nullptr : sync;
    }

    void waitFence(void* fence) override {
        if (fence) clientWaitSync_(display_, static_cast<EGLSync>(fence), 0, EGL_FOREVER);
    }

    void destroyFence(void* fence) override {
        if (fence) destroySync_(display_, static_cast<EGLSync>(fence));
    }

private:
    EGLDisplay display_;
    EGLContext main_;
    EGLSurface mainSurface_ = EGL_NO_SURFACE;
    std::vector<EGLint> attributes_;
    std::mutex lock_;
    std::set<EGLContext> shared_;
    PFNEGLCREATESYNCPROC createSync_ = nullptr;
    PFNEGLCLIENTWAITSYNCPROC clientWaitSync_ = nullptr;
    PFNEGLDESTROYSYNCPROC destroySync_ = nullptr;
};

} // namespace

std::shared_ptr<ContextBackend> openEglSurfaceless(bool debug, std::string* failure) {
    auto fail = [&](const char* why) -> std::shared_ptr<ContextBackend> {
        if (failure) *failure = why;
        return nullptr;
    };
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_base"))
        return fail("EGL has no surfaceless platform");
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return fail("no EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return fail("EGL initialisation failed");
    if (major < 1 || (major == 1 && minor < 5)) return fail("EGL 1.5 is needed");
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_no_config_context") ||
        !hasExtension(extensions, "EGL_KHR_surfaceless_context"))
        return fail("EGL cannot make contexts without a surface");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL has no OpenGL");
    std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
    if (debug) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
    attributes.push_back(EGL_NONE);
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
    if (context == EGL_NO_CONTEXT) return fail("no OpenGL 4.5 core context");
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        return fail("the OpenGL context cannot be made current");
    }
    auto backend = std::make_shared<EglBackend>(display, context, std::move(attributes));
    if (!backend->valid()) return fail("EGL has no fence syncs");
    return backend;
}

} // namespace gpu::detail
