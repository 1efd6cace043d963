/*
 * Fills a recording's side stores and guards slot numbers. Inline bytes are packed into one array,
 * a label is written into a begin command that is already recorded, and slot indices are checked
 * against the binding limits. Commands keep the returned offsets and indices, which replay
 * resolves later.
 */
#include "platform/gpu/detail/Recording.hpp"

#include "platform/gpu/Bindings.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Misuse.hpp"

#include "platform/foundation/Log.hpp"

#include <cstring>

namespace gpu::detail {

// With 300 bytes stored, the next block starts at (300 + 255) / 256 * 256 = 512. The result is an
// offset, since the array may move as it grows.
uint32_t Recording::addBytes(const void* data, size_t length) {
    // Each block starts on 256 bytes, which satisfies every GL buffer offset alignment.
    const size_t at = (bytes.size() + 255) / 256 * 256;
    bytes.resize(at + length);
    if (length) std::memcpy(bytes.data() + at, data, length);
    return uint32_t(at);
}

void Recording::labelEncoder(size_t begin, const std::string& label) {
    const uint32_t text = addText(label);
    std::visit(
        [&](auto& c) {
            if constexpr (requires { c.label; }) c.label = text;
        },
        commands[begin]);
}

bool slotInRange(DeviceCore& core, Stage stage, SlotKind kind, uint32_t index) {
    const uint32_t limit = kind == SlotKind::texture ? bindings::textureSlots
                           : kind == SlotKind::sampler ? bindings::samplerSlots
                           : stage == Stage::compute   ? bindings::computeBufferSlots
                                                       : bindings::renderBufferSlots;
    if (index < limit) return true;
    // One bit per stage and kind: a kernel sampler is 2 * 3 + 2, bit 8.
    const uint32_t bit = 1u << (unsigned(stage) * 3 + unsigned(kind));
    if ((core.slotLimitLogged.fetch_or(bit) & bit) == 0) {
        static constexpr const char* stages[] = {"vertex", "fragment", "kernel"};
        static constexpr const char* kinds[] = {"buffer", "texture", "sampler"};
        reportMisuse(platform::stringf("%s %s slot %u is past the limit of %u; the binding is dropped",
                                       stages[int(stage)], kinds[int(kind)], index, limit));
    }
    return false;
}

} // namespace gpu::detail
