#pragma once

#include "platform/gpu/Device.hpp"
#include "platform/gpu/RecordLayout.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace gpu::testing {

/// A record to prove: the GLSL that declares it inside a buffer block (a members macro such as
/// "NB_FRAME_UNIFORMS", or "NBStar star;"), the C++ size and the table of its fields.
struct RecordCheck {
    std::string blockMembers;
    size_t size = 0;
    std::vector<RecordField> fields;
    /// Included before the block (relative to the include folders).
    std::vector<std::string> includes = {"include/nb_records.glsl"};
    /// The record is read as a std140 uniform block instead of a std430 storage buffer.
    bool uniformBlock = false;
};

/// Fills a record with a distinct known value in every 32-bit word of every field, lets a compute
/// kernel copy each field through the GLSL declaration into an output buffer at the C++ offset, and
/// compares. Returns one line per disagreement (empty when C++ and GLSL agree), naming the field, the
/// value GLSL read and where C++ keeps that value. Also reports table fields that overlap or lie
/// outside the record. Runs on the device's main thread.
std::vector<std::string> checkRecord(Device& device, const RecordCheck& check,
                                     const std::vector<std::filesystem::path>& includeFolders = {});

} // namespace gpu::testing
