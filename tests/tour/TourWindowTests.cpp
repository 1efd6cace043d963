// The program in a window of a private X server: the overlay's title and card are drawn over the
// world in the window's own pixels.

#include "support/ChildProcess.hpp"
#include "support/CompileCaches.hpp"
#include "support/TempFolder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

/// A private X server with a screen large enough for the program's 1280 x 720 window.
class Server {
public:
    Server() {
        for (int attempt = 0; attempt < 20 && !display_; ++attempt) {
            name_ = ":" + std::to_string(200 + (::getpid() + attempt * 7) % 500);
            process_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten",
                                                      "tcp"},
                             "/dev/null", "/dev/null");
            for (int i = 0; i < 100 && process_->running() && !display_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                display_ = XOpenDisplay(name_.c_str());
            }
            if (!display_) {
                process_->signal(SIGTERM);
                process_->wait(5);
            }
        }
    }
    ~Server() {
        if (display_) XCloseDisplay(display_);
        if (process_) {
            process_->signal(SIGTERM);
            process_->wait(5);
        }
    }
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<testing_support::ChildProcess> process_;
    Display* display_ = nullptr;
};

/// The top-level window named "Nimbrel", or 0.
Window findWindow(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, "Nimbrel") == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

/// Pixels of the window's area `x, y, w, h` whose three channels are all above 225.
int whitePixels(Display* display, Window window, int x, int y, int w, int h) {
    XImage* image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return -1;
    int count = 0;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            if (((p >> 16) & 0xff) > 225 && ((p >> 8) & 0xff) > 225 && (p & 0xff) > 225) ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

/// Pixels (one in 16) of the window that are not black: the world has been drawn.
int litPixels(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 0, 0, 1280, 720, AllPlanes, ZPixmap);
    if (!image) return 0;
    int count = 0;
    for (int y = 0; y < 720; y += 4) {
        for (int x = 0; x < 1280; x += 4) {
            const unsigned long p = XGetPixel(image, x, y);
            if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 30) ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

struct Counts {
    int title = -1;
    int card = -1;
};

/// Plays the sample tour in a window for a few seconds and counts the white pixels where the title
/// block and the description card lie (a 1280 x 720 window is the canvas at two thirds). "-window 1"
/// asks for that ordinary window: without it the program covers the whole screen, whose other
/// proportions put the card lower down. The ground is held at its lowest detail: the letters are the
/// overlay's, and a full-detail frame of the capable class at this size takes seconds on a software GPU.
Counts play(const Server& server, bool labels) {
    const testing_support::TempFolder folder;
    testing_support::ChildProcess program(
        {NIMBREL_SAVER, "-window", "1", "-saverAppPath", NIMBREL_SAMPLE_APP, "-launchCover", "0", "-pauseHidden", "0", "-startPlanet", "earth", "-startSite", "canyon",
         "-labelsEnabled", labels ? "1" : "0", "-detailTier", "0", "-groundLevelsMax", "2"},
        folder.path() / "out.txt", folder.path() / "err.txt",
        testing_support::withSharedCompileCaches(
            folder.path() / "cache", {"DISPLAY=" + server.name(), "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                                      "XDG_CACHE_HOME=" + (folder.path() / "cache").string(), "LP_NUM_THREADS=2"}));
    Counts counts;
    // Until the world shows (the first frames take a while on a software GPU), then a moment more.
    std::optional<double> drawnAt;
    while (program.running() && program.elapsed() < 90 * testing_support::sanitizerSlowdown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Window window = findWindow(server.display());
        if (!window) continue;
        if (!drawnAt) {
            if (litPixels(server.display(), window) > 1000) drawnAt = program.elapsed();
            continue;
        }
        counts.title = whitePixels(server.display(), window, 60, 40, 400, 90);
        counts.card = whitePixels(server.display(), window, 60, 480, 600, 190);
        // With labels: until both show; without: a few seconds after the world.
        if (labels ? counts.title > 200 && counts.card > 100 : program.elapsed() > *drawnAt + 3) break;
    }
    program.signal(SIGTERM);
    program.wait(20);
    return counts;
}

} // namespace

TEST(TourWindow, TheTitleAndCardAreDrawnOverTheWorldInTheWindow) {
    const Server server;
    if (!server.display()) GTEST_SKIP() << "no X server";
    const Counts with = play(server, true);
    const Counts without = play(server, false);
    ASSERT_GE(with.title, 0) << "the window was found and read";
    ASSERT_GE(without.title, 0);
    EXPECT_GT(with.title, without.title + 200) << "white letters of the title block";
    EXPECT_GT(with.card, without.card + 100) << "white letters of the card";
}
