// The system's sleep announcements: what a source says reaches the workspace centre, and the login
// manager's signal is read off a real bus (a private one the test starts).

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/SystemSleep.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateBus.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using platform::SystemSleep;

/// The workspace centre's sleep and wake posts, in order.
struct Posts {
    Posts() {
        // Both observers append to one list, which lets a test compare the order of sleep and wake
        // as well as their number.
        for (const char* name : {platform::HostEvents::willSleep, platform::HostEvents::didWake})
            tokens.push_back(centre().addObserver(name, std::nullopt, [this](const platform::Notification& n) {
                names.push_back(n.name);
            }));
    }
    // The observers hold this object's address, so both are removed before it goes.
    ~Posts() {
        for (const auto token : tokens) centre().removeObserver(token);
    }
    static platform::NotificationCenter& centre() { return platform::NotificationCenter::workspaceCenter(); }
    std::vector<std::string> names;
    std::vector<std::uint64_t> tokens;
};

class FakeSource final : public SystemSleep::Source {
public:
    // With a failure text the source refuses to start; without one it starts and hands out its
    // callback.
    explicit FakeSource(std::function<void(bool)>* announce, const char* failure = nullptr)
        : announce_(announce), failure_(failure) {}
    // A failing start writes its reason and leaves the test's function empty, which the tests use
    // to see that no callback was handed over.
    bool start(std::function<void(bool)> onPrepare, std::string* failure) override {
        if (failure_) {
            *failure = failure_;
            return false;
        }
        *announce_ = std::move(onPrepare);
        return true;
    }

private:
    std::function<void(bool)>* announce_;
    const char* failure_;
};

TEST(SystemSleep, TheAnnouncementsBecomeSleepAndWakeOnTheWorkspaceCentre) {
    Posts posts;
    std::function<void(bool)> announce;
    SystemSleep sleep(std::make_unique<FakeSource>(&announce));
    ASSERT_TRUE(sleep.following());
    // True announces that the system is about to sleep, false that it is awake again.
    announce(true);
    announce(false);
    EXPECT_EQ(posts.names, (std::vector<std::string>{platform::HostEvents::willSleep, platform::HostEvents::didWake}));
}

TEST(SystemSleep, WithoutABusOneLineSaysSoAndNothingIsPosted) {
    Posts posts;
    testing_support::LogCapture log;
    std::function<void(bool)> announce;
    SystemSleep sleep(std::make_unique<FakeSource>(&announce, "No such file or directory"));
    EXPECT_FALSE(sleep.following());
    EXPECT_FALSE(announce);
    // The source's reason has to appear in the log line, in brackets.
    EXPECT_EQ(log.systemContaining("the system's sleep is not followed (No such file or directory)").size(), 1u);
    // A bus address where no bus listens fails the same way.
    testing_support::TempFolder folder;
    SystemSleep none(SystemSleep::loginManager("unix:path=" + (folder.path() / "no-bus").string()));
    EXPECT_FALSE(none.following());
    // The capture still holds the first line, so the second failure brings the count to 2.
    EXPECT_EQ(log.systemContaining("the system's sleep is not followed").size(), 2u);
    EXPECT_TRUE(posts.names.empty());
}

using testing_support::PrivateBus;

// Sends the announcement as one D-Bus boolean, which sd-bus reads from the variable arguments as
// an int, hence the cast. A negative result means the signal could not be sent.
int prepareForSleep(sd_bus* bus, bool start) {
    return sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                              "b", int(start));
}

TEST(SystemSleep, TheLoginManagersSignalIsReadOffTheBus) {
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_TRUE(fs::exists(bus.socket));
    Posts posts;
    // The follower must be listening before anything is sent, since a bus does not keep signals
    // for those who subscribe later.
    SystemSleep sleep(SystemSleep::loginManager(bus.address));
    ASSERT_TRUE(sleep.following());

    // Somebody else's signal of that name is not the login manager's.
    sd_bus* impostor = bus.client(nullptr);
    sd_bus* manager = bus.client("org.freedesktop.login1");
    ASSERT_TRUE(impostor && manager);
    ASSERT_GE(prepareForSleep(impostor, true), 0);
    // Flushing here sends the impostor's signal ahead of the manager's. Were it accepted, an extra
    // sleep would stand at the front of the list.
    sd_bus_flush(impostor);
    ASSERT_GE(prepareForSleep(manager, true), 0);
    ASSERT_GE(prepareForSleep(manager, false), 0);
    // Emitting may leave messages queued in the connection, and nothing else here would push them
    // out.
    sd_bus_flush(manager);
    auto& loop = platform::RunLoop::main();
    // Waiting for two posts, not for the exact list, lets a wrong extra post show up in the
    // comparison below.
    EXPECT_TRUE(loop.runUntil([&] { return posts.names.size() >= 2; }, 10));
    // Runs on a little after the second post, so a late third one would still be caught.
    loop.runFor(0.2);
    EXPECT_EQ(posts.names, (std::vector<std::string>{platform::HostEvents::willSleep, platform::HostEvents::didWake}));
    // The clients are closed here while the private bus, a local of this test, is still there.
    sd_bus_flush_close_unref(impostor);
    sd_bus_flush_close_unref(manager);
}

} // namespace
