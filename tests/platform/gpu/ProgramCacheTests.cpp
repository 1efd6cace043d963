/*
 * Checks the program cache on disk by counting what each device linked and what it loaded. A newly
 * opened device counts from zero and plays the part of a new start of the program, so a test
 * builds with one device and looks at what the next one finds in the folder. Builds made through
 * `buildAndRun` are also executed and their output compared, which shows that a loaded program
 * works and is not merely counted. The last test turns the cache off and watches how many compiled
 * stages a library holds on to.
 */
#include "GpuFixture.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "support/LogCapture.hpp"
#include "support/TempFolder.hpp"

#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace gpu::testing {
namespace {

// Toggles the given bits of one byte, so any non-zero `bits` is sure to change it. `at` throws
// when the position is outside the string.
std::string flipped(std::string s, size_t at, int bits) {
    s.at(at) = char(s.at(at) ^ bits);
    return s;
}

/// Devices that keep their programs in a folder of the test's own.
class ProgramCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<Device> open(const std::filesystem::path& folder) {
        DeviceOptions options;
        options.debug = true;
        // An empty path means no cache at all.
        options.programCacheFolder = folder;
        auto device = Device::createSystemDefault(options);
        EXPECT_TRUE(device);
        return device;
    }

    /// Builds fillKernel on `device` and checks that it runs.
    void buildAndRun(Device& device, uint32_t add = 4) {
        // A new library for each call, so no stage compiled for an earlier build is at hand.
        auto library = device.makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
        run(device, device.makeComputePipeline(library->makeFunction("fillKernel"), "fill"), add);
    }

    /// Runs a fillKernel pipeline and checks what it wrote.
    void run(Device& device, const std::shared_ptr<ComputePipeline>& pipeline, uint32_t add = 4) {
        ASSERT_TRUE(pipeline);
        auto out = device.makeBuffer(8 * sizeof(uint32_t));
        auto cb = device.makeCommandQueue()->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(pipeline);
        enc->setBuffer(out, 0, 0);
        enc->setBytes(&add, sizeof add, 1);
        enc->dispatchThreads({8, 1, 1}, {8, 1, 1});
        enc->endEncoding();
        cb->commit();
        cb->waitUntilCompleted();
        // The kernel writes index * 3 + add, so element 7 is 25 with the default `add` of 4. The
        // buffer is read only after the wait above.
        EXPECT_EQ(static_cast<const uint32_t*>(out->contents())[7], 7 * 3 + add);
        EXPECT_EQ(device.glErrorCount(), 0u);
    }

    std::vector<std::filesystem::path> entries() const {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // With the error code a folder that does not exist gives an empty list and no exception.
        // The order of the entries is unspecified, so tests take the first one only after checking
        // that it is the sole one.
        for (const auto& e : std::filesystem::directory_iterator(folder.path() / "programs", ec)) found.push_back(e.path());
        return found;
    }

    testing_support::TempFolder folder;
};

TEST_F(ProgramCacheTest, TheSecondStartLinksNothing) {
    auto first = open(folder.path() / "programs");
    buildAndRun(*first);
    EXPECT_EQ(first->programsLinked(), 1u);
    EXPECT_EQ(first->programsLoaded(), 0u);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].extension(), ".bin") << "no temporary file left behind";

    // The first device is still open here: the entry has to be usable as soon as it is written,
    // not only once its writer has closed.
    auto second = open(folder.path() / "programs");
    buildAndRun(*second);
    EXPECT_EQ(second->programsLinked(), 0u);
    EXPECT_EQ(second->programsLoaded(), 1u);

    // Other sources (a constant changes the defines) are another entry.
    auto library = second->makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
    FunctionConstantValues constants;
    constants.setUInt(9, 1);
    second->makeComputePipeline(library->makeFunction("fillKernel", constants), "fill with a constant");
    // The count was 0 after the load above, so this 1 is the variant with the constant alone.
    EXPECT_EQ(second->programsLinked(), 1u);
    EXPECT_EQ(entries().size(), 2u);
}

