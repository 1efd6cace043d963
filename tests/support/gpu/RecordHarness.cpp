/*
 * Proves that a GLSL record declaration reads the same bytes as the C++ layout described by a
 * field table. Each table field is split into 32-bit words, and a word carries both the GLSL
 * expression that reads it and the byte offset where C++ keeps it. checkRecord validates those
 * offsets first, since later steps index arrays by offset / 4 with no bounds check. It then
 * generates a kernel from the expressions, fills the input buffer with known values and compares
 * the output with that input. A bad table, a pipeline that fails to build or a command buffer that
 * does not complete returns early with its own message.
 */
#include "support/gpu/RecordHarness.hpp"

#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <cstring>
#include <map>

namespace gpu::testing {
namespace {

enum class Scalar { f, i, u };

struct Shape {
    Scalar scalar;
    int columns; // 1 for vectors
    int rows;    // components per column
};

Shape shapeOf(FieldType t) {
    switch (t) {
    case FieldType::float1: return {Scalar::f, 1, 1};
    case FieldType::int1: return {Scalar::i, 1, 1};
    case FieldType::uint1: return {Scalar::u, 1, 1};
    case FieldType::float2: return {Scalar::f, 1, 2};
    case FieldType::int2: return {Scalar::i, 1, 2};
    case FieldType::uint2: return {Scalar::u, 1, 2};
    case FieldType::float3: return {Scalar::f, 1, 3};
    case FieldType::int3: return {Scalar::i, 1, 3};
    case FieldType::uint3: return {Scalar::u, 1, 3};
    case FieldType::float4: return {Scalar::f, 1, 4};
    case FieldType::int4: return {Scalar::i, 1, 4};
    case FieldType::uint4: return {Scalar::u, 1, 4};
    case FieldType::float3x3: return {Scalar::f, 3, 3};
    case FieldType::float4x4: return {Scalar::f, 4, 4};
    }
    // Reached only by a value that matches no case above; it is then treated as a single float.
    return {Scalar::f, 1, 1};
}

// Byte distance between array elements when the table gives none. A matrix column takes 16 bytes
// whatever its height, so float3x3 gives 48; a three-component vector is padded to 16 like a
// four-component one.
size_t naturalStride(FieldType t) {
    const Shape s = shapeOf(t);
    if (s.columns > 1) return size_t(s.columns) * 16;
    return s.rows == 1 ? 4 : s.rows == 2 ? 8 : 16;
}

/// One 32-bit word of the record that a field covers.
struct Word {
    std::string expression; // GLSL expression of the word as a uint
    std::string name;       // for messages
    size_t offset;          // byte offset in the C++ record
    Scalar scalar;
};

// Expands a field into one Word per component, by element, then column, then row. For a float3
// array of two at offset 16 with stride 0, component 2 of element 1 lands at 16 + 1 * 16 + 0 + 8 =
// 40 and is read as floatBitsToUint(rec.path[1][2]).
std::vector<Word> words(const RecordField& field) {
    std::vector<Word> out;
    const Shape shape = shapeOf(field.type);
    const size_t stride = field.stride ? field.stride : naturalStride(field.type);
    for (uint32_t element = 0; element < field.count; ++element) {
        const std::string base =
            "rec." + field.path + (field.count > 1 ? "[" + std::to_string(element) + "]" : std::string());
        for (int c = 0; c < shape.columns; ++c) {
            for (int r = 0; r < shape.rows; ++r) {
                std::string e = base;
                if (shape.columns > 1) e += "[" + std::to_string(c) + "]";
                if (shape.rows > 1) e += "[" + std::to_string(r) + "]";
                // Taken before the conversion is wrapped round the expression; substr(4) drops the
                // "rec." prefix.
                const std::string name = e.substr(4);
                // Both conversions keep the bit pattern, so words of every type can pass through
                // one uint buffer and be compared exactly.
                if (shape.scalar == Scalar::f) e = "floatBitsToUint(" + e + ")";
                else if (shape.scalar == Scalar::i) e = "uint(" + e + ")";
                out.push_back({e, name, field.offset + element * stride + size_t(c) * 16 + size_t(r) * 4, shape.scalar});
            }
        }
    }
    return out;
}

/// The known value of the word at `offset`: distinct for every word, exact in its type.
uint32_t valueAt(size_t offset, Scalar scalar) {
    const auto n = uint32_t(offset / 4);
    switch (scalar) {
    case Scalar::f: {
        // At offset 8, n is 2: a float word holds the bits of 3.5, an int word -3 and a uint word
        // 0x40000002. The + 1 keeps the int at offset 0 from being zero, the value that marks
        // words outside the table.
        const float f = float(n + 1) + 0.5f;
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    case Scalar::i: return uint32_t(-int32_t(n + 1));
    case Scalar::u: return 0x40000000u | n;
    }
    return 0;
}

} // namespace

std::vector<std::string> checkRecord(Device& device, const RecordCheck& check,
                                     const std::vector<std::filesystem::path>& includeFolders) {
    std::vector<std::string> problems;
    std::vector<Word> all;
    for (const RecordField& f : check.fields) {
        auto w = words(f);
        all.insert(all.end(), w.begin(), w.end());
    }
    // Rounded up to whole words: a size of 10 bytes gives 3.
    const size_t wordCount = (check.size + 3) / 4;
    std::map<size_t, std::string> owner;
    for (const Word& w : all) {
        if (w.offset % 4 != 0 || w.offset + 4 > check.size) {
            problems.push_back(platform::stringf("table: %s at offset %zu lies outside the record of %zu bytes",
                                                 w.name.c_str(), w.offset, check.size));
            continue;
        }
        // emplace leaves an existing entry alone, so the message names the field that claimed the
        // offset first.
        auto [it, fresh] = owner.emplace(w.offset, w.name);
        if (!fresh)
            problems.push_back(platform::stringf("table: %s overlaps %s at offset %zu", w.name.c_str(),
                                                 it->second.c_str(), w.offset));
    }
    // Past this point every word is aligned, inside the record and the only one at its offset,
    // which the indexing and the filling of the input below rely on.
    if (!problems.empty()) return problems;

    std::string source = "#include \"include/nb_bindings.glsl\"\n";
    for (const auto& include : check.includes) source += "#include \"" + include + "\"\n";
    // The two layouts place arrays differently: std140 spaces float elements 16 bytes apart,
    // std430 4. A table for a uniform block must therefore give such an array its stride, as
    // naturalStride returns 4.
    const char* block = check.uniformBlock ? "layout(std140, binding = NB_KERNEL_BUFFER(0)) uniform NBRecordIn {\n"
                                           : "layout(std430, binding = NB_KERNEL_BUFFER(0)) readonly buffer NBRecordIn {\n";
    source += "#pragma nb_function(kernel, recordCopyKernel)\n"
              "layout(local_size_x = 1) in;\n" +
              std::string(block) + check.blockMembers +
              "\n} rec;\n"
              "layout(std430, binding = NB_KERNEL_BUFFER(1)) writeonly buffer NBRecordOut { uint words[]; };\n"
              "void recordCopyKernel() {\n";
    // The output index comes from the C++ offset while the expression follows the GLSL layout, so
    // any difference between the two shows as a wrong value.
    for (const Word& w : all) source += platform::stringf("    words[%zu] = %s;\n", w.offset / 4, w.expression.c_str());
    source += "}\n";

    auto folders = includeFolders;
    folders.push_back(resourceFolder() / "shaders");
    auto library = Library::fromSources(device.core(), {{"record harness", source}}, folders);
    std::shared_ptr<ComputePipeline> kernel;
    try {
        kernel = device.makeComputePipeline(library->makeFunction("recordCopyKernel"), "record harness");
    } catch (const platform::Error& e) {
        return {std::string("the GLSL declaration does not build: ") + e.description()};
    }

    // Words that no field covers, such as padding, stay 0.
    std::vector<uint32_t> input(wordCount, 0);
    for (const Word& w : all) input[w.offset / 4] = valueAt(w.offset, w.scalar);
    auto in = device.makeBuffer(input.data(), input.size() * 4);
    // A word the kernel fails to write keeps this pattern instead of looking like a plausible
    // result.
    std::vector<uint32_t> sentinel(wordCount, 0xdeadbeefu);
    auto out = device.makeBuffer(sentinel.data(), sentinel.size() * 4);
    auto cb = device.makeCommandQueue()->makeCommandBuffer();
    auto enc = cb->makeComputeCommandEncoder();
    enc->setComputePipelineState(kernel);
    enc->setBuffer(in, 0, 0);
    enc->setBuffer(out, 0, 1);
    enc->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    enc->endEncoding();
    cb->commit();
    // The output may be read only after the GPU has finished with it.
    cb->waitUntilCompleted();
    if (cb->status() != CommandBufferStatus::completed) return {"the harness kernel did not run"};

    const auto* got = static_cast<const uint32_t*>(out->contents());
    for (const Word& w : all) {
        const uint32_t expected = input[w.offset / 4], read = got[w.offset / 4];
        if (read == expected) continue;
        // Looks up which input word holds the value GLSL read. If a float at C++ offset 12 reads
        // as 3.5, the message points to offset 8. Zero is left out because every uncovered word
        // holds it.
        std::string where = "a place no field of the table covers";
        for (size_t i = 0; i < wordCount; ++i)
            if (input[i] == read && read != 0) where = "C++ offset " + std::to_string(i * 4);
        problems.push_back(platform::stringf("%s (C++ offset %zu): GLSL read 0x%08x, which C++ keeps at %s",
                                             w.name.c_str(), w.offset, read, where.c_str()));
    }
    return problems;
}

} // namespace gpu::testing
