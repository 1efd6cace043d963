#pragma once

#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/gpu/CommandCounters.hpp"
#include "platform/gpu/Forward.hpp"
#include "platform/gpu/GroupTimeWindow.hpp"
#include "platform/view/Geometry.hpp"
#include "platform/view/View.hpp"
#include "render/diagnostics/GPUStallDetector.hpp"
#include "render/diagnostics/IntervalHistogram.hpp"
#include "render/frame/FrameInput.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/LayerPlaceholder.hpp"
#include "renderer/RenderConfig.hpp"
#include "terrain/Clipmap.hpp"

#include <glm/mat4x4.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace atmosphere {
class EyeAdaptation;
}

namespace data {
class PlanetResources;
struct PlanetManifest;
} // namespace data

namespace platform::ui {
class Layer;
}

namespace render {
class OverlayCompositor;
class Upscaler;
} // namespace render

namespace renderer {

struct FrameContext;

/// What a renderer lends its frames: its GPU side, configuration, shared resources, passes, eye model and
/// world, and the options the frames draw with. The renderer owns and sets it; its frames read it.
struct FrameSetup {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Library> library;
    /// The pipeline factory of the device, the library and the configured class (none before the
    /// library is open).
    std::optional<render::PipelineFactory> pipelines;
    /// The view's formats, as the renderer configures the view.
    ViewFormats formats;
    RenderConfig config;
    FrameResources resources;
    std::unique_ptr<FramePassList> passes;
    std::unique_ptr<atmosphere::EyeAdaptation> eye;
    /// The world being drawn.
    std::shared_ptr<data::PlanetResources> planet;
    /// The performance options' shader bits of the installed pipelines.
    std::uint32_t pipelineShaderBits = 0;
    std::uint32_t debugFlags = 0;
    std::int64_t skySamples = 12;
    std::int64_t surfaceDetail = 1;
    std::int64_t detailTier = 2;
    std::optional<double> residualGainOverride;
    bool wireframe = false;
};

/// The frames of a renderer, from the slot each takes to its completion on the GPU: the CPU half (the
/// input, the matrices, the record and the passes' stages), the encoding half (the pre-passes, the one
/// branch of the main pass), the frame end (upscale, captures, snapshots, the overlay) and the
/// presentation; with the frame buffers, the frames in flight and what the frames measured. One per
/// renderer, whose `FrameSetup` it draws with; main thread, except the completion of a frame (the
/// completion thread).
class FramePresenter {
public:
    /// Waits the frame spent before its encoding, for the hitch log (seconds; start is a media time).
    struct HitchWaits {
        double inflight = 0;
        double drawable = 0;
        double start = 0;
    };

    /// When the frame of a 30-fps tick is to be shown (media times; a tick of 0 means none).
    struct PresentTarget {
        double tick = 0;
        double target = 0;
    };

    /// Three frame slots, nothing else yet.
    explicit FramePresenter(FrameSetup& setup);
    ~FramePresenter();
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    /// The owner that completion handlers hold while they run (the renderer); none: they do nothing.
    void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    /// When `held` has become the last reference to an owner on another thread than the main one, it is
    /// handed to the main queue to be released there, so that an owner never dies on the completion
    /// thread.
    static void releaseHeld(std::shared_ptr<void> held);
    /// The low-end upscaler and the overlay's compositor.
    void makeFrameEnd(bool lowEnd);
    /// The three slots' record and instance buffers.
    void makeFrameBuffers();
    /// Whether every frame buffer exists.
    bool hasFrameBuffers() const;

    /// One frame of `view`; nothing until there are a frame source and a world.
    void draw(platform::View& view);
    void drawableSizeWillChange(platform::View& view, platform::Size size);
    /// The size frames render at: the upscaler's render size while it is on, else the view's.
    platform::Size renderSize(const platform::View& view) const;

