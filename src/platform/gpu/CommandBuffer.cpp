#include "platform/gpu/CommandBuffer.hpp"

#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/Recording.hpp"
#include "platform/gpu/detail/Replay.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <optional>
#include <utility>

namespace gpu {

using namespace detail::cmd;

namespace {

// The GPU time every completed command buffer reports while a test sets one; negative: measured.
std::atomic<double> injectedGPUSeconds{-1};

} // namespace

CommandBuffer::CommandBuffer(std::shared_ptr<detail::DeviceCore> core)
    : core_(std::move(core)), recording_(std::make_unique<detail::Recording>()) {
    recording_->commands.reserve(64);
}

CommandBuffer::~CommandBuffer() = default;

std::shared_ptr<RenderEncoder> CommandBuffer::makeRenderCommandEncoder(const RenderPassDescriptor& pass) {
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    bool any = pass.depthAttachment.texture != nullptr;
    for (const auto& c : pass.colorAttachments) {
        if (!c.texture) continue;
        any = true;
        const auto info = formatInfo(c.texture->pixelFormat());
        if (!info || info->compressed || info->depth || c.level >= c.texture->mipmapLevelCount()) return nullptr;
    }
    if (pass.depthAttachment.texture) {
        const auto info = formatInfo(pass.depthAttachment.texture->pixelFormat());
        if (!info || !info->depth) return nullptr;
    }
    if (!any) return nullptr;
    recording_->passes.push_back(pass);
    recording_->commands.emplace_back(BeginRender{uint32_t(recording_->passes.size() - 1)});
    encoding_ = true;
    return std::make_shared<RenderEncoder>(shared_from_this(), *recording_);
}

std::shared_ptr<ComputeEncoder> CommandBuffer::makeComputeCommandEncoder() {
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    recording_->commands.emplace_back(BeginCompute{});
    encoding_ = true;
    return std::make_shared<ComputeEncoder>(shared_from_this(), *recording_);
}

std::shared_ptr<BlitEncoder> CommandBuffer::makeBlitCommandEncoder() {
    if (encoding_ || status_ != CommandBufferStatus::notEnqueued) return nullptr;
    recording_->commands.emplace_back(BeginBlit{});
    encoding_ = true;
    return std::make_shared<BlitEncoder>(shared_from_this(), *recording_);
}

void CommandBuffer::pushDebugGroup(const std::string& name) {
    recording_->commands.emplace_back(PushGroup{recording_->addText(name)});
}
void CommandBuffer::popDebugGroup() { recording_->commands.emplace_back(PopGroup{}); }

void CommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard guard(lock_);
    handlers_.push_back(std::move(handler));
}

void CommandBuffer::present(std::shared_ptr<Drawable> drawable) {
    if (drawable) presents_.push_back({std::move(drawable), 0, false});
}

