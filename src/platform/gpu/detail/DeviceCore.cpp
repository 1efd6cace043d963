#include "platform/gpu/detail/DeviceCore.hpp"

#include "platform/gpu/BackgroundBuild.hpp"

#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/ProgramCache.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include "platform/dispatch/Termination.hpp"
#include "platform/dispatch/ThreadExit.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace gpu::detail {
namespace {

std::atomic<uint64_t> nextSerial{1};

/// The contexts this thread made current or owns, by device serial.
struct ThreadContexts {
    struct Item {
        uint64_t serial;
        std::weak_ptr<ContextBackend> backend;
        void* context;
    };
    std::vector<Item> items;
    uint64_t currentSerial = 0;
    void* current = nullptr;

    ~ThreadContexts() {
        for (Item& item : items) {
            if (auto backend = item.backend.lock()) {
                if (current == item.context) backend->makeCurrent(nullptr);
                backend->destroyContext(item.context);
            }
        }
    }
};

thread_local ThreadContexts threadContexts;
thread_local bool onCompletionThread = false;

void GLAPIENTRY debugMessage(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                             const void* user) {
    // Compile errors reach the caller as the build's error; only API misuse counts here.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
    if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
    auto* core = static_cast<const DeviceCore*>(user);
    const_cast<DeviceCore*>(core)->glErrors.fetch_add(1);
    platform::Log::system(platform::stringf("GL: %s", message));
}

void installDebugOutput(const DeviceCore& core) {
    if (!core.debug) return;
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(debugMessage, &core);
}

} // namespace

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

DeviceCore::DeviceCore(std::shared_ptr<ContextBackend> backend_, bool debug_)
    : backend(std::move(backend_)), mainThread(std::this_thread::get_id()), serial(nextSerial.fetch_add(1)),
      debug(debug_) {
    threadContexts.currentSerial = serial;
    threadContexts.current = backend->mainContext();
    installDebugOutput(*this);
}

DeviceCore::~DeviceCore() {
    // The contexts go with this device: no other thread may be compiling or linking meanwhile.
    waitForBackgroundBuilds();
    completer.reset();
    if (onMainThread()) {
        makeCurrent();
        drainRetired();
        if (main) {
            for (auto& [key, framebuffer] : main->framebuffers) glDeleteFramebuffers(1, &framebuffer);
            for (auto& [target, names] : main->freeQueries) glDeleteQueries(GLsizei(names.size()), names.data());
            glDeleteVertexArrays(1, &main->emptyVertexArray);
            if (main->argumentsProgram) glDeleteProgram(main->argumentsProgram);
            glDeleteBuffers(1, &main->ring);
        }
        backend->makeCurrent(nullptr);
        threadContexts.current = nullptr;
        threadContexts.currentSerial = 0;
    }
    // Elsewhere the objects go with the contexts, which the backend destroys.
}

void DeviceCore::makeCurrent() {
    ThreadContexts& tc = threadContexts;
    void* wanted = nullptr;
    if (onMainThread()) {
        wanted = backend->mainContext();
    } else {
        for (auto& item : tc.items)
            if (item.serial == serial) wanted = item.context;
        if (!wanted) {
            // Forget contexts of devices that are gone.
            tc.items.erase(std::remove_if(tc.items.begin(), tc.items.end(),
                                          [](const ThreadContexts::Item& i) { return i.backend.expired(); }),
                           tc.items.end());
            wanted = backend->createSharedContext();
            if (!wanted) {
                platform::Log::system("GL: no worker context");
                return;
            }
            tc.items.push_back({serial, backend, wanted});
            backend->makeCurrent(wanted);
            tc.current = wanted;
            tc.currentSerial = serial;
            installDebugOutput(*this);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            return;
        }
    }
    if (tc.current == wanted && tc.currentSerial == serial) return;
    backend->makeCurrent(wanted);
    tc.current = wanted;
    tc.currentSerial = serial;
}

void DeviceCore::setMainSurface(void* surface) {
    backend->setMainSurface(surface);
    backend->makeCurrent(backend->mainContext());
    threadContexts.current = backend->mainContext();
    threadContexts.currentSerial = serial;
}

void DeviceCore::publish(ReadyFence& fence) {
    if (onMainThread()) return;
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    if (void* old = fence.sync.exchange(sync)) glDeleteSync(static_cast<GLsync>(old));
}

