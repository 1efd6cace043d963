/*
 * Checks a process-wide ledger to which memory users report their size. An Entry registers a name
 * and a callback when constructed and leaves the ledger when destroyed, so the test changes the
 * ledger through object lifetimes alone and reads it afresh after each step.
 */
#include "platform/foundation/MemoryLedger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using platform::MemoryLedger::Entry;
using platform::MemoryLedger::Use;

// Returns a copy, since the vector it searches dies with the call; empty when no live entry has
// the name.
std::optional<platform::MemoryLedger::Line> lineOf(const std::string& name) {
    const auto lines = platform::MemoryLedger::read();
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.name == name; });
    return it == lines.end() ? std::nullopt : std::optional(*it);
}

TEST(MemoryLedger, CachesOfOneNameAreSummedUnderTheFirstOnesBoundAndAGoneCacheIsNoLongerAsked) {
    auto first = std::make_unique<Entry>("test worlds", [] { return Use{100, 10, 1, "two worlds"}; });
    auto second = std::make_unique<Entry>("test worlds", [] { return Use{50, 5, 2, "another bound"}; });
    const Entry other("test labels", [] { return Use{0, 7, 3, "160 entries"}; });

    auto worlds = lineOf("test worlds");
    ASSERT_TRUE(worlds);
    EXPECT_EQ(worlds->use.gpuBytes, 150u);
    EXPECT_EQ(worlds->use.cpuBytes, 15u);
    EXPECT_EQ(worlds->use.entries, 3u);
    EXPECT_EQ(worlds->use.bound, "two worlds");
    const auto lines = platform::MemoryLedger::read();
    const auto at = [&](const char* name) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.name == name; }) - lines.begin();
    };
    EXPECT_LT(at("test worlds"), at("test labels")) << "in the order the names first registered";

    // Of the 150 GPU bytes, the second entry's 50 stay; the name's line goes only with its last
    // entry.
    first.reset();
    worlds = lineOf("test worlds");
    ASSERT_TRUE(worlds);
    EXPECT_EQ(worlds->use.gpuBytes, 50u);
    second.reset();
    EXPECT_FALSE(lineOf("test worlds"));
    EXPECT_EQ(lineOf("test labels")->use.cpuBytes, 7u);
}

} // namespace
