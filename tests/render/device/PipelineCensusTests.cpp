// The pipeline census against small shader libraries of trivial functions under the census's names
// (llvmpipe).

#include "render/RenderTestSupport.hpp"
#include "render/StubShaderLibrary.hpp"

#include "platform/dispatch/RunLoop.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PipelineCensus.hpp"
#include "render/device/PipelineFactory.hpp"
#include "support/gpu/GpuTestFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace render {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

/// Every function the census asks for, except the plume fragment.
std::vector<std::pair<std::string, std::string>> censusFunctionsWithoutPlume() {
    // Each pair is a shader stage and a function name. The plume fragment is left out so that
    // exactly one probe has something to fail on.
    std::vector<std::pair<std::string, std::string>> functions;
    // The terrain variants (idx, polar, models, haze) need no vertex names of their own: they all
    // build from terrainVertex.
    for (const char* name : {"terrainVertex", "skyVertex", "starVertex", "sunVertex", "glareVertex", "earthVertex",
                             "skyPlanetVertex", "skyPointVertex", "volumeSkyGridVertex", "volumeSkyVertex",
                             "giantVertex", "ringSheetVertex", "ringParticleVertex", "modelVertex", "modelShadowVertex"})
        functions.emplace_back("vertex", name);
    // modelShadowVertex has no partner here, and its probe still succeeds without a fragment.
    for (const char* name : {"terrainFragment", "skyFragment", "starFragment", "sunFragment", "glareFragment",
                             "earthFragment", "skyPlanetFragment", "volumeSkyGridFragment", "volumeSkyLimbFragment",
                             "volumeSkyFragment", "giantFragment", "ringSheetFragment", "ringParticleFragment",
                             "modelFragment"})
        functions.emplace_back("fragment", name);
    for (const char* name : {"terrainVertexKernel", "volumeLimbKernel", "ringParticlesCull", "modelSnapKernel",
                             "groundProbeKernel", "labelOcclusionKernel"})
        functions.emplace_back("kernel", name);
    return functions;
}

class PipelineCensusTest : public testing_support::GpuTest {
protected:
    // The fixture is asked for no library, since each test passes a stub library holding just the
    // functions it needs.
    PipelineCensusTest() : testing_support::GpuTest({.library = false}) {}

    // The traits were made after the settings and go first. The two resets keep options and
    // pipeline names of one test out of the next.
    void TearDown() override {
        traits.reset();
        settings.reset();
        testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }
    // Puts the process in the forced class, with the given launch arguments. The options are reset
    // only once settings and traits are in place, since both decide their values.
    void use(DeviceClass::Override forced, std::vector<std::string> arguments = {}) {
        traits.reset();
        settings.reset(); // before the next one takes its place, so that the store it restores is alive
        settings = std::make_unique<render_test::Settings>(std::move(arguments));
        traits = std::make_unique<DeviceClass::testing::ScopedTraits>(DeviceClass::classify(forced, device.get()), device);
        testing::resetPerfOptions();
        render::testing::resetPipelineNames();
    }

    std::unique_ptr<render_test::Settings> settings;
    std::unique_ptr<DeviceClass::testing::ScopedTraits> traits;
    render_test::LogCapture log;
};

TEST_F(PipelineCensusTest, NothingWithoutTheSetting) {
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would not deduce to one list type.
    for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
        use(DeviceClass::Override::high, value ? std::vector<std::string>{"-pipelineCensus", value}
                                               : std::vector<std::string>{});
        // The library is the same one the full census runs on, so the refusal can only come from
        // the missing or zero setting.
        EXPECT_FALSE(PipelineCensus::start({device, render_test::stubLibrary(*device, censusFunctionsWithoutPlume())}));
    }
    EXPECT_THAT(log.system(), IsEmpty());
}

