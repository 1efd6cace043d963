#include "data/decoders/FileData.hpp"

#include "platform/foundation/Log.hpp"
#include "platform/foundation/RegularFile.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

namespace data {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    return platform::regular_file::read(path, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string& problem) {
    int error = 0;
    auto text = platform::regular_file::read(path, std::numeric_limits<std::size_t>::max(), &error);
    if (!text) problem = std::strerror(error);
    return text;
}

std::string missingFileProblem() { return std::strerror(ENOENT); }

std::filesystem::path namedFile(const std::filesystem::path& folder, const std::string& name) {
    return folder.string() + "/" + name;
}

void reportUnusableFile(const std::string& what, const std::filesystem::path& file, const std::string& problem,
                        const std::string& consequence) {
    // Never destroyed: loaders on other threads may report while the process exits.
    static auto* lock = new std::mutex;
    // By the text as named: two names of one file are two names a data file gave.
    static auto* reported = new std::set<std::string>;
    {
        std::lock_guard guard(*lock);
        if (!reported->insert(file.string()).second) return;
    }
    platform::Log::system(what + " " + file.string() + " cannot be used (" + problem + ")" + consequence);
}

} // namespace data
