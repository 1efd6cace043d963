/*
 * Copies chosen frames to memory, writes them as PNG files and can end the process after the last.
 * `due()` hands out a path on the main thread, `encode()` adds the copy to that frame's command
 * buffer, the completion handler passes the pixels to a utility queue, and `finish()` does the
 * bookkeeping back on the main queue. The shared state is changed on the main thread only, so it
 * has no lock. Handlers hold it by shared pointer, so it outlives the object if need be. Each path
 * from `due()` must go on to `encode()`, or its snapshot stays pending.
 */
#include "render/frame/Snapshot.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/BlitEncoder.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Texture.hpp"
#include "render/frame/FrameCapture.hpp"
#include "render/settings/Settings.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace render {
namespace {

/// Writes `bytes` to the file at `path`, replacing what it held: nothing when it worked, else why not.
std::string writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot open the file: " + std::generic_category().message(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call wrote nothing, so the same bytes are tried again; a short write
        // instead moves `done` on and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is kept before `close`, which may overwrite errno. A write of 0 bytes sets
            // no errno, so EIO stands for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return "cannot write the file: " + std::generic_category().message(error);
        }
        done += std::size_t(n);
    }
    // Some file systems report a failed write only on closing, so this result counts too.
    if (::close(fd) != 0) return "cannot write the file: " + std::generic_category().message(errno);
    return {};
}

} // namespace

Snapshot::Config Snapshot::fromSettings() {
    Config config;
    config.path = render::textSetting("snapshotPath");
    // An empty path becomes an absent one, so the other methods need only test whether there is a
    // path.
    if (config.path && config.path->empty()) config.path.reset();
    config.times = timeListSetting("snapshotAt", "5");
    config.quit = render::boolSetting("snapshotQuit");
    config.exit = [](int status) { platform::Termination::requestEnd(status); };
    config.clock = [] { return platform::mediaTime(); };
    return config;
}

Snapshot& Snapshot::shared() {
    // Allocated once and never deleted, so no destructor runs for it while the process exits.
    static auto* snapshot = new Snapshot(fromSettings());
    return *snapshot;
}

Snapshot::Snapshot(Config config) : state_(std::make_shared<State>()) { state_->config = std::move(config); }

void Snapshot::setRevealedAt(double mediaTime) {
    NIMBREL_ASSERT_MAIN_THREAD();
    revealedAt_ = mediaTime;
}

void Snapshot::cannotBeTaken(const std::string& why) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // `givenUp` makes a second call do nothing. Once the last snapshot has finished, `finish()`
    // decides when to end and with which status.
    if (!quitsAfterLast() || state_->givenUp || state_->lastFinished) return;
    state_->givenUp = true;
    platform::Log::system(why + ": the snapshots asked for cannot be taken; ending");
    state_->config.exit(1);
}

std::string Snapshot::pathFor(const std::string& path, double time, std::size_t count) {
    if (count < 2) return path;
    std::filesystem::path base(path);
    std::string extension = base.extension().string();
    // The dot goes because the format below supplies its own: "out/shot.png" at 2.5 seconds, among
    // three times, becomes "out/shot_2.5s.png".
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty()) extension = "png";
    base.replace_extension();
    return base.string() + platform::stringf("_%gs.", time) + extension;
}

std::optional<std::string> Snapshot::due() {
    NIMBREL_ASSERT_MAIN_THREAD();
    const Config& config = state_->config;
    if (!config.path || !revealedAt_) return std::nullopt;
    // Only the next time is looked at, so late ones are caught up over several frames: with times
    // 5 and 6 and the clock at 7, this call gives 5 and the next gives 6.
    if (next_ >= config.times.size() || config.times[next_] > config.clock() - *revealedAt_) return std::nullopt;
    const double time = config.times[next_];
    ++next_;
    ++state_->pending;
    return pathFor(*config.path, time, config.times.size());
}

void Snapshot::encode(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                      const std::string& path) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // `due()` has already moved `next_` past this snapshot, so an index at the end means this is
    // the last. The answer is fixed here because the handlers run later.
    const bool last = next_ >= state_->config.times.size();
    const std::uint32_t width = drawable->width(), height = drawable->height();
    // Four bytes a pixel with no padding between rows: 1920 pixels take 7680 bytes.
    const std::size_t row = std::size_t(width) * 4;
    auto buffer = device.makeBuffer(row * height, gpu::StorageMode::shared);
    // A missing buffer skips making the encoder, so one null test covers both failures and
    // `buffer` tells which it was.
    const auto blit = buffer ? cmd.makeBlitCommandEncoder() : nullptr;
    if (!blit) {
        fail(state_, path, width, height, last,
             buffer ? "the frame's command buffer takes no more work" : "no buffer to copy the frame into");
        return;
    }
    blit->copyFromTexture(drawable, 0, 0, {0, 0, 0}, {width, height, 1}, buffer, 0, row, row * height);
    blit->endEncoding();

    // The handler owns the buffer, and the queued block copies that ownership, so the pixels stay
    // alive until the PNG has been made from them.
    cmd.addCompletedHandler([state = state_, buffer = std::move(buffer), width, height, path, last](gpu::CommandBuffer& done) {
        // Work the program left out as it began to end completes too: its copy holds no drawn frame.
        const char* undrawn = done.status() == gpu::CommandBufferStatus::error ? "the GPU failed to draw the frame"
                              : done.abandoned() ? "the frame was left undrawn as the program began to end"
                                                 : nullptr;
        platform::DispatchQueue::global(platform::QualityOfService::utility).async([=] {
            std::string why;
            if (undrawn) {
                why = undrawn;
            } else if (const auto png = FrameCapture::png(*buffer, width, height)) {
                why = writeFile(path, *png);
            } else {
                why = "the frame could not be encoded as a PNG";
            }
            const bool written = why.empty();
            const std::string outcome = written ? "written" : "FAILED: " + why;
            platform::Log::system(platform::stringf("SNAPSHOT %s %ux%u %s", path.c_str(), width, height, outcome.c_str()));
            platform::DispatchQueue::main().async([state, last, written] { finish(state, last, written); });
        });
    });
}

void Snapshot::fail(const std::shared_ptr<State>& state, const std::string& path, std::uint32_t width,
                    std::uint32_t height, bool last, const char* why) {
    platform::Log::system(platform::stringf("SNAPSHOT %s %ux%u FAILED: %s", path.c_str(), width, height, why));
    // Queued rather than called, so that a possible exit comes after `encode()` has returned and
    // not in the middle of the frame.
    platform::DispatchQueue::main().async([state, last] { finish(state, last, false); });
}

void Snapshot::finish(const std::shared_ptr<State>& state, bool last, bool written) {
    --state->pending;
    // Both flags stay set once set. With two snapshots where the last finishes first, `pending` is
    // still 1 and nothing ends; the earlier one then brings it to 0 and ends the process.
    state->lastFinished = state->lastFinished || last;
    state->anyFailed = state->anyFailed || !written;
    // The last snapshot may finish before an earlier one: the process ends once both hold. A snapshot
    // that was asked for and not written is a failure the caller must see in the status.
    if (state->config.quit && state->lastFinished && state->pending == 0) {
        platform::Log::system("SNAPSHOT done, quitting");
        state->config.exit(state->anyFailed ? 1 : 0);
    }
}

} // namespace render