// Each round overwrites the entry with a damaged copy, then opens two devices: the first must link
// and still compute the right result, the second must load what the first wrote back.
TEST_F(ProgramCacheTest, DamagedEntriesAreMissesAndAreWrittenAgain) {
    buildAndRun(*open(folder.path() / "programs"));
    ASSERT_EQ(entries().size(), 1u);
    const auto entry = entries()[0];
    std::string good;
    {
        std::ifstream in(entry, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The cases touch bytes up to offset 32 and cut or flip up to 9 bytes from the end; above 48
    // bytes those places cannot coincide.
    ASSERT_GT(good.size(), 48u);
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    };
    // Each function gets its own copy of the good bytes, so damage does not add up from case to
    // case.
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut in the header", [](std::string s) { return s.substr(0, 20); }},
        {"cut in the binary", [](std::string s) { return s.substr(0, s.size() - 9); }},
        {"longer than it says", [](std::string s) { return s + "tail"; }},
        {"another magic", [](std::string s) { return flipped(std::move(s), 0, 0x20); }},
        {"a key of another length", [](std::string s) { return flipped(std::move(s), 17, 1); }},
        {"a flipped byte in the binary", [](std::string s) { return flipped(s, s.size() - 5, 0x40); }},
        {"an unknown binary format", [](std::string s) { return flipped(std::move(s), 32, 0x7f); }},
    };
    for (const Case& c : cases) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the device opens the folder.
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.damage(good);
        auto device = open(folder.path() / "programs");
        buildAndRun(*device);
        EXPECT_EQ(device->programsLinked(), 1u) << c.what;
        EXPECT_EQ(device->programsLoaded(), 0u) << c.what;
        auto next = open(folder.path() / "programs");
        buildAndRun(*next);
        EXPECT_EQ(next->programsLoaded(), 1u) << c.what << ": written again";
    }
}

TEST_F(ProgramCacheTest, AFolderThatCannotBeWrittenOnlyLosesTheCache) {
    // Optional so that the capture can be ended before the assertions; the lines are copied out
    // first because the reset destroys it.
    std::optional<testing_support::LogCapture> log(std::in_place);
    // A regular file sits at the cache's path, so no folder can be made there.
    const auto blocked = folder.write("programs", "a file where the folder should be");
    for (int i = 0; i < 2; ++i) {
        auto device = open(blocked);
        buildAndRun(*device);
        EXPECT_EQ(device->programsLinked(), 1u);
    }
    // Having no cache folder is a valid choice and logs nothing, hence two lines from three
    // devices.
    auto none = open(std::filesystem::path());
    buildAndRun(*none);
    const std::vector<std::string> lines = log->lines();
    log.reset();
    ASSERT_EQ(lines.size(), 2u) << "once per device that tried";
    EXPECT_NE(lines[0].find("program cache: cannot write"), std::string::npos) << lines[0];
}

TEST_F(ProgramCacheTest, TheLibraryKeepsTheStagesUsedLastAndCompilesALetGoOneAgainForALaterLink) {
    // No program cache: every pipeline is linked from stages compiled here.
    auto device = open({});
    auto library = device->makeLibrary(NIMBREL_TEST_SHADERS, {resourceFolder() / "shaders"});
    library->setKeptShaders(3);
    // The count covers live objects beyond this library's, so the test compares differences from
    // this starting point.
    const auto stagesBefore = liveObjectMemory().shaders;
    const auto fill = [&](uint32_t constant) {
        FunctionConstantValues constants;
        constants.setUInt(9, constant); // another constant, another stage
        return device->makeComputePipeline(library->makeFunction("fillKernel", constants), "fill");
    };
    std::vector<std::shared_ptr<ComputePipeline>> pipelines;
    // Ten variants through room for three: by the end those for constants 7, 8 and 9 are the ones
    // used last, and the one for 0 is gone.
    for (uint32_t constant = 0; constant < 10; ++constant) {
        pipelines.push_back(fill(constant));
        EXPECT_LE(library->shaderCount(), 3u) << constant;
    }
    EXPECT_EQ(library->shaderCount(), 3u);
    EXPECT_EQ(liveObjectMemory().shaders - stagesBefore, 3u);
    EXPECT_EQ(device->programsLinked(), 10u);
    // A program keeps what it was linked from, also once its stage is gone.
    run(*device, pipelines.front(), 5);
    run(*device, pipelines.back(), 6);

    // A stage let go of is compiled again for a later link.
    run(*device, fill(0), 7);
    EXPECT_EQ(device->programsLinked(), 11u);
    EXPECT_EQ(library->shaderCount(), 3u);
    // The pipelines are still alive here, so the stages must go with the library and not wait for
    // the programs. `fill` refers to the library and must not be called after this.
    library.reset();
    EXPECT_EQ(liveObjectMemory().shaders, stagesBefore);
}

} // namespace
} // namespace gpu::testing