void DeviceCore::awaitReady(ReadyFence& fence) {
    if (fence.sync.load(std::memory_order_relaxed) == nullptr) return;
    if (void* sync = fence.sync.exchange(nullptr)) {
        glWaitSync(static_cast<GLsync>(sync), 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(static_cast<GLsync>(sync));
    }
}

bool awaitIssuedWork(ContextBackend& backend) {
    // Short steps: a frame of a software rasteriser may take seconds, and the end of the program must
    // not wait for it.
    constexpr double step = 0.02;
    if (platform::Termination::endPending()) return false;
    void* fence = backend.insertFence();
    if (!fence) return true;
    bool done = false;
    while (!(done = backend.waitFence(fence, step)) && !platform::Termination::endPending()) {
    }
    backend.destroyFence(fence);
    return done;
}

bool DeviceCore::awaitIssuedWork() { return detail::awaitIssuedWork(*backend); }

void DeviceCore::finishDeferredFrame(uint64_t onlySerial) {
    if (!deferredFrame || (onlySerial != 0 && onlySerial != deferredSerial)) return;
    makeCurrent();
    std::exchange(deferredFrame, nullptr)();
}

void DeviceCore::retire(ObjectKind kind, uint32_t name) {
    if (name == 0) return;
    std::lock_guard guard(retireLock_);
    retired_.emplace_back(kind, name);
}

GroupTimeWindow& DeviceCore::groupTimes(const std::string& label) {
    std::lock_guard guard(groupTimesLock_);
    auto& window = groupTimes_[label];
    if (!window) window = std::make_unique<GroupTimeWindow>();
    return *window;
}

void DeviceCore::drainRetired() {
    std::vector<std::pair<ObjectKind, uint32_t>> list;
    {
        std::lock_guard guard(retireLock_);
        list.swap(retired_);
    }
    for (auto [kind, name] : list) {
        switch (kind) {
        case ObjectKind::buffer:
            if (main) main->forgetBuffer(name);
            glDeleteBuffers(1, &name);
            break;
        case ObjectKind::texture:
            if (main) {
                main->forgetTexture(name);
                for (auto it = main->framebuffers.begin(); it != main->framebuffers.end();) {
                    const bool uses = std::any_of(it->first.attachments.begin(), it->first.attachments.end(),
                                                  [texture = name](const auto& a) { return a[0] == texture; });
                    if (uses) {
                        if (main->drawFramebuffer == it->second) main->drawFramebuffer = ~0u;
                        glDeleteFramebuffers(1, &it->second);
                        it = main->framebuffers.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            glDeleteTextures(1, &name);
            break;
        case ObjectKind::sampler:
            if (main) main->forgetSampler(name);
            glDeleteSamplers(1, &name);
            break;
        case ObjectKind::program:
            if (main) main->forgetProgram(name);
            glDeleteProgram(name);
            break;
        case ObjectKind::shader:
            glDeleteShader(name);
            break;
        case ObjectKind::vertexArray:
            if (main) main->forgetVertexArray(name);
            glDeleteVertexArrays(1, &name);
            break;
        }
    }
}

// --- completion thread ---

struct Completer::State {
    std::shared_ptr<ContextBackend> backend;
    double extraSeconds = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<void*, std::function<void()>>> jobs;
    bool stop = false;
};

namespace {

/// Completion threads between taking a job and having let go of all it held. A job may hold a
/// device's last reference while the thread that waited for it (through a handler or a semaphore)
/// returns from `main`; the device then goes on the completion thread, down to its contexts. At the
/// exit the process waits for those threads (up to two seconds), so that no context is torn down
/// while the GL driver unloads, which corrupts its state.
struct BusyCompleters {
    std::mutex lock;
    std::condition_variable idle;
    int count = 0;
};

BusyCompleters& busyCompleters() {
    static BusyCompleters* const busy = [] {
        auto* created = new BusyCompleters();
        std::atexit([] {
            if (onCompletionThread) return; // the exit was called by a completion handler
            BusyCompleters& b = busyCompleters();
            std::unique_lock guard(b.lock);
            b.idle.wait_for(guard, std::chrono::seconds(2), [&] { return b.count == 0; });
        });
        return created;
    }();
    return *busy;
}

void changeBusy(int delta) {
    BusyCompleters& b = busyCompleters();
    {
        std::lock_guard guard(b.lock);
        b.count += delta;
    }
    if (delta < 0) b.idle.notify_all();
}

} // namespace

Completer::Completer(std::shared_ptr<ContextBackend> backend, double extraSeconds)
    : state_(std::make_shared<State>()) {
    state_->backend = std::move(backend);
    state_->extraSeconds = extraSeconds;
    busyCompleters(); // the exit's wait is registered now, while the driver is loaded
    thread_ = std::thread([state = state_]() mutable {
        onCompletionThread = true;
        for (;;) {
            std::pair<void*, std::function<void()>> job;
            {
                std::unique_lock guard(state->lock);
                state->wake.wait(guard, [&] { return state->stop || !state->jobs.empty(); });
                if (state->jobs.empty()) break;
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
                changeBusy(1); // before anyone can learn of the job's end
            }
            state->backend->waitFence(job.first);
            state->backend->destroyFence(job.first);
            if (state->extraSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(state->extraSeconds));
            job.second();
            job.second = nullptr;
            bool stopping = false;
            {
                std::lock_guard guard(state->lock);
                stopping = state->stop && state->jobs.empty();
            }
            if (stopping) {
                // The job let go of the device: the contexts go with this state, before the exit may.
                state.reset();
                changeBusy(-1);
                return;
            }
            changeBusy(-1);
        }
    });
}

Completer::~Completer() {
    {
        std::lock_guard guard(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    // The last owner of a device may let go of it inside a completion handler.
    if (thread_.get_id() == std::this_thread::get_id())
        platform::joinAtExit(std::move(thread_));
    else
        thread_.join();
}

void Completer::submit(void* fence, std::function<void()> done) {
    {
        std::lock_guard guard(state_->lock);
        state_->jobs.emplace_back(fence, std::move(done));
    }
    state_->wake.notify_one();
}

// --- background builds ---

namespace {

/// Every `BackgroundBuild` running, and whether the process exits.
struct BackgroundBuilds {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
    bool exiting = false;
};

BackgroundBuilds& backgroundBuilds() {
    static BackgroundBuilds* const builds = new BackgroundBuilds(); // never destroyed: used at exit
    return *builds;
}

/// The builds this thread runs (a device may go inside one, when a job held its last reference).
thread_local int buildsOnThisThread = 0;

/// Waits until only this thread's own builds run, for at most `limit`.
void waitForOtherBuilds(std::unique_lock<std::mutex>& guard, std::chrono::seconds limit) {
    BackgroundBuilds& b = backgroundBuilds();
    b.idle.wait_for(guard, limit, [&] { return b.running <= buildsOnThisThread; });
}

/// Two threads that build pipelines, in submission order. The pool is never destroyed: at process
/// exit it stops instead. Builds that have not started by then are dropped and left as they are
/// (compiling, running or even destroying them could touch what static destruction has already taken
/// down, and would only delay the exit); a build in progress finishes first.
class BuildPool {
public:
    static BuildPool& shared() {
        static BuildPool* const pool = [] {
            auto* created = new BuildPool();
            started().store(created);
            return created;
        }();
        return *pool;
    }
    /// The pool when it was started, else none.
    static std::atomic<BuildPool*>& started() {
        static std::atomic<BuildPool*> pool{nullptr};
        return pool;
    }

    void submit(std::function<void()> job) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void stop() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            // A completion handler may end the process on a build thread.
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }

private:
    BuildPool() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { run(); });
    }

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            const gpu::BackgroundBuild build;
            if (build) job();
            job = nullptr; // what the job held goes while it still counts as running
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

} // namespace

void runOnBuildThread(std::function<void()> job) { BuildPool::shared().submit(std::move(job)); }

void waitForBackgroundBuilds() {
    std::unique_lock guard(backgroundBuilds().lock);
    waitForOtherBuilds(guard, std::chrono::seconds(10));
}

void waitForBackgroundBuildsAtExit() {
    static const bool registered = [] {
        backgroundBuilds();
        std::atexit([] {
            BackgroundBuilds& b = backgroundBuilds();
            {
                std::unique_lock guard(b.lock);
                b.exiting = true;
                waitForOtherBuilds(guard, std::chrono::seconds(10));
            }
            if (BuildPool* pool = BuildPool::started().load()) pool->stop();
        });
        return true;
    }();
    (void)registered;
}

} // namespace gpu::detail

namespace gpu {

BackgroundBuild::BackgroundBuild() {
    auto& b = detail::backgroundBuilds();
    std::lock_guard guard(b.lock);
    started_ = !b.exiting;
    if (started_) {
        ++b.running;
        ++detail::buildsOnThisThread;
    }
}

BackgroundBuild::~BackgroundBuild() {
    if (!started_) return;
    auto& b = detail::backgroundBuilds();
    {
        std::lock_guard guard(b.lock);
        --b.running;
        --detail::buildsOnThisThread;
    }
    b.idle.notify_all();
}

} // namespace gpu
