// Every test on the GPU runs in strict mode, also when its binary is run by hand rather than by ctest: a
// misuse of the GPU layer, or a frame pass that changes a field it did not declare, aborts the test that
// made it. A value set by hand (such as 0) stays.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class StrictMode final : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("NIMBREL_STRICT_GPU", "1", 0); }
};

[[maybe_unused]] ::testing::Environment* const strictMode = ::testing::AddGlobalTestEnvironment(new StrictMode);

} // namespace
