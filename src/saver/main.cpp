// nimbrel-saver: the screen saver's host. Three ways to run:
// - desktop: a covering window per monitor (the primary is display 0), or one ordinary window with
//   "-window 1", and a small preview window with "-preview 1";
// - an XScreenSaver hack: draws into the window XScreenSaver hands over (XSCREENSAVER_WINDOW,
//   "-window-id <id>" or "-root"), never grabs input and stops on SIGTERM;
// - headless (no display, or "-headless 1"): views without a screen ("-screens <n>", "-width" x "-height"
//   pixels, 960 x 540 unless given) driven by the host events of "-hostScript" (see HostScript), on a
//   virtual clock with "-virtualClock 1".

#include "data/SaverData.hpp"
#include "platform/audio/AudioPlayer.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/FileWatch.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/draw/DrawContext.hpp"
#include "platform/draw/Image.hpp"
#include "platform/draw/ImageRenderer.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/FreedMemory.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/view/HostEvents.hpp"
#include "platform/view/PowerProfile.hpp"
#include "platform/view/SystemSleep.hpp"
#include "platform/view/View.hpp"
#include "platform/view/X11Connection.hpp"
#include "render/frame/Snapshot.hpp"
#include "render/settings/Settings.hpp"
#include "saver/HostScript.hpp"
#include "saver/SaverCoordinator.hpp"
#include "saver/SaverOptions.hpp"
#include "saver/SaverView.hpp"
#include "saver/TourControllerPlayer.hpp"
#include "saver/options/OptionsWindow.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using saver::SaverCoordinator;

/// A test hook: "-testHangMain <seconds>" on the command line makes the main thread stop answering
/// that many seconds after the start, so that a test can see the watchdog end the program. It is read
/// from the command line only, never from the stored settings, and no option sets it.
void scheduleTestHang() {
    const auto seconds = platform::Defaults::argument("testHangMain");
    if (!seconds) return;
    platform::DispatchQueue::main().asyncAfter(seconds->asDouble(), [] {
        platform::Log::system("test hook: the main thread hangs");
        for (;;) ::pause();
    });
}

/// A test hook: "-testWatchdogGrace <seconds>" on the command line gives the main thread that long to end
/// after a termination signal (2 s otherwise), so that a test of the orderly end does not fail when a
/// busy machine makes one step of the driver take longer than the grace. Read from the command line
/// only, never from the stored settings, and no option sets it.
double testWatchdogGrace() {
    constexpr double grace = 2;
    const auto value = platform::Defaults::argument("testWatchdogGrace");
    const double seconds = value ? value->asDouble() : grace;
    // The watchdog holds it to the longest grace its sleep can count.
    return std::isfinite(seconds) && seconds > 0 ? seconds : grace;
}

/// One saver view with what it draws on: a window of the display (or none, headless) and the GPU view
/// the tour draws into.
struct Screen {
    std::shared_ptr<saver::SaverView> view;
    std::shared_ptr<platform::View> surface;
    uint64_t window = 0;
    double posterPaintedAt = 0;
    /// A covering window of the desktop mode: it follows its monitor.
    bool coversMonitor = false;
};

struct Host {
    std::shared_ptr<platform::X11Connection> connection;
    std::vector<Screen> screens;
    bool xscreensaver = false;
    bool headless = false;
    /// The host script started a view (one it has).
    bool scriptStartedAView = false;
    /// A headless run's script has run its last step and what its steps posted has been delivered.
    bool scriptRan = false;
    /// The line that nothing plays was written.
    bool toldNothingPlays = false;
    std::shared_ptr<saver::SaverScheduler::Work> posterTimer;
    std::unique_ptr<platform::FileWatch> optionsWatch;
    std::unique_ptr<platform::SystemSleep> systemSleep;
    std::unique_ptr<platform::PowerProfile> powerProfile;

    Screen* screenOf(const saver::SaverView& view) {
        for (auto& s : screens)
            if (s.view.get() == &view) return &s;
        return nullptr;
    }
};

Host host;

std::shared_ptr<platform::View> windowSurface(uint64_t window) {
    std::string failure;
    gpu::DeviceOptions options;
    options.x11Display = host.connection->display();
    auto device = gpu::Device::createSystemDefault(options, &failure);
    if (!device) {
        platform::Log::system(platform::stringf("cannot draw on the display: %s", failure.c_str()));
        return nullptr;
    }
    auto view = platform::View::makeWindowed(host.connection, window);
    if (view) view->setDevice(std::move(device));
    return view;
}

