#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

/// Follows one file that other processes write: calls `onChange` on the main run loop after the file
/// is written and closed, replaced by a rename (an atomic save) or removed. The events of one pass of
/// the run loop come as one call. It watches the file's folder, which it makes when it is missing,
/// so that a file saved there later for the first time is seen too. Main thread.
class FileWatch {
public:
    /// None (and `failure`) when the folder cannot be made or watched.
    static std::unique_ptr<FileWatch> watch(const std::filesystem::path& file, std::function<void()> onChange,
                                            std::string* failure = nullptr);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

private:
    FileWatch(int fd, std::string name, std::function<void()> onChange);
    void readEvents();

    int fd_;
    std::string name_;
    std::function<void()> onChange_;
    std::uint64_t source_ = 0;
};

} // namespace platform
