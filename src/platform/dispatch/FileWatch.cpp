/*
 * Reports changes to one file through an inotify watch on its folder. `watch` prepares the folder
 * and descriptor and returns null on failure; the constructor then registers the descriptor with
 * the main run loop, which calls `readEvents` when there is something to read. That empties the
 * descriptor, keeps the events bearing the file's name and calls the callback at most once.
 */
#include "platform/dispatch/FileWatch.hpp"

#include "platform/dispatch/RunLoop.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<FileWatch> FileWatch::watch(const std::filesystem::path& file, std::function<void()> onChange,
                                            std::string* failure) {
    const auto fail = [&](const std::string& why) -> std::unique_ptr<FileWatch> {
        if (failure) *failure = why;
        return nullptr;
    };
    // A path ending in a slash has an empty file name.
    if (file.filename().empty()) return fail("no file to watch");
    // A bare name such as "a.txt" has no parent, so the current directory is watched.
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(folder.string() + ": " + error.message());
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail(std::string("inotify: ") + std::strerror(errno));
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
        // The message is built before `close`, which may change errno.
        const std::string why = folder.string() + ": " + std::strerror(errno);
        ::close(fd);
        return fail(why);
    }
    return std::unique_ptr<FileWatch>(new FileWatch(fd, file.filename().string(), std::move(onChange)));
}

FileWatch::FileWatch(int fd, std::string name, std::function<void()> onChange)
    : fd_(fd), name_(std::move(name)), onChange_(std::move(onChange)) {
    source_ = RunLoop::main().addFileDescriptor(fd_, [this] { readEvents(); });
}

FileWatch::~FileWatch() {
    // Unregistered before closing, so the loop does not poll a closed or reused descriptor number.
    RunLoop::main().removeFileDescriptor(source_);
    ::close(fd_);
}

void FileWatch::readEvents() {
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name_ == event->name) changed = true;
            // Records vary in length: a 16-byte header with a name padded to 16 bytes moves on by
            // 32. The comparison above stops at the name's first NUL, so padding does not matter.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (changed && onChange_) onChange_();
}

} // namespace platform
