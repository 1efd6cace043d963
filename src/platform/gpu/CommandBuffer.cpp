#include "platform/gpu/CommandBuffer.hpp"

#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Drawable.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/Recording.hpp"
#include "platform/gpu/detail/Replay.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace gpu {

using namespace detail::cmd;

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

double CommandBuffer::gpuStartTime() const {
    std::lock_guard guard(lock_);
    return gpuStart_;
}

double CommandBuffer::gpuEndTime() const {
    std::lock_guard guard(lock_);
    return gpuEnd_;
}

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
    core.drainRetired();
    m.ringRelease();
    const uint64_t serial = m.nextSerial++;
    const double cpuStart = detail::monotonicSeconds();
    m.counters = {};

    if (!label_.empty()) glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(label_.size()), label_.data());
    const bool timed = core.profile.timerQuery;
    GLuint start = 0, end = 0;
    if (timed) {
        start = m.takeQuery(GL_TIMESTAMP);
        glQueryCounter(start, GL_TIMESTAMP);
    }
    detail::ReplayResult replayed = detail::replay(core, *recording_, serial);
    long long times = -1;
    if (timed) {
        end = m.takeQuery(GL_TIMESTAMP);
        glQueryCounter(end, GL_TIMESTAMP);
        times = detail::resultsReady(core) ? m.ringAllocate(16, 8) : -1;
        if (times >= 0) {
            glBindBuffer(GL_QUERY_BUFFER, m.ring);
            glGetQueryObjectui64v(start, GL_QUERY_RESULT, reinterpret_cast<GLuint64*>(uintptr_t(times)));
            glGetQueryObjectui64v(end, GL_QUERY_RESULT, reinterpret_cast<GLuint64*>(uintptr_t(times + 8)));
            glBindBuffer(GL_QUERY_BUFFER, 0);
        }
        replayed.queries.emplace_back(GL_TIMESTAMP, start);
        replayed.queries.emplace_back(GL_TIMESTAMP, end);
    }
    if (!label_.empty()) glPopDebugGroup();
    // Shader writes reach the CPU (mapped buffers) and the other contexts after the fence only behind
    // a barrier (copies and query results need none): what is still pending goes out with it, so no
    // command buffer leaves writes unfenced for the next.
    const GLbitfield tail =
        m.pendingBarriers | (replayed.wroteMemory ? GLbitfield(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT) : 0);
    if (tail) m.barrier(tail);
    counters_.total = m.counters;
    counters_.groups = std::move(replayed.groups);
    if (core.printCounters) printCounters();
    void* fence = core.backend->insertFence();
    m.ringInFlight.emplace_back(serial, m.pendingBytes);
    m.ringInUse += m.pendingBytes;
    m.pendingBytes = 0;
    {
        std::lock_guard guard(lock_);
        status_ = CommandBufferStatus::scheduled;
    }
    // Presents copy from the drawables' textures on the same context, after this work. A frame left
    // unfinished is not shown: the previous one stays on screen.
    for (Present& p : std::exchange(presents_, {})) {
        if (replayed.abandoned) continue;
        if (p.timed)
            p.drawable->present(p.atTime);
        else
            p.drawable->present();
    }
    core.completer->submit(fence, [self = shared_from_this(), serial, times, cpuStart, timed,
                                   temporaries = std::move(replayed.temporaryBuffers),
                                   queries = std::move(replayed.queries), error = replayed.error] {
        detail::DeviceCore& c = *self->core_;
        detail::MainState& ms = *c.main;
        double gpuStart = cpuStart, gpuEnd = detail::monotonicSeconds();
        if (timed && times >= 0) {
            uint64_t ns[2];
            std::memcpy(ns, ms.ringMap + times, sizeof ns);
            gpuStart = double(ns[0]) * 1e-9 + c.gpuClockOffset;
            gpuEnd = double(ns[1]) * 1e-9 + c.gpuClockOffset;
        }
        {
            std::lock_guard guard(ms.recycleLock);
            ms.recycled.insert(ms.recycled.end(), queries.begin(), queries.end());
        }
        for (GLuint name : temporaries) c.retire(detail::ObjectKind::buffer, name);
        ms.completedSerial.store(serial, std::memory_order_release);
        self->finish(gpuStart, gpuEnd, error);
    });
}

void CommandBuffer::printCounters() const {
    const char* name = label_.empty() ? "command buffer" : label_.c_str();
    platform::Log::out(platform::stringf("GPU %s: %s", name, counters_.total.describe().c_str()));
    if (counters_.groups.empty()) return;
    for (const GroupCounters& g : counters_.groups)
        platform::Log::out(platform::stringf("GPU %s [%s]: %s", name, g.group.c_str(), g.counters.describe().c_str()));
    platform::Log::out(
        platform::stringf("GPU %s [outside groups]: %s", name, counters_.outsideGroups().describe().c_str()));
}

void CommandBuffer::finish(double start, double end, std::shared_ptr<platform::Error> error) {
    std::vector<Handler> handlers;
    {
        std::lock_guard guard(lock_);
        gpuStart_ = start;
        gpuEnd_ = std::max(start, end);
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
    std::unique_lock guard(lock_);
    if (status_ == CommandBufferStatus::notEnqueued) return;
    done_.wait(guard, [&] { return handlersDone_; });
}

} // namespace gpu
