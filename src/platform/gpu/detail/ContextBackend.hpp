#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gpu::detail {

/// The contexts of one device: the main context, worker contexts sharing its objects, and fences any
/// thread can wait for. A backend on the surfaceless platform is headless; one on a window system's
/// display also makes window surfaces (the main context is made current with the main surface).
class ContextBackend {
public:
    virtual ~ContextBackend() = default;
    virtual void* mainContext() const = 0;
    /// Makes `context` current on the calling thread (the main context with the main surface).
    virtual bool makeCurrent(void* context) = 0;
    /// The surface the main context draws to: a window surface of the same display, or none when
    /// headless (render passes then draw only to textures).
    virtual void setMainSurface(void* surface) = 0;
    virtual void* createSharedContext() = 0;
    virtual void destroyContext(void* context) = 0;
    /// A fence after the commands of the current context so far; the commands are flushed.
    virtual void* insertFence() = 0;
    /// Waits for a fence on the calling thread; needs no current context.
    virtual void waitFence(void* fence) = 0;
    /// Waits for a fence at most `seconds`; whether it signalled.
    virtual bool waitFence(void* fence, double seconds) = 0;
    virtual void destroyFence(void* fence) = 0;

    // Window surfaces: main thread only; a headless backend makes none.
    /// A surface for the native window `window` whose visual is `visualId`; nullptr (and `failure`)
    /// when none can be made.
    virtual void* createWindowSurface(uint64_t window, uint32_t visualId, std::string* failure) = 0;
    virtual void destroySurface(void* surface) = 0;
    /// Shows the back buffer of the surface current on the main context.
    virtual bool swapBuffers(void* surface) = 0;
    virtual bool surfaceSize(void* surface, uint32_t& width, uint32_t& height) = 0;
    /// Asks the swaps of the current surface to wait for the display's refresh; false when they cannot.
    virtual bool setSwapInterval(int interval) = 0;
    /// Monotonic seconds of the surface's latest refresh, when the platform reports it.
    virtual std::optional<double> lastRefresh(void* surface) = 0;
};

} // namespace gpu::detail