/// Puts `view` on an X11 window: its size, its visibility and its end reach the saver view.
bool addWindowScreen(uint64_t window, int index, bool isPreview) {
    const auto info = host.connection->window(window);
    if (!info) return false;
    auto surface = windowSurface(window);
    if (!surface) return false;
    auto& coordinator = SaverCoordinator::shared();
    auto view = saver::SaverView::make(coordinator, {0, 0, double(info->width), double(info->height)}, isPreview);
    host.connection->watchDestroy(window, [window] {
        platform::Log::system(platform::stringf("the window 0x%llx went away; ending", (unsigned long long)window));
        // The teardown still talks to the driver about the window that is gone: should it get stuck
        // there, no host sends the signal that would end the program.
        platform::Termination::requestPromptEnd(0);
        SaverCoordinator::shared().saverWillStop(SaverCoordinator::willStop);
    });
    view->moveToWindow(saver::SaverView::Window{index, true, std::nullopt});
    host.screens.push_back({std::move(view), std::move(surface), window});
    return true;
}

/// Draws the posters of the windows that play no tour: when their mode changed, and every second for
/// the picture and the message (the window may have been covered meanwhile).
void paintPosters() {
    if (!host.connection) return;
    for (auto& s : host.screens) {
        if (!s.window || s.view->tour()) continue;
        const bool black = s.view->poster.mode == saver::SaverPosterView::Mode::black;
        const double now = platform::mediaTime();
        if (!s.view->poster.needsDisplay && (black || now - s.posterPaintedAt < 1)) continue;
        s.view->poster.needsDisplay = false;
        s.posterPaintedAt = now;
        const auto bounds = s.view->bounds();
        const platform::Size size{bounds.width, bounds.height};
        const auto image = platform::ImageRenderer(size).image(
            [&](platform::DrawContext& c) { s.view->poster.draw(c, size); });
        if (image)
            host.connection->putPixels(s.window, image->pixels().data(), image->pixelWidth(), image->pixelHeight(),
                                       image->bytesPerRow());
    }
}

/// A window's occlusion, as its GPU view hears of it, reaches the saver view.
void followOcclusion() {
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::HostEvents::windowDidChangeOcclusionState, std::nullopt, [](const platform::Notification& n) {
            const auto* surface = std::any_cast<platform::View*>(&n.object);
            if (!surface) return;
            for (auto& s : host.screens)
                if (s.surface.get() == *surface) s.view->occlusionChanged(s.surface->occlusionVisible());
        });
}

std::optional<uint64_t> parseWindowId(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long id = std::strtoull(text.c_str(), &end, 0);
    if (errno || !end || *end || id == 0) return std::nullopt;
    return id;
}

/// The window XScreenSaver hands over: "-window-id", else $XSCREENSAVER_WINDOW, else the root window
/// with "-root"; none outside XScreenSaver. `invalid` is set when a given id does not parse.
std::optional<uint64_t> hackWindow(bool root, bool& invalid, bool& isHack) {
    std::string text;
    if (const auto arg = platform::Defaults::argument("window-id")) {
        text = arg->asString().value_or("");
    } else if (const char* env = std::getenv("XSCREENSAVER_WINDOW")) {
        text = env;
    }
    isHack = root || !text.empty();
    if (!text.empty()) {
        const auto id = parseWindowId(text);
        invalid = !id;
        return id;
    }
    return std::nullopt;
}

void followMonitors();

bool openDisplay() {
    std::string failure;
    host.connection = platform::X11Connection::open({}, &failure);
    if (!host.connection) {
        platform::Log::system(platform::stringf("cannot open the display: %s", failure.c_str()));
        return false;
    }
    // A blanked display is the host's display sleep; a suspended machine, where the login manager
    // says so, is the system's.
    host.connection->watchDisplaySleep();
    host.systemSleep = std::make_unique<platform::SystemSleep>(platform::SystemSleep::loginManager());
    // The power-saver profile asks for the 30-fps mode, as the "lowPowerMode" setting does.
    host.powerProfile = std::make_unique<platform::PowerProfile>(platform::PowerProfile::daemon());
    host.connection->watchScreenChanges(followMonitors);
    followOcclusion();
    return true;
}

