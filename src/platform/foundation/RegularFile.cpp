/*
 * Opens and reads regular files with an upper limit on their size, refusing folders, pipes and
 * devices. The path form of read opens the file, hands the descriptor to the other form and closes
 * it again. Problems are errno values, left in errno by open and passed through the error pointer
 * by read.
 */
#include "platform/foundation/RegularFile.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::regular_file {

int open(const std::filesystem::path& path) noexcept {
    // Non-blocking, so that opening a named pipe returns at once; it has no effect on regular files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error == 0) return fd;
    ::close(fd);
    // Set after the close, which may change errno itself.
    errno = error;
    return -1;
}

namespace {

std::optional<std::string> readAll(int fd, std::size_t maxSize, int& error) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        // Checked before appending, so the text never grows past the limit; a file of exactly
        // maxSize bytes is accepted.
        if (text.size() + std::size_t(n) > maxSize) {
            error = EFBIG;
            return std::nullopt;
        }
        text.append(buffer, std::size_t(n));
    }
}

} // namespace

// Reads on from the descriptor's current position and leaves it open for the caller. On success
// the error is set to 0.
std::optional<std::string> read(int fd, std::size_t maxSize, int* error) {
    int problem = 0;
    std::optional<std::string> text;
    struct stat st {};
    // This spares reading a file already known to be too large. The size may be out of date or
    // read as 0, so readAll counts again.
    if (::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) > maxSize)
        problem = EFBIG;
    else
        text = readAll(fd, maxSize, problem);
    if (error) *error = problem;
    return text;
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxSize, int* error) {
    const int fd = open(path);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    auto text = read(fd, maxSize, error);
    ::close(fd);
    return text;
}

} // namespace platform::regular_file
