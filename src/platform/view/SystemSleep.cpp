/*
 * Relays the login manager's sleep signal to the workspace notification centre. The source opens
 * the bus, subscribes to the signal and lets the main run loop process the connection whenever its
 * descriptor has data. The signal's Boolean then picks the notification: true becomes willSleep,
 * false becomes didWake.
 */
#include "platform/view/SystemSleep.hpp"

#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/SystemBus.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform {
namespace {

class LoginManagerSource final : public SystemSleep::Source {
public:
    explicit LoginManagerSource(std::string address) : address_(std::move(address)) {}
    ~LoginManagerSource() override {
        // The run loop callback captures this object and uses the bus, so it goes first; the match
        // slot follows, and the connection is closed last.
        if (fdSource_) RunLoop::main().removeFileDescriptor(fdSource_);
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    bool start(std::function<void(bool)> onPrepare, std::string* failure) override {
        // Must be in place before the match, whose handler calls it without checking.
        onPrepare_ = std::move(onPrepare);
        int r = open();
        if (r >= 0)
            r = sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "PrepareForSleep", &LoginManagerSource::signal,
                                    this);
        if (r < 0) {
            // sd-bus returns negated errno values, hence the sign change.
            if (failure) *failure = std::strerror(-r);
            return false;
        }
        fdSource_ = RunLoop::main().addFileDescriptor(sd_bus_get_fd(bus_), [this] {
            // Handles every message that is ready, since one wake-up can cover more than one; 0 or
            // an error ends the loop.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
        });
        return true;
    }

private:
    int open() { return openSystemBus(&bus_, address_); }

    static int signal(sd_bus_message* message, void* self, sd_bus_error*) {
        // sd-bus reads a D-Bus Boolean into an int, so a bool here would be too small for what it
        // writes.
        int start = 0;
        // A signal without its Boolean is not the login manager's: ignored.
        if (sd_bus_message_read(message, "b", &start) < 0) return 0;
        static_cast<LoginManagerSource*>(self)->onPrepare_(start != 0);
        return 0;
    }

    std::string address_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    RunLoop::Id fdSource_ = 0;
    std::function<void(bool)> onPrepare_;
};

} // namespace

std::unique_ptr<SystemSleep::Source> SystemSleep::loginManager(const std::string& address) {
    return std::make_unique<LoginManagerSource>(address);
}

SystemSleep::SystemSleep(std::unique_ptr<Source> source) : source_(std::move(source)) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Logged as it stands when the source is null; otherwise a failing start may replace it.
    std::string failure = "no source";
    // The callback captures nothing and posts straight to the shared centre, so unlike a power
    // profile there is no state to keep or to undo on destruction.
    following_ = source_ && source_->start(
                                [](bool goingToSleep) {
                                    NotificationCenter::workspaceCenter().post(
                                        goingToSleep ? HostEvents::willSleep : HostEvents::didWake);
                                },
                                &failure);
    if (!following_)
        Log::system(stringf("the system's sleep is not followed (%s); the displays' power state still is",
                            failure.c_str()));
}

SystemSleep::~SystemSleep() = default;

} // namespace platform
