/*
 * Decides which screen-saver views run a tour, and ends the host process after a long idle time.
 * Views register and report their start and visibility, while notifications report stops, sleep,
 * wake and screen changes. These events update shared state and lead to reconcile, which asks
 * choose for the views that should play, then removes, creates or keeps tours to match. Views are
 * held weakly, so each pass works on the strong references pruneViews returns. Delayed callbacks
 * check alive_ first, because they may fire after the coordinator is gone.
 */
#include "saver/SaverCoordinator.hpp"

#include "data/AppBundle.hpp"
#include "data/SaverData.hpp"
#include "data/SaverLog.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "saver/SaverOptions.hpp"
#include "saver/SaverView.hpp"

#include <algorithm>
#include <map>

#include <unistd.h>

namespace saver {
namespace {

// All three are in seconds: how long a hidden view stays eligible for a tour, how long a wake
// waits before tours may return, and how often idleness is checked.
constexpr double kHiddenLimit = 10;
constexpr double kWakeDelay = 1.5;
constexpr double kIdleCheck = 5;

std::string displayText(std::optional<int> index) { return index ? std::to_string(*index) : "none"; }

std::optional<double> idleExitFromDefaults() {
    const auto value = platform::Defaults::standard().object("saverIdleExit");
    if (!value) return std::nullopt;
    return value->asDouble();
}

// Fills in each service the caller left empty. The scheduler has to be settled first, because the
// default makeTour captures it.
SaverCoordinator::Services withDefaults(SaverCoordinator::Services s) {
    if (!s.scheduler) s.scheduler = &SaverScheduler::main();
    if (!s.dataAvailable) s.dataAvailable = [] { return data::SaverData::isAvailable(); };
    if (!s.preloadCatalog) s.preloadCatalog = [] { data::SceneCatalog::preload(); };
    if (!s.allDisplays) s.allDisplays = [] { return SaverOptions::defaults().boolean("allDisplays"); };
    if (!s.applyOptions) s.applyOptions = [] { SaverOptions::applyToStandard(); };
    if (!s.idleExitSetting) s.idleExitSetting = idleExitFromDefaults;
    if (!s.sheetVisible) s.sheetVisible = [] { return false; };
    if (!s.exit) s.exit = [](int status) { platform::Termination::endProcess(status); };
    if (!s.makeTour) {
        s.makeTour = [scheduler = s.scheduler](SaverView& view, bool playsMusic) {
            return std::make_unique<SaverTourHost>(
                view.bounds(), playsMusic, [](bool) { return std::shared_ptr<TourPlayer>(); }, *scheduler);
        };
    }
    if (s.hostIdentifier.empty()) s.hostIdentifier.push_back('?');
    return s;
}

/// 0: the distributed centre, 1: the default centre, 2: the workspace centre.
platform::NotificationCenter& centreOf(int centre) {
    if (centre == 0) return platform::NotificationCenter::distributedCenter();
    return centre == 1 ? platform::NotificationCenter::defaultCenter() : platform::NotificationCenter::workspaceCenter();
}

// readlink adds no terminator, so the string is built from the returned length. For a path without
// a slash, npos + 1 wraps to 0 and the whole text is the name.
std::string processName() {
    char buffer[256] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "?";
    const std::string path(buffer, std::size_t(n));
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

SaverCoordinator::SaverCoordinator(Services services)
    : lastActive(0), services_(withDefaults(std::move(services))), scheduler_(*services_.scheduler) {
    lastActive = now();
    // Without a setting, idleExitSeconds_ keeps the value it already has.
    if (const auto seconds = services_.idleExitSetting()) idleExitSeconds_ = *seconds;
    data::SaverLog::log(platform::stringf("coordinator in %s (%s, pid %d), saver %s at %s",
                                          services_.hostIdentifier.c_str(), processName().c_str(), int(::getpid()),
                                          NIMBREL_VERSION, data::AppBundle::code().url.string().c_str()));
    if (services_.observeNotifications) observe();
    std::weak_ptr<bool> alive = alive_;
    idleTimer_ = scheduler_.every(kIdleCheck, [this, alive] {
        if (alive.lock()) checkIdle();
    });
}

SaverCoordinator::~SaverCoordinator() {
    if (idleTimer_) idleTimer_->cancel();
    if (wakeWork_) wakeWork_->cancel();
    // Each token is stored with the number of its centre, since it has to be removed from the
    // centre that issued it.
    for (const auto& [centre, token] : observers_) {
        centreOf(centre).removeObserver(token);
    }
}

SaverCoordinator& SaverCoordinator::shared(Services services) {
    // Built by the first call only; services passed by a later call are ignored, and so is the
    // empty set from the overload below.
    static SaverCoordinator coordinator(std::move(services));
    return coordinator;
}

SaverCoordinator& SaverCoordinator::shared() { return shared(Services{}); }

void SaverCoordinator::observe() {
    std::weak_ptr<bool> alive = alive_;
    const auto add = [&](int centre, const char* name, std::function<void(const std::string&)> handler) {
        auto& c = centreOf(centre);
        const auto token = c.addObserver(name, platform::DispatchQueue::main(),
                                         [alive, handler](const platform::Notification& n) {
                                             if (alive.lock()) handler(n.name);
                                         });
        observers_.emplace_back(centre, token);
    };
    // Both stop names are watched on both centres, so one stop may arrive several times. A repeat
    // does no harm: the views are no longer started, and reconcile finds nothing left to remove.
    const auto stop = [this](const std::string& name) { saverWillStop(name); };
    add(0, willStop, stop);
    add(1, willStop, stop);
    add(0, didStop, stop);
    add(1, didStop, stop);
    add(2, screensDidSleep, [this](const std::string& name) { setAsleep(true, name); });
    add(2, willSleep, [this](const std::string& name) { setAsleep(true, name); });
    add(2, screensDidWake, [this](const std::string& name) { setAsleep(false, name); });
    add(2, didWake, [this](const std::string& name) { setAsleep(false, name); });
    add(1, screensChanged, [this](const std::string&) { scheduleReconcile(); });
}

// Drops views that have gone and returns strong references to the rest in registration order. A
// caller must hold the result for as long as it uses raw pointers to those views.
std::vector<std::shared_ptr<SaverView>> SaverCoordinator::pruneViews() {
    std::vector<std::shared_ptr<SaverView>> live;
    std::vector<std::weak_ptr<SaverView>> kept;
    for (const auto& weak : views_) {
        if (auto view = weak.lock()) {
            live.push_back(std::move(view));
            kept.push_back(weak);
        }
    }
    views_ = std::move(kept);
    return live;
}

std::vector<std::shared_ptr<SaverView>> SaverCoordinator::liveViews() { return pruneViews(); }

void SaverCoordinator::registerView(const std::shared_ptr<SaverView>& view) {
    pruneViews();
    views_.push_back(view);
    // Until data are found the search is asked again at every registration.
    if (!catalogPreloaded_ && services_.dataAvailable()) {
        // Set before the preload, so that the catalog is asked for once however many views
        // register.
        catalogPreloaded_ = true;
        services_.preloadCatalog();
    }
    scheduleReconcile();
}

void SaverCoordinator::started(SaverView& view) {
    view.started = true;
    hasRun_ = true;
    view.startedAt = now();
    lastActive = view.startedAt;
    data::SaverLog::log(platform::stringf("view #%d start (preview-like %d, display %s, %s)", view.serial(),
                                          view.isPreviewLike() ? 1 : 0, displayText(view.screenIndex()).c_str(),
                                          rectText(view.bounds()).c_str()));
    if (!view.isPreviewLike()) {
        for (const auto& other : pruneViews()) {
            if (other.get() == &view || !other->started || other->isPreviewLike()) continue;
            // A started view is retired if it shares the new view's display or has no window. One
            // with a window on another display goes on, so several displays can play together.
            // Only the flag changes here; the reconcile queued below removes the tour.
            if (other->hasWindow() && other->screenIndex() != view.screenIndex()) continue;
            data::SaverLog::log(platform::stringf("view #%d retired by #%d", other->serial(), view.serial()));
            other->started = false;
        }
    }
    scheduleReconcile();
}

// Gathers a burst of requests into one queued pass. reconcile clears the flag as it begins, so a
// request made while it runs queues another pass.
void SaverCoordinator::scheduleReconcile() {
    if (reconcilePending_) return;
    reconcilePending_ = true;
    std::weak_ptr<bool> alive = alive_;
    scheduler_.async([this, alive] {
        if (alive.lock()) reconcile();
    });
}

void SaverCoordinator::visibilityChanged(SaverView& view) {
    scheduleReconcile();
    if (view.hiddenSince) {
        // Each change queues its own recheck, just after the hidden limit.
        std::weak_ptr<bool> alive = alive_;
        // The extra 0.1 s puts the recheck past the limit. A slightly early one would still find
        // the view eligible, and the idle timer doesn't reconcile, so the tour could run on while
        // hidden.
        scheduler_.after(kHiddenLimit + 0.1, [this, alive] {
            if (alive.lock()) reconcile();
        });
    }
}

// Picks at most one view per display, or one in all when the allDisplays option is off. The raw
// pointers it returns are valid only while the caller holds live.
std::vector<SaverView*> SaverCoordinator::choose(const std::vector<std::shared_ptr<SaverView>>& live,
                                                 bool dataAvailable) {
    const double t = now();
    std::vector<SaverView*> eligible;
    for (const auto& view : live) {
        if (!view->started || view->isPreview() || view->isPreviewLike() || !dataAvailable || displaysAsleep_ ||
            !view->hasWindow())
            continue;
        if (view->hiddenSince && t - *view->hiddenSince >= kHiddenLimit) continue;
        eligible.push_back(view.get());
    }
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const SaverView* a, const SaverView* b) { return a->startedAt < b->startedAt; });
    std::map<int, SaverView*> byDisplay;
    // Views come in order of start, so a later one overwrites an earlier one. With starts at 10
    // and 12 on display 0 and at 11 on display 1, those of 12 and 11 remain. Views without a
    // display index share the key -1.
    for (SaverView* view : eligible) byDisplay[view->screenIndex().value_or(-1)] = view;
    std::vector<SaverView*> chosen;
    for (const auto& [index, view] : byDisplay) chosen.push_back(view);
    if (!services_.allDisplays() && chosen.size() > 1) {
        SaverView* pick = nullptr;
        for (SaverView* view : chosen) {
            if (view->screenIndex() == 0) pick = view;
        }
        // The view on display 0 is preferred; without one, the latest started is taken.
        if (!pick) {
            for (SaverView* view : chosen) {
                if (!pick || view->startedAt > pick->startedAt) pick = view;
            }
        }
        chosen = {pick};
    }
    return chosen;
}

// Brings tours and posters in line with the current choice. The first loop removes tours before
// the second makes any, so a dropped tour is torn down before its replacement starts.
void SaverCoordinator::reconcile() {
    reconcilePending_ = false;
    const auto live = pruneViews();
    const bool dataAvailable = services_.dataAvailable();
    const auto chosen = choose(live, dataAvailable);
    const auto isChosen = [&](const SaverView* view) {
        return std::find(chosen.begin(), chosen.end(), view) != chosen.end();
    };
    for (const auto& view : live) {
        if (!view->tour() || isChosen(view.get())) continue;
        data::SaverLog::log(platform::stringf("view #%d tour off", view->serial()));
        view->tour()->teardown();
        view->setTour(nullptr);
    }
    for (const auto& view : live) {
        SaverPosterView::Mode mode = SaverPosterView::Mode::black;
        if (isChosen(view.get())) {
            // A tour's start builds a GPU device and its controller, seconds of the main thread on a busy
            // machine: once the program is ending none starts, since the teardown would wait for it.
            if (!view->tour() && !platform::Termination::endPending()) {
                // Keeps the music to one view where there are several: with displays 0 and 1
                // playing, only 0 gets it, while a view alone on display 1 gets it too.
                const bool music = !view->screenIndex() || view->screenIndex() == 0 || chosen.size() == 1;
                data::SaverLog::log(platform::stringf("view #%d tour on (display %s, %s, music %d)", view->serial(),
                                                      displayText(view->screenIndex()).c_str(),
                                                      rectText(view->bounds()).c_str(), music ? 1 : 0));
                view->setTour(services_.makeTour(*view, music));
            }
        } else if (view->isPreviewLike()) {
            mode = SaverPosterView::Mode::poster;
        } else if (!dataAvailable && view->started) {
            mode = SaverPosterView::Mode::needsApp;
        }
        // A redraw is asked for only when the mode differs, so repeated passes don't repaint an
        // unchanged poster.
        if (view->poster.mode != mode) {
            view->poster.mode = mode;
            view->poster.needsDisplay = true;
        }
    }
    if (std::any_of(live.begin(), live.end(), [](const auto& v) { return v->started; })) lastActive = now();
    if (services_.reconciled) services_.reconciled();
}

bool SaverCoordinator::aViewMayPlay() {
    // A pending wake counts as a yes, because displaysAsleep_ is still set during that wait and
    // choose would return nothing.
    return wakeWork_ != nullptr || !choose(pruneViews(), services_.dataAvailable()).empty();
}

// Preview-like views keep running. It reconciles directly instead of queueing, so the tours are
// torn down before this returns, and the idle time counts from here.
void SaverCoordinator::saverWillStop(const std::string& name) {
    const auto live = pruneViews();
    const auto count = std::count_if(live.begin(), live.end(),
                                     [](const auto& v) { return v->started && !v->isPreviewLike(); });
    data::SaverLog::log(platform::stringf("%s: stopping %d view(s)", name.c_str(), int(count)));
    for (const auto& view : live) {
        if (!view->isPreviewLike()) view->started = false;
    }
    lastActive = now();
    reconcile();
}

// Any new event cancels a pending wake. Sleep acts at once, while wake waits 1.5 s, counted from
// the latest notice: with wakes at 0 s and 1 s the tours may return at 2.5 s.
void SaverCoordinator::setAsleep(bool asleep, const std::string& name) {
    data::SaverLog::log(name);
    if (wakeWork_) wakeWork_->cancel();
    wakeWork_.reset();
    if (asleep) {
        displaysAsleep_ = true;
        reconcile();
        return;
    }
    // The displays count as asleep until the wake step: a sleep within the wait keeps the tours off.
    std::weak_ptr<bool> alive = alive_;
    wakeWork_ = scheduler_.after(kWakeDelay, [this, alive] {
        if (!alive.lock()) return;
        // Cleared so that aViewMayPlay goes back to asking choose.
        wakeWork_.reset();
        displaysAsleep_ = false;
        reconcile();
    });
}

void SaverCoordinator::optionsSaved() {
    services_.applyOptions();
    reconcile();
}

// Any started view, preview-like ones included, restarts the idle time. With a limit of 60 s and
// checks at 60 s and 65 s after the last activity, the exit comes at 65 s, because the time must
// exceed the limit.
void SaverCoordinator::checkIdle() {
    const auto live = pruneViews();
    if (std::any_of(live.begin(), live.end(), [](const auto& v) { return v->started; })) {
        lastActive = now();
        return;
    }
    // In the system host at least one view must have started before an exit is considered;
    // elsewhere the idle-exit setting must be present.
    if (services_.inSystemHost ? !hasRun_ : !services_.idleExitSetting()) return;
    if (idleExitSeconds_ <= 0 || now() - lastActive <= idleExitSeconds_) return;
    // An open sheet only postpones the exit: lastActive isn't moved, so the first check after it
    // closes may end the process.
    if (services_.sheetVisible()) return;
    data::SaverLog::log(platform::stringf("idle for %lld s with %zu view(s), exiting the host",
                                          static_cast<long long>(idleExitSeconds_), live.size()));
    services_.exit(0);
}

} // namespace saver