TEST_F(PipelineCensusTest, ProbesEveryVariantInOrderAndGoesOnAfterAFailure) {
    // The high class matters: the stub library has only the plain terrain functions, not the twins
    // that the low-end class asks for.
    use(DeviceClass::Override::high, {"-pipelineCensus", "1"});
    // The start only reports that the census goes ahead. The probes are followed through the log,
    // where the done line marks the end; 120 merely bounds the wait.
    ASSERT_TRUE(PipelineCensus::start({device, render_test::stubLibrary(*device, censusFunctionsWithoutPlume())}));
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return !log.systemContaining("PROBE done").empty(); }, 120));

    // The order counts as well as the names: 8 index variants, 4 rounds of 3, 3 haze variants and
    // 26 single names make 49 probes.
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) expected.push_back("terrain idx" + std::to_string(i));
    // The three kinds alternate within each round, so v0 of all three comes before v1 of any.
    for (int m = 0; m < 4; ++m) {
        expected.push_back("terrain polar v" + std::to_string(m));
        expected.push_back("terrain models v" + std::to_string(m));
        expected.push_back("terrainVertexKernel v" + std::to_string(m));
    }
    // Haze starts at v1; there is no v0 probe.
    for (int j = 1; j <= 3; ++j) expected.push_back("terrain haze v" + std::to_string(j));
    for (const char* name : {"sky", "starFragment + starVertex", "sunFragment + sunVertex", "glareFragment + glareVertex",
                             "earthFragment + earthVertex", "skyPlanetFragment + skyPlanetVertex",
                             "starFragment + skyPointVertex", "skyPlanetFragment haze", "skyPointVertex haze",
                             "volumeSkyGrid", "volumeSkyLimb", "volumeSky", "volumePlume", "volumeLimbKernel",
                             "giant enh0 rings0", "giant enh0 rings1", "giant enh1 rings0", "giant enh1 rings1",
                             "ringSheet", "ringParticle", "ringParticlesCull", "model", "modelShadow",
                             "modelSnapKernel", "groundProbeKernel", "labelOcclusionKernel"})
        expected.push_back(name);

    std::vector<std::string> probed;
    std::vector<std::string> failed;
    const auto lines = log.system();
    for (const auto& line : lines) {
        // Every system line is checked, not just the probe lines, so an unrelated message during
        // the census fails the test too.
        ASSERT_THAT(line, MatchesRegex("Nimbrel: PROBE (done|.+ (ok [0-9]+ ms|FAIL [0-9]+ ms .+))")) << line;
        if (line == "Nimbrel: PROBE done") continue;
        const std::string rest = line.substr(std::string("Nimbrel: PROBE ").size());
        const bool ok = rest.find(" ok ") != std::string::npos;
        // Probe names contain spaces, so the name is cut at the result word: "terrain idx0 ok 12
        // ms" gives "terrain idx0".
        const std::string name = rest.substr(0, rest.find(ok ? " ok " : " FAIL "));
        probed.push_back(name);
        if (!ok) failed.push_back(line);
    }
    // volumePlume stands in the middle of the list, so the names after it show that the census
    // went on past the failure.
    EXPECT_THAT(probed, ElementsAreArray(expected));
    // Must hold before the first element is read below.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(failed[0], HasSubstr("PROBE volumePlume FAIL"));
    EXPECT_THAT(failed[0], HasSubstr("no function volumePlumeFragment"));
    EXPECT_EQ(lines.back(), "Nimbrel: PROBE done");
}

TEST_F(PipelineCensusTest, TerrainProbesTakeTheHalfTwinOnTheLowEndClass) {
    // No census argument is needed, because the test calls a single probe directly instead of
    // starting the census.
    use(DeviceClass::Override::low);
    // Checked first, because without active half precision the probe would have no reason to ask
    // for the half twin. The factory needs no library just to answer this.
    ASSERT_TRUE(PipelineFactory(device, nullptr).halfActive());
    // Only the twins the low-end class asks for: the static vertex and the half-precision fragment.
    const auto twins = render_test::stubLibrary(*device, {{"vertex", "terrainVertexStatic"},
                                                         {"fragment", "terrainFragmentStaticHalf"}});
    // Neither of the names passed here is in the library. The probe can only succeed if they are
    // turned into terrainVertexStatic and terrainFragmentStaticHalf.
    PipelineCensus::render("terrain idx0", {device, twins}, "terrainVertex", std::string("terrainFragment"),
                           gpu::FunctionConstantValues{}, false);
    EXPECT_THAT(log.systemContaining("PROBE"), ::testing::ElementsAre(MatchesRegex("Nimbrel: PROBE terrain idx0 ok [0-9]+ ms")));
}

} // namespace
} // namespace render
