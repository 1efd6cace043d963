// The live pipeline swap of the low-end class with owners that record what they build and install.

#include "render/RenderTestSupport.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "render/device/DeviceClass.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/device/PerfPipelineSwap.hpp"
#include "support/Eventually.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

/// An owner whose pipelines are the option generation they were built for.
class RecordingOwner final : public PerfPipelineOwner, public std::enable_shared_from_this<RecordingOwner> {
public:
    explicit RecordingOwner(std::string name, std::vector<std::string>* installed)
        : name_(std::move(name)), installed_(installed) {}
    ~RecordingOwner() override {
        if (destroyedOnMain_) *destroyedOnMain_ = platform::isMainThread();
    }

    std::function<void()> rebuildForPerfOptions() override {
        ++builds;
        {
            std::unique_lock guard(lock_);
            building_ = true;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !held_; });
        }
        const auto generation = PerfOptions::gen();
        return [self = weak_from_this(), generation] {
            if (auto owner = self.lock()) {
                owner->installed_->push_back(platform::stringf("%s@%llu", owner->name_.c_str(),
                                                               static_cast<unsigned long long>(generation)));
            }
        };
    }

    /// The next build waits in the rebuild queue until `release`.
    void hold() {
        std::lock_guard guard(lock_);
        held_ = true;
        building_ = false;
    }
    bool building() {
        std::lock_guard guard(lock_);
        return building_;
    }
    void release() {
        std::lock_guard guard(lock_);
        held_ = false;
        changed_.notify_all();
    }
    void reportDestruction(std::atomic<bool>* onMain) { destroyedOnMain_ = onMain; }

    std::atomic<int> builds{0};

private:
    std::string name_;
    std::vector<std::string>* installed_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool building_ = false;
    std::atomic<bool>* destroyedOnMain_ = nullptr;
};

class PerfPipelineSwapTest : public ::testing::Test {
protected:
    PerfPipelineSwapTest() : traits_(lowEndTraits()) { testing::resetPerfOptions(); }
    ~PerfPipelineSwapTest() override {
        // A rebuild still queued or running holds the owners until it ends (and lets go of them on the
        // main queue): none may outlive the test's device class.
        EXPECT_TRUE(runUntil([&] { return a.use_count() == 1 && b.use_count() == 1; }));
        testing::resetPerfOptions();
    }

    static DeviceClass::Traits lowEndTraits() {
        DeviceClass::Traits t;
        t.lowEnd = true;
        return t;
    }

    /// A swap over the owners `a` and `b` that starts a rebuild at every trigger.
    std::unique_ptr<PerfPipelineSwap> makeSwap(std::function<PerfPipelineSwap::Owners()> owners = {}) {
        if (!owners) owners = [this] { return PerfPipelineSwap::Owners{a, b}; };
        auto swap = std::make_unique<PerfPipelineSwap>(std::move(owners));
        swap->observe([this, s = swap.get()] {
            ++triggers;
            s->start();
        });
        return swap;
    }

    /// Runs the main run loop until `done` (the limit only bounds a hang).
    bool runUntil(const std::function<bool()>& done) {
        return platform::RunLoop::main().runUntil(done, testing_support::hangBoundSeconds);
    }
    /// Runs everything the main queue holds now.
    void drainMain() {
        bool reached = false;
        platform::DispatchQueue::main().async([&] { reached = true; });
        ASSERT_TRUE(runUntil([&] { return reached; }));
    }

    render_test::Settings settings_;
    DeviceClass::testing::ScopedTraits traits_;
    render_test::LogCapture log;
    std::vector<std::string> installed;
    std::shared_ptr<RecordingOwner> a = std::make_shared<RecordingOwner>("a", &installed);
    std::shared_ptr<RecordingOwner> b = std::make_shared<RecordingOwner>("b", &installed);
    int triggers = 0;
};

TEST_F(PerfPipelineSwapTest, InstallsTheRebuiltSetOnlyAtTheStartOfAFrame) {
    platform::VirtualClock::install();
    std::atomic<bool> temporaryReleasedOnMain{false};
    auto swap = makeSwap([&] {
        // An owner only the rebuild holds: it is let go of on the main thread.
        auto temporary = std::make_shared<RecordingOwner>("t", &installed);
        temporary->reportDestruction(&temporaryReleasedOnMain);
        return PerfPipelineSwap::Owners{a, b, temporary};
    });
    std::optional<double> swappedSeconds;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(PerfOptions::pipelinesSwapped, std::nullopt,
                                          [&](const platform::Notification& n) { swappedSeconds = n.number("seconds"); });

    std::uint32_t shaderBits = PerfOptions::shaderBits();
    ASSERT_EQ(shaderBits, 7u);
    PerfOptions::set(PerfOption::vertexLighting, false, false);
    // The rebuild lets go of its owners on the main queue just after it hands its result over; an owner
    // still alive at the frame would install its pipelines too, so the frame starts once "t" is gone.
    ASSERT_TRUE(runUntil([&] { return swap->hasPending() && temporaryReleasedOnMain; }));
    EXPECT_THAT(installed, IsEmpty()) << "frames keep the old pipelines until a frame starts";
    EXPECT_EQ(shaderBits, 7u);

    // A paused tour draws no frame for a while: the wait counts towards the reported seconds.
    platform::VirtualClock::advance(10);
    EXPECT_TRUE(swap->install(shaderBits));
    EXPECT_THAT(installed, ElementsAre("a@1", "b@1"));
    EXPECT_EQ(shaderBits, 6u);
    EXPECT_FALSE(swap->install(shaderBits)) << "one installation per rebuild";
    EXPECT_THAT(installed, ElementsAre("a@1", "b@1"));

    ASSERT_TRUE(runUntil([&] { return swappedSeconds.has_value(); }));
    EXPECT_GE(*swappedSeconds, 10.0);
    center.removeObserver(token);
    platform::VirtualClock::uninstall();

    EXPECT_THAT(log.systemContaining("PERFSWAP"),
                ElementsAre("Nimbrel: PERFSWAP rebuild 1 started (vertexLighting=0 halfPrecision=1 screenMesh=1 "
                            "layerCache=1 sharpUpscale=1 frameRate30=1 colorCache=1)",
                            MatchesRegex("Nimbrel: PERFSWAP rebuild 1 swapped: built in [0-9.]+ s, 1[0-9]\\.[0-9]{2} s "
                                         "after the change \\(vertexLighting=0 .*\\)")));
}

