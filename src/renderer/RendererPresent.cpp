// The presentation: commits the frame's command buffer and shows its drawable, at a computed time on
// the low-end class at 30-fps pacing, and reports slow frames to the hitch log.

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Drawable.hpp"
#include "render/DeviceClass.hpp"
#include "render/FrameRate.hpp"
#include "render/HitchLog.hpp"
#include "renderer/Renderer.hpp"

namespace render {

void Renderer::presentFrame(const std::shared_ptr<gpu::CommandBuffer>& cmd,
                            const std::shared_ptr<gpu::Drawable>& drawable, platform::View& view) {
    const bool hitch = HitchLog::enabled();
    const double t = hitch ? platform::mediaTime() : 0;

    std::optional<double> presentAt;
    // A tick of zero means that no target was set for this frame.
    if (DeviceClass::lowEnd() && presentTarget.tick > 0) {
        const PresentTarget target = presentTarget;
        // Records how long after the tick the GPU finished, next to the interval that was planned.
        // This happens even when the target is not used for presenting.
        cmd->addCompletedHandler([weak = weak_from_this(), target](gpu::CommandBuffer& done) {
            if (auto renderer = weak.lock()) {
                renderer->readyIntervals.addLag(done.gpuEndTime() - target.tick, target.target - target.tick);
                releaseHeldRenderer(std::move(renderer));
            }
        });
        // The computed time applies only when a frame spans at least two refreshes and the option
        // is on; otherwise the drawable is presented without a time.
        if (FrameRate::refreshesPerFrame() >= 2 && FrameRate::presentAtArg()) presentAt = target.target;
        presentTarget = {};
    }

    if (view.presentsWithTransaction()) {
        // Commit, wait, present: the direct present below relies on the work being scheduled
        // already.
        cmd->commit();
        cmd->waitUntilScheduled();
        if (presentAt)
            drawable->present(*presentAt);
        else
            drawable->present();
    } else {
        if (presentAt)
            cmd->present(drawable, *presentAt);
        else
            cmd->present(drawable);
        // Must follow the present call, which adds to the command buffer.
        cmd->commit();
    }
    // Shares ownership of the command buffer, so the counters inside it stay valid after this
    // function returns.
    lastGPUCounters = std::shared_ptr<const gpu::GroupedCounters>(cmd, &cmd->groupedCounters());

    if (hitch) {
        const double now = platform::mediaTime();
        // Counts from before the slot wait; above 0.008 s the parts are logged in milliseconds.
        const double whole = now - hitchWaits.start;
        HitchLog::wakeDraw += whole;
        if (whole > 0.008)
            HitchLog::note(platform::stringf("draw %.1fms (inflight %.1f drawable %.1f commit+sched %.1f)",
                                             whole * 1000.0, hitchWaits.inflight * 1000.0, hitchWaits.drawable * 1000.0,
                                             (now - t) * 1000.0));
    }
}

} // namespace render
