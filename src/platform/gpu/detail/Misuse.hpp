#pragma once

#include <string>

namespace gpu::detail {

/// Whether a misuse of the layer stops the process: the environment variable NIMBREL_STRICT_GPU is
/// "1" (the tests run with it, so that a misuse no one meant fails the test that made it). Read at
/// each misuse, so a test that provokes one on purpose can turn it off for itself.
bool strictMisuse();

/// Reports a misuse of the layer the layer survives (its callers report each kind once): logged, or
/// under strict mode written to the standard error and the process aborted.
void reportMisuse(const std::string& message);

} // namespace gpu::detail
