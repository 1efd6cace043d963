#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gpu::detail {

/// Linked programs kept on disk as the driver's program binaries, one file per program, so that a
/// later start links nothing. An entry is keyed by the driver (vendor, renderer and version strings)
/// and the complete sources of the program's stages; it is written atomically (a temporary file, then
/// a rename). A missing, short, corrupt or mismatched entry, or one the driver refuses, is a miss: the
/// program is compiled and linked from its sources and the entry written again.
class ProgramCache {
public:
    /// A cache in `folder` (made on the first write); an empty folder keeps nothing. `driver` tells
    /// the context's driver apart; `formats` are the binary formats the context accepts.
    ProgramCache(std::filesystem::path folder, std::string driver, std::vector<int32_t> formats);

    /// The key of a program of these stage sources.
    std::string key(const std::vector<std::string>& sources) const;
    /// Loads the entry of `key` into `program` (a new program object on the current context); true
    /// when the program is linked from it.
    bool load(uint32_t program, const std::string& key);
    /// Writes the binary of `program` (linked with the retrievable hint) as the entry of `key`.
    void store(uint32_t program, const std::string& key);

    const std::filesystem::path& folder() const { return folder_; }
    std::atomic<uint64_t> loaded{0};
    std::atomic<uint64_t> linked{0};

private:
    std::filesystem::path file(const std::string& key) const;

    std::filesystem::path folder_;
    std::string driver_;
    std::vector<int32_t> formats_;
    std::atomic<bool> writeFailureLogged_{false};
};

} // namespace gpu::detail