bool setUpHack(std::optional<uint64_t> window) {
    if (!openDisplay()) return false;
    uint64_t id = window.value_or(0);
    if (!window) id = host.connection->rootWindow();
    if (!addWindowScreen(id, 0, false)) {
        platform::Log::system(platform::stringf("the window 0x%llx cannot be drawn in", (unsigned long long)id));
        return false;
    }
    return true;
}

bool addCoveringScreen(const platform::X11Connection::Monitor& monitor, int index) {
    const auto window = host.connection->createCoveringWindow(monitor, "Nimbrel");
    if (!window || !addWindowScreen(window->id, index, false)) return false;
    host.screens.back().coversMonitor = true;
    return true;
}

/// A view whose monitor went away stops and goes, and so does its window.
void removeScreen(uint64_t window) {
    const auto it = std::find_if(host.screens.begin(), host.screens.end(),
                                 [window](const Screen& s) { return s.window == window; });
    if (it == host.screens.end()) return;
    it->view->stopAnimation();
    host.screens.erase(it);
    host.connection->destroyWindow(window);
}

/// The screen's layout changed: in the desktop mode every monitor keeps one covering window, in the
/// monitors' order (the primary first); a new monitor gets a started view, a view of a monitor that went
/// away ends. Then the coordinator looks at the displays again.
void followMonitors() {
    const auto monitors = host.connection->monitors();
    std::vector<uint64_t> covering;
    for (const auto& s : host.screens)
        if (s.coversMonitor) covering.push_back(s.window);
    if (!covering.empty()) {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const auto& m = monitors[i];
            if (i >= covering.size()) {
                if (addCoveringScreen(m, int(i))) host.screens.back().view->startAnimation();
                continue;
            }
            host.connection->placeWindow(covering[i], m);
            for (auto& s : host.screens)
                if (s.window == covering[i]) s.view->setFrame({0, 0, double(m.width), double(m.height)});
        }
        for (std::size_t i = monitors.size(); i < covering.size(); ++i) removeScreen(covering[i]);
    }
    platform::NotificationCenter::defaultCenter().post(SaverCoordinator::screensChanged);
}

bool setUpDesktop() {
    if (!openDisplay()) return false;
    std::vector<platform::X11Connection::Monitor> monitors = host.connection->monitors();
    const bool oneWindow = render::intSetting("window", 0) != 0;
    if (oneWindow) {
        const auto window = host.connection->createWindow(1280, 720, "Nimbrel");
        if (!window || !addWindowScreen(window->id, 0, false)) return false;
    }
    for (std::size_t i = 0; i < monitors.size() && !oneWindow; ++i)
        if (!addCoveringScreen(monitors[i], int(i))) return false;
    if (render::intSetting("preview", 0) != 0) {
        const auto window = host.connection->createWindow(320, 180, "Nimbrel preview");
        if (!window || !addWindowScreen(window->id, 0, true)) return false;
    }
    return true;
}

void setUpHeadless() {
    const int count = int(render::checkedIntSetting("screens", 1, 1, 8));
    // A headless view's points are its pixels.
    const double width = double(render::checkedIntSetting("width", 960, 160, 7680));
    const double height = double(render::checkedIntSetting("height", 540, 90, 4320));
    for (int i = 0; i < count; ++i) {
        auto view = saver::SaverView::make(SaverCoordinator::shared(), {0, 0, width, height}, false);
        view->moveToWindow(saver::SaverView::Window{i, true, std::nullopt});
        host.screens.push_back({std::move(view), platform::View::makeHeadless({width, height}), 0});
    }
}

/// The options window is another process: when it saves, the running views follow at once.
void watchOptions() {
    const auto& file = saver::SaverOptions::defaults().file();
    if (file.empty()) return;
    std::string failure;
    host.optionsWatch = platform::FileWatch::watch(file, [] { SaverCoordinator::shared().optionsSaved(); }, &failure);
    if (!host.optionsWatch)
        platform::Log::system(platform::stringf("options saved later are not followed: %s", failure.c_str()));
}

/// Snapshots come only from a tour, and without planet data no view ever plays one (the views show the
/// message that the data are missing, for the whole process): a run that is to end after its last
/// snapshot would wait for ever, so it ends at once with a failure.
void endWhenSnapshotsCannotCome() {
    if (!render::Snapshot::shared().quitsAfterLast() || data::SaverData::isAvailable()) return;
    platform::Log::system("no planet data found: the snapshots asked for cannot be taken; ending");
    platform::Termination::endProcess(1);
}

