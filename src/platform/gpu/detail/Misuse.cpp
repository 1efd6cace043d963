/*
 * Logs misuse of the layer and, in strict mode, also ends the process.
 */
#include "platform/gpu/detail/Misuse.hpp"

#include "platform/foundation/Log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gpu::detail {

bool strictMisuse() {
    // Only the exact text "1" counts; an unset variable or "true" leaves strict mode off.
    const char* value = std::getenv("NIMBREL_STRICT_GPU");
    return value && std::strcmp(value, "1") == 0;
}

void reportMisuse(const std::string& message) {
    platform::Log::system(message);
    if (!strictMisuse()) return;
    std::fprintf(stderr, "GPU misuse under NIMBREL_STRICT_GPU=1: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace gpu::detail
