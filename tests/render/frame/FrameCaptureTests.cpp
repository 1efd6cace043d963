// The bookkeeping of frame captures and snapshots: time lists, due times, names and the text form of
// an image on standard output. The GPU side is in FrameEndTests.

#include "render/RenderTestSupport.hpp"

#include "platform/foundation/ProcessInfo.hpp"
#include "render/frame/FrameCapture.hpp"
#include "render/frame/Snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace render {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An item has to be a number as a whole: "+1" and "1e1" pass, while "2s" fails on its trailing
// letter. Infinity and NaN are dropped although they parse as floating-point values, and negative
// times are kept.
TEST(FrameCaptureText, TimeListsAreTrimmedFilteredAndSorted) {
    EXPECT_THAT(parseTimeList("3, 3.5, x, 2"), ElementsAre(2.0, 3.0, 3.5));
    EXPECT_THAT(parseTimeList(" 5 "), ElementsAre(5.0));
    EXPECT_THAT(parseTimeList("+1,,1e1, 2s, inf, nan, -0.5"), ElementsAre(-0.5, 1.0, 10.0));
    EXPECT_THAT(parseTimeList(""), IsEmpty());
}

// Rejected items come back trimmed and in the order given, while the times are sorted. An empty
// text counts as one empty item, which lets a caller tell a setting given as empty from one that
// was never given. The limit of 31,536,000 s is 365 * 86,400 and is itself still allowed; it holds
// for negative values too.
TEST(FrameCaptureText, ItemsThatAreNoTimeAreKeptAsideAsGiven) {
    struct Case {
        const char* text;
        std::vector<double> times;
        std::vector<std::string> unusable;
    };
    const Case cases[] = {
        {"nan", {}, {"nan"}},
        {"", {}, {""}},
        {" soon ", {}, {"soon"}},
        {"1e308", {}, {"1e308"}},
        {"-1e308, 5", {5}, {"-1e308"}},
        {"31536000, 31536001", {31536000}, {"31536001"}}, // a year, and a second more
        {"3,,4, 2s", {3, 4}, {"", "2s"}},
        {"1e309, inf, 0.5", {0.5}, {"1e309", "inf"}},
        {"5", {5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TimeList list = readTimeList(c.text);
        EXPECT_EQ(list.times, c.times);
        EXPECT_EQ(list.unusable, c.unusable);
    }
}

TEST(FrameCaptureText, ASettingNamesEachItemThatIsNoTimeOnceAndAnAbsentOneNothing) {
    {
        // The inner block ends these settings and this log before the second pair below is set up,
        // so the two cases do not mix.
        render_test::Settings settings({"-snapshotAt", "soon, 2, 1e308"});
        render_test::LogCapture log;
        // The second argument stands in for an absent setting. It is not added when the setting
        // exists, so the 5 does not appear here even though two of the three items are refused.
        EXPECT_THAT(timeListSetting("snapshotAt", "5"), ElementsAre(2.0));
        EXPECT_THAT(log.system(),
                    ElementsAre("Nimbrel: the setting snapshotAt holds \"soon\", which is no time in seconds a run "
                                "reaches: it is left out",
                                "Nimbrel: the setting snapshotAt holds \"1e308\", which is no time in seconds a run "
                                "reaches: it is left out"));
    }
    render_test::Settings settings;
    render_test::LogCapture log;
    EXPECT_THAT(timeListSetting("frameCapture", ""), IsEmpty());
    EXPECT_THAT(timeListSetting("snapshotAt", "5"), ElementsAre(5.0));
    // Neither a default nor an empty default is reported: the log lines are for what a user typed.
    EXPECT_THAT(log.system(), IsEmpty());
}

TEST(FrameCaptureText, ChecksumsAndBase64) {
    // The 32-bit FNV-1a hash; for an empty text it is the offset basis itself, as no byte is mixed
    // in.
    EXPECT_EQ(FrameCapture::fnv1a("abc"), 0x1a47e90bu);
    EXPECT_EQ(FrameCapture::fnv1a(""), 0x811c9dc5u);
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // Lengths 0 to 3 cover both forms of padding and the full group without any.
    EXPECT_EQ(FrameCapture::base64(bytes("")), "");
    EXPECT_EQ(FrameCapture::base64(bytes("f")), "Zg==");
    EXPECT_EQ(FrameCapture::base64(bytes("fo")), "Zm8=");
    EXPECT_EQ(FrameCapture::base64(bytes("foo")), "Zm9v");
    // These 24 bits split into the six-bit values 62, 63, 62, 63, so the case pins down the two
    // characters beyond letters and digits: the standard "+" and "/", not the URL-safe pair.
    EXPECT_EQ(FrameCapture::base64({0xfb, 0xff, 0xbf}), "+/+/");
}

// A reader of the output can put the image together from these lines alone: the numbering shows a
// missing chunk and the checksum a damaged one.
TEST(FrameCaptureText, LinesCarryNumberedChunksWithTheirChecksums) {
    // 1,801 characters: chunks of 900, 900 and 1, numbered 1/3 to 3/3.
    const std::string text = std::string(900, 'A') + std::string(900, 'B') + "C";
    const auto lines = FrameCapture::lines("c1_t12_src_4x2", text);
    ASSERT_EQ(lines.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix = platform::stringf("FRAMECAP c1_t12_src_4x2 %zu/3 ", i + 1);
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
        // After the prefix come 8 hex digits, a space and the chunk, so the chunk starts 9
        // characters on. The offsets hold because %08x pads the checksum with zeros to a fixed
        // width.
        const std::string hash = lines[i].substr(prefix.size(), 8);
        const std::string chunk = lines[i].substr(prefix.size() + 9);
        EXPECT_EQ(lines[i][prefix.size() + 8], ' ');
        EXPECT_EQ(chunk.size(), i < 2 ? 900u : 1u);
        EXPECT_EQ(hash, platform::stringf("%08x", FrameCapture::fnv1a(chunk)));
        joined += chunk;
    }
    EXPECT_EQ(joined, text);
    // A text of exactly 900 characters fills one line and leaves no empty second one behind.
    EXPECT_EQ(FrameCapture::lines("n", std::string(900, 'A')).size(), 1u);
    EXPECT_THAT(FrameCapture::lines("n", ""), IsEmpty());
}

TEST(FrameCaptureSchedule, ReachedTimesAreConsumedTogether) {
    double now = 0;
    // The clock reads `now` by reference, so the loop below sets the time that due() sees.
    FrameCapture capture({parseTimeList("3, 3.5, x, 2"), {}, [&] { return now; }});
    struct Step {
        double at;
        bool due;
    };
    // The frame at 3.6 s is the first after 3 s: it consumes 3 and 3.5 and takes one capture.
    const Step steps[] = {{1.9, false}, {2.0, true}, {2.9, false}, {3.6, true}, {3.7, false}, {100, false}};
    for (const Step& step : steps) {
        now = step.at;
        // The call itself uses up the times it has reached, so it must run once per step: a second
        // call at 2.0 would already find nothing due.
        EXPECT_EQ(capture.due(), step.due) << "at " << step.at;
    }
}

// The times count from the reveal at 100, so 5 and 10 fall due at 105 and 110. The frame at 120
// comes late for the second one, yet the file is named after the time asked for, not the time
// taken.
TEST(SnapshotSchedule, OneSnapshotPerFrameAtTheTimesAfterTheReveal) {
    double now = 100;
    Snapshot::Config config;
    config.path = "/tmp/a";
    config.times = parseTimeList("5,10");
    config.clock = [&] { return now; };
    Snapshot snapshot(config);
    EXPECT_EQ(snapshot.due(), std::nullopt) << "nothing before the reveal";
    snapshot.setRevealedAt(100);
    const std::pair<double, std::optional<std::string>> steps[] = {
        {104.9, std::nullopt}, {105, "/tmp/a_5s.png"}, {120, "/tmp/a_10s.png"}, {130, std::nullopt}};
    for (const auto& [at, path] : steps) {
        now = at;
        EXPECT_EQ(snapshot.due(), path) << "at " << at;
    }
    // due() hands out a path but does not settle the snapshot: both still count as pending here,
    // as nothing has reported them written.
    EXPECT_EQ(snapshot.pending(), 2);
}

// The last argument is the number of snapshots. A single one keeps the path as given; with several
// the time goes in before the extension, without trailing zeros, and a path that has no extension
// gets .png.
TEST(SnapshotSchedule, PathsOfSeveralSnapshotsNameTheirTimes) {
    EXPECT_EQ(Snapshot::pathFor("/tmp/shot.png", 5, 1), "/tmp/shot.png");
    EXPECT_EQ(Snapshot::pathFor("/tmp/shot.png", 5, 2), "/tmp/shot_5s.png");
    EXPECT_EQ(Snapshot::pathFor("/tmp/shot.png", 12.5, 2), "/tmp/shot_12.5s.png");
    EXPECT_EQ(Snapshot::pathFor("/tmp/a", 10, 2), "/tmp/a_10s.png");
    EXPECT_EQ(Snapshot::pathFor("out/frame.jpeg", 0.25, 3), "out/frame_0.25s.jpeg");
}

TEST(SnapshotSchedule, SnapshotsThatCannotBeTakenEndOnlyARunAskedToQuitAfterThem) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
        bool quit;
        bool ends;
    };
    const Case cases[] = {{"asked to quit", "/tmp/shot.png", true, true},
                          {"not asked to quit", "/tmp/shot.png", false, false},
                          {"no snapshots", std::nullopt, true, false}};
    for (const Case& c : cases) {
        render_test::LogCapture log;
        std::vector<int> exits;
        Snapshot::Config config;
        config.path = c.path;
        config.times = {1};
        config.quit = c.quit;
        // Records the status instead of ending the process, so the test can see that the second
        // call below adds no further exit.
        config.exit = [&](int status) { exits.push_back(status); };
        config.clock = [] { return 0.0; };
        Snapshot snapshot(config);
        // Every view that finds no world says so: the run ends once, with one line.
        snapshot.cannotBeTaken("no world could be loaded");
        snapshot.cannotBeTaken("no planet data found");
        if (c.ends) {
            EXPECT_THAT(exits, ElementsAre(1)) << c.name;
            EXPECT_THAT(log.system(),
                        ElementsAre("Nimbrel: no world could be loaded: the snapshots asked for cannot be taken; ending"))
                << c.name;
        } else {
            EXPECT_THAT(exits, IsEmpty()) << c.name;
            EXPECT_THAT(log.system(), IsEmpty()) << c.name;
        }
    }
}

