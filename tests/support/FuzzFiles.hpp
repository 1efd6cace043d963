#pragma once

// A private folder per fuzzing process for the decoders that read files rather than text.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzzfiles {

/// The process's folder, made on first use under the temporary folder and removed when the process
/// exits normally.
inline const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
        return true;
    }();
    (void)cleanup;
    return path;
}

/// Writes the bytes to `relative` under the folder (creating its parents) and returns the path.
inline std::filesystem::path write(const std::string& relative, const std::uint8_t* bytes, std::size_t size) {
    const auto path = folder() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) std::abort();
    return path;
}

} // namespace fuzzfiles
