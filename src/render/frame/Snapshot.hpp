#pragma once

#include "platform/gpu/Forward.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace render {

/// Saves the rendered frame as a PNG file at given times after the tour is revealed, and optionally
/// ends the process once the last file step has finished (`snapshotQuit`).
///
/// A snapshot handed out by `due()` is pending until its file step has finished, or until it could not
/// be taken at all (no buffer, no blit encoder, the frame failed on the GPU or was left undrawn as the
/// program began to end): every snapshot ends as "written" or "FAILED: " and why, so that `snapshotQuit`
/// always ends the process after the last one, with a status that tells whether any of them failed.
///
/// Main thread only; the PNG encoding and the write run on a utility queue after the GPU has finished
/// the frame.
class Snapshot {
public:
    struct Config {
        /// The file path; no snapshots without one.
        std::optional<std::string> path;
        /// Seconds after the reveal, ascending.
        std::vector<double> times;
        /// End the process after the last snapshot: with status 0 when every snapshot was written,
        /// else 1.
        bool quit = false;
        /// Ends the process with the given status (in the program: the main run loop stops and the
        /// program ends through its teardown).
        std::function<void(int status)> exit;
        /// The media clock.
        std::function<double()> clock;
    };

    /// The configuration the settings give: `snapshotPath` (absent or empty: no snapshots),
    /// `snapshotAt` (comma-separated seconds after the reveal, "5" when absent; each item that is no time
    /// named once in the log), `snapshotQuit`, the
    /// process's exit and the media clock.
    static Config fromSettings();
    /// The process's snapshots, configured from the settings on first use.
    static Snapshot& shared();

    explicit Snapshot(Config config);

    /// Whether snapshots were asked for (a path and at least one time).
    bool requested() const { return state_->config.path && !state_->config.times.empty(); }
    /// Whether the process is to end after the last snapshot (snapshots requested and `snapshotQuit`).
    bool quitsAfterLast() const { return requested() && state_->config.quit; }
    /// Whether the process is to end after its snapshots but was given no time to take one at: such a
    /// run would play until it is killed.
    bool quitsWithoutAnyTime() const {
        return state_->config.path && state_->config.quit && state_->config.times.empty();
    }
    /// Whether the process is to end after its snapshots but was given no file to write them to: such a
    /// run would play until it is killed too.
    bool quitsWithoutAPath() const { return !state_->config.path && state_->config.quit; }
    /// Nothing will ever be drawn to take the snapshots from, for the reason `why` (as "no world could
    /// be loaded"): a run that is to end after its last snapshot would wait for ever, so it logs "<why>:
    /// the snapshots asked for cannot be taken; ending" and ends with status 1, once. Any other run goes
    /// on. Main thread.
    void cannotBeTaken(const std::string& why);

    /// The media time at which the tour was revealed (set by the tour controller); no snapshot is due
    /// before it is set.
    void setRevealedAt(double mediaTime);
    std::optional<double> revealedAt() const { return revealedAt_; }

    /// The file path of a snapshot due now, at most one per frame: the path itself with fewer than two
    /// times, else the path without its extension followed by "_<seconds>s." and the extension ("png"
    /// when it has none). The snapshot counts as pending from here on.
    std::optional<std::string> due();

    /// Encodes the copy of `drawable` into `cmd` and the file step once the GPU has finished it; a
    /// snapshot that cannot be copied is reported "FAILED" at once. Call right after `due()` returned
    /// `path`.
    void encode(gpu::CommandBuffer& cmd, gpu::Device& device, const std::shared_ptr<gpu::Texture>& drawable,
                const std::string& path);

    /// Snapshots handed out whose file step has not finished.
    int pending() const { return state_->pending; }

    /// The path of the snapshot at `time` among `count` snapshot times.
    static std::string pathFor(const std::string& path, double time, std::size_t count);

private:
    struct State {
        Config config;
        int pending = 0;
        bool lastFinished = false;
        bool anyFailed = false;
        bool givenUp = false;
    };
    /// The end of one snapshot's file step (main thread): the quit rule.
    static void finish(const std::shared_ptr<State>& state, bool last, bool written);
    /// Reports a snapshot that was not written, and `why`, and ends it on the main queue.
    static void fail(const std::shared_ptr<State>& state, const std::string& path, std::uint32_t width,
                     std::uint32_t height, bool last, const char* why);

    std::shared_ptr<State> state_;
    std::optional<double> revealedAt_;
    std::size_t next_ = 0;
};

} // namespace render
