#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

/// Things that may stand where a program expects a file: each must be refused at once, like a file
/// that cannot be read. A named pipe without a writer blocks a plain open for ever, and a device such
/// as /dev/zero never ends.
enum class Unusual { folder, pipe, device };

inline std::vector<Unusual> unusualKinds() { return {Unusual::folder, Unusual::pipe, Unusual::device}; }

inline const char* name(Unusual kind) {
    switch (kind) {
    case Unusual::folder: return "folder";
    case Unusual::pipe: return "named pipe";
    case Unusual::device: return "device";
    }
    return "?";
}

/// Puts `kind` at `path` (whose folder must exist), replacing whatever was there.
inline void placeUnusual(const std::filesystem::path& path, Unusual kind) {
    std::filesystem::remove_all(path);
    switch (kind) {
    case Unusual::folder: std::filesystem::create_directory(path); break;
    case Unusual::pipe: ::mkfifo(path.c_str(), 0644); break;
    case Unusual::device: std::filesystem::create_symlink("/dev/zero", path); break;
    }
}

/// Ends the test process if it is still running `seconds` from now: a reader that blocks on a pipe or
/// reads a device without end fails the test quickly instead of hanging it.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 20) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

} // namespace testing_support