    /// The near plane of a frame in metres; `ringNearPlane` is the ring renderer's, when it owns the frame.
    static double nearPlane(const render::FrameInput& input, const data::PlanetManifest& manifest,
                            std::optional<double> ringNearPlane);
    /// The low-end test stall's schedule: whether a stall is due at `now`, moving `stallAt` on. Stalls
    /// come in pairs 0.17 s apart, one pair per `period`.
    static bool testStallDue(std::vector<double>& stallAt, double now, double period);

    // What the renderer sets.
    void setFrameSource(std::function<render::FrameInput()> source) { frameSource_ = std::move(source); }
    const std::function<render::FrameInput()>& frameSource() const { return frameSource_; }
    void setPresentTarget(const PresentTarget& target) { presentTarget_ = target; }
    const PresentTarget& presentTarget() const { return presentTarget_; }
    void setOverlay(std::shared_ptr<platform::ui::Layer> root, platform::Size canvas);
    /// The screen's pixels the frames are shown at, from the renderer's sizing of its frames: a frame
    /// drawn at fewer is shown through an image of this size, over which the overlay is laid.
    void setScreenPixels(platform::Size screen) { screenPixels_ = screen; }
    render::Upscaler* upscaler() const { return upscaler_.get(); }
    void setUpscaler(std::unique_ptr<render::Upscaler> upscaler);

    // What the frames measured.
    platform::DispatchSemaphore& framesInFlight() { return inflight_; }
    int frameIndex() const { return frameIndex_; }
    const std::vector<std::shared_ptr<gpu::Buffer>>& uniformBuffers() const { return uniformBuffers_; }
    const std::vector<std::shared_ptr<gpu::Buffer>>& instanceBuffers() const { return instanceBuffers_; }
    const std::optional<render::FrameInput>& lastFrameInput() const { return lastFrameInput_; }
    platform::Size lastDrawableSize() const { return lastDrawableSize_; }
    const terrain::Clipmap::Stats& lastStats() const { return lastStats_; }
    FrameBranch lastBranch() const { return lastBranch_; }
    double lastGPUTime() const { return lastGPUTime_.load(); }
    /// Sets the latest GPU time to 0 until the next frame completes.
    void resetLastGPUTime() { lastGPUTime_.store(0); }
    double smoothedGPUTime() const { return smoothedGPUTime_.load(); }
    const std::shared_ptr<const gpu::GroupedCounters>& lastGPUCounters() const { return lastGPUCounters_; }
    gpu::GroupTimeWindow& passTimes() { return passTimes_; }
    const gpu::GroupTimeWindow& passTimes() const { return passTimes_; }
    const render::GPUStallDetector& stalls() const { return stalls_; }
    /// The frames committed so far, and the number of the latest one completed (frames count from 1).
    std::uint64_t framesCommitted() const { return framesCommitted_; }
    std::uint64_t lastCompletedFrame() const { return lastCompletedFrame_.load(); }
    /// Whether the eye has taken the light of the current site (`EyeAdaptation::snapPending`) and the
    /// frame that took it has completed.
    bool eyeSettled() const;
    render::IntervalHistogram& readyIntervals() { return *readyIntervals_; }
    /// The mean CPU encoding time of the frames since the last call, seconds (0 without frames).
    double takeCPUEncodeAverage();
    /// The frames encoded since the last `takeCPUEncodeAverage`.
    std::int64_t encodedFrames() const { return cpuEncodeFrames_; }

private:
    bool takeFrameSlot();
    void prepareFrame(platform::View& view, FrameContext& frame);
    void beginFrame(platform::View& view, FrameContext& frame);
    void fillRecordHeader(FrameContext& frame);
    void updateEye(FrameContext& frame);
    void encodeFrame(platform::View& view, FrameContext& frame);
    /// The command buffer, the pass and the drawable of a frame; none gives the slot back.
    bool acquire(platform::View& view, std::shared_ptr<gpu::CommandBuffer>& cmd,
                 std::optional<gpu::RenderPassDescriptor>& pass, std::shared_ptr<platform::ViewDrawable>& drawable);
    void encodeMain(gpu::CommandBuffer& cmd, FrameContext& frame, const gpu::RenderPassDescriptor& pass);
    void encodeTestStall(gpu::CommandBuffer& cmd);
    bool makeTestSpin();
    void encodeFrameEnd(gpu::CommandBuffer& cmd, platform::ViewDrawable& drawable);
    void present(const std::shared_ptr<gpu::CommandBuffer>& cmd, const std::shared_ptr<gpu::Drawable>& drawable,
                 platform::View& view);
    std::optional<double> presentTime(gpu::CommandBuffer& cmd);
    void noteHitch(double committedAt) const;
    void cpuEncodeEnd();
    /// The completion of a frame's command buffer (completion thread).
    void frameCompleted(gpu::CommandBuffer& cmd, int slot, bool drewSun, std::uint64_t number);

