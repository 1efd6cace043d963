#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

/// Lets a program that a test runs with a caches folder of its own (`cacheHome`, its XDG_CACHE_HOME)
/// reuse the GPU programs every other test of this build tree compiled: its cache of linked programs
/// becomes a link to the tests' shared one, and the returned environment entry points the driver's
/// shader cache at the tests' one (MESA_SHADER_CACHE_DIR, which ctest sets). Every other cache of the program stays in the test's folder. Without this
/// each program run compiles every shader anew, seconds on a software renderer. Outside a ctest run
/// (no NIMBREL_BUILD_DIR) nothing is shared.
inline std::vector<std::string> sharedCompileCaches(const std::filesystem::path& cacheHome) {
    const char* build = std::getenv("NIMBREL_BUILD_DIR");
    if (!build || build[0] != '/') return {};
    const std::filesystem::path shared = std::filesystem::path(build) / "test-home" / "cache";
    std::error_code ec;
    std::filesystem::create_directories(shared / "nimbrel" / "programs", ec);
    std::filesystem::create_directories(cacheHome / "nimbrel", ec);
    std::filesystem::create_directory_symlink(shared / "nimbrel" / "programs", cacheHome / "nimbrel" / "programs", ec);
    const char* driverCache = std::getenv("MESA_SHADER_CACHE_DIR");
    const std::string driver = driverCache ? driverCache : (shared / "mesa_shader_cache").string();
    return {"MESA_SHADER_CACHE_DIR=" + driver};
}

/// `environment` with the entries of `sharedCompileCaches(cacheHome)` added.
inline std::vector<std::string> withSharedCompileCaches(const std::filesystem::path& cacheHome,
                                                        std::vector<std::string> environment) {
    for (auto& entry : sharedCompileCaches(cacheHome)) environment.push_back(std::move(entry));
    return environment;
}

} // namespace testing_support