TEST(SnapshotSchedule, ARunToQuitAfterItsSnapshotsWithNoUsableTimeOrNoPathIsToldApart) {
    struct Case {
        std::vector<std::string> arguments;
        bool quitsWithoutAnyTime;
        bool quitsWithoutAPath;
    };
    // An empty -snapshotAt is a given value without a time, unlike an absent one, which falls back
    // to 5 s. One usable item is enough for the run to end normally. Without a path, or with an
    // empty one, the path is named as the cause even when the times are unusable as well.
    const Case cases[] = {
        {{"-snapshotPath", "/tmp/shot.png", "-snapshotAt", "nan", "-snapshotQuit", "1"}, true, false},
        {{"-snapshotPath", "/tmp/shot.png", "-snapshotAt", "", "-snapshotQuit", "1"}, true, false},
        {{"-snapshotPath", "/tmp/shot.png", "-snapshotAt", "soon, 1e308", "-snapshotQuit", "1"}, true, false},
        {{"-snapshotPath", "/tmp/shot.png", "-snapshotAt", "soon, 3", "-snapshotQuit", "1"}, false, false},
        {{"-snapshotPath", "/tmp/shot.png", "-snapshotAt", "nan"}, false, false}, // plays on, as asked
        {{"-snapshotAt", "nan", "-snapshotQuit", "1"}, false, true},              // no file to write them to
        {{"-snapshotQuit", "1"}, false, true},
        {{"-snapshotPath", "", "-snapshotAt", "3", "-snapshotQuit", "1"}, false, true},
        {{"-snapshotPath", "", "-snapshotAt", "3"}, false, false}, // no snapshots asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        render_test::Settings settings(c.arguments);
        render_test::LogCapture log;
        const Snapshot snapshot(Snapshot::fromSettings());
        EXPECT_EQ(snapshot.quitsWithoutAnyTime(), c.quitsWithoutAnyTime);
        EXPECT_EQ(snapshot.quitsWithoutAPath(), c.quitsWithoutAPath);
        // A run that ends after its last snapshot must have one to take, so this state excludes
        // both of the others in every case.
        EXPECT_FALSE(snapshot.quitsAfterLast() && (snapshot.quitsWithoutAnyTime() || snapshot.quitsWithoutAPath()));
    }
}

