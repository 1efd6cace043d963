// nimbrel-saver: plays the tour the way the screen saver's host will, in one view: an X11 window when
// a display is present, otherwise (or with "-headless 1") a headless view.

#include "data/SaverData.hpp"
#include "platform/audio/AudioPlayer.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/view/View.hpp"
#include "platform/view/X11Connection.hpp"
#include "render/MetalView.hpp"
#include "render/Settings.hpp"
#include "saver/SaverOptions.hpp"
#include "saver/options/OptionsWindow.hpp"
#include "tour/TourController.hpp"
#include "tour/TourView.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

/// A test hook: "-testHangMain <seconds>" on the command line makes the main thread stop answering
/// that many seconds after the tour starts, so that a test can see the watchdog end the program. It is
/// read from the command line only, never from the stored settings, and no option sets it.
void scheduleTestHang() {
    const auto seconds = platform::Defaults::argument("testHangMain");
    if (!seconds) return;
    platform::DispatchQueue::main().asyncAfter(seconds->asDouble(), [] {
        platform::Log::system("test hook: the main thread hangs");
        for (;;) ::pause();
    });
}

struct Screen {
    std::shared_ptr<platform::X11Connection> connection;
    std::shared_ptr<platform::View> view;
};

/// A window of our own on the display, drawn by a device opened on that display; none when either
/// cannot be made.
Screen makeWindowedView() {
    std::string failure;
    auto connection = platform::X11Connection::open({}, &failure);
    if (!connection) {
        platform::Log::system(platform::stringf("cannot open the display: %s", failure.c_str()));
        return {};
    }
    gpu::DeviceOptions options;
    options.x11Display = connection->display();
    auto device = gpu::Device::createSystemDefault(options, &failure);
    if (!device) {
        platform::Log::system(platform::stringf("cannot draw on the display: %s", failure.c_str()));
        return {};
    }
    const auto window = connection->createWindow(1280, 720, "Nimbrel");
    if (!window) {
        platform::Log::system("cannot open a window on the display");
        return {};
    }
    auto view = platform::View::makeWindowed(connection, window->id);
    if (view) view->setDevice(std::move(device));
    // A blanked display holds the tour's frames as the host's sleep would.
    connection->watchDisplaySleep();
    return {std::move(connection), std::move(view)};
}

} // namespace

int main(int argc, char** argv) {
    // The options window runs in a process of its own, before and without anything of the GL host.
    if (const std::vector<std::string> arguments(argv + 1, argv + argc); saver::isConfigureRequest(arguments))
        return saver::runOptionsWindow(arguments);
    // First, so that a signal at any moment of the start ends the program through its teardown.
    platform::Termination::install();
    platform::Defaults::setArguments(std::vector<std::string>(argv + 1, argv + argc));
    // The companion-data search runs before anything reads the data root; it logs where it found the data.
    if (!data::SaverData::isAvailable()) {
        platform::Log::out("nimbrel-saver: no planet data found; nothing to play.");
        platform::Termination::endProcess(1);
    }
    saver::SaverOptions::applyToStandard();

    Screen screen;
    const bool headless = !std::getenv("DISPLAY") || render::intSetting("headless", 0) != 0;
    if (!headless) screen = makeWindowedView();
    if (!screen.view) screen.view = platform::View::makeHeadless({960, 540});
    // Nobody listens to a headless run: its music keeps time on the null output.
    if (!screen.connection) platform::AudioBackend::preferNullOutput(true);

    // The one view is the only playing view, so it plays the music (when the options turn it on).
    auto controller = std::make_shared<tour::TourController>();
    controller->music.silenced = false;
    const render::MetalView metalView(controller);
    const auto view = metalView.makeView(screen.view);
    const auto tourView = tour::TourView::make(controller, screen.view);

    scheduleTestHang();
    // Until a termination signal or the last snapshot of -snapshotQuit.
    platform::RunLoop::main().run();
    controller->teardown();
    render::MetalView::dismantleView(*view);
    // Background work (a world being prepared, a texture load) may still run: the process ends without
    // destroying the process-wide objects it uses.
    platform::Termination::endProcess(platform::Termination::requestedEnd().value_or(0));
}
