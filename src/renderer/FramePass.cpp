#include "renderer/FramePass.hpp"

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "renderer/FrameAudit.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace renderer {

using render::FrameStatistics;
using render::QualityLevel;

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
        // A pre-pass may make its resources on this thread (a cache's texture of tens of megabytes, which
        // the driver clears): once the program is ending the frame makes nothing more.
        if (platform::Termination::endPending()) return;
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
        if (std::find(leftOut_.begin(), leftOut_.end(), pass->name()) != leftOut_.end()) continue;
        encoder.pushDebugGroup(std::string(pass->name()));
        audited(audit, *pass, FramePass::Stage::main, frame, [&] { pass->encode(encoder, frame); });
        encoder.popDebugGroup();
    }
}

void FramePassList::perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) const {
    for (FramePass* pass : rebuildOrder_) pass->perfOwners(holder, owners);
}

bool FramePassList::warm() const {
    return std::all_of(passes_.begin(), passes_.end(), [](const auto& pass) { return pass->warm(); });
}

bool FramePassList::siteSettled() const {
    return std::all_of(passes_.begin(), passes_.end(), [](const auto& pass) { return pass->siteSettled(); });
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

// The checks of what passes declare they read and write, and the record order that follows from it.
// They run once, when the list is made: a frame never pays for them.

namespace {

using Stage = FramePass::Stage;

/// The frame's steps in the order they run, the main pass last.
constexpr Stage orderedStages[] = {Stage::nearPlane, Stage::view, Stage::exposure, Stage::eyeProbe,
                                   Stage::sunVisibility, Stage::eye, Stage::record, Stage::draw,
                                   Stage::prepass, Stage::main};

/// Whether a pass's declarations for the stage count: every pass may draw in a branch.
bool declaresFor(const FramePass& pass, Stage stage) {
    return stage == Stage::main || (pass.stages() & static_cast<std::uint32_t>(stage)) != 0;
}

[[noreturn]] void refuse(const std::string& why) { throw std::logic_error("frame passes: " + why); }

/// `later` reads what `earlier` writes, and the two do not both adjust that field (adjusters of a
/// stacked field take their turns in the list's order).
bool readsWhatItWrites(const FieldAccess& earlier, const FieldAccess& later) {
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
        const auto field = static_cast<FrameField>(i);
        const bool bothAdjust = earlier.reads.has(field) && later.writes.has(field);
        if (earlier.writes.has(field) && later.reads.has(field) && !bothAdjust) return true;
    }
    return false;
}

} // namespace

std::string_view stageName(Stage stage) {
    switch (stage) {
    case Stage::nearPlane: return "nearPlane";
    case Stage::view: return "view";
    case Stage::exposure: return "exposure";
    case Stage::eyeProbe: return "eyeProbe";
    case Stage::sunVisibility: return "sunVisibility";
    case Stage::eye: return "eye";
    case Stage::record: return "record";
    case Stage::draw: return "draw";
    case Stage::prepass: return "prepass";
    case Stage::main: return "main";
    }
    return "?";
}

FrameFields FramePassList::rendererWrites(Stage stage) {
    using enum FrameField;
    switch (stage) {
    case Stage::nearPlane: return {drawableSize};           // the last drawable's size
    case Stage::view: return {matrices};                    // from the near plane
    case Stage::exposure: return {exposure};                // the record's header
    case Stage::eye: return {eyeFrame};                     // the eye model's update
    case Stage::record: return {exposure, eye, recordBase}; // the eye's lift; lighting to layers
    case Stage::draw: return {recordBuffers};               // the record copied into the slot
    case Stage::prepass: return {encoding, drawableSize};   // the drawable and the main pass
    default: return {};
    }
}

void FramePassList::finish() {
    checkRendererSet();
    deriveRecordOrder();
    checkWriters();
    checkReads();
}

// What the renderer sets before any pass runs is read without a declaration and written by no pass.
void FramePassList::checkRendererSet() const {
    for (const auto& pass : passes_)
        for (const Stage stage : orderedStages) {
            if (!declaresFor(*pass, stage)) continue;
            const FieldAccess access = pass->access(stage);
            if (access.reads.has(FrameField::rendererSet) || access.writes.has(FrameField::rendererSet))
                refuse(std::string(pass->name()) + " declares rendererSet in its " + std::string(stageName(stage)) +
                       " stage, which only the renderer sets");
        }
}

// A stable topological order: of the passes whose turn has come, the first in the list goes next.
void FramePassList::deriveRecordOrder() {
    std::vector<FramePass*> waiting;
    for (const auto& pass : passes_)
        if (takesPart(*pass, Stage::record)) waiting.push_back(pass.get());
    recordOrder_.clear();
    while (!waiting.empty()) {
        const auto ready = std::find_if(waiting.begin(), waiting.end(), [&](const FramePass* pass) {
            return std::none_of(waiting.begin(), waiting.end(), [&](const FramePass* other) {
                return other != pass && readsWhatItWrites(other->access(Stage::record), pass->access(Stage::record));
            });
        });
        if (ready == waiting.end()) refuse("the record passes from " + std::string(waiting.front()->name()) +
                                           " on each read what another writes");
        recordOrder_.push_back(*ready);
        waiting.erase(ready);
    }
}

void FramePassList::checkWriters() const {
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
        const auto field = static_cast<FrameField>(i);
        std::vector<std::string> writers;
        for (const Stage stage : orderedStages)
            if (rendererWrites(stage).has(field)) {
                writers.emplace_back("the renderer");
                break;
            }
        for (const auto& pass : passes_)
            for (const Stage stage : orderedStages)
                if (declaresFor(*pass, stage) && pass->access(stage).writes.has(field)) {
                    writers.emplace_back(pass->name());
                    break;
                }
        if (writers.size() > 1 && !stackedFields.has(field))
            refuse(std::string(fieldName(field)) + " has two writers, " + writers[0] + " and " + writers[1]);
    }
}

// Every stage before the main pass in its order; the main pass in the order of each branch, from what
// the stages before it left.
void FramePassList::checkReads() const {
    FrameFields written;
    for (const Stage stage : orderedStages) {
        written = written | rendererWrites(stage);
        if (stage == Stage::main) break;
        std::vector<FramePass*> order;
        if (stage == Stage::record) {
            order = recordOrder_;
        } else {
            for (const auto& pass : passes_)
                if (declaresFor(*pass, stage)) order.push_back(pass.get());
        }
        written = checkReadsIn(stage, order, written);
    }
    for (const auto& [branch, order] : branches_) checkReadsIn(Stage::main, order, written);
}

FrameFields FramePassList::checkReadsIn(Stage stage, const std::vector<FramePass*>& order, FrameFields written) {
    for (const FramePass* pass : order) {
        const FieldAccess access = pass->access(stage);
        for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
            const auto field = static_cast<FrameField>(i);
            if (access.reads.has(field) && !written.has(field))
                refuse(std::string(pass->name()) + " reads " + std::string(fieldName(field)) + " in its " +
                       std::string(stageName(stage)) + " stage before anything writes it");
        }
        written = written | access.writes;
    }
    return written;
}

} // namespace renderer
