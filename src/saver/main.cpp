// nimbrel-saver: plays the tour the way the screen saver's host will, in one view: an X11 window when
// a display is present, otherwise (or with "-headless 1") a headless view.

#include "data/SaverData.hpp"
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
#include "tour/TourController.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

/// The tour's options as the options store holds them, with their defaults.
const std::vector<std::pair<std::string, platform::DefaultsValue>>& tourOptions() {
    static const std::vector<std::pair<std::string, platform::DefaultsValue>> options = {
        {"planetChoice", "both"},      {"labelsEnabled", true},       {"descriptionsEnabled", true},
        {"musicEnabled", false},       {"surfaceDetail", 1},          {"sceneOrder", "randomStart"},
        {"excludedScenes", platform::DefaultsValue::Array{}},
    };
    return options;
}

/// Copies the saver's options into the standard defaults, where the tour reads them, before the tour
/// player is made.
void applyOptionsToStandard() {
    auto& store = platform::Defaults::screenSaver();
    std::map<std::string, platform::DefaultsValue> registered;
    for (const auto& [key, value] : tourOptions()) registered.emplace(key, value);
    store.registerDefaults(registered);
    store.synchronize();
    auto& standard = platform::Defaults::standard();
    for (const auto& [key, value] : tourOptions()) {
        if (const auto stored = store.object(key)) standard.set(key, *stored);
    }
}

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
    // First, so that a signal at any moment of the start ends the program through its teardown.
    platform::Termination::install();
    platform::Defaults::setArguments(std::vector<std::string>(argv + 1, argv + argc));
    // The companion-data search runs before anything reads the data root; it logs where it found the data.
    if (!data::SaverData::isAvailable()) {
        platform::Log::out("nimbrel-saver: no planet data found; nothing to play.");
        platform::Termination::endProcess(1);
    }
    applyOptionsToStandard();

    Screen screen;
    const bool headless = !std::getenv("DISPLAY") || render::intSetting("headless", 0) != 0;
    if (!headless) screen = makeWindowedView();
    if (!screen.view) screen.view = platform::View::makeHeadless({960, 540});

    auto controller = std::make_shared<tour::TourController>();
    controller->music.silenced = true;
    const render::MetalView metalView(controller);
    const auto view = metalView.makeView(screen.view);

    scheduleTestHang();
    // Until a termination signal or the last snapshot of -snapshotQuit.
    platform::RunLoop::main().run();
    controller->teardown();
    render::MetalView::dismantleView(*view);
    // Background work (a world being prepared, a texture load) may still run: the process ends without
    // destroying the process-wide objects it uses.
    platform::Termination::endProcess(platform::Termination::requestedEnd().value_or(0));
}
