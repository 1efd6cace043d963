#pragma once

#include "platform/view/HostEvents.hpp"
#include "saver/SaverScheduler.hpp"
#include "saver/SaverTourHost.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace saver {

class SaverView;

/// The one object per host process that decides which saver views play a tour: a view plays only
/// when it is started, full size, in a window, not hidden for 10 seconds, the planet data were found
/// and the displays are awake; each display plays at most one view, the most recently started; and
/// unless `allDisplays` is on only one view of the process plays, the one on display 0 or else the most
/// recently started. It also stops every view when the host announces its stop, follows display sleep
/// and wake, and ends an idle host process. Main thread.
class SaverCoordinator {
public:
    /// The host's stop announcements, posted on the default or the distributed centre.
    static constexpr const char* willStop = "com.apple.screensaver.willstop";
    static constexpr const char* didStop = "com.apple.screensaver.didstop";
    /// Display and system sleep and wake, posted on the workspace centre.
    static constexpr const char* screensDidSleep = platform::HostEvents::screensDidSleep;
    static constexpr const char* willSleep = platform::HostEvents::willSleep;
    static constexpr const char* screensDidWake = platform::HostEvents::screensDidWake;
    static constexpr const char* didWake = platform::HostEvents::didWake;
    /// The screen layout changed, posted on the default centre.
    static constexpr const char* screensChanged = "ApplicationDidChangeScreenParameters";

    /// What the coordinator uses of the process; each has a default for the program.
    struct Services {
        SaverScheduler* scheduler = nullptr;
        /// Whether the planet data were found (the companion-data search).
        std::function<bool()> dataAvailable;
        /// Starts building the scene catalogue in the background.
        std::function<void()> preloadCatalog;
        /// The store's `allDisplays` option.
        std::function<bool()> allDisplays;
        /// Re-reads the options store and copies the tour's options into the standard defaults.
        std::function<void()> applyOptions;
        /// The `saverIdleExit` setting when set (a value that does not convert reads 0).
        std::function<std::optional<double>()> idleExitSetting;
        /// Whether the options window is showing.
        std::function<bool()> sheetVisible;
        /// Makes the tour host of a chosen view.
        std::function<std::unique_ptr<SaverTourHost>(SaverView& view, bool playsMusic)> makeTour;
        /// Ends the process: flushes what is pending and leaves at once.
        std::function<void(int status)> exit;
        /// Told after every application of the playing rule: a tour may have come or gone.
        std::function<void()> reconciled;
        /// Whether this process is a screen-saver host's (an XScreenSaver hack).
        bool inSystemHost = false;
        /// Who hosts us, for the first log line.
        std::string hostIdentifier;
        /// Whether to observe the host notifications on the process's centres.
        bool observeNotifications = true;
    };

    explicit SaverCoordinator(Services services);
    ~SaverCoordinator();
    SaverCoordinator(const SaverCoordinator&) = delete;
    SaverCoordinator& operator=(const SaverCoordinator&) = delete;

    /// The program's coordinator, made on first use with `services` (later calls ignore them).
    static SaverCoordinator& shared(Services services);
    static SaverCoordinator& shared();

    void registerView(const std::shared_ptr<SaverView>& view);
    void started(SaverView& view);
    void visibilityChanged(SaverView& view);
    /// Applies the playing rule now.
    void reconcile();
    /// The host's stop announcement `name`: every full-size view stops.
    void saverWillStop(const std::string& name);
    /// Display sleep (true) or wake (false) announced by `name`; tours come back 1.5 s after the last wake.
    void setAsleep(bool asleep, const std::string& name);
    /// The options window saved the options: the tours to come get them, and a changed `allDisplays`
    /// applies at once.
    void optionsSaved();
    /// Every 5 seconds: ends an idle process.
    void checkIdle();

    /// Whether a view plays a tour, or will without another host event (the displays wake at the end
    /// of their wait).
    bool aViewMayPlay();

    double now() const { return scheduler_.now(); }
    bool displaysAsleep() const { return displaysAsleep_; }
    /// The live views in registration order.
    std::vector<std::shared_ptr<SaverView>> liveViews();

    double lastActive;

private:
    void scheduleReconcile();
    void observe();
    std::vector<std::shared_ptr<SaverView>> pruneViews();
    std::vector<SaverView*> choose(const std::vector<std::shared_ptr<SaverView>>& live, bool dataAvailable);

    Services services_;
    SaverScheduler& scheduler_;
    std::vector<std::weak_ptr<SaverView>> views_;
    bool displaysAsleep_ = false;
    std::shared_ptr<SaverScheduler::Work> wakeWork_;
    bool reconcilePending_ = false;
    bool hasRun_ = false;
    double idleExitSeconds_ = 65;
    bool catalogPreloaded_ = false;
    std::shared_ptr<SaverScheduler::Work> idleTimer_;
    std::vector<std::pair<int, std::uint64_t>> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace saver