void CommandBuffer::present(std::shared_ptr<Drawable> drawable, double atTime) {
    if (drawable) presents_.push_back({std::move(drawable), atTime, true});
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::shared_ptr<platform::Error> CommandBuffer::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

bool CommandBuffer::abandoned() const {
    std::lock_guard guard(lock_);
    return abandoned_;
}

double CommandBuffer::gpuStartTime() const {
    std::lock_guard guard(lock_);
    return gpuStart_;
}

double CommandBuffer::gpuEndTime() const {
    std::lock_guard guard(lock_);
    return gpuEnd_;
}

std::vector<GroupTime> CommandBuffer::groupTimes() const {
    std::lock_guard guard(lock_);
    return groupTimes_;
}

/// What is left of a commit once its work is issued.
struct CommandBuffer::Tail {
    uint64_t serial = 0;
    double cpuStart = 0;
    bool timed = false;
    /// Whether the end waits for the work to be drawn before it reads results (a deferred end).
    bool deferred = false;
    /// The whole command buffer's two timestamps, then each group push's two; their place in the ring.
    std::vector<uint32_t> order;
    long long times = -1;
    /// The barrier that makes shader writes visible to the CPU, counted at the commit.
    GLbitfield lastBarrier = 0;
    detail::ReplayResult replayed;
    std::vector<Present> presents;
};

void CommandBuffer::commit() {
    {
        std::lock_guard guard(lock_);
        if (status_ != CommandBufferStatus::notEnqueued) return;
        status_ = CommandBufferStatus::committed;
    }
    assert(core_->onMainThread() && "command buffers are committed on the main thread");
    detail::DeviceCore& core = *core_;
    detail::MainState& m = *core.main;
    core.makeCurrent();
    // The frame before is drawn by now or soon: its end comes before this work is issued.
    core.finishDeferredFrame();
    core.drainRetired();
    m.ringRelease();
    auto tail = std::make_shared<Tail>();
    tail->serial = m.nextSerial++;
    tail->cpuStart = detail::monotonicSeconds();
    tail->timed = core.profile.timerQuery;
    // A CPU rasteriser draws a frame while the main thread goes on, until something waits for the
    // frame: a query's result or a swap. Where frames are shown on a window, those waits move to the
    // end, which runs once the frame is drawn or when the main thread next needs the device.
    tail->deferred = core.cpuRasterizer && core.windowSurfaces > 0;
    m.counters = {};

    if (!label_.empty()) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(label_.size()), label_.data());
    GLuint start = 0;
    if (tail->timed) {
        start = m.takeQuery(GL_TIMESTAMP);
        glQueryCounter(start, GL_TIMESTAMP);
    }
    tail->replayed = detail::replay(core, *recording_, tail->serial, tail->deferred);
    if (tail->timed) {
        const GLuint end = m.takeQuery(GL_TIMESTAMP);
        glQueryCounter(end, GL_TIMESTAMP);
        tail->order = {start, end};
        for (const auto& stamp : tail->replayed.stamps) tail->order.insert(tail->order.end(), {stamp.start, stamp.end});
        if (tail->deferred || detail::resultsReady(core)) tail->times = m.ringAllocate(8 * tail->order.size(), 8);
        for (GLuint query : tail->order) tail->replayed.queries.emplace_back(GL_TIMESTAMP, query);
        if (!tail->deferred) copyTimes(tail->order, tail->times);
    }
    if (!label_.empty()) glPopDebugGroup();
    // Shader writes reach the CPU (mapped buffers) and the other contexts after the fence only behind
    // a barrier (copies and query results need none): what is still pending goes out with it, so no
    // command buffer leaves writes unfenced for the next.
    tail->lastBarrier =
        m.pendingBarriers | (tail->replayed.wroteMemory ? GLbitfield(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT) : 0);
    if (tail->lastBarrier) {
        if (tail->deferred)
            m.countBarrier(tail->lastBarrier);
        else
            m.barrier(tail->lastBarrier);
    }
    counters_.total = m.counters;
    counters_.groups = std::move(tail->replayed.groups);
    if (core.printCounters) printCounters();
    m.ringInFlight.emplace_back(tail->serial, m.pendingBytes);
    m.ringInUse += m.pendingBytes;
    m.pendingBytes = 0;
    tail->presents = std::exchange(presents_, {});
    if (!tail->deferred) {
        finishCommit(*tail);
        return;
    }
    {
        std::lock_guard guard(lock_);
        status_ = CommandBufferStatus::scheduled;
    }
    // The rasteriser starts on the work now; once it has drawn it, the main thread runs the end unless
    // the next commit or a wait for this one has run it first.
    core.deferredFrame = [self = shared_from_this(), tail] { self->finishCommit(*tail); };
    core.deferredSerial = tail->serial;
    core.completer->submit(core.backend->insertFence(),
                           [weak = std::weak_ptr<detail::DeviceCore>(core_), serial = tail->serial] {
                               platform::DispatchQueue::main().async([weak, serial] {
                                   if (auto c = weak.lock()) c->finishDeferredFrame(serial);
                               });
                           });
}

void CommandBuffer::copyTimes(const std::vector<uint32_t>& order, long long times) {
    if (times < 0) return;
    glBindBuffer(GL_QUERY_BUFFER, core_->main->ring);
    for (size_t i = 0; i < order.size(); ++i)
        glGetQueryObjectui64v(order[i], GL_QUERY_RESULT, reinterpret_cast<GLuint64*>(uintptr_t(times + 8 * i)));
    glBindBuffer(GL_QUERY_BUFFER, 0);
}

