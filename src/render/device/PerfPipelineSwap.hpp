#pragma once

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace render {

class PerfPipelineOwner;

/// The renderer's live pipeline swap on the low-end class. A change of a performance option that
/// enters the compiled pipelines (`vertexLighting`, `halfPrecision`, `layerCache`, `colorCache`)
/// rebuilds every `PerfPipelineOwner` on the serial queue "nimbrel.perf-rebuild" while the frames go on
/// with the old pipelines; the finished set waits until the start of the next frame, where `install`
/// runs all its installers in one step on the main thread and posts
/// "NimbrelPerfPipelinesSwapped" with the seconds from the change to the installation. Work for a
/// generation of the options that a newer change has overtaken is dropped: silently before it starts
/// or at installation, with a "dropped" line when it finished building after the newer change.
///
/// `start`, `install` and `observe` run on the main thread.
class PerfPipelineSwap {
public:
    using Owners = std::vector<std::shared_ptr<PerfPipelineOwner>>;

    /// `owners` gives, on the main thread at each start, the owners of one rebuild in order. A rebuild
    /// job holds them strongly until it ends and lets go of them on the main queue.
    explicit PerfPipelineSwap(std::function<Owners()> owners);
    /// Stops observing; a rebuild already queued still runs and its result is dropped with this object.
    ~PerfPipelineSwap();
    PerfPipelineSwap(const PerfPipelineSwap&) = delete;
    PerfPipelineSwap& operator=(const PerfPipelineSwap&) = delete;

    /// Calls `trigger` on the main queue for every change of a pipeline-relevant option (the renderer
    /// passes its `perfRebuild`, holding itself weakly).
    void observe(std::function<void()> trigger);

    /// Starts one rebuild job for the options' current generation.
    void start();

    /// The first step of a frame: installs a finished rebuild of the current generation and sets
    /// `pipelineShaderBits` to the options' shader bits. Returns whether it installed one.
    bool install(std::uint32_t& pipelineShaderBits);

    /// Whether a finished rebuild waits for a frame (any thread).
    bool hasPending() const;

private:
    struct State;
    static void rebuild(const std::shared_ptr<State>& state, Owners owners, std::uint64_t generation, double started);

    std::function<Owners()> owners_;
    platform::DispatchQueue queue_;
    std::shared_ptr<State> state_;
    platform::NotificationCenter::Token observer_ = 0;
};

} // namespace render
