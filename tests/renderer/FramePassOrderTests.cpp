// The order in which a frame calls its passes, recorded for each world kind: the stages in the frame's
// order, every read a pass declares after a writer of that field, the record stage in the order the
// declarations give, and the one branch of the main pass.

#include "RendererTestSupport.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "platform/dispatch/Termination.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "renderer/passes/ModelsPass.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "renderer/passes/SkyPass.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "renderer/passes/VolumePass.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace renderer {

namespace DeviceClass = render::DeviceClass;
using render::FrameInput;
using render::PerfPipelineOwner;
using render::TestFrameSource;
namespace {

using Stage = FramePass::Stage;

/// The frame's steps in the order they run, the main pass last.
constexpr Stage frameSteps[] = {Stage::nearPlane, Stage::view, Stage::exposure, Stage::eyeProbe,
                                Stage::sunVisibility, Stage::eye, Stage::record, Stage::draw,
                                Stage::prepass, Stage::main};

std::size_t stepIndex(Stage stage) {
    return static_cast<std::size_t>(std::find(std::begin(frameSteps), std::end(frameSteps), stage) -
                                    std::begin(frameSteps));
}

/// One call of a frame to a pass.
struct Call {
    std::string pass;
    Stage stage;
    FieldAccess access;
};

/// Writes down every call it passes on to the pass it wraps, with what the pass declares for it.
class RecordingPass final : public FramePass {
public:
    RecordingPass(std::unique_ptr<FramePass> pass, std::vector<Call>& calls) : pass_(std::move(pass)), calls_(calls) {}

    std::string_view name() const override { return pass_->name(); }
    std::uint32_t stages() const override { return pass_->stages(); }
    FieldAccess access(Stage stage) const override { return pass_->access(stage); }
    void prepare(Stage stage, FrameContext& frame) override {
        note(stage);
        pass_->prepare(stage, frame);
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& frame) override {
        note(Stage::prepass);
        pass_->encodePrepass(cmd, frame);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& frame) override {
        note(Stage::main);
        pass_->encode(encoder, frame);
    }
    bool takesBranch(const FrameContext& frame) const override { return pass_->takesBranch(frame); }
    void perfOwners(const std::shared_ptr<void>& holder, PerfOwners& owners) override {
        pass_->perfOwners(holder, owners);
    }
    bool warm() override { return pass_->warm(); }

private:
    void note(Stage stage) { calls_.push_back({std::string(name()), stage, pass_->access(stage)}); }

    std::unique_ptr<FramePass> pass_;
    std::vector<Call>& calls_;
};

/// What is wrong with the order of a frame's calls: a call before one of an earlier step, a read before
/// any writer of the field (the renderer's own steps included). Empty when nothing is.
std::vector<std::string> ruleBreaks(const std::vector<Call>& calls) {
    std::vector<std::string> breaks;
    std::size_t step = 0;
    FrameFields written = FramePassList::rendererWrites(frameSteps[0]);
    for (const Call& call : calls) {
        const std::size_t at = stepIndex(call.stage);
        if (at < step) breaks.push_back(call.pass + " runs after a later step");
        for (; step < at; ++step) written = written | FramePassList::rendererWrites(frameSteps[step + 1]);
        for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
            const auto field = static_cast<FrameField>(i);
            if (call.access.reads.has(field) && !written.has(field))
                breaks.push_back(call.pass + " reads " + std::string(fieldName(field)) + " before its writer");
        }
        written = written | call.access.writes;
    }
    return breaks;
}

/// The passes a frame calls in a step, in the order it calls them.
std::vector<std::string> callsIn(const std::vector<Call>& calls, Stage stage) {
    std::vector<std::string> names;
    for (const Call& call : calls)
        if (call.stage == stage) names.push_back(call.pass);
    return names;
}

