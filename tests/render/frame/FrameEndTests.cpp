// Frame captures and snapshots written headless: the PNG files and the standard-output lines hold the
// rendered pixels, and `snapshotQuit` ends the process after the last snapshot however it ended.

#include "render/FrameTestSupport.hpp"

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/draw/PNG.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <unistd.h>

namespace render {
namespace {

using frame_test::Bgra;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A file that cannot be opened gives an empty vector, not an exception. The braces pick the
// vector's range constructor, since stream iterators do not convert to bytes.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Gathers six bits per character and puts out three bytes for each full group of four. "TWFu" has
// the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes 77, 97 and 110.
std::vector<std::uint8_t> decodeBase64(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // Padding ends the data. How many bytes the unfinished group still holds is worked out
        // from `count` after the loop.
        if (c == '=') break;
        bits = (bits << 6) | std::uint32_t(alphabet.find(c));
        if (++count == 4) {
            out.insert(out.end(), {std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)});
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters carry 12 bits: one byte and four filler bits. "TQ" gives 19 * 64 +
    // 16 = 1232, and 1232 >> 4 is 77. Three characters carry 18 bits: two bytes and two filler
    // bits. The cast to eight bits drops whatever lies above each byte.
    if (count == 2) out.push_back(std::uint8_t(bits >> 4));
    if (count == 3) out.insert(out.end(), {std::uint8_t(bits >> 10), std::uint8_t(bits >> 2)});
    return out;
}

// Each in-process test draws through the base fixture or encodes by hand, runs the main loop until
// the work has settled, and then compares the files in `folder` and the lines in `log` with what
// was rendered.
class FrameEndTest : public frame_test::FrameTest {
protected:
    /// Runs the main run loop until `done` (the limit only bounds a hang).
    bool runUntil(const std::function<bool()>& done) {
        // The tests assert this result, so a condition that never comes true stops them before
        // they read files that may not be there yet.
        return platform::RunLoop::main().runUntil(done, testing_support::hangBoundSeconds);
    }

    /// A snapshot to "shot.png" in the folder, due at once after the reveal, on the media clock.
    Snapshot::Config shotAtOnce() const {
        Snapshot::Config config;
        config.path = (folder.path() / "shot.png").string();
        // With this single time the file keeps its plain name. The tests with two times expect a
        // suffix for each, as in "shot_0s.png" and "shot_1s.png".
        config.times = {0};
        config.clock = [] { return platform::mediaTime(); };
        return config;
    }

    /// The RGBA8 pixels of a PNG file of the given size.
    static std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& png, std::uint32_t width,
                                             std::uint32_t height) {
        const auto image = platform::decodePNG(png.data(), png.size());
        EXPECT_TRUE(image);
        // A failed EXPECT does not leave the function, so the empty image has to be caught here
        // before it is dereferenced.
        if (!image) return {};
        EXPECT_EQ(image->width, width);
        EXPECT_EQ(image->height, height);
        return image->rgba;
    }
    static std::vector<std::uint8_t> rgba(const std::vector<Bgra>& pixels) {
        std::vector<std::uint8_t> out;
        // Swaps blue and red to match the order of the decoded PNG: a pixel stored as {1, 2, 3, 4}
        // comes out as 3, 2, 1, 4.
        for (const Bgra& p : pixels) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        return out;
    }

    /// The PNG rebuilt from the standard-output lines of one image, each checksum verified.
    std::vector<std::uint8_t> fromLines(const std::string& name) {
        // Keyed by chunk number, so the text is joined in order even if the lines were not printed
        // in order. A repeated number replaces the earlier chunk and leaves the count below short
        // of the total.
        std::map<int, std::string> chunks;
        int total = 0;
        for (const auto& line : log.out()) {
            const std::string prefix = "FRAMECAP " + name + " ";
            // Matches only at the start of the line. The space that ends the prefix keeps a name
            // from also matching a longer name that begins with it.
            if (line.rfind(prefix, 0) != 0) continue;
            int i = 0, n = 0;
            unsigned hash = 0;
            char chunk[1024] = {};
            // The width of 1000 leaves room in the 1024-byte buffer for the terminating zero, and
            // eight hex digits fill exactly a 32-bit checksum.
            EXPECT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d/%d %8x %1000s", &i, &n, &hash, chunk), 4) << line;
            EXPECT_EQ(hash, FrameCapture::fnv1a(chunk)) << line;
            chunks[i] = chunk;
            total = n;
        }
        // Catches a missing chunk. With no matching line both sides are 0 and the result is empty,
        // so it is the caller's comparison that fails.
        EXPECT_EQ(int(chunks.size()), total);
        std::string text;
        for (const auto& [i, chunk] : chunks) text += chunk;
        return decodeBase64(text);
    }

