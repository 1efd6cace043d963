#pragma once

// A pass that changes a frame as a test says, for the write audit's tests.

#include "renderer/FramePass.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace renderer {

/// A pass that declares `access` in one stage and changes the frame there as `write` does.
class WritingPass final : public FramePass {
public:
    WritingPass(Stage stage, FieldAccess access, std::function<void(FrameContext&)> write)
        : stage_(stage), access_(access), write_(std::move(write)) {}
    std::string_view name() const override { return "writer"; }
    std::uint32_t stages() const override { return static_cast<std::uint32_t>(stage_); }
    FieldAccess access(Stage stage) const override { return stage == stage_ ? access_ : FieldAccess{}; }
    void prepare(Stage, FrameContext& frame) override { write_(frame); }

private:
    Stage stage_;
    FieldAccess access_;
    std::function<void(FrameContext&)> write_;
};

/// Runs the stage of a list that holds only a `WritingPass`, on `frame`.
inline void runWriter(FramePass::Stage stage, FieldAccess access, std::function<void(FrameContext&)> write,
                      FrameContext& frame) {
    FramePassList list;
    list.add(std::make_unique<WritingPass>(stage, access, std::move(write)));
    list.finish();
    list.prepare(stage, frame);
}

} // namespace renderer
