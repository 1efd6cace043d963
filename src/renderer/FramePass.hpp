#pragma once

#include "renderer/FrameContext.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace gpu {
class CommandBuffer;
class RenderEncoder;
} // namespace gpu

namespace render {

class PerfPipelineOwner;
class Renderer;

/// The branch a frame's main pass is drawn by, in the order they are tried.
enum class FrameBranch { none, space, sun, giant, mesh, terrain };

/// One drawing subsystem as the frame sees it. A frame runs the CPU steps of every pass in its fixed
/// order (each `Stage` over the renderer's pass list, one stage after the other), then encodes the
/// pre-passes into the frame's command buffer in list order, then draws the passes its branch lists
/// into the main pass. Passes hand results on through the `FrameContext` only.
class FramePass {
public:
    /// The CPU steps of a frame, in the order they run.
    enum class Stage : std::uint32_t {
        nearPlane = 1u << 0,     // before the matrices: a pass may own the frame's near plane
        view = 1u << 1,          // after the matrices: geometry the frame record does not depend on
        exposure = 1u << 2,      // after the record's header: exposure scale and disc gain
        eyeProbe = 1u << 3,      // the light an earlier frame measured, for the eye model
        sunVisibility = 1u << 4, // how much of the Sun is visible
        eye = 1u << 5,           // after the eye model's update, before its lift is applied
        record = 1u << 6,        // adjustments of the frame record, in the record order
        draw = 1u << 7,          // after the record is in the slot's buffer
        prepass = 1u << 8,       // encodes pre-passes into the frame's command buffer
    };

    virtual ~FramePass() = default;

    /// The pass's name in diagnostics and tests.
    virtual std::string_view name() const = 0;
    /// The stages it takes part in (bits of `Stage`).
    virtual std::uint32_t stages() const = 0;
    /// One CPU step of the frame.
    virtual void prepare(Stage, FrameContext&) {}
    /// Its pre-passes on the frame's command buffer.
    virtual void encodePrepass(gpu::CommandBuffer&, FrameContext&) {}
    /// Its drawing in the main pass, when the frame's branch lists it.
    virtual void encode(gpu::RenderEncoder&, FrameContext&) {}
    /// The pipeline owners it contributes to a performance-option rebuild, held through `renderer`.
    virtual void perfOwners(const std::shared_ptr<Renderer>&, std::vector<std::shared_ptr<PerfPipelineOwner>>&) {}
    /// Whether its pipeline builds and prewarms have settled.
    virtual bool warm() { return true; }
};

constexpr std::uint32_t operator|(FramePass::Stage a, FramePass::Stage b) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, FramePass::Stage b) { return a | static_cast<std::uint32_t>(b); }

/// The renderer's passes: one list in the frame's order, with the three other orders the frame keeps
/// (the frame record's adjustments, the performance rebuild and what each branch draws) as views of
/// it.
class FramePassList {
public:
    /// Appends a pass to the frame's list; returns it.
    FramePass& add(std::unique_ptr<FramePass> pass);
    /// The passes that adjust the frame record, in the order they do.
    void setRecordOrder(std::vector<FramePass*> order) { recordOrder_ = std::move(order); }
    /// The passes whose pipelines a performance rebuild replaces, after the renderer's own, in order.
    void setRebuildOrder(std::vector<FramePass*> order) { rebuildOrder_ = std::move(order); }
    /// What the main pass of a branch draws, in order.
    void setBranch(FrameBranch branch, std::vector<FramePass*> order) { branches_[branch] = std::move(order); }

    /// Runs one CPU stage: the record stage in the record order, every other one in list order.
    void prepare(FramePass::Stage stage, FrameContext& frame) const;
    void encodePrepasses(gpu::CommandBuffer& cmd, FrameContext& frame) const;
    void encode(FrameBranch branch, gpu::RenderEncoder& encoder, FrameContext& frame) const;
    void perfOwners(const std::shared_ptr<Renderer>& renderer,
                    std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) const;
    bool warm() const;

    const std::vector<std::unique_ptr<FramePass>>& passes() const { return passes_; }
    /// Replaces every pass by `wrap(pass)` in all orders (tests record the calls this way).
    void wrap(const std::function<std::unique_ptr<FramePass>(std::unique_ptr<FramePass>)>& wrap);

private:
    static bool takesPart(const FramePass& pass, FramePass::Stage stage) {
        return (pass.stages() & static_cast<std::uint32_t>(stage)) != 0;
    }

    std::vector<std::unique_ptr<FramePass>> passes_;
    std::vector<FramePass*> recordOrder_;
    std::vector<FramePass*> rebuildOrder_;
    std::map<FrameBranch, std::vector<FramePass*>> branches_;
};

} // namespace render
