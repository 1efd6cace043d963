#pragma once

#include "data/decoders/Tour.hpp"
#include "platform/gpu/Forward.hpp"
#include "render/device/PipelineFactory.hpp"
#include "renderer/FrameContext.hpp"
#include "renderer/FrameFields.hpp"
#include "renderer/FrameResources.hpp"
#include "renderer/RenderConfig.hpp"

#include <glm/vec3.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace space {
class CMESpacePass;
class StarRenderer;
} // namespace space

namespace terrain {
class MeshBodyRenderer;
}

namespace render {
class PerfPipelineOwner;
struct FrameStatistics;
struct QualityLevel;
} // namespace render

namespace renderer {

/// The pipeline owners a performance-option rebuild replaces the pipelines of, in its order.
using PerfOwners = std::vector<std::shared_ptr<render::PerfPipelineOwner>>;

/// What a pass builds its sub-renderer with.
struct PassBuild {
    /// The renderer's pipeline factory (its device, shader library and class), through which every
    /// pipeline of the pass's subsystem is built.
    render::PipelineFactory pipelines;
    std::shared_ptr<gpu::CommandQueue> queue;
    ViewFormats formats;
    /// The device class and the settings, read once by the renderer. The builds that may run side by
    /// side do when its parallel builds are on (else one after the other).
    RenderConfig config;
};

/// What passes lend each other for good once every pass is built: the sub-renderers a pass draws with
/// that another owns. Each pass `share`s what it lends, then each `connect`s to what it uses.
struct PassShares {
    /// The Sun world's renderer, which space frames draw the Sun with.
    std::shared_ptr<space::StarRenderer> star;
    /// The space weather's pass of space frames.
    std::shared_ptr<space::CMESpacePass> spaceWeather;
    /// The mesh body, which hides the labels behind it.
    const terrain::MeshBodyRenderer* meshBody = nullptr;
};

/// A world step the tour asks of the renderer.
struct WorldStep {
    enum class Kind {
        prepare, // background: pipelines and site textures before the world's resources exist
        preload, // background: the assets of the world's resources ahead of its frames
        prewarm, // the models' pipelines ahead of their first frame
    };
    Kind kind = Kind::prepare;
    const data::PlanetManifest* manifest = nullptr;
    const std::filesystem::path* folder = nullptr;
    const std::vector<data::Tour::Site>* sites = nullptr;
    const data::PlanetResources* planet = nullptr;
};

/// A site starts: its spacecraft, its label anchors, the eye's reference and the sky bodies' textures
/// to fetch ahead.
struct SiteStep {
    const data::Tour::Site* site = nullptr;
    /// The world's manifest and the site's Sun, for the eye's reference (none: no reference).
    const data::PlanetManifest* manifest = nullptr;
    glm::dvec3 sunDirection{0, 0, 1};
    /// The sites whose sky bodies' textures to start loading (the low-end class names them).
    std::vector<const data::Tour::Site*> prefetch;
    /// Surface detail is on.
    bool enhanced = true;
};

/// The renderer's options that passes apply.
struct PassOptions {
    bool enhanced = true;
    /// The clipmap's finest cell, metres.
    double finestCellMetres = 1;
    /// Landers and rovers keep mission time on the ground.
    bool landersShown = true;
};

/// The branch a frame's main pass is drawn by, in the order they are tried: the first whose leading pass
/// takes the frame, terrain for every other frame.
enum class FrameBranch { none, space, sun, giant, mesh, terrain };

/// One drawing subsystem: it owns its sub-renderer, builds it, and is the frame's only way to it. A frame
/// runs the CPU steps of every pass in its fixed order (each `Stage` over the renderer's pass list, one
/// stage after the other), then encodes the pre-passes into the frame's command buffer in list order,
/// then draws the passes its branch lists into the main pass. Passes hand results on through the
/// `FrameContext` only, declaring what they read and write (strict mode audits the writes); what one
/// lends another for good goes through `PassShares` once every pass is built. No pass holds another.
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
        main = 1u << 9,          // not a CPU stage: the main-pass drawing and the branch choice, last
    };

    virtual ~FramePass() = default;

    /// The pass's name in diagnostics and tests.
    virtual std::string_view name() const = 0;

    // ----- Construction -----

    /// Whether `build` may run on a build thread side by side with the other such builds.
    virtual bool buildsAlongside() const { return false; }
    /// Builds its sub-renderer; false when the renderer cannot run without it (logged by the pass).
    virtual bool build(const PassBuild&) { return true; }
    /// After every pass built: what it lends other passes.
    virtual void share(PassShares&) const {}
    /// After every pass shared: takes what it draws with of what others lend.
    virtual void connect(const PassShares&) {}
    /// Whether its sub-renderer exists (a failable one may not).
    virtual bool built() const { return true; }

    // ----- World and site steps -----

    virtual void onWorld(const WorldStep&) {}
    virtual void onSite(const SiteStep&) {}
    /// Forgets what earlier frames measured (the tour is revealed).
    virtual void forgetHistory() {}
    virtual void applyOptions(const PassOptions&) {}
    /// Its part of the quality level and the frame statistics.
    virtual void describeQuality(render::QualityLevel&) const {}
    virtual void applyQuality(const render::QualityLevel&) {}
    virtual void addStatistics(render::FrameStatistics&) const {}
    /// The GPU completed the frame of `slot` (completion thread).
    virtual void frameCompleted(int /*slot*/, bool /*drewSun*/) {}

    // ----- The frame -----

    /// The stages it takes part in (bits of `Stage`).
    virtual std::uint32_t stages() const = 0;
    /// The `FrameContext` fields it reads and writes in a stage it takes part in (`Stage::main`: its
    /// main-pass drawing and branch choice). The list checks them when it is made.
    virtual FieldAccess access(Stage) const { return {}; }
    /// One CPU step of the frame.
    virtual void prepare(Stage, FrameContext&) {}
    /// Its pre-passes on the frame's command buffer.
    virtual void encodePrepass(gpu::CommandBuffer&, FrameContext&) {}
    /// Its drawing in the main pass, when the frame's branch lists it.
    virtual void encode(gpu::RenderEncoder&, FrameContext&) {}
    /// As the first pass of a branch: whether the frame is drawn by its branch.
    virtual bool takesBranch(const FrameContext&) const { return false; }
    /// The pipeline owners it contributes to a performance-option rebuild, held through `holder` (the
    /// renderer, which owns the passes) unless shared.
    virtual void perfOwners(const std::shared_ptr<void>& /*holder*/, PerfOwners&) {}
    /// Whether its pipeline builds and prewarms have settled.
    virtual bool warm() { return true; }
    /// Whether what it draws of the current site is read and built, so that the site's frames show it
    /// as they will go on showing it (a new site's fade-in waits for it).
    virtual bool siteSettled() { return true; }
};

