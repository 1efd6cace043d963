#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

/// Opening and reading data and settings files. Only a regular file is read: a folder, a named pipe, a
/// device or a socket in a file's place is refused at once, like a file that cannot be opened, and
/// never blocks (a pipe without a writer would otherwise hold the caller in `open` for ever).
namespace platform::regular_file {

/// A descriptor open for reading on the regular file at `path` (the caller closes it), or -1 with
/// errno set: the error of `open` or `fstat`, EISDIR for a folder, EINVAL for anything else that is not
/// a regular file.
int open(const std::filesystem::path& path) noexcept;

/// The whole content of the regular file at `path`, or nullopt with `error` (when given) set to the
/// errno of the failure; a file longer than `maxSize` bytes fails with EFBIG.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxSize, int* error = nullptr);
/// The same from a descriptor that `open` gave, read from its current offset to the end.
std::optional<std::string> read(int fd, std::size_t maxSize, int* error = nullptr);

} // namespace platform::regular_file
