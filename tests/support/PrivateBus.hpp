#pragma once

// A private message bus for a test, and a stand-in for the power-profiles daemon on it.

#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

// The waits below end as soon as the daemon is there; their bound is only against a hang, since on a
// loaded machine a daemon's start has taken more than ten seconds.
constexpr auto kPrivateBusStartBound = std::chrono::seconds(int(hangBoundSeconds));

/// A dbus-daemon of its own, listening on a socket in a temporary folder, for the test's lifetime.
struct PrivateBus {
    PrivateBus()
        : socket(folder.path() / "bus"), address("unix:path=" + socket.string()),
          daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address}, folder.path() / "out",
                 folder.path() / "err") {
        const auto end = std::chrono::steady_clock::now() + kPrivateBusStartBound;
        while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~PrivateBus() { daemon.signal(SIGTERM); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    static bool available() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

    /// A client of the bus, owning `name` when given.
    sd_bus* client(const char* name) const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0 || (name && sd_bus_request_name(bus, name, 0) < 0)) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

    TempFolder folder;
    std::filesystem::path socket;
    std::string address;
    ChildProcess daemon;
};

/// The power-profiles daemon as the program sees it: its name on `bus`, an ActiveProfile property and
/// a PropertiesChanged signal when `set` changes the profile. It serves on a thread of its own, so that
/// the program may read the property synchronously.
class FakePowerProfiles {
public:
    FakePowerProfiles(const PrivateBus& bus, std::string profile) : profile_(std::move(profile)) {
        thread_ = std::thread([this, &bus] { serve(bus); });
        const auto end = std::chrono::steady_clock::now() + kPrivateBusStartBound;
        while (!ready_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FakePowerProfiles() {
        stop_ = true;
        thread_.join();
    }
    FakePowerProfiles(const FakePowerProfiles&) = delete;
    FakePowerProfiles& operator=(const FakePowerProfiles&) = delete;

    bool ready() const { return ready_; }
    /// Switches the profile and announces it.
    void set(const std::string& profile) {
        std::lock_guard guard(lock_);
        next_ = profile;
    }

private:
    static constexpr const char* path = "/net/hadess/PowerProfiles";
    static constexpr const char* name = "net.hadess.PowerProfiles";

    static int get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakePowerProfiles*>(self)->profile_.c_str());
    }

    void serve(const PrivateBus& privateBus) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("ActiveProfile", "s", &FakePowerProfiles::get, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_VTABLE_END};
        sd_bus* bus = privateBus.client(nullptr);
        if (!bus) return;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, path, name, vtable, this) >= 0 &&
            sd_bus_request_name(bus, name, 0) >= 0)
            ready_ = true;
        while (!stop_) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            std::optional<std::string> next;
            {
                std::lock_guard guard(lock_);
                next.swap(next_);
            }
            if (next) {
                profile_ = *next;
                sd_bus_emit_properties_changed(bus, path, name, "ActiveProfile", nullptr);
                sd_bus_flush(bus);
            }
            sd_bus_wait(bus, 10000);
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    std::string profile_; // the serving thread's
    std::mutex lock_;
    std::optional<std::string> next_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace testing_support
