/*
 * Turns the active profile reported by a D-Bus daemon into the process's power-saver flag. The
 * source subscribes to property changes, reads the current value, then hooks the bus connection
 * into the main run loop, so later signals arrive on the main thread. Both the first value and
 * later ones go through the same callback into profileChanged, which acts only when the
 * power-saver answer flips.
 */
#include "platform/view/PowerProfile.hpp"

#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/SystemBus.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Serves both as the bus name to talk to and as the interface that owns the property.
constexpr const char* daemonName = "net.hadess.PowerProfiles";
constexpr const char* daemonPath = "/net/hadess/PowerProfiles";
constexpr const char* activeProfile = "ActiveProfile";

class DaemonSource final : public PowerProfile::Source {
public:
    explicit DaemonSource(std::string address) : address_(std::move(address)) {}
    ~DaemonSource() override {
        // The run loop callback uses the bus, so it is removed before the bus is closed. After a
        // failed start the id is still 0 and there is nothing to remove.
        if (fdSource_) RunLoop::main().removeFileDescriptor(fdSource_);
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    bool start(std::function<void(const std::string&)> onProfile, std::string* failure) override {
        // Stored before the match is installed, because the signal handler calls it.
        onProfile_ = std::move(onProfile);
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, which is a compound literal of C
        char* profile = nullptr;
        // The match comes first, so that no change between the read and the match is missed.
        int r = open();
        if (r >= 0)
            r = sd_bus_match_signal(bus_, &slot_, daemonName, daemonPath, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged", &DaemonSource::changed, this);
        if (r >= 0)
            r = sd_bus_get_property_string(bus_, daemonName, daemonPath, daemonName, activeProfile, &error, &profile);
        if (r < 0) {
            // A reply from the bus carries its own message, which says more than the errno text; a
            // failure without one falls back to the negated result code.
            if (failure) *failure = sd_bus_error_is_set(&error) ? error.message : std::strerror(-r);
            sd_bus_error_free(&error);
            return false;
        }
        sd_bus_error_free(&error);
        const std::string first = profile;
        std::free(profile);
        fdSource_ = RunLoop::main().addFileDescriptor(sd_bus_get_fd(bus_), [this] {
            // One wake-up may stand for several queued messages, so the bus is processed until it
            // reports no more work or an error.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
        });
        onProfile_(first);
        return true;
    }

private:
    int open() { return openSystemBus(&bus_, address_); }

    /// PropertiesChanged: the interface, then the changed properties with their values; a signal of
    /// another shape or interface is not the daemon's profile and is ignored.
    static int changed(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, daemonName) != 0) return 0;
        if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return 0;
        // Entering returns 0 at the end of the array, which ends the loop, and a negative value on
        // a malformed message.
        while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* name = nullptr;
            const char* value = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) return 0;
            if (std::strcmp(name, activeProfile) == 0) {
                if (sd_bus_message_read(message, "v", "s", &value) < 0) return 0;
                static_cast<DaemonSource*>(self)->onProfile_(value);
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            // An entry can be left only once its value is consumed, which is why the values of
            // other properties are skipped above instead of being ignored.
            if (sd_bus_message_exit_container(message) < 0) return 0;
        }
        return 0;
    }

    std::string address_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    RunLoop::Id fdSource_ = 0;
    std::function<void(const std::string&)> onProfile_;
};

} // namespace

std::unique_ptr<PowerProfile::Source> PowerProfile::daemon(const std::string& address) {
    return std::make_unique<DaemonSource>(address);
}

PowerProfile::PowerProfile(std::unique_ptr<Source> source) : source_(std::move(source)) {
    NIMBREL_ASSERT_MAIN_THREAD();
    // Stays as the logged reason when the source is null, since start is then not called.
    std::string failure = "no source";
    // A successful start reports the first profile before it returns, so profileChanged can run
    // inside this constructor while following_ is still false.
    following_ = source_ && source_->start([this](const std::string& profile) { profileChanged(profile); }, &failure);
    if (!following_)
        Log::system(stringf("the system's power profile is not followed (%s); low-power mode comes from the "
                            "\"lowPowerMode\" setting alone",
                            failure.c_str()));
}

PowerProfile::~PowerProfile() {
    if (powerSaver_) ProcessInfo::setSystemPowerSaver(false);
}

// Compares answers, not names: going from "balanced" to "performance" leaves saver false and
// returns early. The old low-power mode is read before the flag is set, so that observers are
// notified only if the combined answer really changed, not when something else already kept it the
// same.
void PowerProfile::profileChanged(const std::string& profile) {
    const bool saver = profile == "power-saver";
    if (saver == powerSaver_) return;
    const bool before = ProcessInfo::lowPowerMode();
    powerSaver_ = saver;
    ProcessInfo::setSystemPowerSaver(saver);
    Log::system(stringf("power profile %s: the system %s", profile.c_str(),
                        saver ? "asks to save power" : "no longer asks to save power"));
    if (ProcessInfo::lowPowerMode() != before)
        NotificationCenter::defaultCenter().post(HostEvents::powerStateDidChange);
}

} // namespace platform