TEST_F(PerfPipelineSwapTest, OnlyOptionsThatEnterThePipelinesStartARebuild) {
    auto swap = makeSwap();
    for (PerfOption option : {PerfOption::frameRate30, PerfOption::screenMesh, PerfOption::sharpUpscale})
        PerfOptions::set(option, false, false);
    drainMain();
    EXPECT_EQ(triggers, 0);
    for (PerfOption option : {PerfOption::vertexLighting, PerfOption::halfPrecision, PerfOption::layerCache,
                              PerfOption::colorCache})
        PerfOptions::set(option, false, false);
    drainMain();
    EXPECT_EQ(triggers, 4);
}

TEST_F(PerfPipelineSwapTest, ARebuildOvertakenWhileBuildingIsDropped) {
    auto swap = makeSwap();
    a->hold();
    PerfOptions::set(PerfOption::halfPrecision, false, false); // generation 1
    ASSERT_TRUE(runUntil([&] { return a->building(); }));
    PerfOptions::set(PerfOption::halfPrecision, true, false); // generation 2, queued behind 1
    ASSERT_TRUE(runUntil([&] { return triggers == 2; }));
    a->release();

    ASSERT_TRUE(runUntil([&] { return swap->hasPending(); }));
    std::uint32_t shaderBits = 0;
    EXPECT_TRUE(swap->install(shaderBits));
    EXPECT_THAT(installed, ElementsAre("a@2", "b@2"));
    EXPECT_EQ(a->builds, 2);
    const auto lines = log.systemContaining("PERFSWAP");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], HasSubstr("PERFSWAP rebuild 1 started"));
    EXPECT_THAT(lines[1], MatchesRegex("Nimbrel: PERFSWAP rebuild 1 dropped after [0-9]+\\.[0-9]{2} s "
                                       "\\(a newer change follows\\)"));
    EXPECT_THAT(lines[2], HasSubstr("PERFSWAP rebuild 2 started"));
    EXPECT_THAT(lines[3], HasSubstr("PERFSWAP rebuild 2 swapped"));
}

TEST_F(PerfPipelineSwapTest, AFinishedRebuildOfAnOldGenerationIsNotInstalled) {
    auto swap = makeSwap();
    PerfOptions::set(PerfOption::colorCache, false, false); // generation 1
    ASSERT_TRUE(runUntil([&] { return swap->hasPending(); }));

    // A newer change arrives before the next frame: generation 1 is dropped silently at the frame.
    PerfOptions::set(PerfOption::colorCache, true, false);
    std::uint32_t shaderBits = 3;
    EXPECT_FALSE(swap->install(shaderBits));
    EXPECT_THAT(installed, IsEmpty());
    EXPECT_EQ(shaderBits, 3u);
    EXPECT_FALSE(swap->hasPending());

    ASSERT_TRUE(runUntil([&] { return swap->hasPending(); }));
    EXPECT_TRUE(swap->install(shaderBits));
    EXPECT_THAT(installed, ElementsAre("a@2", "b@2"));
    EXPECT_EQ(shaderBits, 7u);
    EXPECT_THAT(log.systemContaining("dropped"), IsEmpty());
}

// The software driver's contexts go at the process exit: a rebuild still compiling then must hold the
// exit back until it ends, not be cut off (which crashed test processes at their end).
TEST_F(PerfPipelineSwapTest, AProcessThatExitsDuringARebuildWaitsForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitDuringARebuild = [&] {
        static std::shared_ptr<RecordingOwner> last;
        last = b;
        std::atexit([] { std::fprintf(stderr, "builds at exit: %d\n", last->builds.load()); });
        // The device registers its own exit step after the line above, so that step runs first.
        if (!DeviceClass::device()) std::_Exit(4);
        auto swap = makeSwap();
        a->hold();
        PerfOptions::set(PerfOption::halfPrecision, false, false);
        if (!runUntil([&] { return a->building(); })) std::_Exit(3);
        // Longer than the worker pool gives running work at the exit.
        std::thread([owner = a] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            owner->release();
        }).detach();
        std::exit(0);
    };
    EXPECT_EXIT(exitDuringARebuild(), ::testing::ExitedWithCode(0), "builds at exit: 1");
}

} // namespace
} // namespace render
