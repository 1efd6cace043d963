#pragma once

#include "platform/gpu/Device.hpp"
#include "platform/gpu/GroupTimeWindow.hpp"
#include "platform/gpu/detail/ContextBackend.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gpu::detail {

struct ReadyFence;
struct MainState;
class ProgramCache;

enum class ObjectKind : uint8_t { buffer, texture, sampler, program, shader, vertexArray };

/// Runs jobs after their fences, one at a time in submission order, on its own thread. With
/// `extraSeconds` (a test hook) every job's work takes that much longer on the GPU, one after another,
/// as on a GPU for which each frame is that much work.
class Completer {
public:
    explicit Completer(std::shared_ptr<ContextBackend> backend, double extraSeconds = 0);
    ~Completer();
    void submit(void* fence, std::function<void()> done);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

/// Runs `job` on one of the layer's build threads (each has its own shared context per device), as a
/// `BackgroundBuild`; a job not started before the process exits is dropped.
void runOnBuildThread(std::function<void()> job);

/// Waits (up to ten seconds) until no `BackgroundBuild` runs on another thread: before a device's
/// contexts go.
void waitForBackgroundBuilds();

/// Makes the process exit wait for the background builds and stop the build threads; registered once
/// the driver is loaded, so that it runs before the driver's own exit handlers.
void waitForBackgroundBuildsAtExit();

/// Waits on the CPU until the GPU has done the work the calling thread's context issued so far, in short
/// steps that look at the program's end: false, at once, when the program began to end first.
bool awaitIssuedWork(ContextBackend& backend);

/// Seconds of CLOCK_MONOTONIC, the clock GPU times are reported on (always the real clock).
double monotonicSeconds();

/// How the context clamps depth bias: GL 4.6 or ARB_polygon_offset_clamp, the EXT form, or not at all.
enum class PolygonOffsetClamp : uint8_t { none, core, ext };

struct DeviceCore {
    DeviceCore(std::shared_ptr<ContextBackend> backend, bool debug);
    ~DeviceCore();

    std::shared_ptr<ContextBackend> backend;
    std::thread::id mainThread;
    uint64_t serial;
    bool debug;
    std::string name;
    CapabilityProfile profile;
    uint64_t memory = 0;
    uint32_t maxTextureSize = 0;
    uint32_t storageAlignment = 16;
    /// Each commit prints its counters (the setting "gpuCounters").
    bool printCounters = false;
    /// A CPU rasteriser (`namesCpuRasterizer`): it draws on the CPU and hands over a query's result, or the picture
    /// a swap shows, only once the frame is drawn, waiting inside the call.
    bool cpuRasterizer = false;
    /// Slots past the limit already told, by stage and kind (bit stage * 3 + kind).
    std::atomic<uint32_t> slotLimitLogged{0};
    uint32_t uniformAlignment = 16;
    bool drawParameters = false;
    PolygonOffsetClamp polygonOffsetClamp = PolygonOffsetClamp::none;
    /// GPU timestamp (ns) to monotonic seconds: seconds = ns * 1e-9 + gpuClockOffset.
    double gpuClockOffset = 0;
    std::atomic<uint64_t> glErrors{0};

    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    /// Makes a context of this device current on the calling thread (the main context on the main
    /// thread, else this thread's worker context).
    void makeCurrent();
    /// Main thread: draws the main context to `surface` from now on.
    void setMainSurface(void* surface);
    /// After making or changing an object on the calling thread: on a worker context, fences the work
    /// so that the main context waits for it before using the object.
    void publish(ReadyFence& fence);
    /// Main context: waits (on the GPU) for an object's pending fence.
    static void awaitReady(ReadyFence& fence);
    /// Main context: waits on the CPU until the GPU has done the work issued so far, in short steps that
    /// look at the program's end: false, at once, when the program began to end first.
    bool awaitIssuedWork();

    /// The window surfaces made with this device and not yet released (main thread only).
    int windowSurfaces = 0;
    /// A CPU rasteriser's command buffer whose end (result copies, presents, completion) waits for
    /// its work to be drawn; main thread only. `finishDeferredFrame` runs it (nothing when none is due).
    std::function<void()> deferredFrame;
    /// The serial of the command buffer whose end `deferredFrame` is.
    uint64_t deferredSerial = 0;
    /// With `onlySerial`, only the end of that command buffer (a later one's may still be drawn).
    void finishDeferredFrame(uint64_t onlySerial = 0);

    /// The window of completed command buffers' group times for command buffers labelled `label`,
    /// made on first use; any thread.
    GroupTimeWindow& groupTimes(const std::string& label);

    /// GL names are deleted on the main thread, where the state cache forgets them first.
    void retire(ObjectKind kind, uint32_t name);
    void drainRetired();

    std::unique_ptr<MainState> main;
    std::unique_ptr<ProgramCache> programCache;
    std::unique_ptr<Completer> completer;

private:
    std::mutex groupTimesLock_;
    std::map<std::string, std::unique_ptr<GroupTimeWindow>> groupTimes_;
    std::mutex retireLock_;
    std::vector<std::pair<ObjectKind, uint32_t>> retired_;
};

} // namespace gpu::detail