TEST(SnapshotSchedule, SettingsGiveOneSnapshotFiveSecondsAfterTheRevealByDefault) {
    {
        render_test::Settings settings({"-snapshotPath", "/tmp/shot.png"});
        const auto config = Snapshot::fromSettings();
        EXPECT_EQ(config.path, "/tmp/shot.png");
        EXPECT_THAT(config.times, ElementsAre(5.0));
        EXPECT_FALSE(config.quit);
    }
    {
        render_test::Settings settings({"-snapshotPath", "", "-snapshotAt", "12.5, 2", "-snapshotQuit", "1"});
        const auto config = Snapshot::fromSettings();
        // An empty path reads as no path at all, while the times and the wish to quit are still
        // taken over; the separate quitsWithoutAPath() state depends on that.
        EXPECT_EQ(config.path, std::nullopt);
        EXPECT_THAT(config.times, ElementsAre(2.0, 12.5));
        EXPECT_TRUE(config.quit);
    }
    {
        render_test::Settings settings({"-frameCapture", "3, 3.5, x, 2"});
        // The setting goes through the same list rules as the snapshots: "x" is dropped and the
        // rest sorted.
        const auto config = FrameCapture::fromSettings();
        EXPECT_THAT(config.times, ElementsAre(2.0, 3.0, 3.5));
        EXPECT_EQ(config.folder, platform::ProcessInfo::userCachesFolder() / "framecap");
    }
}

} // namespace
} // namespace render
