// The checks of what passes declare they read and write, and the record order that follows from it.
// They run once, when the list is made: a frame never pays for them.

#include "renderer/FramePass.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace render {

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

std::string_view fieldName(FrameField field) {
    constexpr std::string_view names[] = {
        "ownedNearPlane", "matrices", "groundStats", "spaceSunVisibility", "exposure", "diskGain", "recordBase",
        "eyeProbe", "sunVisible", "eyeFrame", "eye", "sky", "sunlight", "volume", "earth", "spaceLabels",
        "recordBuffers", "models", "encoding", "groundVertices", "spaceFrame", "spaceWeather", "ground",
        "skyBodies", "ringsHandedOver", "coma", "starView"};
    static_assert(std::size(names) == static_cast<std::size_t>(FrameField::count));
    const auto i = static_cast<std::size_t>(field);
    return i < std::size(names) ? names[i] : "?";
}

FrameFields FramePassList::rendererWrites(Stage stage) {
    using enum FrameField;
    switch (stage) {
    case Stage::view: return {matrices};                    // from the near plane
    case Stage::exposure: return {exposure};                // the record's header
    case Stage::eye: return {eyeFrame};                     // the eye model's update
    case Stage::record: return {exposure, eye, recordBase}; // the eye's lift; lighting to layers
    case Stage::draw: return {recordBuffers};               // the record copied into the slot
    case Stage::prepass: return {encoding};                 // the drawable and the main pass
    default: return {};
    }
}

void FramePassList::finish() {
    deriveRecordOrder();
    checkWriters();
    checkReads();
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

} // namespace render