    FrameSetup& setup_;
    std::weak_ptr<void> owner_;
    std::function<render::FrameInput()> frameSource_;
    /// Three units: one per frame in flight.
    platform::DispatchSemaphore inflight_{0};
    int frameIndex_ = 0;
    std::vector<std::shared_ptr<gpu::Buffer>> uniformBuffers_;
    std::vector<std::shared_ptr<gpu::Buffer>> instanceBuffers_;

    std::unique_ptr<render::Upscaler> upscaler_;
    /// Lays `overlayRoot_` (a canvas of `overlayCanvas_` points, scaled to the screen's pixels) over
    /// every frame after its captures and snapshots, before its presentation; nothing while there is no
    /// root.
    std::unique_ptr<render::OverlayCompositor> overlayCompositor_;
    std::shared_ptr<platform::ui::Layer> overlayRoot_;
    platform::Size overlayCanvas_{1920, 1080};
    /// Unknown until the renderer sizes its frames for a render scale.
    std::optional<platform::Size> screenPixels_;
    /// Set by the tour's tick at 30-fps pacing; the presentation consumes it.
    PresentTarget presentTarget_;
    /// The delay from a tick to the end of its frame's GPU work; shared with the completion handlers.
    std::shared_ptr<render::IntervalHistogram> readyIntervals_ = std::make_shared<render::IntervalHistogram>();

    std::optional<render::FrameInput> lastFrameInput_;
    platform::Size lastDrawableSize_{1920, 1080};
    terrain::Clipmap::Stats lastStats_;
    FrameBranch lastBranch_ = FrameBranch::none;
    /// GPU seconds of the latest completed frame and their smoothed value; written on the completion
    /// thread, read anywhere.
    std::atomic<double> lastGPUTime_{0};
    std::atomic<double> smoothedGPUTime_{0};
    /// The GPU time of each pass's work in the frames completed within the last second (the pass's
    /// debug group); filled on the completion thread.
    gpu::GroupTimeWindow passTimes_{1.0};
    render::GPUStallDetector stalls_;
    /// Frames committed (main thread) and the latest one completed (written on the completion thread).
    std::uint64_t framesCommitted_ = 0;
    std::atomic<std::uint64_t> lastCompletedFrame_{0};
    /// The frame whose eye last snapped to its view.
    std::uint64_t eyeSnapFrame_ = 0;
    /// The images of the empty layer slots (made at the first frame).
    std::optional<LayerSlotPlaceholders> layerPlaceholders_;
    /// The GPU calls of the latest committed frame, by pass (main thread).
    std::shared_ptr<const gpu::GroupedCounters> lastGPUCounters_;
    /// Completed frames, for the GPU log line (completion thread only).
    std::int64_t gpuLogCount_ = 0;
    double cpuEncodeSum_ = 0;
    std::int64_t cpuEncodeFrames_ = 0;
    double cpuEncodeStart_ = 0;
    HitchWaits hitchWaits_;

    std::vector<double> testStallAt_;
    std::shared_ptr<gpu::ComputePipeline> testSpin_;
    std::shared_ptr<gpu::Buffer> testSpinOut_;
    bool testSpinFailed_ = false;
};

} // namespace renderer
