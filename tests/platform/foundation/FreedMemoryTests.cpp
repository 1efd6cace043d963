#include "platform/foundation/FreedMemory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// In a child process of its own: how the C library keeps memory is set for the whole process.
TEST(FreedMemoryDeathTest, ThreadsThatAllocateAfterwardsShareTheArenasGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::FreedMemory::shareArenas(2);
            // As a rasteriser's threads do: each allocates and frees blocks of its own, all at once.
            std::latch allAllocating(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&allAllocating] {
                    void* block = std::malloc(std::size_t(64) << 10);
                    allAllocating.arrive_and_wait();
                    for (int n = 0; n < 200; ++n) std::free(std::malloc(std::size_t(64) << 10));
                    std::free(block);
                });
            for (auto& thread : threads) thread.join();
            std::fprintf(stderr, "arenas %d\n", platform::FreedMemory::heap().arenas);
            std::fflush(nullptr);
            ::_exit(platform::FreedMemory::heap().arenas <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "arenas [0-2]\n");
}

} // namespace