/// A run that is to end after its snapshots, whose snapshot times are all unusable, would play until it
/// is killed: it ends at once with a failure (the unusable times are named when they are read).
void endWhenNoSnapshotTimeIsUsable() {
    if (!render::Snapshot::shared().quitsWithoutAnyTime()) return;
    platform::Log::system("snapshotAt holds no time a snapshot can be taken at: the snapshots asked for cannot be "
                          "taken; ending");
    platform::Termination::endProcess(1);
}

/// A run that is to end after its snapshots, with no file to write them to (no snapshotPath, or an empty
/// one), would play until it is killed: it ends at once with a failure.
void endWhenNoSnapshotPathIsGiven() {
    if (!render::Snapshot::shared().quitsWithoutAPath()) return;
    platform::Log::system("snapshotPath names no file to write the snapshots to: the snapshots asked for cannot be "
                          "taken; ending");
    platform::Termination::endProcess(1);
}

/// A view smaller than 480 x 270 is a host's preview: it shows the poster and plays no tour. A headless
/// run whose views are all that small would wait for ever for the snapshots it is to end after: it ends
/// at once with a failure.
void endWhenNoHeadlessViewPlays() {
    if (!render::Snapshot::shared().quitsAfterLast()) return;
    if (std::any_of(host.screens.begin(), host.screens.end(), [](const Screen& s) { return !s.view->isPreviewLike(); }))
        return;
    platform::Log::system("the headless view is smaller than 480 x 270, the size of a preview, which plays no tour: "
                          "the snapshots asked for cannot be taken; ending");
    platform::Termination::endProcess(1);
}

/// Once a headless run's script has run its last step, nothing but the steps' own consequences (a wake's
/// wait, a hidden window's limit) changes which views play: when none plays or will, the run says so, and
/// a run that is to end after its snapshots ends with a failure, since they cannot be taken. Judged again
/// whenever the coordinator applies its rule.
void judgeWhatPlays() {
    if (!host.scriptRan || host.toldNothingPlays) return;
    if (platform::Termination::requestedEnd() || platform::Termination::endPending()) return;
    if (SaverCoordinator::shared().aViewMayPlay()) return;
    host.toldNothingPlays = true;
    const std::string why = host.scriptStartedAView ? "the host script has run its last step and no view plays a tour"
                                                    : "the host script starts no view";
    if (render::Snapshot::shared().quitsAfterLast()) {
        render::Snapshot::shared().cannotBeTaken(why);
        return;
    }
    platform::Log::system(why + ": nothing plays until the program is ended");
}

/// The script's last step has run. The notifications its steps posted are delivered on the main queue,
/// and the coordinator's rule is applied there too: the judgement comes after them.
void scriptRan() {
    if (!host.headless) return;
    platform::DispatchQueue::main().async([] {
        host.scriptRan = true;
        judgeWhatPlays();
    });
}

void runStep(const saver::HostScript& script, std::size_t index) {
    using K = saver::HostScript::Kind;
    auto& center = platform::NotificationCenter::defaultCenter();
    for (; index < script.steps.size(); ++index) {
        const auto& step = script.steps[index];
        saver::SaverView* view =
            std::size_t(step.view) < host.screens.size() ? host.screens[std::size_t(step.view)].view.get() : nullptr;
        switch (step.kind) {
        case K::start:
            if (!view) break;
            view->startAnimation();
            host.scriptStartedAView = true;
            break;
        case K::stop: if (view) view->stopAnimation(); break;
        case K::hide: if (view) view->occlusionChanged(false); break;
        case K::show: if (view) view->occlusionChanged(true); break;
        case K::sleep: platform::NotificationCenter::workspaceCenter().post(SaverCoordinator::screensDidSleep); break;
        case K::wake: platform::NotificationCenter::workspaceCenter().post(SaverCoordinator::screensDidWake); break;
        case K::screens: center.post(SaverCoordinator::screensChanged); break;
        case K::willStop: platform::NotificationCenter::distributedCenter().post(SaverCoordinator::willStop); break;
        case K::quit: platform::Termination::requestEnd(0); return;
        case K::wait:
            platform::DispatchQueue::main().asyncAfter(step.seconds, [&script, index] { runStep(script, index + 1); });
            return;
        }
    }
    scriptRan();
}

