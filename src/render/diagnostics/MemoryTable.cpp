/*
 * Takes one snapshot of process, heap, GPU object and cache figures and formats it as text. The
 * remainder and the printed lines are worked out from the stored fields alone. A table printed
 * later therefore still shows the moment it was taken.
 */
#include "render/diagnostics/MemoryTable.hpp"

#include "platform/foundation/FreedMemory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"

namespace render {

namespace {

double mib(double bytes) { return bytes / double(1 << 20); }

} // namespace

MemoryTable MemoryTable::now() {
    MemoryTable t;
    t.caches = platform::MemoryLedger::read();
    // A resident size that cannot be read prints as 0.0 MiB.
    t.resident = platform::ProcessInfo::residentMemory().value_or(0);
    const auto heap = platform::FreedMemory::heap();
    t.heapInUse = heap.inUse;
    t.heapKept = heap.kept;
    t.heapArenas = heap.arenas;
    t.objects = gpu::liveObjectMemory();
    return t;
}

std::int64_t MemoryTable::heapUnaccounted() const {
    // Signed, since the parts can exceed the heap: 100 MiB in use less 80 of textures, 10 of
    // buffers and 15 in caches gives -5 MiB, where unsigned values would wrap.
    std::int64_t rest = std::int64_t(heapInUse) - std::int64_t(objects.textureBytes) - std::int64_t(objects.bufferBytes);
    for (const auto& line : caches) rest -= std::int64_t(line.use.cpuBytes);
    return rest;
}

std::vector<std::string> MemoryTable::lines(double seconds) const {
    std::vector<std::string> out;
    // The cast matches %llu, as std::uint64_t is unsigned long on some platforms.
    const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
    out.push_back(platform::stringf(
        "MEM t=%.0fs rss=%.1f MiB heap in use %.1f MiB, kept free %.1f MiB in %d arenas; gpu textures %.1f MiB (%llu), "
        "buffers %.1f MiB (%llu); pipelines %llu render, %llu compute, %llu compiled stages; "
        "heap not in a cache or GPU object %.1f MiB",
        seconds, mib(double(resident)), mib(double(heapInUse)), mib(double(heapKept)), heapArenas,
        mib(double(objects.textureBytes)), count(objects.textures), mib(double(objects.bufferBytes)),
        count(objects.buffers), count(objects.renderPipelines), count(objects.computePipelines), count(objects.shaders),
        mib(double(heapUnaccounted()))));
    for (const auto& [name, use] : caches)
        out.push_back(platform::stringf("MEM  %s: gpu %.1f MiB, cpu %.1f MiB, %llu entries (bound: %s)", name.c_str(),
                                        mib(double(use.gpuBytes)), mib(double(use.cpuBytes)),
                                        static_cast<unsigned long long>(use.entries), use.bound.c_str()));
    return out;
}

} // namespace render
