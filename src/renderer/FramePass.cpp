#include "renderer/FramePass.hpp"

#include "renderer/FrameAudit.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"

#include <algorithm>
#include <string>

namespace render {

namespace {

/// Makes one call of `pass` in `stage`: audited when `on`.
template <class Call>
void audited(bool on, const FramePass& pass, FramePass::Stage stage, const FrameContext& frame, Call&& call) {
    if (!on) {
        call();
        return;
    }
    const FrameAudit::Prints before = FrameAudit::take(frame);
    call();
    FrameAudit::check(before, frame, pass.access(stage).writes, pass.name(), stageName(stage));
}

} // namespace

bool FramePassList::build(const PassBuild& context, const std::function<void(std::string_view)>& built) {
    std::vector<FramePass*> alongside;
    for (const auto& pass : passes_)
        if (pass->buildsAlongside()) alongside.push_back(pass.get());
    // The failable sub-renderers build side by side with the others unless the pipelines are built one
    // at a time.
    const platform::DispatchGroup done;
    if (context.config.once.parallelPipelines) {
        platform::DispatchQueue::global(platform::QualityOfService::userInteractive).async(done, [&] {
            platform::concurrentPerform(alongside.size(), [&](std::size_t i) { alongside[i]->build(context); });
        });
    }
    bool complete = true;
    for (const auto& pass : passes_) {
        if (pass->buildsAlongside()) continue;
        complete = pass->build(context);
        if (!complete) break;
        built(pass->name());
    }
    // The builds alongside write into passes this list owns: they end before the list can go.
    if (context.config.once.parallelPipelines) {
        done.wait();
    } else if (complete) {
        for (FramePass* pass : alongside) pass->build(context);
    }
    if (!complete) return false;
    PassShares shares;
    for (const auto& pass : passes_) pass->share(shares);
    for (const auto& pass : passes_) pass->connect(shares);
    return true;
}

void FramePassList::onWorld(const WorldStep& step) const {
    for (const auto& pass : passes_) pass->onWorld(step);
}

void FramePassList::onSite(const SiteStep& step) const {
    for (const auto& pass : passes_) pass->onSite(step);
}

void FramePassList::forgetHistory() const {
    for (const auto& pass : passes_) pass->forgetHistory();
}

void FramePassList::applyOptions(const PassOptions& options) const {
    for (const auto& pass : passes_) pass->applyOptions(options);
}

void FramePassList::describeQuality(QualityLevel& level) const {
    for (const auto& pass : passes_) pass->describeQuality(level);
}

void FramePassList::applyQuality(const QualityLevel& level) const {
    for (const auto& pass : passes_) pass->applyQuality(level);
}

void FramePassList::addStatistics(FrameStatistics& statistics) const {
    for (const auto& pass : passes_) pass->addStatistics(statistics);
}

void FramePassList::frameCompleted(int slot, bool drewSun) const {
    for (const auto& pass : passes_) pass->frameCompleted(slot, drewSun);
}

FramePass* FramePassList::find(std::string_view name) const {
    for (const auto& pass : passes_)
        if (pass->name() == name) return pass.get();
    return nullptr;
}

FramePass& FramePassList::add(std::unique_ptr<FramePass> pass) {
    passes_.push_back(std::move(pass));
    return *passes_.back();
}

void FramePassList::prepare(FramePass::Stage stage, FrameContext& frame) const {
    const bool audit = FrameAudit::strict();
    const auto run = [&](FramePass& pass) {
        audited(audit, pass, stage, frame, [&] { pass.prepare(stage, frame); });
    };
    if (stage == FramePass::Stage::record) {
        for (FramePass* pass : recordOrder_)
            if (takesPart(*pass, stage)) run(*pass);
        return;
    }
    for (const auto& pass : passes_)
        if (takesPart(*pass, stage)) run(*pass);
}

// Each pass's work sits in a debug group of its name: the GPU layer counts the calls by group, and a
// GL debugger shows the frame by pass.
void FramePassList::encodePrepasses(gpu::CommandBuffer& cmd, FrameContext& frame) const {
    const bool audit = FrameAudit::strict();
    for (const auto& pass : passes_) {
        if (!takesPart(*pass, FramePass::Stage::prepass)) continue;
        cmd.pushDebugGroup("pre-" + std::string(pass->name()));
        audited(audit, *pass, FramePass::Stage::prepass, frame, [&] { pass->encodePrepass(cmd, frame); });
        cmd.popDebugGroup();
    }
}

FrameBranch FramePassList::chooseBranch(const FrameContext& frame) const {
    for (const auto branch : {FrameBranch::space, FrameBranch::sun, FrameBranch::giant, FrameBranch::mesh}) {
        const auto found = branches_.find(branch);
        if (found != branches_.end() && !found->second.empty() && found->second.front()->takesBranch(frame))
            return branch;
    }
    return FrameBranch::terrain;
}

void FramePassList::encode(FrameBranch branch, gpu::RenderEncoder& encoder, FrameContext& frame) const {
    const auto found = branches_.find(branch == FrameBranch::none ? FrameBranch::terrain : branch);
    if (found == branches_.end()) return;
    const bool audit = FrameAudit::strict();
    for (FramePass* pass : found->second) {
        encoder.pushDebugGroup(std::string(pass->name()));
        audited(audit, *pass, FramePass::Stage::main, frame, [&] { pass->encode(encoder, frame); });
        encoder.popDebugGroup();
    }
}

void FramePassList::perfOwners(const std::shared_ptr<void>& holder,
                               std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) const {
    for (FramePass* pass : rebuildOrder_) pass->perfOwners(holder, owners);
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
