// The NB records agree with their GLSL mirrors, field by field, on the GPU.

#include "gpu/NBLayer.hpp"
#include "support/gpu/RecordHarness.hpp"

#include <gtest/gtest.h>

namespace gpu {
namespace {

std::vector<RecordField> layerFields() {
    return {
        NB_FIELD(NBLayer, originDeg, float2),        NB_FIELD(NBLayer, sizeDeg, float2),
        NB_FIELD(NBLayer, texelDeg, float2),         NB_FIELD(NBLayer, colorTexelDeg, float2),
        NB_FIELD(NBLayer, heightScale, float1),      NB_FIELD(NBLayer, heightOffset, float1),
        NB_FIELD(NBLayer, blendMargin, float1),      NB_FIELD(NBLayer, heightMaxLod, float1),
        NB_FIELD(NBLayer, flags, uint1),             NB_FIELD(NBLayer, residualScale, float1),
        NB_FIELD(NBLayer, hurst, float1),            NB_FIELD(NBLayer, anchorMetres, float1),
        NB_FIELD(NBLayer, anchorAmplitude, float1),  NB_FIELD(NBLayer, colorMaxLod, float1),
        NB_FIELD(NBLayer, detailOriginM, float2),    NB_FIELD(NBLayer, originRelDeg, float2),
        NB_FIELD(NBLayer, regolithOriginM, float2),  NB_FIELD(NBLayer, residualTexelDeg, float2),
        NB_FIELD(NBLayer, residualMaxLod, float1),   NB_FIELD(NBLayer, _pad0, float1),
    };
}

TEST(Records, LayerAgreesWithItsMirrorAlsoAsAnArrayElement) {
    std::string failure;
    const auto device = Device::createSystemDefault({}, &failure);
    ASSERT_TRUE(device) << failure;
    testing::RecordCheck check;
    check.blockMembers = "NBLayer layers[5];";
    check.size = 5 * sizeof(NBLayer);
    check.fields = recordArray("layers", 0, sizeof(NBLayer), 5, layerFields());
    const auto problems = testing::checkRecord(*device, check);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

} // namespace
} // namespace gpu