void CommandBuffer::finishCommit(Tail& tail) {
    detail::DeviceCore& core = *core_;
    detail::ReplayResult& replayed = tail.replayed;
    if (tail.deferred) {
        // Nothing is read, and nothing more shown, once the program is ending.
        const bool drawn = core.awaitIssuedWork();
        if (drawn) {
            detail::copyVisibilityResults(core, replayed.visibilityCopies);
            copyTimes(tail.order, tail.times);
            if (tail.lastBarrier) glMemoryBarrier(tail.lastBarrier);
        } else {
            tail.times = -1;
            replayed.abandoned = true;
        }
    }
    void* fence = core.backend->insertFence();
    {
        std::lock_guard guard(lock_);
        status_ = CommandBufferStatus::scheduled;
        abandoned_ = replayed.abandoned;
    }
    // Presents copy from the drawables' textures on the same context, after this work. A frame left
    // unfinished is not shown: the previous one stays on screen.
    for (Present& p : std::exchange(tail.presents, {})) {
        if (replayed.abandoned) continue;
        if (p.timed)
            p.drawable->present(p.atTime);
        else
            p.drawable->present();
    }
    // The groups' times are gathered only where timestamps were taken; the rest of a frame allocates
    // nothing for them.
    const long long times = tail.times;
    std::vector<size_t> stampGroups;
    std::vector<GroupTime> groupTimes;
    if (times >= 0) {
        stampGroups.reserve(replayed.stamps.size());
        for (const auto& stamp : replayed.stamps) stampGroups.push_back(stamp.group);
        for (const GroupCounters& g : counters_.groups) groupTimes.push_back({g.group, 0});
    }
    core.completer->submit(fence, [self = shared_from_this(), serial = tail.serial, times, cpuStart = tail.cpuStart,
                                   timed = tail.timed, temporaries = std::move(replayed.temporaryBuffers),
                                   queries = std::move(replayed.queries), error = replayed.error,
                                   stampGroups = std::move(stampGroups), groupTimes = std::move(groupTimes)]() mutable {
        detail::DeviceCore& c = *self->core_;
        detail::MainState& ms = *c.main;
        double gpuStart = cpuStart, gpuEnd = detail::monotonicSeconds();
        if (timed && times >= 0) {
            std::vector<uint64_t> ns(2 + 2 * stampGroups.size());
            std::memcpy(ns.data(), ms.ringMap + times, 8 * ns.size());
            gpuStart = double(ns[0]) * 1e-9 + c.gpuClockOffset;
            gpuEnd = double(ns[1]) * 1e-9 + c.gpuClockOffset;
            for (size_t i = 0; i < stampGroups.size(); ++i) {
                const uint64_t from = ns[2 + 2 * i], to = ns[3 + 2 * i];
                groupTimes[stampGroups[i]].seconds += to > from ? double(to - from) * 1e-9 : 0.0;
            }
        } else {
            groupTimes.clear();
        }
        {
            std::lock_guard guard(ms.recycleLock);
            ms.recycled.insert(ms.recycled.end(), queries.begin(), queries.end());
        }
        for (GLuint name : temporaries) c.retire(detail::ObjectKind::buffer, name);
        ms.completedSerial.store(serial, std::memory_order_release);
        if (!groupTimes.empty() || (timed && times >= 0))
            c.groupTimes(self->label_).add(groupTimes, gpuEnd - gpuStart, gpuEnd);
        self->finish(gpuStart, gpuEnd, std::move(groupTimes), error);
    });
}

namespace {

/// ", gpu 1.25 ms", or nothing before a time was measured.
std::string gpuTimeField(std::optional<double> seconds) {
    return seconds ? platform::stringf(", gpu %.2f ms", *seconds * 1000.0) : std::string();
}

} // namespace

void CommandBuffer::printCounters() const {
    const char* name = label_.empty() ? "command buffer" : label_.c_str();
    const GroupTimeWindow& window = core_->groupTimes(label_);
    const std::vector<GroupTime> averages = window.averages();
    const bool measured = window.averageWhole() > 0 || !averages.empty();
    const auto timeOf = [&](const std::string& group) -> std::optional<double> {
        if (!measured) return std::nullopt;
        for (const GroupTime& g : averages)
            if (g.group == group) return g.seconds;
        return 0.0;
    };
    const std::optional<double> whole = measured ? std::optional(window.averageWhole()) : std::nullopt;
    platform::Log::out(
        platform::stringf("GPU %s: %s%s", name, counters_.total.describe().c_str(), gpuTimeField(whole).c_str()));
    if (counters_.groups.empty()) return;
    double inGroups = 0;
    for (const GroupTime& g : averages) inGroups += g.seconds;
    for (const GroupCounters& g : counters_.groups)
        platform::Log::out(platform::stringf("GPU %s [%s]: %s%s", name, g.group.c_str(), g.counters.describe().c_str(),
                                             gpuTimeField(timeOf(g.group)).c_str()));
    const std::optional<double> outside = whole ? std::optional(std::max(0.0, *whole - inGroups)) : std::nullopt;
    platform::Log::out(platform::stringf("GPU %s [outside groups]: %s%s", name,
                                         counters_.outsideGroups().describe().c_str(), gpuTimeField(outside).c_str()));
}

void CommandBuffer::finish(double start, double end, std::vector<GroupTime> groups,
                           std::shared_ptr<platform::Error> error) {
    std::vector<Handler> handlers;
    {
        std::lock_guard guard(lock_);
        gpuStart_ = start;
        const double injected = injectedGPUSeconds.load();
        gpuEnd_ = injected >= 0 ? start + injected : std::max(start, end);
        groupTimes_ = std::move(groups);
        error_ = std::move(error);
        status_ = error_ ? CommandBufferStatus::error : CommandBufferStatus::completed;
        handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler(*this);
    {
        std::lock_guard guard(lock_);
        handlersDone_ = true;
        recording_->retained.clear();
    }
    done_.notify_all();
}

void CommandBuffer::waitUntilScheduled() {
    // The commit replays the work on the main context before it returns: once committed, it is scheduled.
}

void CommandBuffer::waitUntilCompleted() {
    // The end of a deferred commit runs on the main thread: waiting there would never see it.
    if (core_->onMainThread()) core_->finishDeferredFrame();
    std::unique_lock guard(lock_);
    if (status_ == CommandBufferStatus::notEnqueued) return;
    done_.wait(guard, [&] { return handlersDone_; });
}

namespace testing {

ScopedGPUTime::ScopedGPUTime(double seconds) { injectedGPUSeconds.store(std::max(0.0, seconds)); }

ScopedGPUTime::~ScopedGPUTime() { injectedGPUSeconds.store(-1); }

} // namespace testing

} // namespace gpu
