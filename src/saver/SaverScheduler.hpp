#pragma once

#include <functional>
#include <memory>

namespace saver {

/// Deferred work of the screen saver's host on the main thread, and its clock. The host runs it on the
/// main queue and the media clock; tests drive a scheduler of their own with a clock they move.
class SaverScheduler {
public:
    /// A scheduled piece of work; `cancel()` keeps it from running (again).
    class Work {
    public:
        void cancel() { cancelled_ = true; }
        bool cancelled() const { return cancelled_; }

    private:
        bool cancelled_ = false;
    };

    virtual ~SaverScheduler() = default;
    /// Media-clock seconds.
    virtual double now() const = 0;
    /// Runs `work` on a later turn of the main queue.
    virtual void async(std::function<void()> work) = 0;
    /// Runs `work` once, `seconds` from now, unless cancelled first.
    virtual std::shared_ptr<Work> after(double seconds, std::function<void()> work) = 0;
    /// Runs `work` every `seconds` until cancelled.
    virtual std::shared_ptr<Work> every(double seconds, std::function<void()> work) = 0;

    /// The main queue and the media clock.
    static SaverScheduler& main();
};

} // namespace saver