class FramePassOrder : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        ASSERT_TRUE(v.make());
        Renderer& r = *v.renderer;
        // The failable renderers present, so that every branch can be taken.
        render_test::addBranchRenderers(r);
        // The rebuild's owners as the passes hold them, before the wrappers hide the passes.
        const auto* sky = render_test::passOf<SkyPass>(r, "sky").renderer();
        rebuildOwners = {&render_test::terrainOf(r), render_test::passOf<ModelsPass>(r, "models").renderer(),
                         render_test::passOf<VolumePass>(r, "volume").effects(),
                         render_test::passOf<EarthPass>(r, "earth").effects()};
        if (sky) rebuildOwners.push_back(sky);
        if (sky && sky->planets) rebuildOwners.push_back(sky->planets.get());
        rebuildOwners.push_back(render_test::passOf<GiantPass>(r, "giant").renderer());
        if (const auto* rings = render_test::passOf<RingsPass>(r, "rings").renderer()) rebuildOwners.push_back(rings);
        rebuildOwners.push_back(render_test::passOf<StarPass>(r, "star").renderer().get());
        v.renderer->passes().wrap([this](std::unique_ptr<FramePass> pass) -> std::unique_ptr<FramePass> {
            return std::make_unique<RecordingPass>(std::move(pass), calls);
        });
    }

    /// The calls of one frame of a sample world.
    std::vector<Call> frameOf(const std::string& id, const FrameInput& input) {
        v.renderer->setPlanet(render_test::sampleWorld(id, device).planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(input)));
        calls.clear();
        v.draw();
        EXPECT_TRUE(v.settle());
        return calls;
    }

    std::shared_ptr<gpu::Device> device;
    render_test::RenderedView v{{64, 48}};
    std::vector<Call> calls;
    /// The owners a rebuild takes, in order.
    std::vector<const PerfPipelineOwner*> rebuildOwners;
};

TEST_F(FramePassOrder, EveryWorldKindRunsThePassesByTheRulesAndDrawsOneBranch) {
    Renderer& r = *v.renderer;
    FrameInput ground;
    ground.camera.altitude = 1000;
    ground.camera.pitchDeg = 5;
    ground.camera.fovYDeg = 60;
    FrameInput spaceInput = ground;
    spaceInput.space.emplace();
    spaceInput.space->scene = render_test::emptySpaceScene("cruise");
    spaceInput.space->camera.position = {1.5e11, 0, 0};

    struct Case {
        const char* kind;
        const char* world;
        const FrameInput* input;
        Renderer::Branch branch;
        std::vector<std::string> main;
    };
    const std::vector<std::string> terrainMain = {"terrain", "groundSky", "comets", "volume", "spaceWeather"};
    const Case cases[] = {
        {"terrain", "moon", &ground, Renderer::Branch::terrain, terrainMain},
        {"Earth", "earth", &ground, Renderer::Branch::terrain, terrainMain},
        {"giant", "jupiter", &ground, Renderer::Branch::giant,
         {"giant", "sky", "rings", "spaceWeather"}},
        {"Sun", "sun", &ground, Renderer::Branch::sun,
         {"star", "sky", "spaceWeather", "occulter"}},
        {"space", "solar_system", &spaceInput, Renderer::Branch::space, {"space"}},
        {"mesh", "comet", &ground, Renderer::Branch::mesh, {"meshBody", "meshGroundSky", "coma"}},
    };
    // The CPU stages and the pre-passes take every pass that takes part in them, the record stage in the
    // order the declarations give, every other in the list's order.
    const FramePassList& list = r.passes();
    std::vector<std::string> recordOrder;
    for (const FramePass* pass : list.recordOrder()) recordOrder.emplace_back(pass->name());
    const auto takingPart = [&](Stage stage) {
        if (stage == Stage::record) return recordOrder;
        std::vector<std::string> names;
        for (const auto& pass : list.passes())
            if (pass->stages() & static_cast<std::uint32_t>(stage)) names.emplace_back(pass->name());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<Call> frame = frameOf(c.world, *c.input);
        EXPECT_THAT(ruleBreaks(frame), ::testing::IsEmpty());
        for (const Stage stage : frameSteps) {
            if (stage == Stage::main) continue;
            EXPECT_EQ(callsIn(frame, stage), takingPart(stage)) << stepIndex(stage);
        }
        EXPECT_EQ(callsIn(frame, Stage::main), c.main);
        EXPECT_EQ(r.lastBranch(), c.branch);
    }
}

