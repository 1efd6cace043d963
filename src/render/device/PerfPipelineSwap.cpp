/*
 * Carries a pipeline rebuild from the main thread to a serial queue and back through one
 * mutex-guarded slot. The start step captures the option generation, the owners and the time; the
 * job builds off the main thread and leaves its installers in the slot; a later frame empties the
 * slot and runs them. The generation is compared before building, after building and at
 * installation, so a change of the options at any point in between keeps an outdated set from
 * being installed. The slot lives in a shared State, not in the object itself, so a running job
 * can outlive the object.
 */
#include "render/device/PerfPipelineSwap.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BackgroundBuild.hpp"
#include "render/device/PerfOptions.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace render {

struct PerfPipelineSwap::State {
    struct Pending {
        std::uint64_t generation;
        // One entry per owner, in the owners' order; an empty function is allowed and skipped at
        // installation.
        std::vector<std::function<void()>> installers;
        double seconds; // build time
        double started; // media time at which the change reached the renderer
    };
    mutable std::mutex lock; // guards `pending`
    // Holds at most one result, so a newer finished build takes the place of one still waiting.
    std::optional<Pending> pending;
};

PerfPipelineSwap::PerfPipelineSwap(std::function<Owners()> owners)
    : owners_(std::move(owners)), queue_("nimbrel.perf-rebuild", platform::QualityOfService::userInitiated),
      state_(std::make_shared<State>()) {}

PerfPipelineSwap::~PerfPipelineSwap() {
    if (observer_ != 0) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void PerfPipelineSwap::observe(std::function<void()> trigger) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Observing again replaces the earlier observer; otherwise one change would start two
    // rebuilds. A token of 0 means none is registered.
    if (observer_ != 0) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        PerfOptions::changed, platform::DispatchQueue::main(),
        [trigger = std::move(trigger)](const platform::Notification& notification) {
            // The pointer form of any_cast gives null for an object of another type instead of
            // throwing, so such a notification is ignored.
            const auto* option = std::any_cast<PerfOption>(&notification.object);
            if (option && perfOption::isPipelineRelevant(*option)) trigger();
        });
}

void PerfPipelineSwap::start() {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Taken before the job is queued: if the options change while it waits behind another build,
    // the numbers differ and it ends without building.
    const std::uint64_t generation = PerfOptions::gen();
    Owners owners = owners_();
    const double started = platform::mediaTime();
    queue_.async([state = state_, owners = std::move(owners), generation, started]() mutable {
        rebuild(state, std::move(owners), generation, started);
    });
}

void PerfPipelineSwap::rebuild(const std::shared_ptr<State>& state, Owners owners, std::uint64_t generation,
                               double started) {
    // The owners may hold the last references to the renderer: they are let go of on the main thread.
    const auto release = [&owners] { platform::DispatchQueue::main().async([owners = std::move(owners)] {}); };
    // Moves the owners out, so it has to be the last use of them on each path.
    if (PerfOptions::gen() != generation) return release();
    // The process exit waits for the pipelines being built, and none start once it has begun.
    const gpu::BackgroundBuild building;
    if (!building) return release();
    const double begin = platform::mediaTime();
    platform::Log::system(platform::stringf("PERFSWAP rebuild %llu started (%s)",
                                            static_cast<unsigned long long>(generation),
                                            PerfOptions::summary().c_str()));
    std::vector<std::function<void()>> installers;
    installers.reserve(owners.size());
    // Compiling happens without the lock, so a frame that calls install or hasPending does not
    // wait for it.
    for (const auto& owner : owners) installers.push_back(owner->rebuildForPerfOptions());
    const double seconds = platform::mediaTime() - begin;
    if (PerfOptions::gen() == generation) {
        // A result that no frame installed is replaced; its pipelines go after the lock is let go of.
        std::optional<State::Pending> replaced = State::Pending{generation, std::move(installers), seconds, started};
        // Declared after `replaced`, so it is destroyed first; the other order would destroy the
        // old installers under the lock.
        std::lock_guard guard(state->lock);
        replaced.swap(state->pending);
    } else {
        platform::Log::system(platform::stringf("PERFSWAP rebuild %llu dropped after %.2f s (a newer change follows)",
                                                static_cast<unsigned long long>(generation), seconds));
    }
    release();
}

bool PerfPipelineSwap::install(std::uint32_t& pipelineShaderBits) {
    NIMBREL_ASSERT_MAIN_THREAD();
    std::optional<State::Pending> pending;
    {
        std::lock_guard guard(state_->lock);
        // Empties the slot even when the result turns out to be outdated, and lets the installers
        // run without the lock.
        pending.swap(state_->pending);
    }
    if (!pending || pending->generation != PerfOptions::gen()) return false;
    for (const auto& installer : pending->installers)
        if (installer) installer();
    // Written after a successful installation; when false is returned the caller's bits stay as
    // they were.
    pipelineShaderBits = PerfOptions::shaderBits();
    // Covers the wait in the queue, the build and the wait for a frame: a change at 10.0 s, built
    // in 1.5 s and installed at 12.0 s, gives 2.0 s here.
    const double afterChange = platform::mediaTime() - pending->started;
    platform::Log::system(platform::stringf("PERFSWAP rebuild %llu swapped: built in %.2f s, %.2f s after the change (%s)",
                                            static_cast<unsigned long long>(pending->generation), pending->seconds,
                                            afterChange, PerfOptions::summary().c_str()));
    // Posted from a later turn of the main queue, so observers do not run inside the frame's first
    // step.
    platform::DispatchQueue::main().async([afterChange] {
        platform::NotificationCenter::defaultCenter().post(PerfOptions::pipelinesSwapped, {},
                                                            {{"seconds", afterChange}});
    });
    return true;
}

bool PerfPipelineSwap::hasPending() const {
    // The generation is not compared here, so true does not promise that the next install
    // succeeds.
    std::lock_guard guard(state_->lock);
    return state_->pending.has_value();
}

} // namespace render
