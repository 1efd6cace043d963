#pragma once

#include "platform/gpu/CommandCounters.hpp"
#include "platform/gpu/GroupTimeWindow.hpp"
#include "platform/gpu/RenderPass.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Error;
}

namespace gpu {

namespace detail {
struct DeviceCore;
struct Recording;
} // namespace detail

class BlitEncoder;
class CommandQueue;
class ComputeEncoder;
class Drawable;
class RenderEncoder;

enum class CommandBufferStatus : uint8_t { notEnqueued, enqueued, committed, scheduled, completed, error };

/// Records GPU work. Encoders record into it on any one thread at a time; `commit` replays the
/// recording on the main context (main thread only) and the completion handlers run later on the
/// layer's completion thread, in commit order, once the GPU has finished the work.
class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    explicit CommandBuffer(std::shared_ptr<detail::DeviceCore> core);
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }

    /// nullptr when the pass has no attachment or an attachment cannot be drawn to.
    std::shared_ptr<RenderEncoder> makeRenderCommandEncoder(const RenderPassDescriptor& pass);
    std::shared_ptr<ComputeEncoder> makeComputeCommandEncoder();
    std::shared_ptr<BlitEncoder> makeBlitCommandEncoder();

    void pushDebugGroup(const std::string& name);
    void popDebugGroup();

    using Handler = std::function<void(CommandBuffer&)>;
    /// Called off the main thread after the GPU finished this command buffer (or it failed).
    void addCompletedHandler(Handler handler);

    /// Presents `drawable` once this command buffer is scheduled, at once or at media time `atTime`.
    /// Call before `commit`; presents are made in the order they were added.
    void present(std::shared_ptr<Drawable> drawable);
    void present(std::shared_ptr<Drawable> drawable, double atTime);

    /// Main thread only. A command buffer is committed once; later calls do nothing. Its work is
    /// handed to the GPU (scheduled) before `commit` returns; its presents follow. On a CPU rasteriser
    /// that shows frames on a window, a command buffer is finished later (its query results copied,
    /// its drawables shown, then its completion): at the next commit, when the main thread waits for it
    /// to complete, or once its work is drawn, whichever comes first, so that the main thread need not
    /// wait inside the commit while the rasteriser draws.
    void commit();
    /// Blocks until the command buffer is scheduled: returns at once once it has been committed (the
    /// commit schedules it), and does not wait for a command buffer that was never committed.
    void waitUntilScheduled();
    /// Blocks until the completion handlers have run (returns at once when not committed).
    void waitUntilCompleted();

    CommandBufferStatus status() const;
    /// The failure of a command buffer whose status is `error`.
    std::shared_ptr<platform::Error> error() const;
    /// Whether the program began to end while the work was issued and the rest of it was left out,
    /// neither drawn nor shown: its status is `completed` all the same, but what it copies of a picture
    /// is not a drawn frame. Known by the time the completion handlers run.
    bool abandoned() const;
    /// The GL calls the commit made (zero before it). With the setting "gpuCounters" each commit also
    /// prints them ("GPU <label>: programs 2, ..."), then one line for each outermost debug group
    /// ("GPU <label> [<group>]: ...") and one for the rest ("GPU <label> [outside groups]: ..."). Once
    /// a command buffer of the same label has completed, each line ends with the GPU time of its share
    /// ("..., gpu 1.25 ms"), averaged over the device's window of completed command buffers.
    const CommandCounters& counters() const { return counters_.total; }
    /// The same with the share of each outermost debug group.
    const GroupedCounters& groupedCounters() const { return counters_; }
    /// GPU times of the work in seconds of the monotonic clock (CLOCK_MONOTONIC); 0 until completed.
    double gpuStartTime() const;
    double gpuEndTime() const;
    /// The GPU time of each outermost debug group, in the order the groups first appeared; empty
    /// until completed, or when the device has no timer queries.
    std::vector<GroupTime> groupTimes() const;

    /// Layer-internal.
    detail::Recording& recording() { return *recording_; }
    void finish(double start, double end, std::vector<GroupTime> groups, std::shared_ptr<platform::Error> error);

private:
    struct Tail;
    void printCounters() const;
    /// Copies the timestamps `order` into the ring at byte `times` (nothing when negative).
    void copyTimes(const std::vector<uint32_t>& order, long long times);
    /// What follows the replay: result copies, the last barrier, the presents and the completion.
    void finishCommit(Tail& tail);

    std::shared_ptr<detail::DeviceCore> core_;
    std::unique_ptr<detail::Recording> recording_;
    std::string label_;
    std::vector<Handler> handlers_;
    struct Present {
        std::shared_ptr<Drawable> drawable;
        double atTime;
        bool timed;
    };
    std::vector<Present> presents_;
    mutable std::mutex lock_;
    std::condition_variable done_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    std::shared_ptr<platform::Error> error_;
    bool abandoned_ = false;
    double gpuStart_ = 0, gpuEnd_ = 0;
    std::vector<GroupTime> groupTimes_;
    GroupedCounters counters_;
    bool encoding_ = false;
    bool handlersDone_ = false;
    friend class RenderEncoder;
    friend class ComputeEncoder;
    friend class BlitEncoder;
};

namespace testing {

/// While it lives, every command buffer that completes reports `seconds` of GPU time, whatever its work
/// took: a test of what follows from GPU times (the quality ladder, stall bursts, pacing) sees the times
/// it sets rather than the load of the machine that runs it. One at a time.
class ScopedGPUTime {
public:
    explicit ScopedGPUTime(double seconds);
    ~ScopedGPUTime();
    ScopedGPUTime(const ScopedGPUTime&) = delete;
    ScopedGPUTime& operator=(const ScopedGPUTime&) = delete;
};

} // namespace testing

} // namespace gpu
