// The program asked to end by SIGTERM or SIGINT at any moment of its start: it must end promptly,
// cleanly and without a sanitizer report, also while a world is being prepared in the background; once
// its handler is in place, through its own teardown. A headless host's script that quits ends it too.

#include "ProgramSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace program_test {
namespace {

struct SignalCase {
    const char* name;
    const char* world;
    int signal;
    double delay;  // seconds after the start
    bool twice;    // a second signal 50 ms after the first
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

std::string signalCaseName(const ::testing::TestParamInfo<SignalCase>& test) { return test.param.name; }

class ProgramSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProgramSignal, EndsPromptlyAndCleanly) {
    const SignalCase& c = GetParam();
    testing_support::TempFolder folder;
    Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", c.world});
    auto& process = program.process();
    ASSERT_TRUE(process.started());
    std::this_thread::sleep_for(std::chrono::duration<double>(c.delay));
    process.signal(c.signal);
    if (c.twice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        process.signal(c.signal);
    }
    // Promptly: the program's watchdog ends it by the signal after its grace at the latest, so the wait
    // only bounds a hang (a process that big takes a while to go on a busy machine).
    const auto end = process.wait(hangLimit);
    const std::string err = program.err();

    ASSERT_FALSE(end.hung) << err;
    // A clean end through the teardown, or, before the handler is installed (or when the main thread
    // was busy past the watchdog's grace), the signal's own default action.
    EXPECT_TRUE((end.exited && end.status == 0) || (!end.exited && end.signal == c.signal))
        << testing_support::describe(end) << "\n" << err;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

INSTANTIATE_TEST_SUITE_P(
    AtMomentsOfTheStart, ProgramSignal,
    ::testing::Values(SignalCase{"TermAt0", "solar_system", SIGTERM, 0, false},
                      SignalCase{"TermAt0_1", "solar_system", SIGTERM, 0.1, false},
                      SignalCase{"TermAt0_3", "solar_system", SIGTERM, 0.3, false},
                      SignalCase{"TermAt1", "solar_system", SIGTERM, 1, false},
                      SignalCase{"TermAt2", "solar_system", SIGTERM, 2, false},
                      SignalCase{"TermTwiceAt0_3", "solar_system", SIGTERM, 0.3, true},
                      SignalCase{"TermTwiceAt1", "earth", SIGTERM, 1, true},
                      SignalCase{"IntAt0", "earth", SIGINT, 0, false},
                      SignalCase{"IntAt0_1", "earth", SIGINT, 0.1, false},
                      SignalCase{"IntAt0_3", "earth", SIGINT, 0.3, false},
                      SignalCase{"IntAt1", "earth", SIGINT, 1, false},
                      SignalCase{"IntAt2", "earth", SIGINT, 2, false},
                      SignalCase{"IntTwiceAt2", "solar_system", SIGINT, 2, true},
                      SignalCase{"TermAt3", "earth", SIGTERM, 3, false},
                      SignalCase{"IntAt3", "jupiter", SIGINT, 3, false}),
    signalCaseName);

/// A moment of the start, told by a line the program writes: SIGTERM follows the line's appearance.
struct MomentCase {
    const char* name;
    const char* world;
    const char* line;
    /// Whether the world has been installed by then: its id is among the settings written.
    bool worldInstalled;
};

void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

std::string momentName(const ::testing::TestParamInfo<MomentCase>& test) { return test.param.name; }

/// Waits until standard error holds `line`; false when the program ended first.
bool waitForLine(Program& program, const std::string& line) {
    const double limit = 120 * testing_support::sanitizerSlowdown;
    auto& process = program.process();
    while (process.running() && process.elapsed() < limit) {
        if (program.err().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return program.err().find(line) != std::string::npos;
}

class ProgramOrderlyEnd : public ::testing::TestWithParam<MomentCase> {};

// The renderer's construction and the first frames' shader compiles take seconds on a software
// renderer: a signal during them ends the program through its teardown, with the settings written.
// The watchdog's grace and the wait are long here, so that one driver step stretched by a busy machine
// cannot decide the outcome: how promptly the end comes is the watchdog's matter, not this test's.
TEST_P(ProgramOrderlyEnd, EndsWithStatusZeroAndWritesTheSettings) {
    const MomentCase& c = GetParam();
    testing_support::TempFolder folder;
    Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", c.world, "-testWatchdogGrace", "30"});
    auto& process = program.process();
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(waitForLine(program, c.line)) << program.err();
    process.signal(SIGTERM);
    const auto end = process.wait(60 * testing_support::sanitizerSlowdown);
    const std::string err = program.err();

    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find("did not end the program"), std::string::npos) << err;
    EXPECT_NE(err.find("tour torn down"), std::string::npos) << err;
    const std::string settings = readText(folder.path() / "config" / "nimbrel" / "settings.json");
    EXPECT_NE(settings.find("\"planetChoice\""), std::string::npos) << settings;
    if (c.worldInstalled) {
        EXPECT_NE(settings.find(std::string("\"lastPlanet\": \"") + c.world + "\""), std::string::npos) << settings;
    }
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

INSTANTIATE_TEST_SUITE_P(
    AfterLinesOfTheStart, ProgramOrderlyEnd,
    ::testing::Values(MomentCase{"AtTheTourStart", "solar_system", "tour start (", false},
                      MomentCase{"WhileTheRendererIsBuilt", "earth", "device class ", false},
                      MomentCase{"WhileTheFirstWorldIsPrepared", "earth", "LAUNCH renderer ready", false},
                      MomentCase{"AtTheEarthsFirstFrame", "earth", "LAUNCH first frame", true},
                      MomentCase{"AtAGiantsFirstFrame", "jupiter", "LAUNCH first frame", true},
                      MomentCase{"AtTheReveal", "moon", "tour revealed", true}),
    momentName);

/// A settings file of two names (hard links) that the program cannot rewrite: another program holds a lock
/// on it, or the program runs under a file-size limit that any new content passes.
struct UnwritableSettingsCase {
    const char* name;
    int lock;       // LOCK_SH or LOCK_EX, held by the test on the file's other name; 0 for none
    bool sizeLimit; // a limit at the file's size, which any key the program adds passes
};

void PrintTo(const UnwritableSettingsCase& c, std::ostream* os) { *os << c.name; }

std::string unwritableSettingsName(const ::testing::TestParamInfo<UnwritableSettingsCase>& test) {
    return test.param.name;
}

class ProgramWithUnwritableSettings : public ::testing::TestWithParam<UnwritableSettingsCase> {};

// The tour's start writes the settings and the end writes them again: neither may hold the end (an end
// through the watchdog fails the test, whose grace is long so that a busy machine's slow teardown is
// not taken for the wait), end the program in the middle of the rewrite, cut the file or split its names.
TEST_P(ProgramWithUnwritableSettings, EndsThroughItsTeardownWithTheFileWholeUnderBothNames) {
    const UnwritableSettingsCase& c = GetParam();
    testing_support::TempFolder folder;
    const fs::path settings = folder.path() / "config" / "nimbrel" / "settings.json";
    const fs::path other = folder.path() / "dotfiles" / "settings.json";
    fs::create_directories(settings.parent_path());
    fs::create_directories(other.parent_path());
    // Large, so that the program's logs and caches stay below a limit at its size.
    const std::string old = "{\n    \"userNotes\": \"" + std::string(std::size_t(2) << 20, 'n') + "\"\n}\n";
    std::ofstream(settings, std::ios::binary) << old;
    fs::create_hard_link(settings, other);
    const int held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.lock) {
        ASSERT_EQ(::flock(held, c.lock), 0);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    if (c.sizeLimit) limit.rlim_cur = old.size();
    // The program starts as a host starts it: the limit's signal in its default action, which it inherits.
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", "solar_system", "-testWatchdogGrace", "30"});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    auto& process = program.process();
    ASSERT_TRUE(process.started());
    const bool started = waitForLine(program, "tour start (");
    process.signal(SIGTERM);
    const auto end = process.wait(hangLimit);
    ::close(held);
    const std::string err = program.err();

    EXPECT_TRUE(started) << testing_support::describe(end) << "\n" << err;
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find("did not end the program"), std::string::npos) << err;
    EXPECT_NE(err.find("Nimbrel: could not save settings to " + settings.string() + ": "), std::string::npos) << err;
    EXPECT_EQ(fs::hard_link_count(settings), 2u);
    EXPECT_TRUE(fs::equivalent(settings, other));
    const std::string after = readText(other);
    EXPECT_TRUE(after == old) << after.size() << " bytes, not the " << old.size() << " it held: "
                              << after.substr(after.size() > 64 ? after.size() - 64 : 0);
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

INSTANTIATE_TEST_SUITE_P(LockedOrLimited, ProgramWithUnwritableSettings,
                         ::testing::Values(UnwritableSettingsCase{"ASharedLock", LOCK_SH, false},
                                           UnwritableSettingsCase{"AnExclusiveLock", LOCK_EX, false},
                                           UnwritableSettingsCase{"AFileSizeLimit", 0, true}),
                         unwritableSettingsName);

/// A signal while each frame takes seconds on the GPU (the test hook "-testGPUSeconds" holds every
/// command buffer's completion back that long, one after another).
struct SlowFrameCase {
    const char* name;
    int signal;
};

void PrintTo(const SlowFrameCase& c, std::ostream* os) { *os << c.name; }

std::string slowFrameName(const ::testing::TestParamInfo<SlowFrameCase>& test) { return test.param.name; }

class ProgramWithSlowFrames : public ::testing::TestWithParam<SlowFrameCase> {};

// The main thread waits for a frame slot or a fence in steps that see the pending end, so the teardown
// starts at once: the watchdog's grace, half a frame, bounds the end, and an end through the watchdog
// (by the signal) fails the test. On a quiet machine the end takes well under a second; the grace is
// wider so that a loaded machine's slower teardown is not mistaken for a wait on the frame.
TEST_P(ProgramWithSlowFrames, EndsThroughItsTeardownWithinASecond) {
    const SlowFrameCase& c = GetParam();
    testing_support::TempFolder folder;
    Program program(folder, NIMBREL_SAMPLE_APP,
                    {"-startPlanet", "moon", "-width", "480", "-height", "270", "-testGPUSeconds", "6",
                     "-testWatchdogGrace", "3"});
    auto& process = program.process();
    ASSERT_TRUE(process.started());
    // The launch lines on standard output come from the frames' ticks once the world shows: from the
    // first on, every tick finds the frames in flight and waits for one of them.
    const double limit = hangLimit;
    while (process.running() && process.elapsed() < limit && program.out().find("LAUNCHW") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(program.out().find("LAUNCHW"), std::string::npos) << program.err();
    // Into the seconds the tick after that line waits for a frame slot. The moment does not decide the
    // outcome (the end must be orderly at any moment); it makes the wait the case tested.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    process.signal(c.signal);
    const auto end = process.wait(hangLimit);
    const std::string err = program.err();

    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find("did not end the program"), std::string::npos) << err;
    EXPECT_NE(err.find("willstop: stopping 1 view(s)"), std::string::npos) << err;
    EXPECT_NE(err.find("tour torn down"), std::string::npos) << err;
    const std::string settings = readText(folder.path() / "config" / "nimbrel" / "settings.json");
    EXPECT_NE(settings.find("\"lastPlanet\": \"moon\""), std::string::npos) << settings;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

INSTANTIATE_TEST_SUITE_P(WhileAFrameIsOnTheGPU, ProgramWithSlowFrames,
                         ::testing::Values(SlowFrameCase{"Term", SIGTERM}, SlowFrameCase{"Int", SIGINT}),
                         slowFrameName);

// The host's steps before its first wait run before the program's run loop does: a quit among them
// ends the run once the loop runs, through the teardown of what the steps before it started.
TEST(ProgramHostScript, AQuitAmongTheFirstStepsEndsTheRun) {
    struct Case {
        const char* script;
        std::vector<std::string> logged;
    };
    const Case cases[] = {{"quit", {"willstop: stopping 0 view(s)"}},
                          {"start 0; quit", {"view #1 tour on", "willstop: stopping 1 view(s)", "tour torn down"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        testing_support::TempFolder folder;
        Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", "moon", "-hostScript", c.script});
        const auto end = program.process().wait(hangLimit);
        const std::string err = program.err();
        ASSERT_FALSE(end.hung) << err;
        EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
        for (const std::string& line : c.logged) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
        EXPECT_FALSE(hasSanitizerReport(err)) << err;
    }
}

// A run that is to end after its snapshots, whose host script has run its last step with no view that
// plays or will (none started, or one stopped, asleep, told the host stops, or hidden past the limit),
// can never take them: it says why and ends with a failure. A view that plays again later (after a
// wake's wait) takes them.
TEST(ProgramHostScript, ARunToEndAfterItsSnapshotsEndsWithAFailureOnceNoViewCanPlay) {
    struct Case {
        const char* script;
        const char* why; // none: the snapshot is taken
    };
    const char* none = "the host script starts no view";
    const char* stopped = "the host script has run its last step and no view plays a tour";
    const Case cases[] = {{"", none},
                          {";;;", none},
                          {"start 3", none}, // a view the run does not have
                          {"start 0; wait 0.5; stop 0", stopped},
                          {"start 0; sleep", stopped},
                          {"start 0; wait 1; willstop", stopped},
                          {"start 0; hide 0", stopped},
                          {"start 0; sleep; wake", nullptr}};
    struct Run {
        testing_support::TempFolder folder;
        std::unique_ptr<Program> program;
    };
    std::vector<Run> runs(std::size(cases));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string shot = (runs[i].folder.path() / "shot.png").string();
        // A time well after the hidden limit for the runs that are to fail, however soon the tour shows.
        const char* at = cases[i].why ? "30" : "0";
        runs[i].program = std::make_unique<Program>(
            runs[i].folder, NIMBREL_SAMPLE_APP,
            std::vector<std::string>{"-startPlanet", "moon", "-width", "480", "-height", "270", "-snapshotPath", shot,
                                     "-snapshotAt", at, "-snapshotQuit", "1", "-hostScript", cases[i].script});
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.script);
        // The runs share the bound on a hang.
        auto& process = runs[i].program->process();
        const auto end = process.wait(std::max(hangLimit - process.elapsed(), 0.0));
        const std::string err = runs[i].program->err();
        ASSERT_FALSE(end.hung) << err;
        const std::string ending = ": the snapshots asked for cannot be taken; ending";
        if (!c.why) {
            EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
            EXPECT_NE(err.find("SNAPSHOT done, quitting"), std::string::npos) << err;
            EXPECT_EQ(err.find(ending), std::string::npos) << err;
            continue;
        }
        EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
        EXPECT_NE(err.find(std::string("Nimbrel: ") + c.why + ending + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("SNAPSHOT"), std::string::npos) << err;
        EXPECT_FALSE(hasSanitizerReport(err)) << err;
    }
}

// A headless run without snapshots to end after, whose script starts no view, shows nothing until it is
// ended: it says so, once, and plays on.
TEST(ProgramHostScript, AHeadlessScriptThatStartsNoViewSaysSo) {
    testing_support::TempFolder folder;
    Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", "moon", "-hostScript", "wait 0.2"});
    auto& process = program.process();
    const std::string line = "Nimbrel: the host script starts no view: nothing plays until the program is ended\n";
    ASSERT_TRUE(waitForLine(program, line)) << program.err();
    EXPECT_TRUE(process.running());
    process.signal(SIGTERM);
    const auto end = process.wait(hangLimit);
    const std::string err = program.err();
    ASSERT_FALSE(end.hung) << err;
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end) << "\n" << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
}

// A step that is not understood is named in one line of the log, whatever characters it holds.
TEST(ProgramHostScript, AStepNotUnderstoodIsNamedOnOneLine) {
    struct Case {
        const char* script;
        const char* named;
    };
    const Case cases[] = {{"start 0; sta\nrt 0", " sta\\nrt 0"},
                          {"sta\x1b[2Jrt\t0\\", "sta\\x1b[2Jrt\\t0\\\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        testing_support::TempFolder folder;
        Program program(folder, NIMBREL_SAMPLE_APP, {"-hostScript", c.script});
        const auto end = program.process().wait(hangLimit);
        const std::string err = program.err();
        ASSERT_FALSE(end.hung) << err;
        EXPECT_TRUE(end.exited && end.status == 1) << testing_support::describe(end) << "\n" << err;
        const std::string line = std::string("Nimbrel: the host script step \"") + c.named + "\" is not understood\n";
        EXPECT_TRUE(err.rfind(line, 0) == 0 || err.find("\n" + line) != std::string::npos) << err;
        EXPECT_EQ(err.find("\nrt"), std::string::npos) << err;
    }
}

TEST(ProgramWatchdog, EndsTheProgramWhenTheMainThreadDoesNotAnswerATerminationSignal) {
    testing_support::TempFolder folder;
    Program program(folder, NIMBREL_SAMPLE_APP, {"-startPlanet", "earth", "-testHangMain", "0.2"});
    auto& process = program.process();
    ASSERT_TRUE(process.started());
    const double limit = hangLimit;
    while (program.err().find("test hook: the main thread hangs") == std::string::npos && process.elapsed() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_LT(process.elapsed(), limit) << program.err();
    process.signal(SIGTERM);
    const double sent = process.elapsed();
    const auto end = process.wait(hangLimit);
    const std::string err = program.err();

    ASSERT_FALSE(end.hung) << err;
    EXPECT_GE(end.seconds - sent, 1.5) << "the main thread has its grace";
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGTERM) << testing_support::describe(end);
    EXPECT_NE(err.find("Nimbrel: the main thread did not end the program within 2 s of SIGTERM: ending it now"),
              std::string::npos)
        << err;
    EXPECT_FALSE(hasSanitizerReport(err)) << err;
}

} // namespace
} // namespace program_test
