// The system's power profile: the power-saver profile counts as low-power mode and its changes are
// posted, from a fake source and from a stand-in daemon on a private message bus.

#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/PowerProfile.hpp"
#include "support/LogCapture.hpp"
#include "support/PrivateBus.hpp"
#include "support/TempFolder.hpp"

#include <gtest/gtest.h>

namespace {

using platform::PowerProfile;
using platform::ProcessInfo::lowPowerMode;

/// The default centre's power-state posts.
struct PowerPosts {
    // The count is declared before the token, so it is already 0 when the observer is registered.
    PowerPosts()
        : token(centre().addObserver(platform::HostEvents::powerStateDidChange, std::nullopt,
                                     [this](const platform::Notification&) { ++count; })) {}
    // The observer writes through this object's address, so it has to be removed before the object
    // goes.
    ~PowerPosts() { centre().removeObserver(token); }
    static platform::NotificationCenter& centre() { return platform::NotificationCenter::defaultCenter(); }
    int count = 0;
    std::uint64_t token;
};

class FakeSource final : public PowerProfile::Source {
public:
    // The pointer is written when the source starts, so the function it points to must outlive the
    // source.
    FakeSource(std::function<void(const std::string&)>* announce, std::string first)
        : announce_(announce), first_(std::move(first)) {}
    // Hands the callback to the test and reports the first profile before returning, so a follower
    // knows the profile as soon as it is constructed. The error text is left alone because this
    // source does not fail.
    bool start(std::function<void(const std::string&)> onProfile, std::string*) override {
        *announce_ = std::move(onProfile);
        (*announce_)(first_);
        return true;
    }

private:
    std::function<void(const std::string&)>* announce_;
    std::string first_;
};

TEST(PowerProfile, ThePowerSaverProfileIsLowPowerModeAndItsChangesArePosted) {
    testing_support::LogCapture log;
    PowerPosts posts;
    std::function<void(const std::string&)> announce;
    {
        PowerProfile profile(std::make_unique<FakeSource>(&announce, "balanced"));
        ASSERT_TRUE(profile.following());
        EXPECT_FALSE(lowPowerMode());
        announce("power-saver");
        EXPECT_TRUE(lowPowerMode());
        // The count of 1 also shows that the balanced profile at the start posted nothing.
        EXPECT_EQ(posts.count, 1);
        EXPECT_EQ(log.systemContaining("power profile power-saver: the system asks to save power").size(), 1u);
        announce("power-saver"); // no change
        // This profile does not save power either, so the mode goes off and the second post
        // follows.
        announce("performance");
        EXPECT_FALSE(lowPowerMode());
        EXPECT_EQ(posts.count, 2);

        // With the setting on the mode is on whatever the profile: nothing changes, nothing is posted.
        platform::Defaults::setArguments({"-lowPowerMode", "1"});
        announce("power-saver");
        announce("balanced");
        EXPECT_TRUE(lowPowerMode());
        EXPECT_EQ(posts.count, 2);
        // The setting goes while the profile is balanced, so the next announcement turns the mode
        // from off to on and is posted as the third change.
        platform::Defaults::setArguments({});
        announce("power-saver");
        EXPECT_EQ(posts.count, 3);
    }
    EXPECT_FALSE(lowPowerMode()) << "the system's request goes with its follower";

    // A profile that already saves power at the start counts at once.
    PowerProfile saving(std::make_unique<FakeSource>(&announce, "power-saver"));
    EXPECT_TRUE(lowPowerMode());
}

TEST(PowerProfile, WithoutABusOrWithoutTheDaemonOneLineSaysSoAndTheSettingAloneCounts) {
    testing_support::LogCapture log;
    PowerPosts posts;
    testing_support::TempFolder folder;
    {
        // Nothing creates a socket in the fresh folder, so connecting to this path fails.
        PowerProfile none(PowerProfile::daemon("unix:path=" + (folder.path() / "no-bus").string()));
        EXPECT_FALSE(none.following());
    }
    // The capture spans the whole test, so the count below grows to 2 when the missing daemon adds
    // its own line.
    EXPECT_EQ(log.systemContaining("the system's power profile is not followed").size(), 1u);
    // Without a bus program this part is passed over, and the checks of the setting still run.
    if (testing_support::PrivateBus::available()) {
        testing_support::PrivateBus bus;
        // Here the bus answers, but nothing on it provides the profiles, and that counts as not
        // following too.
        PowerProfile noDaemon(PowerProfile::daemon(bus.address));
        EXPECT_FALSE(noDaemon.following());
        EXPECT_EQ(log.systemContaining("the system's power profile is not followed").size(), 2u);
    }
    EXPECT_FALSE(lowPowerMode());
    platform::Defaults::setArguments({"-lowPowerMode", "1"});
    EXPECT_TRUE(lowPowerMode());
    // The arguments are shared by the whole process, so they are cleared before other tests can
    // see them.
    platform::Defaults::setArguments({});
    EXPECT_EQ(posts.count, 0);
}

TEST(PowerProfile, TheDaemonsProfileAndItsChangesAreReadOffTheBus) {
    if (!testing_support::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    testing_support::PrivateBus bus;
    testing_support::FakePowerProfiles daemon(bus, "balanced");
    // The daemon must be on the bus before the follower is made, because the starting profile is
    // read from it.
    ASSERT_TRUE(daemon.ready());
    PowerPosts posts;
    PowerProfile profile(PowerProfile::daemon(bus.address));
    ASSERT_TRUE(profile.following());
    EXPECT_FALSE(lowPowerMode());
    auto& loop = platform::RunLoop::main();
    daemon.set("power-saver");
    // The change has to cross the bus, so the loop runs until the mode follows, and gives up after
    // 10 seconds instead of hanging.
    EXPECT_TRUE(loop.runUntil([] { return lowPowerMode(); }, 10));
    EXPECT_EQ(posts.count, 1);
    daemon.set("balanced");
    // Waiting for the first change before making the second keeps them apart, so each gives its
    // own post.
    EXPECT_TRUE(loop.runUntil([] { return !lowPowerMode(); }, 10));
    EXPECT_EQ(posts.count, 2);
}

} // namespace
