/*
 * Checks the decisions about device class, platform rules, render scale, pipeline attempts and
 * threadgroup counts on plain values, without opening a GPU. A device is described by a family, a
 * renderer name and a texture limit, or is null; classify turns that and the override into traits,
 * and platformRules derives further rules from those traits. The tests are tables of independent
 * cases and share no state. The CPU rasteriser cases take their expected paths from cpuPathTable
 * itself, so the last test checks separately that its rows are consistent.
 */
#include "render/device/DeviceClass.hpp"
#include "render/device/PipelineFactory.hpp"
#include "render/device/PlatformRules.hpp"

#include <gtest/gtest.h>

namespace render {
namespace {

using Attempt = PipelineFactory::Attempt;
using DeviceClass::Override;

// There is no trimming and no folding of case: a text that is not an exact match counts as
// automatic, just like a missing one, and is not an error.
TEST(DeviceClassRules, OnlyTheExactTextsForceAClass) {
    const std::pair<std::optional<std::string>, Override> cases[] = {
        {"low", Override::low},       {"high", Override::high}, {"LOW", Override::automatic},
        {" low", Override::automatic}, {"", Override::automatic}, {std::nullopt, Override::automatic},
    };
    // A missing text prints as "-", which tells it from the empty one when a case fails.
    for (const auto& [text, expected] : cases) EXPECT_EQ(DeviceClass::parseOverride(text), expected) << text.value_or("-");
}

TEST(DeviceClassRules, WithoutADeviceTheClassIsLowEndWithoutCapabilities) {
    for (Override forced : {Override::automatic, Override::low, Override::high}) {
        // With no device there are no facts to read, so forcing the high class only flips lowEnd;
        // the capabilities stay off and static binding stays on.
        const auto t = DeviceClass::classify(forced, nullptr);
        EXPECT_EQ(t.lowEnd, forced != Override::high);
        EXPECT_FALSE(t.nonUniformThreadgroups || t.indirectDraw || t.baseInstance || t.countingOcclusion);
        EXPECT_EQ(t.maxTextureSize, 8192);
        EXPECT_TRUE(t.staticTextureBinding);
        EXPECT_EQ(t.family, 0);
        EXPECT_EQ(t.gpuName, "?");
    }
}

// A CPU rasteriser has the full profile's features but not its speed: the automatic rule makes it
// low-end, yet it keeps the capability flags of its profile; only "low" takes them away. Whatever its
// class, it has rules of its own: the render-scale floor of the largest screen on every screen.
TEST(DeviceClassRules, CpuRasterisersPlayInTheLowEndClassUnderTheAutomaticRule) {
    // capabilities stands for three flags that change together in these cases, and for the
    // opposite of staticTextureBinding.
    struct Case {
        const char* renderer;
        Override forced;
        bool lowEnd;
        bool capabilities;
        PlatformRules rules;
    };
    const PlatformRules gpu;
    const PlatformRules cpu{.renderScaleFloor = 0.5,
                            .retainFreedMemory = true,
                            .earthSkyViewUnderClouds = true,
                            .colourCacheAlone = true};
    // The path table's entries replace paths of the low-end class.
    PlatformRules cpuLow = cpu;
    // flag is a pointer to a member, and entry.flag binds before the .* operator. Setting the
    // flags from the table keeps the expectation right when a row is added.
    for (const CpuPathEntry& entry : cpuPathTable) cpuLow.cpuPaths.*entry.flag = true;
    // Forcing a CPU rasteriser high drops the replaced paths but keeps its other rules. The Radeon
    // name also contains "LLVM", which must not make it a CPU rasteriser, and forcing it low
    // leaves its platform rules at their defaults.
    const Case cases[] = {
        {"llvmpipe (LLVM 19.1.7, 256 bits)", Override::automatic, true, true, cpuLow},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", Override::low, true, false, cpuLow},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", Override::high, false, true, cpu},
        {"softpipe", Override::automatic, true, true, cpuLow},
        {"softpipe", Override::low, true, false, cpuLow},
        {"softpipe", Override::high, false, true, cpu},
        {"Mesa swrast", Override::automatic, true, true, cpuLow},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7, DRM 3.61)", Override::automatic, false, true, gpu},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7, DRM 3.61)", Override::low, true, false, gpu},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 19.1.7, DRM 3.61)", Override::high, false, true, gpu},
    };
    for (const Case& c : cases) {
        const auto t = DeviceClass::classify(c.forced, DeviceClass::DeviceFacts{7, c.renderer, 16384});
        const std::string what = std::string(c.renderer) + " / " + std::to_string(int(c.forced));
        EXPECT_EQ(platformRules(t), c.rules) << what;
        EXPECT_EQ(t.lowEnd, c.lowEnd) << what;
        EXPECT_EQ(t.nonUniformThreadgroups, c.capabilities) << what;
        EXPECT_EQ(t.indirectDraw, c.capabilities) << what;
        EXPECT_EQ(t.countingOcclusion, c.capabilities) << what;
        EXPECT_EQ(t.staticTextureBinding, !c.capabilities) << what;
        EXPECT_EQ(t.family, 7) << what;
        EXPECT_EQ(t.gpuName, c.renderer) << what;
    }
    // A hardware device without the fourth family stays low-end whatever its name.
    EXPECT_TRUE(DeviceClass::classify(Override::automatic, DeviceClass::DeviceFacts{3, "AMD", 16384}).lowEnd);
}

