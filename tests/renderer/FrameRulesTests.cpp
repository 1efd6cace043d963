// The frame's rules that need no GPU: the near plane, the branch by world kind, the checks of the
// fields passes declare and the record order they give, the guards on the frame input, the sun
// direction a site starts with, the pole test, the test frame source, and the sky rules of the space,
// volume and Earth adjustments.

#include "FrameWriter.hpp"
#include "render/RenderTestSupport.hpp"

#include "atmosphere/EarthEffects.hpp"
#include "atmosphere/SkyRenderer.hpp"
#include "atmosphere/VolumeEffects.hpp"
#include "data/astronomy/CameraMath.hpp"
#include "gpu/NBFrameUniforms.hpp"
#include "render/frame/FrameInput.hpp"
#include "render/frame/TestFrameSource.hpp"
#include "renderer/FrameAudit.hpp"
#include "renderer/Renderer.hpp"
#include "renderer/passes/TerrainRenderer.hpp"
#include "space/SpaceRenderer.hpp"
#include "support/ScopedEnvironment.hpp"
#include "terrain/MeshBodyRenderer.hpp"

#include <glm/geometric.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace renderer {

using render::FrameInput;
using render::TestFrameSource;
using render::sanitized;
using render::siteSunDirection;
namespace {

// The extra text is pasted in after the last field and before the closing brace, so it must be
// empty or start with a comma, as in `,"kind":"giant"`. The highest ground is 1000 m, which the
// near plane cases below count from.
data::PlanetManifest manifest(const std::string& extra) {
    return platform::json::decode<data::PlanetManifest>(
        R"({"id":"w","name":"W","radius":1000000,"flattening":0,"minHeight":0,"maxHeight":1000,"tour":"t.json",)"
        R"("layers":[])" + extra + "}");
}

// Sets only the space camera and the bodies. The ordinary camera keeps its defaults, so a near
// plane found from this input must come from the distances in space, in metres.
FrameInput spaceInput(glm::dvec3 camera, std::vector<data::SpaceBodyState> bodies) {
    FrameInput input;
    input.space.emplace();
    input.space->camera.position = camera;
    input.space->bodies = std::move(bodies);
    return input;
}

TEST(FrameRules, NearPlane) {
    const auto terrain = manifest("");
    const auto giant = manifest(R"(,"kind":"giant")");
    struct Case {
        const char* name;
        FrameInput input;
        const data::PlanetManifest* world;
        std::optional<double> ring;
        double near;
    };
    FrameInput at = {};
    // Takes a height above the highest ground, not above the datum: the manifest's maxHeight of
    // 1000 is added, so above(100) puts the camera at an altitude of 1100 m.
    auto above = [&](double metres) {
        FrameInput i = at;
        i.camera.altitude = 1000 + metres;
        return i;
    };
    const double r = 6.4e6;
    // A body is its id, its centre and its radius, so a camera at r + 1e6 from the centre is 1e6 m
    // from the surface. An empty ring means that the rings offer no near plane. The last two rows
    // give the same 12.5 to a giant, which takes it, and to a terrain world, which keeps its own
    // 2.
    const Case cases[] = {
        {"space, no bodies", spaceInput({1e11, 0, 0}, {}), &terrain, {}, 1e7},
        {"space, 1000 km above a surface", spaceInput({r + 1e6, 0, 0}, {{"earth", {0, 0, 0}, r}}), &terrain, {}, 1000},
        {"space, nearest body counts", spaceInput({r + 1e6, 0, 0}, {{"far", {1e12, 0, 0}, 1}, {"earth", {0, 0, 0}, r}}),
         &terrain, {}, 1000},
        {"space, closer than 1 km", spaceInput({r + 10, 0, 0}, {{"earth", {0, 0, 0}, r}}), &terrain, {}, 1},
        {"space, far away", spaceInput({1e14, 0, 0}, {{"earth", {0, 0, 0}, r}}), &terrain, {}, 1e7},
        {"terrain 100 m above the highest ground", above(100), &terrain, {}, 2},
        {"terrain 10 m above", above(10), &terrain, {}, 0.5},
        {"terrain 10 km above", above(10000), &terrain, {}, 50},
        {"giant with the rings' near plane", above(1e6), &giant, 12.5, 12.5},
        {"ring near plane on a terrain world is ignored", above(100), &terrain, 12.5, 2},
    };
    for (const Case& c : cases) EXPECT_NEAR(FramePresenter::nearPlane(c.input, *c.world, c.ring), c.near, 1e-9) << c.name;
}

/// A pass leading a branch that takes every frame or none.
class LeadingPass final : public FramePass {
public:
    // The name is kept as a view, so the text behind it must outlive the pass. The test below
    // passes string literals, which do.
    LeadingPass(std::string_view name, bool takes) : name_(name), takes_(takes) {}
    std::string_view name() const override { return name_; }
    // Zero means the pass takes part in no step, which leaves its answer to takesBranch as the one
    // thing it adds to a list.
    std::uint32_t stages() const override { return 0; }
    bool takesBranch(const FrameContext&) const override { return takes_; }

private:
    std::string_view name_;
    bool takes_;
};

TEST(FrameRules, TheFirstBranchWhoseLeadingPassTakesTheFrameDrawsIt) {
    using B = FrameBranch;
    struct Case {
        bool space, sun, giant, mesh;
        B branch;
    };
    // The rows settle the precedence by overlap: with all four willing space wins, with Sun and
    // giant willing the Sun wins, and with giant and mesh willing the giant wins. The first row
    // has no taker and falls to terrain.
    const Case cases[] = {
        {false, false, false, false, B::terrain}, {true, true, true, true, B::space}, {false, true, true, false, B::sun},
        {false, false, true, true, B::giant},     {false, false, false, true, B::mesh},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A new list for each row, because a LeadingPass fixes its answer when it is made.
        FramePassList list;
        const auto lead = [&](B branch, std::string_view name, bool takes) {
            // The list owns the pass it is given and hands back a reference, whose address goes
            // into the branch. Being the branch's only pass, it is also the one that leads it.
            list.setBranch(branch, {&list.add(std::make_unique<LeadingPass>(name, takes))});
        };
        lead(B::space, "space", c.space);
        lead(B::sun, "star", c.sun);
        lead(B::giant, "giant", c.giant);
        lead(B::mesh, "meshBody", c.mesh);
        // The terrain pass never says: terrain draws every frame no other branch takes.
        lead(B::terrain, "terrain", false);
        // An empty frame context is enough, since LeadingPass answers without looking at it.
        EXPECT_EQ(list.chooseBranch(FrameContext{}), c.branch) << i;
    }
}

/// A pass that only declares what it reads and writes in its stages.
class DeclaringPass final : public FramePass {
public:
    struct Step {
        Stage stage;
        FieldAccess access;
    };
    DeclaringPass(std::string name, std::vector<Step> steps) : name_(std::move(name)), steps_(std::move(steps)) {}
    std::string_view name() const override { return name_; }
    // The mask is gathered from the declared steps, so it cannot disagree with access(). The main
    // stage is left out of it: a pass gets into the main pass through setBranch, not through this
    // mask.
    std::uint32_t stages() const override {
        std::uint32_t stages = 0;
        for (const Step& step : steps_)
            if (step.stage != Stage::main) stages |= static_cast<std::uint32_t>(step.stage);
        return stages;
    }
    // The first step of the stage wins, so a pass should list a stage once and put all its fields
    // there. A stage with no step reads and writes nothing.
    FieldAccess access(Stage stage) const override {
        for (const Step& step : steps_)
            if (step.stage == stage) return step.access;
        return {};
    }

private:
    std::string name_;
    std::vector<Step> steps_;
};

using Passes = std::vector<std::pair<std::string, std::vector<DeclaringPass::Step>>>;

// The passes are added in the order given, and the tests rely on it: within a stage the list's
// order decides whether a reader comes before its writer, and it breaks ties in the record stage.
FramePassList declaringList(const Passes& passes) {
    FramePassList list;
    for (const auto& [name, steps] : passes) list.add(std::make_unique<DeclaringPass>(name, steps));
    return list;
}

/// Why `finish` refused the list, or "" when it took it.
std::string refusal(const Passes& passes) {
    FramePassList list = declaringList(passes);
    try {
        // Only a logic_error counts as a refusal. Any other exception leaves this helper and fails
        // the test that called it, rather than being taken for a message.
        list.finish();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "";
}

TEST(FrameRules, AListWhoseDeclaredFieldsBreakTheFramesOrderIsRefusedWhenItIsMade) {
    using S = FramePass::Stage;
    using enum FrameField;
    struct Case {
        const char* name;
        Passes passes;
        const char* refusal; // "" when the list is taken
    };
    // The inner braces are a stage followed by its reads and then its writes, so {S::view,
    // {{spaceLabels}, {}}} reads the labels in the view stage and writes nothing. In that row the
    // writer is a record step, which runs after the view stage, so the read finds no earlier
    // writer and the list is refused.
    const Case cases[] = {
        {"a read nobody writes", {{"dust", {{S::draw, {{models}, {}}}}}}, "dust reads models in its draw stage"},
        {"a read of what a later stage writes",
         {{"labels", {{S::view, {{spaceLabels}, {}}}}}, {"space", {{S::record, {{}, {spaceLabels}}}}}},
         "labels reads spaceLabels in its view stage"},
        {"a read of what a later pass of the same stage writes",
         {{"reader", {{S::prepass, {{spaceFrame}, {}}}}}, {"writer", {{S::prepass, {{}, {spaceFrame}}}}}},
         "reader reads spaceFrame in its prepass stage"},
        {"a read of what the renderer sets only later", {{"early", {{S::view, {{recordBuffers}, {}}}}}},
         "early reads recordBuffers"},
        {"the main pass reads what a pre-pass wrote",
         {{"drawer", {{S::main, {{spaceFrame}, {}}}}}, {"writer", {{S::prepass, {{}, {spaceFrame}}}}}},
         ""},
        {"two writers of a field the frame does not stack",
         {{"one", {{S::prepass, {{}, {spaceFrame}}}}}, {"two", {{S::prepass, {{}, {spaceFrame}}}}}},
         "spaceFrame has two writers, one and two"},
        {"a pass writing what the renderer sets", {{"eager", {{S::nearPlane, {{}, {matrices}}}}}},
         "matrices has two writers, the renderer and eager"},
        {"a pass declaring what the renderer sets before any pass runs", {{"eager", {{S::view, {{rendererSet}, {}}}}}},
         "eager declares rendererSet in its view stage, which only the renderer sets"},
        {"a read of the drawable's size before the frame has its drawable", {{"sizer", {{S::record, {{drawableSize}, {}}}}}},
         ""},
        {"stacked exposure factors",
         {{"rings", {{S::exposure, {{exposure}, {exposure}}}}}, {"haze", {{S::record, {{exposure}, {exposure}}}}}},
         ""},
        {"record passes that each read what the other writes",
         {{"a", {{S::record, {{volume}, {earth}}}}}, {"b", {{S::record, {{earth}, {volume}}}}}},
         "the record passes from a on each read what another writes"},
    };
    for (const Case& c : cases) {
        const std::string got = refusal(c.passes);
        // Acceptance needs its own comparison: an empty string is a substring of every message, so
        // HasSubstr("") would pass for a refused list too.
        if (*c.refusal) {
            EXPECT_THAT(got, ::testing::HasSubstr(c.refusal)) << c.name;
        } else {
            EXPECT_EQ(got, "") << c.name;
        }
    }
}

// The expected order is what comes of taking, again and again, the first pass in the list whose
// fields are ready. The reader waits for volume and secondAdjuster for sky, so the writer goes
// first; then the reader is free, then the filler, and last the two adjusters. secondAdjuster
// precedes firstAdjuster because it stands earlier in the list. The bystander declares no record
// step and so does not appear.
TEST(FrameRules, TheRecordOrderFollowsTheDeclaredFieldsWithTheListsOrderBreakingTies) {
    using S = FramePass::Stage;
    using enum FrameField;
    const auto record = [](FieldAccess access) { return std::vector<DeclaringPass::Step>{{S::record, access}}; };
    FramePassList list = declaringList({
        {"reader", record({{volume}, {}})},
        {"secondAdjuster", record({{sky}, {sky}})},
        {"writer", record({{}, {volume}})},
        {"filler", record({{}, {sky}})},
        {"firstAdjuster", record({{sky}, {sky}})},
        {"bystander", {{S::draw, {{volume}, {}}}}},
    });
    list.finish();
    std::vector<std::string> order;
    // emplace_back builds the string in place from the name's view. push_back would not compile
    // here, as that conversion is explicit.
    for (const FramePass* pass : list.recordOrder()) order.emplace_back(pass->name());
    // The adjusters of a stacked field take their turns in the list's order, after its first writer.
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader", "filler", "secondAdjuster", "firstAdjuster"}));
}

TEST(FrameRules, TheMainPassIsCheckedInEachBranchsOwnOrder) {
    using S = FramePass::Stage;
    using enum FrameField;
    // The list puts the occulter before the Sun; only the order the branch draws them in counts.
    for (const bool occulterFirst : {false, true}) {
        SCOPED_TRACE(occulterFirst ? "occulter first" : "Sun first");
        FramePassList list = declaringList({{"occulter", {{S::main, {{starView}, {}}}}},
                                            {"star", {{S::main, {{}, {starView}}}}},
                                            {"bystander", {{S::main, {{starView}, {}}}}}});
        // These pointers only borrow: the list goes on owning the passes, so they hold while it
        // lives.
        FramePass* occulter = list.find("occulter");
        FramePass* star = list.find("star");
        // The same two passes are given in both orders while the list itself stays the same, so a
        // different outcome can only come from the branch's order.
        list.setBranch(FrameBranch::sun, occulterFirst ? std::vector{occulter, star} : std::vector{star, occulter});
        // A pass no branch draws reads nothing in the main pass.
        list.setBranch(FrameBranch::terrain, {});
        std::string refusal;
        // The refusal helper cannot serve here, because it builds the list and finishes it in one
        // go, while the branches have to be set in between.
        try {
            list.finish();
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
        if (occulterFirst)
            EXPECT_THAT(refusal, ::testing::HasSubstr("occulter reads starView in its main stage"));
        else
            EXPECT_EQ(refusal, "");
    }
}

/// A frame with a space frame of one body, as the space pass leaves it.
FrameContext spaceFrameContext() {
    // The frame is filled so that the audit cases have something to change: a body whose position
    // can move, a list that can be cleared, and a Sun facing that can be reset. Were one of them
    // empty here, its case would change nothing or index an empty list.
    FrameContext frame;
    space::SpaceFrame& s = frame.spaceFrame.emplace();
    s.siteId = "orbit";
    s.bodies = {{"earth", {1.5e11, 0, 0}, 6.4e6}};
    s.sunFacing = space::SunFacing{{1e9, 0, 0}, 10};
    return frame;
}

// Every call starts from a new frame, so no change carries over from one case to the next. The
// qualified name inside reaches the function of the enclosing namespace that also takes the frame,
// not this helper.
void runWriter(FramePass::Stage stage, FieldAccess access, std::function<void(FrameContext&)> write) {
    FrameContext frame = spaceFrameContext();
    renderer::runWriter(stage, access, std::move(write), frame);
}

TEST(FrameAuditDeathTest, APassThatChangesAFieldItDidNotDeclareAbortsNamingIt) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement that should die, instead of only forking a process that may already have threads.
    // The child therefore passes through the lines above that statement again, the environment
    // setting included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing_support::ScopedEnvironment strict("NIMBREL_STRICT_GPU", "1");
    using S = FramePass::Stage;
    using enum FrameField;
    struct Case {
        const char* name;
        S stage;
        FieldAccess access;
        std::function<void(FrameContext&)> write;
        const char* abort; // none: the pass keeps to what it declared
    };
    // The access of a row is again the reads and then the writes. A row that expects an abort
    // changes a field missing from its writes: skyFlags belongs to sky, so declaring only sunlight
    // does not cover it. The text expected is a pattern looked for in what the dying process
    // prints, so a part of the message is enough.
    const Case cases[] = {
        {"a hand-off it does not declare", S::exposure, {}, [](FrameContext& f) { f.diskGain = 2; },
         "frame pass writer changed diskGain in its exposure stage without declaring it"},
        {"the sky's flags under a sunlight declaration", S::record, {{}, {sunlight}},
         [](FrameContext& f) { f.uniforms.skyFlags |= 1; }, "changed sky in its record stage"},
        {"the record's layers under a sky declaration", S::record, {{}, {sky}},
         [](FrameContext& f) { f.uniforms.layerCount = 3; }, "changed recordBase in its record stage"},
        {"a space frame's labels", S::record, {{}, {sky}}, [](FrameContext& f) { f.spaceLabels.emplace(); },
         "changed spaceLabels"},
        {"the main pass's hand-off", S::draw, {{}, {models}}, [](FrameContext& f) { f.coma = true; }, "changed coma"},
        {"what it declares", S::exposure, {{exposure}, {exposure, diskGain}},
         [](FrameContext& f) {
             f.uniforms.exposure = 2;
             f.diskGain = 3;
         },
         nullptr},
        // The Sun's glare is part of the sky and of the sunlight: an air that dims it declares the sky.
        {"the Sun's glare an air dims", S::record, {{}, {sky}},
         [](FrameContext& f) { f.uniforms.sun[2] = 0.5f; }, nullptr},
        // What the renderer sets before the passes run, which no pass may change.
        {"the detail tier", S::exposure, {{}, {exposure}}, [](FrameContext& f) { f.detailTier = 0; },
         "changed rendererSet in its exposure stage"},
        {"the input", S::record, {{}, {sky}},
         [](FrameContext& f) {
             // Static, because the frame keeps the address after the lambda has returned. A local
             // would be gone by the time the audit looks at the frame.
             static const FrameInput other;
             f.input = &other;
         },
         "changed rendererSet in its record stage"},
        {"the drawable's size", S::draw, {{}, {models}}, [](FrameContext& f) { f.drawableSize.width = 640; },
         "changed drawableSize in its draw stage"},
        // What a space frame holds beyond its identity.
        {"a body of the space frame", S::draw, {{}, {models}},
         [](FrameContext& f) { f.spaceFrame->bodies[0].position.x = 1.6e11; }, "changed spaceFrame"},
        {"the space frame's axes", S::draw, {{}, {models}}, [](FrameContext& f) { f.spaceFrame->right = {0, 1, 0}; },
         "changed spaceFrame"},
        {"where the Sun faces", S::draw, {{}, {models}}, [](FrameContext& f) { f.spaceFrame->sunFacing.reset(); },
         "changed spaceFrame"},
        {"the space frame's star", S::draw, {{}, {models}},
         [](FrameContext& f) { f.spaceFrame->star = std::make_shared<data::StarSite>(); }, "changed spaceFrame"},
        {"the space frame's CME block", S::draw, {{}, {models}},
         [](FrameContext& f) { f.spaceFrame->cme = std::make_shared<data::CMESite>(); }, "changed spaceFrame"},
        {"a space frame its pass declares", S::draw, {{}, {spaceFrame}},
         [](FrameContext& f) { f.spaceFrame->bodies.clear(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row with no message runs in this process, where an abort would end the whole test
        // program. Reaching the next row is what shows that the audit accepted the write.
        if (c.abort)
            EXPECT_DEATH(runWriter(c.stage, c.access, c.write), c.abort);
        else
            runWriter(c.stage, c.access, c.write);
    }
    // Outside strict mode nothing is audited.
    const testing_support::ScopedEnvironment lenient("NIMBREL_STRICT_GPU", nullptr);
    // The same undeclared write as in the first row, which aborts in strict mode. Here it has to
    // return.
    runWriter(S::exposure, {}, [](FrameContext& f) { f.diskGain = 2; });
}

TEST(FrameFields, EveryFieldOfTheSetIsABitOfItsOwn) {
    // A field past the 32nd is a bit of its own too.
    for (unsigned i = 0; i < 64; ++i) {
        // All 64 positions are tried against each other, beyond the fields that have names. With a
        // mask built by 32-bit shifts, field 32 would have no bit of its own and could be mistaken
        // for another.
        const FrameFields one{static_cast<FrameField>(i)};
        for (unsigned j = 0; j < 64; ++j) ASSERT_EQ(one.has(static_cast<FrameField>(j)), i == j) << i << " " << j;
    }
}

TEST(FrameAudit, EveryFieldStandsForSomethingInTheFrame) {
    // A field with nothing in the table could never be caught changing.
    for (unsigned i = 0; i < static_cast<unsigned>(FrameField::count); ++i) {
        const auto field = static_cast<FrameField>(i);
        EXPECT_FALSE(FrameAudit::rowsOf(field).empty()) << fieldName(field);
    }
}

TEST(FrameRules, DegenerateFieldOfViewAndSunDirectionNeverReachTheMaths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fov;
        double expected;
    };
    // Finite values are held to the limits, while NaN and infinity both become 50: infinity is not
    // treated as a very wide angle and cut to the maximum. 45 lies inside the range and comes back
    // exactly.
    for (const Case c : {Case{0, data::CameraMath::minFovYDeg}, Case{-5, data::CameraMath::minFovYDeg},
                         Case{180, data::CameraMath::maxFovYDeg}, Case{nan, 50}, Case{inf, 50}, Case{45, 45}}) {
        FrameInput input;
        input.camera.fovYDeg = c.fov;
        const double fov = sanitized(input).camera.fovYDeg;
        EXPECT_EQ(fov, c.expected) << c.fov;
        // Half the angle in radians, hence the division by 360: 45 degrees gives tan 22.5°, about
        // 0.414. An angle of 0 would give 0, which nothing could be divided by.
        const double tanHalf = std::tan(fov * std::numbers::pi / 360);
        EXPECT_TRUE(std::isfinite(tanHalf) && tanHalf > 0) << c.fov;
    }

    FrameInput input;
    input.camera.lonDeg = 90;
    input.camera.latDeg = 0;
    // A zero vector has no direction to normalise, and NaN or infinity in one component would
    // spoil the other two. All three are replaced by the same fallback.
    for (const glm::dvec3 sun : {glm::dvec3(0.0), glm::dvec3(nan, 0, 0), glm::dvec3(inf, 1, 0)}) {
        input.sunDirection = sun;
        // Straight above the camera: +y at longitude 90.
        const glm::dvec3 d = sanitized(input).sunDirection;
        EXPECT_NEAR(d.x, 0, 1e-12);
        EXPECT_NEAR(d.y, 1, 1e-12);
        EXPECT_NEAR(d.z, 0, 1e-12);
    }
    input.sunDirection = {0, 0, 3};
    EXPECT_EQ(sanitized(input).sunDirection, glm::dvec3(0, 0, 1));
}

TEST(FrameRules, SiteSunDirection) {
    // Nothing below reads this object. It acts by existing, and it is held by pointer so that the
    // test can end it and put another in its place.
    auto settings = std::make_unique<render_test::Settings>();
    data::Tour::Site site;
    // Defaults: azimuth 250, elevation 35 at longitude and latitude 0 (east +y, north +z, up +x).
    const double az = 250 * std::numbers::pi / 180, el = 35 * std::numbers::pi / 180;
    // With these angles the direction is about (0.574, -0.770, -0.280): the Sun stands 35 degrees
    // up, towards the west-south-west.
    glm::dvec3 d = siteSunDirection(site);
    EXPECT_NEAR(d.x, std::sin(el), 1e-12);
    EXPECT_NEAR(d.y, std::sin(az) * std::cos(el), 1e-12);
    EXPECT_NEAR(d.z, std::cos(az) * std::cos(el), 1e-12);

    // A sky direction of three numbers wins, normalised; a zero one is ignored.
    site.sun = data::Tour::Sun{0, 90};
    site.sky = data::Tour::Sky{};
    site.sky->sunDir = {0, 2, 0};
    EXPECT_EQ(siteSunDirection(site), glm::dvec3(0, 1, 0));
    site.sky->sunDir = {0, 0, 0};
    d = siteSunDirection(site);
    EXPECT_NEAR(d.x, 1, 1e-12); // the site's sun, straight up
    // Two numbers are not a direction, so the site's own Sun at elevation 90 is used again, just
    // as for the zero vector.
    site.sky->sunDir = {0, 1};
    EXPECT_NEAR(siteSunDirection(site).x, 1, 1e-12);

    // An elevation setting replaces the site's and keeps the sky's direction out.
    settings.reset();
    // The old settings were dropped first on purpose. A plain assignment would make the new object
    // before destroying the old one, and the two would overlap.
    settings = std::make_unique<render_test::Settings>(std::vector<std::string>{"-sunElevation", "0"});
    site.sky->sunDir = {0, 2, 0};
    d = siteSunDirection(site);
    EXPECT_NEAR(d.x, 0, 1e-12);
    EXPECT_NEAR(d.z, 1, 1e-12); // azimuth 0: north
}

// The times already planned live in the vector passed to every call, so the same one has to be
// used throughout. With a period of 1 s from 10 s on, the first pair starts at 11 s.
TEST(FrameRules, TestStallsComeInPairsOncePerPeriod) {
    std::vector<double> at;
    std::vector<double> stalls;
    for (double now = 10; now < 14.05; now += 0.05)
        if (FramePresenter::testStallDue(at, now, 1)) stalls.push_back(now);
    // An assertion, not an expectation: the lines below index the stalls in pairs and would run
    // past the end of a shorter list.
    ASSERT_EQ(stalls.size(), 6u);
    // Frames come every 0.05 s, so each stall falls on the first frame at or after its time.
    EXPECT_NEAR(stalls[0], 11, 1e-9);
    for (std::size_t i = 0; i < stalls.size(); i += 2) {
        // The tolerance is one frame of 0.05 s and a little for rounding. After a stall at 11, the
        // second is wanted at 11.17 but falls on the frame at 11.20, a gap of 0.20.
        EXPECT_NEAR(stalls[i + 1] - stalls[i], 0.17, 0.051) << i;
        if (i > 0) {
            EXPECT_NEAR(stalls[i] - stalls[i - 2], 1, 0.051) << i;
        }
    }
}

// What counts is the latitude plus the angle to the horizon, acos(R / (R + h)). From 60 degrees,
// 100 km up reaches about 73.7 and passes, while 10 km up adds only 4.4, reaches 64.4 and fails.
// At 75 degrees south even 100 m is enough, so both poles are tested by the size of the latitude.
TEST(FrameRules, ViewReachesThePole) {
    const auto mars = platform::json::decode<data::PlanetManifest>(
        R"({"id":"m","name":"M","radius":3390000,"flattening":0,"minHeight":0,"maxHeight":0,"tour":"t","layers":[]})");
    data::CameraPose camera;
    camera.latDeg = 60;
    camera.altitude = 100000; // the horizon adds about 13.7 degrees
    EXPECT_TRUE(TerrainRenderer::viewReachesPole(camera, mars));
    camera.altitude = 10000;
    EXPECT_FALSE(TerrainRenderer::viewReachesPole(camera, mars));
    camera.latDeg = 0;
    camera.altitude = 100;
    EXPECT_FALSE(TerrainRenderer::viewReachesPole(camera, mars));
    camera.latDeg = -75;
    EXPECT_TRUE(TerrainRenderer::viewReachesPole(camera, mars));
}

TEST(FrameRules, TestFrameSourcePlaysASiteOrRepeatsAnInput) {
    render_test::Settings none;
    const auto tour = platform::json::decode<data::Tour>(R"({"planet":"w","sites":[{"id":"s","name":"S",
        "description":"d","exposure":1.5,"earth":{"relief":0.5},
        "keyframes":[{"t":0,"lon":10,"lat":0,"alt":1000,"heading":0,"pitch":0},
                     {"t":1,"lon":11,"lat":0,"alt":1000,"heading":0,"pitch":0}],"pois":[]}]})");
    // Starts at time 0 and moves on by 0.5 per frame. The first call of next() gives the start
    // itself, and the second lands halfway between the keyframes, at longitude 10.5.
    TestFrameSource site(tour.sites[0], 0, 0.5);
    const FrameInput first = site.next();
    const FrameInput second = site.next();
    EXPECT_EQ(first.time, 0);
    EXPECT_EQ(second.time, 0.5);
    EXPECT_NEAR(first.camera.lonDeg, 10, 1e-9);
    EXPECT_NEAR(second.camera.lonDeg, 10.5, 1e-9);
    EXPECT_EQ(first.exposure, 1.5);
    ASSERT_TRUE(first.earth);
    EXPECT_EQ(first.earth->relief, 0.5);
    // The site gives only an earth block, so every other optional part has to stay empty rather
    // than be filled with defaults.
    EXPECT_FALSE(first.sky || first.ring || first.cme || first.aurora || first.space || first.comet || first.star);
    EXPECT_EQ(site.framesSourced(), 2);

    FrameInput fixed;
    fixed.time = 3;
    auto repeating = std::make_shared<TestFrameSource>(fixed, 1);
    // The closure works on the same source as the pointer kept here, which is why its two calls
    // can be counted through that pointer afterwards.
    auto closure = TestFrameSource::closure(repeating);
    EXPECT_EQ(closure().time, 3);
    EXPECT_EQ(closure().time, 4);
    EXPECT_EQ(repeating->framesSourced(), 2);
}

// The Sun is at the origin, the camera 2 AU from it and the Earth 1 AU, so the ratio r is 2 and
// the Earth terms scale by r² = 4. The sunlight is also divided by the old moon term of 0.5,
// giving 3 * 4 / 0.5 = 24. That old value has to be used before the term is overwritten with 4.
TEST(SkyAdjustments, SpaceFrameScalesGlareAndTheEarthTermsWithDistanceFromTheSun) {
    gpu::NBFrameUniforms u;
    u.sun = {0.0093f, 0, 2.0f, 1.0f};
    u.earthSun.w = 3;
    u.earthMoonTerm = 0.5f;
    u.drawable.w = 7;
    const double au = 1.495978707e11;
    data::SpaceFrameInput space;
    space.camera.position = {2 * au, 0, 0};
    space.bodies = {{"earth", {au, 0, 0}, 6.371e6}};
    space::SpaceRenderer::adjustSky(u, space);
    EXPECT_FLOAT_EQ(u.sun[2], 1.0f);              // twice the Sun's radius at 1 AU: half the glare
    EXPECT_FLOAT_EQ(u.earthSun.w, 3 * 4 / 0.5f);  // r = 2
    EXPECT_FLOAT_EQ(u.earthMoonTerm, 4);
    EXPECT_FLOAT_EQ(u.drawable.w, 7 * 4);

    // A small Sun keeps its glare; without an Earth body the Earth terms stay; positions at the Sun count
    // as 1 m away.
    gpu::NBFrameUniforms v;
    v.sun = {0.004f, 0, 2.0f, 1.0f};
    v.earthMoonTerm = 0;
    v.earthSun.w = 1;
    space.bodies = {{"mars", {au, 0, 0}, 1}};
    space::SpaceRenderer::adjustSky(v, space);
    EXPECT_FLOAT_EQ(v.sun[2], 2.0f);
    EXPECT_FLOAT_EQ(v.earthSun.w, 1);
    space.camera.position = {0, 0, 0};
    space.bodies = {{"earth", {0, 0, 0}, 1}};
    space::SpaceRenderer::adjustSky(v, space);
    EXPECT_FLOAT_EQ(v.earthSun.w, 1e6f); // r² / max(0, 1e-6)
    EXPECT_FLOAT_EQ(v.earthMoonTerm, 1);
}

TEST(SkyAdjustments, HazeAndEarthAtmosphereDimTheSunAndSwitchOffWhatTheyHide) {
    using namespace gpu::NBSkyFlags;
    const std::uint32_t all = stars | sunDisc | earthDisc | sunGlare | skyPlanets;
    struct Case {
        double depth, transmittance;
        std::uint32_t flags;
    };
    // The rows place the limits without naming them: the stars go out somewhere between a depth of
    // 1 and 6.5, and the Sun's disc and glare between a transmittance of 0.5 and 0.0019. The last
    // row crosses both, which leaves the Earth's disc and the planets.
    for (const Case c : {Case{0.5, 0.5, all}, Case{6.5, 0.5, all & ~stars}, Case{1, 0.001, all & ~(sunDisc | sunGlare)},
                         Case{7, 0.0019, earthDisc | skyPlanets}}) {
        gpu::NBFrameUniforms u;
        u.skyFlags = all;
        u.sun = {0.0046f, 1, 2, 1};
        u.skyExtinction = {0.1f, 0.2f, 0.3f, 9};
        atmosphere::VolumeEffects::applyHaze(u, c.depth, c.transmittance);
        EXPECT_EQ(u.skyFlags, c.flags) << c.depth << " " << c.transmittance;
        // The haze adds its depth to the extinction already there, so 0.1 and a depth of 0.5 give
        // 0.6, while the fourth component stays as it was.
        EXPECT_FLOAT_EQ(u.skyExtinction[0], float(0.1 + c.depth));
        EXPECT_FLOAT_EQ(u.skyExtinction[3], 9);
        EXPECT_FLOAT_EQ(u.sun[2], float(2 * c.transmittance));
        EXPECT_FLOAT_EQ(u.sun[3], float(c.transmittance));
    }
    // The Earth's air hides the Sun only at a far lower transmittance than a haze does: 0.0002
    // still keeps the disc and the glare, 0.00009 does not. The depth is not used in these rows.
    for (const Case c : {Case{0, 0.0002, all}, Case{0, 0.00009, all & ~(sunDisc | sunGlare)}}) {
        gpu::NBFrameUniforms u;
        u.skyFlags = all;
        u.sun = {0.0046f, 1, 2, 1};
        atmosphere::EarthEffects::applySkyTerms(u, {1, 2, 3, 4}, c.transmittance);
        EXPECT_EQ(u.skyFlags, c.flags);
        // Unlike the haze, which adds to it, the Earth's air replaces the whole extinction.
        EXPECT_EQ(u.skyExtinction, glm::vec4(1, 2, 3, 4));
        EXPECT_FLOAT_EQ(u.sun[3], float(c.transmittance));
    }
}

TEST(SkyAdjustments, CloudDeckBase) {
    auto clouds = [](const std::string& json) {
        return platform::json::decode<data::PlanetManifest::Clouds>(json);
    };
    EXPECT_EQ(atmosphere::SkyRenderer::deckBase(clouds("{}")), 47500);
    EXPECT_EQ(atmosphere::SkyRenderer::deckBase(clouds(R"({"baseAltitude":40000})")), 40000);
    // The lowest usable band wins, whatever its place in the list. The entry at 30000 has an
    // altitude and no second number, so it is passed over and the answer is 47000.
    EXPECT_EQ(atmosphere::SkyRenderer::deckBase(clouds(R"({"bands":[[52000,0.002],[47000,0.001],[30000]]})")), 47000);
    // Bands at or above the top do not count.
    EXPECT_EQ(atmosphere::SkyRenderer::deckBase(clouds(R"({"topAltitude":45000,"bands":[[52000,0.002]]})")), 47500);
}

TEST(MeshBodies, CameraPositionInTheBodyFrame) {
    data::CameraPose camera;
    camera.lonDeg = 90;
    camera.latDeg = 0;
    camera.altitude = 50;
    // The distance from the centre is the radius plus the altitude, 150 + 50 = 200. Longitude 90
    // on the equator points along +y, and latitude 90 along +z whatever the longitude.
    const glm::dvec3 p = terrain::MeshBodyRenderer::cameraPosition(camera, 150);
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.y, 200, 1e-9);
    EXPECT_NEAR(p.z, 0, 1e-9);
    camera.latDeg = 90;
    EXPECT_NEAR(terrain::MeshBodyRenderer::cameraPosition(camera, 150).z, 200, 1e-9);
}

} // namespace
} // namespace renderer