/// The stage's name in diagnostics.
std::string_view stageName(FramePass::Stage stage);

constexpr std::uint32_t operator|(FramePass::Stage a, FramePass::Stage b) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, FramePass::Stage b) { return a | static_cast<std::uint32_t>(b); }

/// The renderer's passes: one list in the frame's order, with the three other orders the frame keeps
/// (the frame record's adjustments, the performance rebuild and what each branch draws) as views of
/// it. The record order follows from what the passes declare they read and write (`finish`).
class FramePassList {
public:
    /// Builds every pass: those that build alongside on a build queue, side by side (or after the others
    /// when the build is not parallel), the others in list order on this thread; then lets them `share`
    /// and `connect` in list order. `built` is told the name of each pass built on this thread. False when a pass
    /// cannot be built; the builds alongside have ended by then.
    bool build(const PassBuild& context, const std::function<void(std::string_view)>& built);
    void onWorld(const WorldStep& step) const;
    void onSite(const SiteStep& step) const;
    void forgetHistory() const;
    void applyOptions(const PassOptions& options) const;
    void describeQuality(render::QualityLevel& level) const;
    void applyQuality(const render::QualityLevel& level) const;
    void addStatistics(render::FrameStatistics& statistics) const;
    void frameCompleted(int slot, bool drewSun) const;
    /// The pass of that name (the wrapper where the list is wrapped), or none.
    FramePass* find(std::string_view name) const;

    /// Appends a pass to the frame's list; returns it.
    FramePass& add(std::unique_ptr<FramePass> pass);
    /// Once every pass is added: checks what the passes declare they read and write against the frame's
    /// order and derives the record order. Throws `std::logic_error` for a list that breaks the rules: a
    /// pass that declares what only the renderer sets, a read with no writer before it, a field with two
    /// writers that the frame does not stack, passes of the record stage that each read what the other
    /// writes.
    void finish();
    /// The passes that adjust the frame record, in the order they do: a pass that reads what another
    /// writes runs after it, the list's order breaking ties.
    const std::vector<FramePass*>& recordOrder() const { return recordOrder_; }
    /// The fields the renderer sets itself before a stage (`Renderer::prepareFrame`, `encodeFrame`).
    static FrameFields rendererWrites(FramePass::Stage stage);
    /// The passes whose pipelines a performance rebuild replaces, after the renderer's own, in order.
    void setRebuildOrder(std::vector<FramePass*> order) { rebuildOrder_ = std::move(order); }
    /// What the main pass of a branch draws, in order.
    void setBranch(FrameBranch branch, std::vector<FramePass*> order) { branches_[branch] = std::move(order); }

    /// Runs one CPU stage: the record stage in the record order, every other one in list order.
    void prepare(FramePass::Stage stage, FrameContext& frame) const;
    void encodePrepasses(gpu::CommandBuffer& cmd, FrameContext& frame) const;
    /// The frame's branch: the first, in the order of `FrameBranch`, whose first pass takes the frame;
    /// terrain when none does.
    FrameBranch chooseBranch(const FrameContext& frame) const;
    void encode(FrameBranch branch, gpu::RenderEncoder& encoder, FrameContext& frame) const;
    /// The passes whose main-pass drawing `encode` leaves out (the frame's cost without them).
    void leaveOut(std::vector<std::string> names) { leftOut_ = std::move(names); }
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) const;
    bool warm() const;
    bool siteSettled() const;

    const std::vector<std::unique_ptr<FramePass>>& passes() const { return passes_; }
    /// Replaces every pass by `wrap(pass)` in all orders (tests record the calls this way).
    void wrap(const std::function<std::unique_ptr<FramePass>(std::unique_ptr<FramePass>)>& wrap);

private:
    void deriveRecordOrder();
    void checkRendererSet() const;
    void checkWriters() const;
    void checkReads() const;
    /// Checks the reads of one stage's passes in their order after `written`; returns what is written
    /// after them.
    static FrameFields checkReadsIn(FramePass::Stage stage, const std::vector<FramePass*>& order, FrameFields written);
    static bool takesPart(const FramePass& pass, FramePass::Stage stage) {
        return (pass.stages() & static_cast<std::uint32_t>(stage)) != 0;
    }

    std::vector<std::unique_ptr<FramePass>> passes_;
    std::vector<FramePass*> recordOrder_;
    std::vector<FramePass*> rebuildOrder_;
    std::map<FrameBranch, std::vector<FramePass*>> branches_;
    std::vector<std::string> leftOut_;
};

} // namespace renderer
