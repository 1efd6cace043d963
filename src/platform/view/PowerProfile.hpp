#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

/// The system's power profile: the power-profiles daemon keeps one active profile, and while that is
/// "power-saver" the system asks programs to save power (`ProcessInfo::lowPowerMode`). Followed, each
/// change of that answer posts `HostEvents::powerStateDidChange` on the default centre. Main thread.
class PowerProfile {
public:
    /// Where the profile comes from: the daemon on a bus in the program, a fake in tests.
    class Source {
    public:
        virtual ~Source() = default;
        /// Calls `onProfile` with the active profile at once and then on the main thread whenever it
        /// changes. False (and `failure`) when there is nobody to ask.
        virtual bool start(std::function<void(const std::string& profile)> onProfile, std::string* failure) = 0;
    };

    /// The daemon's ActiveProfile property and its changes on the bus at `address` (empty: the
    /// system bus).
    static std::unique_ptr<Source> daemon(const std::string& address = {});

    /// Follows `source`. When it cannot start, one log line says that low-power mode comes from the
    /// setting alone.
    explicit PowerProfile(std::unique_ptr<Source> source);
    /// Forgets the system's request: the setting alone counts again.
    ~PowerProfile();
    PowerProfile(const PowerProfile&) = delete;
    PowerProfile& operator=(const PowerProfile&) = delete;

    bool following() const { return following_; }

private:
    void profileChanged(const std::string& profile);

    std::unique_ptr<Source> source_;
    bool following_ = false;
    bool powerSaver_ = false;
};

} // namespace platform