// The floor is the platform's where it has one, else the scale at which the screen has the pixels of
// 1920 x 1080, never above 1.
TEST(DeviceClassRules, TheRenderScaleFloorOfAScreen) {
    const PlatformRules gpu;
    const PlatformRules cpu{.renderScaleFloor = 0.5};
    const struct {
        double width, height;
        const PlatformRules& rules;
        double floor;
    } cases[] = {
        {3840, 2160, gpu, 0.5}, {2560, 1440, gpu, 0.75}, {1920, 1080, gpu, 1}, {1280, 720, gpu, 1},
        {3840, 2160, cpu, 0.5}, {1920, 1080, cpu, 0.5},  {1280, 720, cpu, 0.5}, {96, 64, cpu, 0.5},
    };
    // Only the pixel count goes in, so the scale is a square root: 1920 x 1080 is a quarter of
    // 3840 x 2160, giving 0.5, and 0.5625 of 2560 x 1440, giving 0.75. For 1280 x 720 the root is
    // 1.5, which is capped at 1.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(renderScaleFloor(c.width * c.height, c.rules), c.floor)
            << c.width << " x " << c.height << (c.rules == cpu ? " (CPU rasteriser)" : "");
}

// An attempt is a pair: static-binding twin or not, half precision or not. The half attempt leads
// where it is wanted, in the binding the device prefers; then come full precision in that binding
// and, last, the other binding as fallback. Without twins the static attempts vanish, so a low-end
// device with half tries half and then plain.
TEST(DeviceClassRules, AttemptOrders) {
    const Attempt plain{false, false}, twin{true, false}, half{false, true}, twinHalf{true, true};
    struct Case {
        const char* device;
        bool hasTwins, staticTextureBinding, halfFirst;
        std::vector<Attempt> expected;
    };
    const Case cases[] = {
        {"capable, twins", true, false, false, {plain, twin}},
        {"forced low, twins", true, true, false, {twin, plain}},
        {"low-end with half, twins", true, true, true, {twinHalf, twin, plain}},
        {"capable with half, twins", true, false, true, {half, plain, twin}},
        {"any, no twins", false, false, false, {plain}},
        {"forced low, no twins", false, true, false, {plain}},
        {"low-end with half, no twins", false, true, true, {half, plain}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipelineFactory::attempts(c.hasTwins, c.staticTextureBinding, c.halfFirst), c.expected) << c.device;
}

// Each axis is divided and rounded up on its own: 65 / 32 gives 3, 17 / 8 gives 3 and 3 / 3 gives
// 1. A grid smaller than its group still needs one whole group, and an exact fit adds none.
TEST(DeviceClassRules, WholeThreadgroupsCoverTheGrid) {
    struct Case {
        gpu::Size grid, group, expected;
    };
    const Case cases[] = {
        {{100, 1, 1}, {64, 1, 1}, {2, 1, 1}},
        {{64, 1, 1}, {64, 1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {64, 16, 4}, {1, 1, 1}},
        {{65, 17, 3}, {32, 8, 3}, {3, 3, 1}},
    };
    for (const Case& c : cases) {
        const auto covering = threadgroupsCovering(c.grid, c.group);
        EXPECT_EQ(covering.width, c.expected.width);
        EXPECT_EQ(covering.height, c.expected.height);
        EXPECT_EQ(covering.depth, c.expected.depth);
    }
}

// A row with another row's flag or name would log and test one entry as another.
TEST(PathTable, EachRowNamesItsOwnFlag) {
    for (const CpuPathEntry& entry : cpuPathTable) {
        // Fresh for every row, so exactly one flag is set and exactly one name must come back.
        CpuPaths paths;
        paths.*entry.flag = true;
        EXPECT_EQ(cpuPathNames(paths), std::vector<std::string>{std::string(entry.name)});
    }
}

} // namespace
} // namespace render
