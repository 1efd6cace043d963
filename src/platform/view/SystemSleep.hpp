#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

/// The system's own sleep, as opposed to the displays' power state: the login manager announces on the
/// system bus that the machine is about to suspend and that it has resumed. Followed, these reach the
/// workspace centre as `HostEvents::willSleep` and `HostEvents::didWake`. Main thread.
class SystemSleep {
public:
    /// Where the announcements come from: the login manager on a bus in the program, a fake in tests.
    class Source {
    public:
        virtual ~Source() = default;
        /// Starts calling `onPrepare` on the main thread: true before a sleep, false after the wake.
        /// False (and `failure`) when there is nobody to listen to.
        virtual bool start(std::function<void(bool goingToSleep)> onPrepare, std::string* failure) = 0;
    };

    /// The login manager's PrepareForSleep signal on the bus at `address` (empty: the system bus).
    static std::unique_ptr<Source> loginManager(const std::string& address = {});

    /// Follows `source`. When it cannot start, one log line says that sleep is seen only through the
    /// displays' power state, and nothing is ever posted.
    explicit SystemSleep(std::unique_ptr<Source> source);
    ~SystemSleep();
    SystemSleep(const SystemSleep&) = delete;
    SystemSleep& operator=(const SystemSleep&) = delete;

    bool following() const { return following_; }

private:
    std::unique_ptr<Source> source_;
    bool following_ = false;
};

} // namespace platform