// Measuring what a pass of the main render pass costs: the passes left out draw nothing into it, and
// every other call of the frame stays.
TEST_F(FramePassOrder, APassLeftOutDrawsNothingIntoTheMainPass) {
    FrameInput ground;
    ground.camera.altitude = 1000;
    ground.camera.pitchDeg = 5;
    ground.camera.fovYDeg = 60;
    const std::vector<Call> whole = frameOf("moon", ground);
    v.renderer->passes().leaveOut({"terrain", "volume"});
    const std::vector<Call> without = frameOf("moon", ground);
    EXPECT_EQ(callsIn(without, Stage::main), (std::vector<std::string>{"groundSky", "comets", "spaceWeather"}));
    EXPECT_EQ(callsIn(without, Stage::prepass), callsIn(whole, Stage::prepass));
    EXPECT_EQ(callsIn(without, Stage::draw), callsIn(whole, Stage::draw));
}

TEST_F(FramePassOrder, TheRecordOrderFollowsWhatThePassesReadAndWrite) {
    std::vector<std::string> order;
    for (const FramePass* pass : v.renderer->passes().recordOrder()) order.emplace_back(pass->name());
    // The sky the sky bodies fill; the sunlight above any air, which a space frame and the Sun's filters
    // scale; the air that dims it, the hazes' exposure before the Earth's; the comets read all of it.
    EXPECT_EQ(order, (std::vector<std::string>{"sky", "space", "star", "volume", "earth", "comets"}));
}

TEST_F(FramePassOrder, TheRebuildTakesThePassesInTheirOrder) {
    Renderer& r = *v.renderer;
    const auto self = r.shared_from_this();
    std::vector<std::shared_ptr<PerfPipelineOwner>> owners;
    r.passes().perfOwners(self, owners);
    std::vector<const PerfPipelineOwner*> got;
    for (const auto& owner : owners) got.push_back(owner.get());
    // The ground, models, volume and Earth always; the sky and the failable renderers when present.
    EXPECT_EQ(got, rebuildOwners);
}

// A pre-pass may make its resources on the main thread (a cache's texture of tens of megabytes, which the
// driver clears, seconds on a busy machine): a frame begun once the program is ending encodes no pass,
// and still completes, so that its slot comes back and the teardown waits for nothing.
TEST(FramePassOrderDeathTest, AFrameBegunAsTheProgramEndsEncodesNoPassAndStillCompletes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        platform::Termination::install(300);
        const auto device = DeviceClass::device();
        render_test::RenderedView v{{64, 48}};
        if (!device || !v.make()) ::_exit(2);
        std::vector<Call> calls;
        v.renderer->passes().wrap([&](std::unique_ptr<FramePass> pass) -> std::unique_ptr<FramePass> {
            return std::make_unique<RecordingPass>(std::move(pass), calls);
        });
        FrameInput ground;
        ground.camera.altitude = 1000;
        ground.camera.fovYDeg = 60;
        v.renderer->setPlanet(render_test::sampleWorld("moon", device).planet);
        v.renderer->setFrameSource(TestFrameSource::closure(std::make_shared<TestFrameSource>(ground)));
        ::raise(SIGTERM);
        v.draw();
        const bool settled = v.settle(120); // only a bound on a hang
        std::fprintf(stderr, "pre-passes %zu, main passes %zu, settled %d\n", callsIn(calls, Stage::prepass).size(),
                     callsIn(calls, Stage::main).size(), settled);
        std::fflush(nullptr);
        ::_exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "pre-passes 0, main passes 0, settled 1");
}

} // namespace
} // namespace renderer
