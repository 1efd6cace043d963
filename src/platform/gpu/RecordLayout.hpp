#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Records shared with the shaders (prefix NB) are declared once in C++ and mirrored in
// shaders/include/nb_records.glsl with explicit offsets. The C++ declaration pins its layout:
//
//     struct NBLayer { glm::vec2 originDeg; ... };
//     NB_RECORD_SIZE(NBLayer, 112);
//     NB_RECORD_FIELD(NBLayer, originDeg, 0);
//
// and a table of `RecordField`s proves the GLSL mirror reads every field where C++ wrote it
// (tests/support/gpu/RecordHarness.hpp).

#define NB_RECORD_SIZE(Type, bytes) static_assert(sizeof(Type) == (bytes), #Type " must be " #bytes " bytes")
#define NB_RECORD_FIELD(Type, field, at) static_assert(offsetof(Type, field) == (at), #Type "." #field " must sit at " #at)

namespace gpu {

/// How a field is stored, in the terms of GLSL's std430 layout (float3x3: three columns of 16 bytes).
enum class FieldType : uint8_t {
    float1, int1, uint1, float2, int2, uint2, float3, int3, uint3, float4, int4, uint4, float3x3, float4x4
};

/// One field of a record: its GLSL access path below the record (for example "layers[2].origin"), its
/// byte offset in the C++ record and its type; `count` elements `stride` bytes apart for arrays.
struct RecordField {
    std::string path;
    size_t offset = 0;
    FieldType type = FieldType::float1;
    uint32_t count = 1;
    size_t stride = 0;
};

/// The fields of `count` records of `size` bytes at `offset`, named `path[i].<field path>`.
inline std::vector<RecordField> recordArray(const std::string& path, size_t offset, size_t size, uint32_t count,
                                            const std::vector<RecordField>& fields) {
    std::vector<RecordField> out;
    for (uint32_t i = 0; i < count; ++i)
        for (RecordField f : fields) {
            f.path = path + "[" + std::to_string(i) + "]." + f.path;
            f.offset += offset + i * size;
            out.push_back(std::move(f));
        }
    return out;
}

} // namespace gpu

#define NB_FIELD(Type, field, fieldType) ::gpu::RecordField{#field, offsetof(Type, field), ::gpu::FieldType::fieldType}
