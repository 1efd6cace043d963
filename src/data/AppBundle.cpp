/*
 * Locates the folder the program's resources are read from and lets another bundle take its place.
 * code() settles the program's own bundle on first use; resources() prefers the one stored by
 * setResources() and falls back to code(). The stored bundle sits behind a mutex and can be
 * replaced, so resources() returns a copy, not a reference.
 */
#include "data/AppBundle.hpp"

#include <cstdlib>
#include <mutex>

namespace data {

namespace fs = std::filesystem;

std::optional<Bundle> Bundle::open(const fs::path& url) {
    std::error_code error;
    const fs::path resources = url / "Contents" / "Resources";
    if (!fs::is_directory(resources, error)) return std::nullopt;
    return Bundle{url, resources};
}

namespace AppBundle {

namespace {

Bundle findCode() {
    std::error_code error;
    // An empty value or one that names no folder is passed over, and the search goes on beside the
    // executable.
    if (const char* dir = std::getenv("NIMBREL_RESOURCE_DIR"); dir && *dir && fs::is_directory(dir, error)) {
        return Bundle{dir, fs::path(dir)};
    }
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return Bundle{fs::current_path(error), std::nullopt};
    const fs::path folder = executable.parent_path();
    // For /opt/x/bin/app this tries /opt/x/bin/share/nimbrel, then /opt/x/share/nimbrel.
    for (const fs::path& candidate : {folder / "share" / "nimbrel", (folder / ".." / "share" / "nimbrel").lexically_normal()}) {
        if (fs::is_directory(candidate, error)) return Bundle{candidate, candidate};
    }
    return Bundle{folder, std::nullopt};
}

struct Resources {
    std::mutex lock;
    std::optional<Bundle> bundle;
};

Resources& resourcesState() {
    static Resources state;
    return state;
}

} // namespace

const Bundle& code() {
    static const Bundle bundle = findCode();
    return bundle;
}

Bundle resources() {
    Resources& state = resourcesState();
    {
        std::lock_guard guard(state.lock);
        if (state.bundle) return *state.bundle;
    }
    return code();
}

void setResources(Bundle bundle) {
    Resources& state = resourcesState();
    std::lock_guard guard(state.lock);
    state.bundle = std::move(bundle);
}

} // namespace AppBundle
} // namespace data