    testing_support::TempFolder folder;
    render_test::LogCapture log;
};

TEST_F(FrameEndTest, SnapshotAndCaptureHoldTheRenderedFrame) {
    // 1.2 seconds is already past the capture's only time, 0.5, so the first frame drawn is the
    // one captured.
    double sinceStart = 1.2;
    FrameCapture capture({{0.5}, folder.path() / "framecap", [&] { return sinceStart; }});
    const Snapshot::Config config = shotAtOnce();
    Snapshot snapshot(config);
    snapshot.setRevealedAt(platform::mediaTime());

    const auto drawn = drawFrame(nullptr, capture, snapshot);
    ASSERT_TRUE(drawn);
    // A drawn frame does not mean finished files. Both outputs must have settled before anything
    // is read from the folder.
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 0 && !log.systemContaining("FRAMECAP").empty(); }));

    const auto pixels = frame_test::readBack(*drawn);
    ASSERT_EQ(pixels.size(), std::size_t(screenWidth) * screenHeight);
    // Indexes run row by row: row 32, column 24 of the 96-pixel-wide frame is 32 * 96 + 24 = 3096.
    // The three probes expect three different colours, so a blank frame cannot pass merely by
    // matching its own blank PNG.
    EXPECT_EQ(pixels[std::size_t(screenHeight / 2) * screenWidth + screenWidth / 4], frame_test::red);
    EXPECT_EQ(pixels[std::size_t(screenHeight / 4) * screenWidth + screenWidth * 3 / 4], frame_test::green);
    EXPECT_EQ(pixels[std::size_t(screenHeight * 3 / 4) * screenWidth + screenWidth * 3 / 4], frame_test::cleared);
    const auto expected = rgba(pixels);

    EXPECT_EQ(decoded(readFile(folder.path() / "shot.png"), screenWidth, screenHeight), expected);
    const auto capturePng = readFile(folder.path() / "framecap" / "c1_t1_src_96x64.png");
    EXPECT_EQ(decoded(capturePng, screenWidth, screenHeight), expected);
    // Compares the encoded bytes, not just the pixels: the lines must carry the very file that was
    // written.
    EXPECT_EQ(fromLines("c1_t1_src_96x64"), capturePng);

    EXPECT_THAT(log.systemContaining("SNAPSHOT"), ElementsAre("Nimbrel: SNAPSHOT " + *config.path + " 96x64 written"));
    EXPECT_THAT(log.systemContaining("FRAMECAP"),
                ElementsAre(MatchesRegex("Nimbrel: FRAMECAP c1_t1_src_96x64 [0-9]+ bytes in [0-9]+ lines")));

    // Every time is used: later frames take nothing.
    log.clear();
    // Far past both times, so a time that could be used twice would be taken again by the next
    // frame.
    sinceStart = 100;
    drawFrame(nullptr, capture, snapshot);
    EXPECT_EQ(snapshot.pending(), 0);
    EXPECT_EQ(capture.count(), 1);
}

TEST_F(FrameEndTest, AnUpscaledFrameIsCapturedBeforeAndAfterTheUpscalePass) {
    auto upscaler = makeUpscaler(1);
    // The scene is rendered at 48x32, half the screen in each direction, so the images before and
    // after the upscale differ in size as well as content.
    const auto size = upscaler->configure(platform::Size{48, 32}, {double(screenWidth), double(screenHeight)}, *view);
    ASSERT_TRUE(size);
    view->setDrawableSize(*size);
    FrameCapture capture({{0}, folder.path(), [] { return 7.0; }});
    const Snapshot::Config config = shotAtOnce();
    Snapshot snapshot(config);
    snapshot.setRevealedAt(0);

    const auto drawn = drawFrame(upscaler.get(), capture, snapshot);
    ASSERT_TRUE(drawn);
    // One frame gives two captures here, the source and the output, hence two log lines to wait
    // for.
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 0 && log.systemContaining("FRAMECAP").size() == 2; }));

    // The source texture is the reference for the "src" image. The drawable is the reference for
    // both the "out" image and the snapshot, which must show the upscaled result.
    const auto scene = rgba(frame_test::readBack(*upscaler->source()->texture, 48, 32));
    const auto out = rgba(frame_test::readBack(*drawn));
    EXPECT_EQ(decoded(readFile(folder.path() / "c1_t7_src_48x32.png"), 48, 32), scene);
    EXPECT_EQ(decoded(readFile(folder.path() / "c1_t7_out_96x64.png"), screenWidth, screenHeight), out);
    EXPECT_EQ(decoded(readFile(folder.path() / "shot.png"), screenWidth, screenHeight), out);
    EXPECT_EQ(decoded(fromLines("c1_t7_src_48x32"), 48, 32), scene);
}

