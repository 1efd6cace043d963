/*
 * Runs one tour for a saver view and reports its progress to the saver log. Construction copies
 * the options, makes the player and starts a half-second timer that polls it for a new scene and
 * for the reveal; `teardown` stops the timer and ends the player. Window geometry reaches the
 * player as a single number, the extra top inset. A process-wide list of weak references serves to
 * count the controllers still alive.
 */
#include "saver/SaverTourHost.hpp"

#include "data/SaverLog.hpp"
#include "platform/foundation/Log.hpp"
#include "saver/SaverOptions.hpp"
#include "saver/SaverScheduler.hpp"

#include <algorithm>
#include <vector>

namespace saver {
namespace {

/// Every tour controller a host ever made, held weakly: only to report how many are still alive.
std::vector<std::weak_ptr<const void>>& made() {
    static std::vector<std::weak_ptr<const void>> list;
    return list;
}

// Must run before the list's size is read, or controllers already gone would be counted.
void pruneMade() {
    auto& list = made();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& c) { return c.expired(); }), list.end());
}

} // namespace

double extraTopInset(const std::optional<SafeAreaInput>& input) {
    if (!input || input->screenTopInset <= 0) return 0;
    const double screenTop = input->screenFrame.y + input->screenFrame.height;
    const double windowTop = input->windowFrame.y + input->windowFrame.height;
    // With a screen top at 1000 and an inset of 40 the strip begins at 960. A window reaching 980
    // covers 20 of it; one ending at 900 gives -60, which is clamped to 0.
    const double stripBegins = screenTop - input->screenTopInset;
    const double covered = std::max(std::min(screenTop, windowTop) - stripBegins, 0.0);
    return input->viewTopInset >= covered ? 0 : covered;
}

SaverTourHost::SaverTourHost(platform::Rect frame, bool playsMusic, const MakePlayer& makePlayer,
                             SaverScheduler& scheduler, std::function<void()> applyOptions,
                             std::function<std::string()> optionsSummary)
    : frame_(frame), playsMusic_(playsMusic), scheduler_(scheduler), startedAt_(scheduler.now()) {
    // The options first, so that the tour starts with the saver's choices (music off by default).
    if (applyOptions) {
        applyOptions();
    } else {
        SaverOptions::applyToStandard();
    }
    // The result may be null; the host then exists without a tour, and each later use of the
    // player checks for that.
    player_ = makePlayer(playsMusic);
    pruneMade();
    if (player_) made().push_back(player_->lifetime());
    data::SaverLog::log(platform::stringf("tour start (%s)",
                                          (optionsSummary ? optionsSummary() : SaverOptions::summary()).c_str()));
    // The timer's closure holds a bare `this`. The flag dies with the host, so a late call finds
    // it expired and does not touch the host.
    std::weak_ptr<bool> alive = alive_;
    sceneTimer_ = scheduler_.every(0.5, [this, alive] {
        if (alive.lock()) logScene();
    });
}

SaverTourHost::~SaverTourHost() {
    data::SaverLog::log("tour host freed");
    if (sceneTimer_) sceneTimer_->cancel();
}

void SaverTourHost::logScene() {
    if (!player_) return;
    const double seconds = scheduler_.now() - startedAt_;
    if (const auto scene = player_->currentScene()) {
        const std::string key = scene->planetId + "/" + scene->siteId;
        // Logs changes only. Because the scene is polled, the logged time can lag by about half a
        // second, and a scene shorter than that can be missed.
        if (key != lastScene_) {
            lastScene_ = key;
            data::SaverLog::log(platform::stringf("scene %s \"%s\" at %.1f s", key.c_str(), scene->siteName.c_str(),
                                                  seconds));
        }
    }
    if (!revealLogged_ && player_->overlayVisible()) {
        revealLogged_ = true;
        data::SaverLog::log(platform::stringf("tour revealed at %.1f s", seconds));
    }
}

void SaverTourHost::teardown() {
    if (torn_) return;
    // Set before the player is ended, so a call that comes back here during its teardown returns
    // at once.
    torn_ = true;
    if (sceneTimer_) sceneTimer_->cancel();
    sceneTimer_.reset();
    if (player_) player_->teardown();
    data::SaverLog::log("tour torn down");
    // Players of other hosts that still play count too; one that outlives its host shows up here.
    scheduler_.after(2, [] {
        // Captures nothing of the host, which may be gone when this runs.
        pruneMade();
        data::SaverLog::log(platform::stringf("%zu tour controller(s) alive", made().size()));
    });
}

void SaverTourHost::updateSafeArea(const std::optional<SafeAreaInput>& window) {
    extraTop_ = extraTopInset(window);
    // The inset is remembered in any case, but only a tour not yet torn down is told.
    if (player_ && !torn_) player_->setExtraTopInset(extraTop_);
}

} // namespace saver
