// The program as a screen saver on a private X server: on the desktop with two monitors, as a hack in
// a window it is handed, and under a real XScreenSaver daemon.

#include "platform/view/Xvfb.hpp"
#include "support/ChildProcess.hpp"
#include "support/CompileCaches.hpp"
#include "support/TempFolder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

/// How long a wait for something the program does may last: only a bound on a hang, since on a machine
/// loaded by the whole suite the program takes a minute or more to reveal its tour.
constexpr double hangLimit = 180 * testing_support::sanitizerSlowdown;

/// Waits until `path` holds `text` `times` times, at most `seconds`.
bool waitFor(const fs::path& path, const std::string& text, double seconds, int times = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (count(readText(path), text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/// A connection of the test's own to the private server.
struct Connection {
    explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
    /// How many pixels of the rectangle of `window` are not black.
    int lit(Window window, int x, int y, int width, int height) const {
        XImage* image = XGetImage(display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return -1;
        int n = 0;
        for (int j = 0; j < height; j += 2)
            for (int i = 0; i < width; i += 2) n += (XGetPixel(image, i, j) & 0xffffff) > 0x101010 ? 1 : 0;
        XDestroyImage(image);
        return n;
    }
    /// Splits the screen into two monitors side by side while this connection lives (the primary on the
    /// left, holding the screen's output).
    void splitMonitors(int width, int height) {
        const Window root = DefaultRootWindow(display);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        for (int i = 0; i < 2; ++i) {
            XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 0 ? 1 : 0);
            monitor->name = XInternAtom(display, i == 0 ? "LEFT" : "RIGHT", False);
            monitor->x = i * width / 2;
            monitor->width = width / 2;
            monitor->height = height;
            monitor->mwidth = 100;
            monitor->mheight = 100;
            monitor->primary = i == 0;
            if (i == 0) monitor->outputs[0] = resources->outputs[0];
            XRRSetMonitor(display, root, monitor);
            XRRFreeMonitors(monitor);
        }
        XRRFreeScreenResources(resources);
        XSync(display, False);
    }
    /// Takes the split back: the screen is one monitor again.
    void joinMonitors() {
        for (const char* name : {"LEFT", "RIGHT"})
            XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
        XSync(display, False);
    }
    /// Waits at most `seconds` until `lit` of the rectangle passes `pixels` (or, with 0, is 0); its last value.
    int waitLit(Window window, int x, int y, int width, int height, int pixels, double seconds = hangLimit) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const int n = lit(window, x, y, width, height);
            if ((pixels == 0 ? n == 0 : n > pixels) || std::chrono::steady_clock::now() >= end) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    Display* display;
};

struct SaverRun {
    SaverRun(const testing_support::TempFolder& folder, const std::string& display, std::vector<std::string> args)
        : err(folder.path() / "err.txt"),
          process(
              [&] {
                  // The Moon first: its sunlit ground lights the picture from the first frame, and its frames
                  // are among the cheapest on a software renderer.
                  args.insert(args.begin(), {NIMBREL_SAVER, "-saverAppPath", NIMBREL_SAMPLE_APP, "-startPlanet", "moon"});
                  return args;
              }(),
              folder.path() / "out.txt", err,
              testing_support::withSharedCompileCaches(
                  folder.path() / "cache", {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                            "XDG_CACHE_HOME=" + (folder.path() / "cache").string(), "XSCREENSAVER_WINDOW="})) {}
    /// Sends SIGTERM and waits for the end (which the program's watchdog holds to its grace).
    ChildProcess::End stop() {
        process.signal(SIGTERM);
        return process.wait(hangLimit);
    }
    fs::path err;
    ChildProcess process;
};

TEST(SaverProgram, OnTheDesktopTheTourPlaysOnDisplayZeroAndTheOtherMonitorStaysBlack) {
    view_test::Xvfb server("1280x400x24");
    if (server.display().empty()) GTEST_SKIP() << server.why();
    Connection x(server.display());
    ASSERT_TRUE(x.display);
    x.splitMonitors(1280, 400);
    testing_support::TempFolder folder;
    SaverRun run(folder, server.display(), {});
    ASSERT_TRUE(waitFor(run.err, "tour revealed", hangLimit)) << readText(run.err);
    // The launch cover fades out over the tour.
    const Window root = DefaultRootWindow(x.display);
    EXPECT_GT(x.waitLit(root, 0, 0, 640, 400, 1000), 1000) << "the tour on the primary monitor";
    EXPECT_EQ(x.lit(root, 640, 0, 640, 400), 0) << "black on the other";
    const auto end = run.stop();
    const auto log = readText(run.err);
    EXPECT_EQ(count(log, "start (preview-like 0, display 0, {{0, 0}, {640, 400}})"), 1) << log;
    EXPECT_EQ(count(log, "start (preview-like 0, display 1, {{0, 0}, {640, 400}})"), 1) << log;
    EXPECT_EQ(count(log, "tour on (display 0"), 1) << log;
    EXPECT_EQ(count(log, "tour on"), 1) << log;
    // Both views stop and the tour goes, unless a frame in progress on a busy machine outlasted the
    // watchdog's grace, which then ended the program by the signal (how promptly the program ends is
    // the hack tests' subject).
    if (log.find("did not end the program within") != std::string::npos) {
        EXPECT_TRUE(!end.exited && end.signal == SIGTERM) << testing_support::describe(end);
        return;
    }
    EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end);
    EXPECT_EQ(count(log, "willstop: stopping 2 view(s)"), 1) << log;
    EXPECT_EQ(count(log, "tour torn down"), 1) << log;
}

TEST(SaverProgram, OnTheDesktopAMonitorAddedOrRemovedWhileRunningGetsOrLosesItsWindow) {
    view_test::Xvfb server("1280x400x24");
    if (server.display().empty()) GTEST_SKIP() << server.why();
    Connection x(server.display());
    ASSERT_TRUE(x.display);
    testing_support::TempFolder folder;
    SaverRun run(folder, server.display(), {});
    ASSERT_TRUE(waitFor(run.err, "tour on (display 0, {{0, 0}, {1280, 400}}", hangLimit)) << readText(run.err);

    x.splitMonitors(1280, 400);
    ASSERT_TRUE(waitFor(run.err, "view #2 start (preview-like 0, display 1, {{0, 0}, {640, 400}})", hangLimit))
        << readText(run.err);
    ASSERT_TRUE(waitFor(run.err, "tour revealed", hangLimit)) << readText(run.err);
    const Window root = DefaultRootWindow(x.display);
    // The first window shrank to the primary monitor; the new one covers the other, black.
    EXPECT_EQ(x.waitLit(root, 640, 0, 640, 400, 0), 0) << "black on the added monitor";
    EXPECT_GT(x.waitLit(root, 0, 0, 640, 400, 1000), 1000) << "the tour goes on on the primary monitor";

    x.joinMonitors();
    EXPECT_TRUE(waitFor(run.err, "view #2 deinit", hangLimit)) << readText(run.err);
    // How promptly the program ends on SIGTERM is the hack test's subject: on a loaded machine a frame in
    // progress may outlast the watchdog's grace.
    run.stop();
    const auto log = readText(run.err);
    EXPECT_EQ(count(log, "view #2 stop"), 1) << log;
    EXPECT_EQ(count(log, "tour on"), 1) << "one tour all along\n" << log;
}

TEST(SaverProgram, AsAHackItDrawsIntoTheGivenWindowAndEndsPromptlyOnSigterm) {
    view_test::Xvfb server("800x600x24");
    if (server.display().empty()) GTEST_SKIP() << server.why();
    Connection x(server.display());
    ASSERT_TRUE(x.display);
    const int screen = DefaultScreen(x.display);
    const auto makeWindow = [&](unsigned width, unsigned height) {
        const Window w = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, width, height, 0, 0,
                                             BlackPixel(x.display, screen));
        XMapWindow(x.display, w);
        XSync(x.display, False);
        return w;
    };
    const Window window = makeWindow(640, 480);
    testing_support::TempFolder folder;
    {
        // The watchdog's grace is long here: on a loaded machine the private X server itself may answer a
        // frame's last request late, and how promptly the end comes while frames are slow is the
        // slow-frame tests' subject (ProgramSignalTests).
        SaverRun run(folder, server.display(), {"-window-id", std::to_string(window), "-testWatchdogGrace", "30"});
        ASSERT_TRUE(waitFor(run.err, "tour revealed", hangLimit)) << readText(run.err);
        EXPECT_GT(x.waitLit(window, 0, 0, 640, 480, 1000), 1000) << "the tour once its cover has faded";
        const auto end = run.stop();
        // A host kills a hack that does not end when asked: the end comes through the teardown.
        EXPECT_TRUE(end.exited && end.status == 0) << testing_support::describe(end);
        const auto log = readText(run.err);
        EXPECT_EQ(count(log, "coordinator in xscreensaver"), 1) << log;
        EXPECT_EQ(count(log, "willstop: stopping 1 view(s)"), 1) << log;
        EXPECT_EQ(count(log, "tour torn down"), 1) << log;
    }
    {
        // A preview-sized window shows the poster and plays nothing.
        const Window small = makeWindow(200, 112);
        SaverRun run(folder, server.display(), {"-window-id", std::to_string(small)});
        ASSERT_TRUE(waitFor(run.err, "start (preview-like 1", hangLimit)) << readText(run.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_GT(x.waitLit(small, 0, 0, 200, 112, 1), 1) << "the title over black";
        run.stop();
        EXPECT_EQ(count(readText(run.err), "tour on"), 0);
    }
    for (const std::string id : {"0x7fffff0", "banana"}) {
        SaverRun run(folder, server.display(), {"-window-id", id});
        const auto end = run.process.wait(hangLimit);
        EXPECT_TRUE(end.exited && end.status == 1) << id << ": " << testing_support::describe(end);
        EXPECT_NE(readText(run.err).find("Nimbrel: the window"), std::string::npos) << readText(run.err);
    }
}

TEST(SaverProgram, AsAHackItEndsCleanlyWhenItsWindowIsDestroyedWhileTheTourDraws) {
    view_test::Xvfb server("800x600x24");
    if (server.display().empty()) GTEST_SKIP() << server.why();
    Connection x(server.display());
    ASSERT_TRUE(x.display);
    const int screen = DefaultScreen(x.display);
    testing_support::TempFolder folder;
    // The window goes at a different moment of a frame each time: mid-draw, mid-present, between frames.
    for (int round = 0; round < 4; ++round) {
        const Window window = XCreateSimpleWindow(x.display, RootWindow(x.display, screen), 0, 0, 640, 480, 0, 0,
                                                  BlackPixel(x.display, screen));
        XMapWindow(x.display, window);
        XSync(x.display, False);
        SaverRun run(folder, server.display(), {"-window-id", std::to_string(window)});
        ASSERT_TRUE(waitFor(run.err, "tour revealed", hangLimit)) << readText(run.err);
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
        XDestroyWindow(x.display, window);
        XSync(x.display, False);
        // The program's watchdog holds the end it decides to its grace: the wait only bounds a hang.
        const auto end = run.process.wait(hangLimit);
        const auto log = readText(run.err);
        ASSERT_TRUE(end.exited && end.status == 0) << "round " << round << ": " << testing_support::describe(end)
                                                   << "\n" << log;
        char line[64];
        std::snprintf(line, sizeof line, "the window 0x%lx went away; ending", window);
        EXPECT_EQ(count(log, line), 1) << log;
        std::filesystem::remove(run.err);
    }
}

/// Where a copy of the program, its resources and the sample data lies for another user.
struct ProgramCopy {
    fs::path program, resources, app;
};

/// Copies the program, its resources (the folder beside it, as the program looks for them) and the
/// sample data into `folder`, readable and the folders enterable by anyone: a daemon that runs as
/// another user cannot reach into the build tree when the clone lies inside a private folder (a home of
/// mode 0700, say).
ProgramCopy copyForAnyone(const fs::path& folder) {
    const ProgramCopy copy{folder / "nimbrel-saver", folder / "share" / "nimbrel", folder / "Nimbrel.app"};
    fs::create_directories(copy.resources.parent_path());
    fs::copy_file(NIMBREL_SAVER, copy.program);
    fs::copy(fs::path(NIMBREL_SAVER).parent_path() / "share" / "nimbrel", copy.resources, fs::copy_options::recursive);
    fs::copy(NIMBREL_SAMPLE_APP, copy.app, fs::copy_options::recursive);
    const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto enterable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const auto open = [&](const fs::path& path) {
        fs::permissions(path, fs::is_directory(path) || path == copy.program ? readable | enterable : readable,
                        fs::perm_options::add);
    };
    open(folder);
    for (const auto& root : {copy.resources.parent_path(), copy.app}) {
        open(root);
        for (const auto& entry : fs::recursive_directory_iterator(root)) open(entry.path());
    }
    open(copy.program);
    return copy;
}

TEST(SaverProgram, ARealXScreenSaverDaemonRunsTheHackAndEndsItCleanly) {
    const fs::path daemon = "/usr/bin/xscreensaver", command = "/usr/bin/xscreensaver-command";
    if (!fs::exists(daemon) || !fs::exists(command)) GTEST_SKIP() << "XScreenSaver is not installed";
    view_test::Xvfb server("640x480x24");
    if (server.display().empty()) GTEST_SKIP() << server.why();
    testing_support::TempFolder folder;
    const fs::path home = folder.path() / "home", hackErr = folder.path() / "hack.txt";
    fs::create_directories(home);
    // XScreenSaver launches no hacks as root: the daemon then runs as nobody, in folders anyone may use,
    // on a copy of the program that anyone may run wherever the build tree lies.
    const bool root = ::geteuid() == 0;
    for (const auto& path : {folder.path(), home}) fs::permissions(path, fs::perms::all);
    const ProgramCopy hack = copyForAnyone(folder.path() / "program");
    std::ofstream(home / ".xscreensaver") << "mode: one\nselected: 0\ntimeout: 0:30:00\nlock: False\n"
                                             "fade: False\nunfade: False\nsplash: False\n"
                                             "programs: \"Nimbrel\" sh -c 'exec "
                                          << hack.program.string() << " -root -saverAppPath " << hack.app.string()
                                          << " 2>>" << hackErr.string() << "'\n";
    // In the test's folder, since the test's own working folder lies in the build tree.
    const auto asUser = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/env", "--chdir=" + folder.path().string()});
        if (root) args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return args;
    };
    // Nothing of the environment points into the build tree.
    const std::vector<std::string> environment = {"DISPLAY=" + server.display(), "HOME=" + home.string(),
                                                  "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                                  "XDG_CACHE_HOME=" + (folder.path() / "cache").string(),
                                                  "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                                                  "NIMBREL_RESOURCE_DIR=" + hack.resources.string(),
                                                  "NIMBREL_BUILD_DIR=", "XSCREENSAVER_WINDOW="};
    ChildProcess xscreensaver(asUser({daemon.string(), "-no-splash"}), folder.path() / "daemon-out.txt",
                              folder.path() / "daemon-err.txt", environment);
    const auto tell = [&](const char* what) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            ChildProcess c(asUser({command.string(), what}), folder.path() / "command-out.txt",
                           folder.path() / "command-err.txt", environment);
            const auto end = c.wait(10);
            if (end.exited && end.status == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    };
    ASSERT_TRUE(tell("-activate")) << readText(folder.path() / "daemon-err.txt");
    ASSERT_TRUE(waitFor(hackErr, "tour revealed", hangLimit)) << readText(hackErr) << readText(folder.path() / "daemon-err.txt");
    const auto log = readText(hackErr);
    EXPECT_EQ(count(log, "coordinator in xscreensaver"), 1) << log;
    ASSERT_TRUE(tell("-deactivate"));
    // Only a bound on a hang: the program ends within its watchdog's grace either way.
    EXPECT_TRUE(waitFor(hackErr, "tour host freed", hangLimit)) << readText(hackErr);
    EXPECT_EQ(count(readText(hackErr), "com.apple.screensaver.willstop: stopping 1 view(s)"), 1) << readText(hackErr);
    xscreensaver.signal(SIGTERM);
    xscreensaver.wait(5);
}

} // namespace