TEST_F(FrameEndTest, SnapshotQuitEndsAfterTheLastFileStepEvenWhenTheLastWriteFails) {
    double now = 0;
    std::vector<int> exits;
    Snapshot::Config config;
    config.path = (folder.path() / "shot.png").string();
    config.times = {0, 1};
    config.quit = true;
    // Records the status instead of ending the process, so the test can check both when the exit
    // comes and with what value.
    config.exit = [&](int status) { exits.push_back(status); };
    // The clock moves only when the test sets `now`, which keeps the second snapshot from falling
    // due during the first frame.
    config.clock = [&] { return now; };
    Snapshot snapshot(config);
    snapshot.setRevealedAt(0);
    // A folder where the second file should go: its write fails.
    std::filesystem::create_directories(folder.path() / "shot_1s.png");

    drawFrame(nullptr, noCapture, snapshot);
    // `pending` counts snapshots under way, not times still to come: it returns to 0 here although
    // the time 1 is unused, and for that reason no exit may have happened yet.
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 0; }));
    EXPECT_THAT(exits, IsEmpty());
    now = 1;
    drawFrame(nullptr, noCapture, snapshot);
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 0; }));
    EXPECT_THAT(exits, ElementsAre(1)) << "a snapshot failed: the process must not end as a success";
    const std::string base = (folder.path() / "shot").string();
    EXPECT_THAT(log.systemContaining("SNAPSHOT"),
                ElementsAre("Nimbrel: SNAPSHOT " + base + "_0s.png 96x64 written",
                            "Nimbrel: SNAPSHOT " + base + "_1s.png 96x64 FAILED: cannot open the file: Is a directory",
                            "Nimbrel: SNAPSHOT done, quitting"));
}

TEST_F(FrameEndTest, ASnapshotThatCannotBeCopiedStillLetsTheProcessEnd) {
    std::vector<int> exits;
    Snapshot::Config config;
    config.path = (folder.path() / "shot.png").string();
    config.times = {0, 1};
    config.quit = true;
    config.exit = [&](int status) { exits.push_back(status); };
    // Five seconds is past both times, so two calls of `due` in a row hand out both snapshots
    // without drawing a frame.
    config.clock = [] { return 5.0; };
    Snapshot snapshot(config);
    snapshot.setRevealedAt(0);
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, 8, 8, false);
    descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    const auto texture = device->makeTexture(descriptor);

    // The first snapshot is copied by a frame that the GPU has not run yet; the second, the last one,
    // comes in a command buffer that can take no more work.
    const auto first = snapshot.due();
    ASSERT_TRUE(first);
    auto pendingFrame = queue->makeCommandBuffer();
    snapshot.encode(*pendingFrame, *device, texture, *first);
    const auto second = snapshot.due();
    ASSERT_TRUE(second);
    auto spent = queue->makeCommandBuffer();
    // Committed before the encode, so this buffer refuses the copy and the second snapshot fails
    // without waiting for the GPU.
    spent->commit();
    snapshot.encode(*spent, *device, texture, *second);
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 1; }));
    EXPECT_THAT(exits, IsEmpty()) << "the first snapshot's file step is still to come";

    // Only now can the first copy run. Its file step is the last one outstanding, so it triggers
    // the exit, and the status is 1 because of the earlier failure.
    pendingFrame->commit();
    ASSERT_TRUE(runUntil([&] { return snapshot.pending() == 0; }));
    EXPECT_THAT(exits, ElementsAre(1));
    // Lines come in the order the snapshots finish, so the failed second one is reported ahead of
    // the first.
    EXPECT_THAT(log.systemContaining("SNAPSHOT"),
                ElementsAre("Nimbrel: SNAPSHOT " + *second + " 8x8 FAILED: the frame's command buffer takes no more work",
                            "Nimbrel: SNAPSHOT " + *first + " 8x8 written", "Nimbrel: SNAPSHOT done, quitting"));
}

// A termination signal during a frame's commit leaves the rest of its work out, and the frame still
// completes: its snapshot holds no drawn frame, so it is reported as failed, and why, and nothing is
// written in the file's place.
TEST_F(FrameEndTest, ASnapshotOfAFrameLeftUndrawnAsTheProgramEndsFailsAndWritesNothing) {
    // In this style the child process starts the test program afresh and runs to this point,
    // instead of carrying on from a bare fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the installed handling and the raised signal do not
    // touch the other tests. Only the exit code and standard error come back, so the outcome is
    // printed there, cut to what follows " 96x64 " (seven characters). `_exit` skips the usual
    // flushing, hence the explicit flush before it.
    EXPECT_EXIT(
        {
            platform::Termination::install(300);
            const Snapshot::Config config = shotAtOnce();
            Snapshot snapshot(config);
            snapshot.setRevealedAt(platform::mediaTime());
            ::raise(SIGTERM);
            drawFrame(nullptr, noCapture, snapshot);
            testing_support::eventually([&] { return !log.systemContaining("SNAPSHOT").empty(); });
            const auto lines = log.systemContaining("SNAPSHOT");
            const std::string line = lines.empty() ? "no line" : lines.front().substr(lines.front().find(" 96x64 ") + 7);
            std::fprintf(stderr, "snapshot %s; file %s\n", line.c_str(),
                         std::filesystem::exists(*config.path) ? "written" : "absent");
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::HasSubstr("snapshot FAILED: the frame was left undrawn as the program began to end; file absent"));
}

} // namespace
} // namespace render
