/*
 * Tests the record checker itself: it must accept a C++ record that agrees with its shader
 * declaration and name the fields that do not. `sampleCheck` describes `NBSample` as a list of
 * fields with offsets and types, next to the GLSL members that should mirror it, and `checkRecord`
 * compares the two on the fixture's device. It returns a list of problems, empty when both sides
 * agree. The failing cases start from the same description and spoil one part of it.
 */
#include "GpuFixture.hpp"

#include "platform/gpu/RecordLayout.hpp"
#include "support/gpu/RecordHarness.hpp"

#include <glm/glm.hpp>

namespace gpu::testing {
namespace {

// A record in the shapes the real ones use: matrices, a vec3 followed by a float, a float3x3 as three
// 16-byte columns, packed scalars and an array of small records.
struct NBSampleLayer {
    glm::vec2 origin;
    float scale;
    uint32_t kind;
};
NB_RECORD_SIZE(NBSampleLayer, 16);

struct NBSample {
    glm::mat4 transform;
    glm::vec4 colour;
    // Takes 12 bytes from offset 80, so the float after it lands at 92 and fills the fourth slot
    // with no padding.
    glm::vec3 direction;
    float intensity;
    glm::vec2 uv;
    int32_t index;
    uint32_t flags;
    // Three columns of 16 bytes, 48 in all, from 112 up to `cells` at 160. As vec3 columns they
    // would be packed to 12 bytes and no longer match the shader's matrix.
    glm::vec4 basis[3];
    glm::ivec4 cells;
    float weights[4];
    NBSampleLayer layers[2];
};
// The last field starts at 192 and holds two layers of 16 bytes, which gives 224.
NB_RECORD_SIZE(NBSample, 224);
NB_RECORD_FIELD(NBSample, transform, 0);
NB_RECORD_FIELD(NBSample, colour, 64);
NB_RECORD_FIELD(NBSample, direction, 80);
NB_RECORD_FIELD(NBSample, intensity, 92);
NB_RECORD_FIELD(NBSample, uv, 96);
NB_RECORD_FIELD(NBSample, index, 104);
NB_RECORD_FIELD(NBSample, flags, 108);
NB_RECORD_FIELD(NBSample, basis, 112);
NB_RECORD_FIELD(NBSample, cells, 160);
NB_RECORD_FIELD(NBSample, weights, 176);
NB_RECORD_FIELD(NBSample, layers, 192);

RecordCheck sampleCheck() {
    RecordCheck check;
    check.blockMembers = "NB_SAMPLE_RECORD";
    check.includes = {"include/nb_sample_record.glsl"};
    check.size = sizeof(NBSample);
    check.fields = {
        NB_FIELD(NBSample, transform, float4x4), NB_FIELD(NBSample, colour, float4),
        NB_FIELD(NBSample, direction, float3),   NB_FIELD(NBSample, intensity, float1),
        NB_FIELD(NBSample, uv, float2),          NB_FIELD(NBSample, index, int1),
        NB_FIELD(NBSample, flags, uint1),        NB_FIELD(NBSample, basis, float3x3),
        NB_FIELD(NBSample, cells, int4),         {"weights", offsetof(NBSample, weights), FieldType::float1, 4},
    };
    // Describes the nested array through the fields of one element, its stride and its count, then
    // joins the result to the flat list.
    const auto layers = recordArray("layers", offsetof(NBSample, layers), sizeof(NBSampleLayer), 2,
                                    {NB_FIELD(NBSampleLayer, origin, float2), NB_FIELD(NBSampleLayer, scale, float1),
                                     NB_FIELD(NBSampleLayer, kind, uint1)});
    check.fields.insert(check.fields.end(), layers.begin(), layers.end());
    return check;
}

using RecordHarnessTest = GpuTest;

TEST_F(RecordHarnessTest, SampleRecordAgreesOnEveryField) {
    const auto problems = checkRecord(*device, sampleCheck(), {NIMBREL_TEST_SHADERS});
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST_F(RecordHarnessTest, MisplacedFieldsAreNamed) {
    RecordCheck check = sampleCheck();
    // A mirror that swapped two scalars.
    check.blockMembers = "layout(offset = 104) uint flags; layout(offset = 108) int index;";
    // C++ has `index` at 104 and `flags` at 108, the block above the reverse, so each of the two
    // fields is reported.
    check.fields = {NB_FIELD(NBSample, index, int1), NB_FIELD(NBSample, flags, uint1)};
    const auto problems = checkRecord(*device, check, {NIMBREL_TEST_SHADERS});
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    EXPECT_NE(problems[0].find("index (C++ offset 104)"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("C++ keeps at C++ offset 108"), std::string::npos) << problems[0];

    // Here the list contradicts itself: the int covers bytes 104 to 107 and the float2 bytes 104
    // to 111.
    check.fields = {NB_FIELD(NBSample, index, int1), {"index", 104, FieldType::float2}};
    EXPECT_NE(checkRecord(*device, check)[0].find("overlaps"), std::string::npos);
    // The missing semicolon makes the shader fail to compile, which must come back as a problem
    // too.
    check.blockMembers = "float broken";
    check.fields = {NB_FIELD(NBSample, index, int1)};
    EXPECT_NE(checkRecord(*device, check)[0].find("does not build"), std::string::npos);
}

} // namespace
} // namespace gpu::testing
