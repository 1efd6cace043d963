/*
 * Adds, subtracts, looks up and prints the GL call counts of a command buffer. Sums and
 * differences walk one tuple of references, so a count left out of that tuple would keep its
 * left-hand value unnoticed; the printed line lists its fields separately.
 */
#include "platform/gpu/CommandCounters.hpp"

#include "platform/foundation/Log.hpp"

#include <tuple>

namespace gpu {

namespace {

/// Every count of the counters, in the order `describe` prints them.
template <class Counters> auto countsOf(Counters& c) {
    return std::tie(c.programs, c.bufferBinds, c.textureBinds, c.samplerBinds, c.imageBinds, c.stateChanges,
                    c.barriers, c.barrierBits, c.realignedCopies, c.temporaryBuffers, c.draws, c.dispatches);
}

} // namespace

std::string CommandCounters::describe() const {
    return platform::stringf("programs %u, buffer binds %u, texture binds %u, sampler binds %u, image binds %u, "
                             "state changes %u, barriers %u (%u bits), realigned copies %u, temporary buffers %u, "
                             "draws %u, dispatches %u",
                             programs, bufferBinds, textureBinds, samplerBinds, imageBinds, stateChanges, barriers,
                             barrierBits, realignedCopies, temporaryBuffers, draws, dispatches);
}

CommandCounters& CommandCounters::operator+=(const CommandCounters& other) {
    // Both packs are expanded in step, which works because the two tuples have the same length and
    // order.
    std::apply(
        [&](auto&... mine) { std::apply([&](const auto&... theirs) { ((mine += theirs), ...); }, countsOf(other)); },
        countsOf(*this));
    return *this;
}

CommandCounters CommandCounters::since(const CommandCounters& earlier) const {
    CommandCounters out = *this;
    // Unsigned subtraction wraps (3 less 5 gives 4294967294), so `earlier` must not be ahead of
    // `this`.
    std::apply(
        [&](auto&... mine) { std::apply([&](const auto&... theirs) { ((mine -= theirs), ...); }, countsOf(earlier)); },
        countsOf(out));
    return out;
}

CommandCounters GroupedCounters::of(const std::string& group) const {
    for (const GroupCounters& g : groups)
        if (g.group == group) return g.counters;
    return {};
}

CommandCounters GroupedCounters::outsideGroups() const {
    // With 10 draws in total and groups of 4 and 3, 3 are left.
    CommandCounters inside;
    for (const GroupCounters& g : groups) inside += g.counters;
    return total.since(inside);
}

} // namespace gpu