/// `text` with its control characters (and backslashes) written as escapes, for one line of the log.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += platform::stringf("\\x%02x", byte);
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Under a file-size limit a write past it then fails (EFBIG) and is handled, as a full disk is,
    // instead of ending the program in the middle of a settings file's rewrite. Both processes write
    // the settings: this one and the options window's.
    std::signal(SIGXFSZ, SIG_IGN);
    // The options window runs in a process of its own, before and without anything of the GL host.
    if (const std::vector<std::string> arguments(argv + 1, argv + argc); saver::isConfigureRequest(arguments))
        return saver::runOptionsWindow(arguments);
    // Before any thread starts: on six cores the rasteriser's and the program's threads had made 34
    // arenas, which kept about 110 MiB free among them, against 20 MiB in two, at the same frame time.
    platform::FreedMemory::shareArenas(2);
    std::vector<std::string> args(argv + 1, argv + argc);
    // "-root" stands alone; every other option is a "-key value" pair of the settings.
    const bool root = std::erase(args, std::string("-root")) > 0;
    platform::Defaults::setArguments(args);
    render::tellUnusableArguments();
    // Before anything slow, so that a signal at any moment of the start ends the program through its
    // teardown.
    platform::Termination::install(testWatchdogGrace());
    if (render::intSetting("virtualClock", 0) != 0) platform::VirtualClock::install();

    bool invalidWindow = false, isHack = false;
    const auto window = hackWindow(root, invalidWindow, isHack);
    if (invalidWindow) {
        platform::Log::system("the window id to draw in is not a window id; ending");
        platform::Termination::endProcess(1);
    }
    host.xscreensaver = isHack;
    // A hack's lines belong in the system log with the host's; ours also go to standard error.
    if (isHack) platform::Log::setUseSyslog(true);
    const bool headless = !isHack && (!std::getenv("DISPLAY") || render::intSetting("headless", 0) != 0);
    host.headless = headless;

    std::string scriptText = render::textSetting("hostScript").value_or(headless ? "start 0" : "");
    std::string failure;
    const auto script = saver::HostScript::parse(scriptText, &failure);
    if (!script) {
        platform::Log::system(
            platform::stringf("the host script step \"%s\" is not understood", escaped(failure).c_str()));
        platform::Termination::endProcess(1);
    }

    SaverCoordinator::Services services;
    services.inSystemHost = isHack;
    services.hostIdentifier = isHack ? "xscreensaver" : headless ? "headless" : "desktop";
    services.reconciled = judgeWhatPlays;
    services.makeTour = [](saver::SaverView& view, bool playsMusic) {
        const auto* screen = host.screenOf(view);
        auto surface = screen ? screen->surface : nullptr;
        return std::make_unique<saver::SaverTourHost>(
            view.bounds(), playsMusic,
            [surface](bool music) { return std::make_shared<saver::TourControllerPlayer>(surface, music); },
            saver::SaverScheduler::main());
    };
    SaverCoordinator::shared(std::move(services));
    endWhenNoSnapshotPathIsGiven();
    endWhenNoSnapshotTimeIsUsable();
    endWhenSnapshotsCannotCome();
    watchOptions();

    bool ready = true;
    if (headless) {
        // Nobody listens to a headless run: its music keeps time on the null output.
        platform::AudioBackend::preferNullOutput(true);
        setUpHeadless();
        endWhenNoHeadlessViewPlays();
    } else if (isHack) {
        ready = setUpHack(window);
    } else {
        ready = setUpDesktop();
    }
    if (!ready) platform::Termination::endProcess(1);

    // The host starts the views it covers; a headless run starts them by its script.
    if (!headless && !isHack) {
        for (auto& s : host.screens) s.view->startAnimation();
    } else if (isHack) {
        host.screens.front().view->startAnimation();
    }
    runStep(*script, 0);
    host.posterTimer = saver::SaverScheduler::main().every(0.25, paintPosters);

    scheduleTestHang();
    // Until a termination signal, a "quit" step (also one among the steps run above, before the loop
    // runs) or the last snapshot of -snapshotQuit (or a tour that finds no world left to take the
    // snapshots from). The stop is the host's announcement that the saver stops: every tour ends before
    // the process does.
    platform::RunLoop::main().run();
    SaverCoordinator::shared().saverWillStop(SaverCoordinator::willStop);
    // Background work (a world being prepared, a texture load) may still run: the process ends without
    // destroying the process-wide objects it uses.
    platform::Termination::endProcess(platform::Termination::requestedEnd().value_or(0));
}
