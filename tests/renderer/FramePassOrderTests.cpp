// The order in which a frame calls its passes: every CPU stage, the pre-passes and the one branch of
// the main pass, recorded for each world kind and checked against the frame's fixed order.

#include "RendererTestSupport.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyPlanets.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "giants/GiantRenderer.hpp"
#include "giants/RingRenderer.hpp"
#include "render/TestFrameSource.hpp"
#include "renderer/FramePass.hpp"
#include "renderer/passes/EarthPass.hpp"
#include "renderer/passes/ModelsPass.hpp"
#include "renderer/passes/RingsPass.hpp"
#include "renderer/passes/SkyBodiesPass.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "renderer/passes/VolumePass.hpp"
#include "space/SpaceRenderer.hpp"
#include "space/StarRenderer.hpp"
#include "terrain/ModelRenderer.hpp"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace render {
namespace {

using Stage = FramePass::Stage;

std::string stageName(Stage stage) {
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
    }
    return "?";
}

/// Writes down every call it passes on to the pass it wraps.
class RecordingPass final : public FramePass {
public:
    RecordingPass(std::unique_ptr<FramePass> pass, std::vector<std::string>& calls)
        : pass_(std::move(pass)), calls_(calls) {}

    std::string_view name() const override { return pass_->name(); }
    std::uint32_t stages() const override { return pass_->stages(); }
    void prepare(Stage stage, FrameContext& frame) override {
        calls_.push_back(std::string(name()) + " " + stageName(stage));
        pass_->prepare(stage, frame);
    }
    void encodePrepass(gpu::CommandBuffer& cmd, FrameContext& frame) override {
        calls_.push_back(std::string(name()) + " prepass");
        pass_->encodePrepass(cmd, frame);
    }
    void encode(gpu::RenderEncoder& encoder, FrameContext& frame) override {
        calls_.push_back(std::string(name()) + " main");
        pass_->encode(encoder, frame);
    }
    bool takesBranch(const FrameContext& frame) const override { return pass_->takesBranch(frame); }
    void perfOwners(const std::shared_ptr<Renderer>& renderer,
                    std::vector<std::shared_ptr<PerfPipelineOwner>>& owners) override {
        pass_->perfOwners(renderer, owners);
    }
    bool warm() override { return pass_->warm(); }

private:
    std::unique_ptr<FramePass> pass_;
    std::vector<std::string>& calls_;
};

/// The calls of one frame up to its main pass, in the frame's fixed order.
std::vector<std::string> beforeTheMainPass() {
    return {
        "rings nearPlane",                                   // the rings own a giant's near plane
        "terrain view", "space view",                        // clipmap; a space frame's Sun
        "rings exposure", "giant exposure",                  // after the record's header
        "earth eyeProbe", "aurora eyeProbe",                 // the eye model's probe
        "skyBodies sunVisibility",                           //
        "comets eye",                                        // before the eye's lift
        "skyBodies record", "space record", "star record",   // the record's adjustments, in order
        "volume record", "earth record", "comets record",    //
        "models draw", "aurora draw",                        // after the record is in the slot
        "terrain prepass", "labels prepass", "models prepass", "skyBodies prepass", "earth prepass",
        "volume prepass", "cloudDeck prepass", "rings prepass", "spaceWeather prepass", "space prepass",
        "meshBody prepass",
    };
}

class FramePassOrder : public ::testing::Test {
protected:
    void SetUp() override {
        device = DeviceClass::device();
        ASSERT_TRUE(device);
        ASSERT_TRUE(v.make());
        Renderer& r = *v.renderer;
        // The failable renderers present, so that every branch can be taken.
        render_test::addBranchRenderers(r, *device);
        // The rebuild's owners as the passes hold them, before the wrappers hide the passes.
        const auto* sky = render_test::passOf<SkyBodiesPass>(r, "skyBodies").renderer();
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
    std::vector<std::string> frameOf(const std::string& id, const FrameInput& input) {
        v.renderer->setPlanet(render_test::sampleWorld(id, device).planet);
        v.renderer->frameSource = TestFrameSource::closure(std::make_shared<TestFrameSource>(input));
        calls.clear();
        v.draw();
        EXPECT_TRUE(v.settle());
        return calls;
    }

    std::shared_ptr<gpu::Device> device;
    render_test::RenderedView v{{64, 48}};
    std::vector<std::string> calls;
    /// The owners a rebuild takes, in order.
    std::vector<const PerfPipelineOwner*> rebuildOwners;
};

TEST_F(FramePassOrder, EveryWorldKindRunsThePassesInTheFixedOrderAndDrawsOneBranch) {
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
    const std::vector<std::string> terrainMain = {"terrain main", "sky main", "comets main", "volume main",
                                                  "spaceWeather main"};
    const Case cases[] = {
        {"terrain", "moon", &ground, Renderer::Branch::terrain, terrainMain},
        {"Earth", "earth", &ground, Renderer::Branch::terrain, terrainMain},
        {"giant", "jupiter", &ground, Renderer::Branch::giant,
         {"giant main", "skyBodies main", "rings main", "spaceWeather main"}},
        {"Sun", "sun", &ground, Renderer::Branch::sun,
         {"star main", "skyBodies main", "spaceWeather main", "occulter main"}},
        {"space", "solar_system", &spaceInput, Renderer::Branch::space, {"space main"}},
        {"mesh", "comet", &ground, Renderer::Branch::mesh, {"meshBody main", "meshSky main", "coma main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<std::string> expected = beforeTheMainPass();
        expected.insert(expected.end(), c.main.begin(), c.main.end());
        EXPECT_EQ(frameOf(c.world, *c.input), expected);
        EXPECT_EQ(r.lastBranch, c.branch);
    }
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

} // namespace
} // namespace render
