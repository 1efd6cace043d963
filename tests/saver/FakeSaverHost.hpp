/*
 * Runs a saver coordinator entirely in memory: time moves only through FakeScheduler, tours play
 * through recorded FakePlayers, and exit codes are collected instead of ending the process. A test
 * builds a FakeHost, makes views on its coordinator, then advances or drains the scheduler so that
 * queued work runs. The services read the host's fields at the moment they are called, so a flag
 * changed after construction counts from the next query on.
 */
#pragma once

#include "saver/SaverCoordinator.hpp"
#include "saver/SaverScheduler.hpp"
#include "saver/SaverTourHost.hpp"
#include "saver/SaverView.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace saver_test {

/// A main queue and a media clock that move only when the test says so.
class FakeScheduler final : public saver::SaverScheduler {
public:
    double now() const override { return time_; }
    // Work is never run inside this call, even though it is due at once; it waits for the next
    // turn of the queue. Without a token it cannot be cancelled.
    void async(std::function<void()> work) override { add(time_, std::move(work), nullptr, 0); }
    std::shared_ptr<Work> after(double seconds, std::function<void()> work) override {
        auto token = std::make_shared<Work>();
        add(time_ + seconds, std::move(work), token, 0);
        return token;
    }
    // The first run comes one full interval from now, not at once. Repeats share the returned
    // token, so cancelling it ends the whole series.
    std::shared_ptr<Work> every(double seconds, std::function<void()> work) override {
        auto token = std::make_shared<Work>();
        add(time_ + seconds, std::move(work), token, seconds);
        return token;
    }

    /// Runs what is due now, including work queued while running (one "turn" after another).
    void drain() { advance(0); }
    /// Moves the clock forward, running every piece of work at its time.
    void advance(double seconds) {
        const double until = time_ + seconds;
        for (;;) {
            // Searched afresh on each turn because the work just run may have added items. Equal
            // times run in the order they were queued.
            auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            if (next == items_.end() || next->at > until) break;
            // Taken out before it runs: the work may queue more, which can reallocate the vector
            // and invalidate the iterator.
            Item item = std::move(*next);
            items_.erase(next);
            time_ = std::max(time_, item.at);
            // Cancelling leaves the item in the list; it is dropped here when it comes due, and a
            // repeating one is not queued again.
            if (item.token && item.token->cancelled()) continue;
            // Counted from the due time, so repeats do not drift: queued at 1000 with an interval
            // of 2, advance(5) runs it at 1002 and 1004 and leaves 1006 waiting. Queuing before
            // the run lets the work cancel its own next repeat.
            if (item.interval > 0) add(item.at + item.interval, item.work, item.token, item.interval);
            item.work();
        }
        time_ = until;
    }
    int asyncRuns = 0;

private:
    struct Item {
        double at;
        long order;
        std::function<void()> work;
        std::shared_ptr<Work> token;
        double interval;
    };
    void add(double at, std::function<void()> work, std::shared_ptr<Work> token, double interval) {
        items_.push_back({at, order_++, std::move(work), std::move(token), interval});
    }
    double time_ = 1000;
    long order_ = 0;
    std::vector<Item> items_;
};

/// A tour player whose scene and reveal the test sets.
class FakePlayer final : public saver::TourPlayer {
public:
    std::optional<Scene> currentScene() const override { return scene; }
    bool overlayVisible() const override { return revealed; }
    void teardown() override { ++teardowns; }
    std::weak_ptr<const void> lifetime() const override { return life; }
    void setExtraTopInset(double top) override { extraTop = top; }

    std::optional<Scene> scene;
    double extraTop = 0;
    bool revealed = false;
    int teardowns = 0;
    // Resetting this makes the weak pointer from lifetime() expire, provided nobody else holds a
    // copy.
    std::shared_ptr<int> life = std::make_shared<int>(0);
};

/// A coordinator on a fake clock with fake tours and an exit the test sees.
struct FakeHost {
    explicit FakeHost(std::function<void(saver::SaverCoordinator::Services&)> adjust = {}) {
        saver::SaverCoordinator::Services services;
        // The services keep pointers into this host, so it must stay where it was constructed.
        services.scheduler = &scheduler;
        services.dataAvailable = [this] { return dataAvailable; };
        services.preloadCatalog = [this] { ++preloads; };
        services.allDisplays = [this] { return allDisplays; };
        services.idleExitSetting = [this] { return idleExit; };
        services.sheetVisible = [this] { return sheetVisible; };
        services.exit = [this](int status) { exits.push_back(status); };
        services.observeNotifications = false;
        // The list and the tour's factory share one player, so a test can still inspect it after
        // the tour has gone.
        services.makeTour = [this](saver::SaverView& view, bool music) {
            auto player = std::make_shared<FakePlayer>();
            players.push_back(player);
            return std::make_unique<saver::SaverTourHost>(
                view.bounds(), music, [player](bool) { return player; }, scheduler, [] {},
                [] { return std::string("summary"); });
        };
        // Runs after the fakes are set, so a test can replace any of them before the coordinator
        // takes them.
        if (adjust) adjust(services);
        coordinator = std::make_unique<saver::SaverCoordinator>(std::move(services));
    }

    /// A full-size view in a visible window on `display` (none: a window without a known screen).
    std::shared_ptr<saver::SaverView> view(std::optional<int> display, platform::Size size = {1920, 1080},
                                           bool preview = false) {
        auto v = saver::SaverView::make(*coordinator, {0, 0, size.width, size.height}, preview);
        v->moveToWindow(saver::SaverView::Window{display, true, std::nullopt});
        return v;
    }

    FakeScheduler scheduler;
    bool dataAvailable = true;
    bool allDisplays = false;
    std::optional<double> idleExit;
    bool sheetVisible = false;
    int preloads = 0;
    std::vector<int> exits;
    std::vector<std::shared_ptr<FakePlayer>> players;
    // Declared last so that it is destroyed first, while the scheduler and the fields its services
    // refer to still exist.
    std::unique_ptr<saver::SaverCoordinator> coordinator;
};

} // namespace saver_test
