#include "renderer/FramePass.hpp"

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"

#include <algorithm>
#include <string>

namespace render {

FramePass& FramePassList::add(std::unique_ptr<FramePass> pass) {
    passes_.push_back(std::move(pass));
    return *passes_.back();
}

void FramePassList::prepare(FramePass::Stage stage, FrameContext& frame) const {
    if (stage == FramePass::Stage::record) {
        for (FramePass* pass : recordOrder_)
            if (takesPart(*pass, stage)) pass->prepare(stage, frame);
        return;
    }
    for (const auto& pass : passes_)
        if (takesPart(*pass, stage)) pass->prepare(stage, frame);
}

// Each pass's work sits in a debug group of its name: the GPU layer counts the calls by group, and a
// GL debugger shows the frame by pass.
void FramePassList::encodePrepasses(gpu::CommandBuffer& cmd, FrameContext& frame) const {
    for (const auto& pass : passes_) {
        if (!takesPart(*pass, FramePass::Stage::prepass)) continue;
        cmd.pushDebugGroup(std::string(pass->name()));
        pass->encodePrepass(cmd, frame);
        cmd.popDebugGroup();
    }
}

void FramePassList::encode(FrameBranch branch, gpu::RenderEncoder& encoder, FrameContext& frame) const {
    const auto found = branches_.find(branch == FrameBranch::none ? FrameBranch::terrain : branch);
    if (found == branches_.end()) return;
    for (FramePass* pass : found->second) {
        encoder.pushDebugGroup(std::string(pass->name()));
        pass->encode(encoder, frame);
        encoder.popDebugGroup();
    }
}

void FramePassList::perfOwners(const std::shared_ptr<Renderer>& renderer,
                               std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) const {
    for (FramePass* pass : rebuildOrder_) pass->perfOwners(renderer, owners);
}

bool FramePassList::warm() const {
    return std::all_of(passes_.begin(), passes_.end(), [](const auto& pass) { return pass->warm(); });
}

void FramePassList::wrap(const std::function<std::unique_ptr<FramePass>(std::unique_ptr<FramePass>)>& wrap) {
    std::map<FramePass*, FramePass*> replaced;
    for (auto& pass : passes_) {
        FramePass* old = pass.get();
        pass = wrap(std::move(pass));
        replaced[old] = pass.get();
    }
    const auto remap = [&](std::vector<FramePass*>& order) {
        for (FramePass*& pass : order) pass = replaced.at(pass);
    };
    remap(recordOrder_);
    remap(rebuildOrder_);
    for (auto& [branch, order] : branches_) remap(order);
}

} // namespace render
