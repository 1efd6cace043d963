#pragma once

#include "platform/view/Geometry.hpp"
#include "saver/SaverScheduler.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace saver {

/// What the tour host reads of the tour it plays: the tour controller in the program, a fake in tests.
class TourPlayer {
public:
    struct Scene {
        std::string planetId;
        std::string siteId;
        std::string siteName;
    };
    virtual ~TourPlayer() = default;
    /// The current site of the current world; none before the first world is loaded.
    virtual std::optional<Scene> currentScene() const = 0;
    /// True once the tour is revealed from behind the launch cover.
    virtual bool overlayVisible() const = 0;
    virtual void teardown() = 0;
    /// An object that lives as long as the tour controller (for the count of live controllers).
    virtual std::weak_ptr<const void> lifetime() const = 0;
    /// The extra top inset the tour's view keeps free over the window's own safe area.
    virtual void setExtraTopInset(double top) = 0;
};

/// Where a window sits and what its screen keeps free at the top (screen coordinates, y up).
struct SafeAreaInput {
    platform::Rect screenFrame;
    platform::Rect windowFrame;
    /// The screen's top safe-area inset: the strip at its top edge that content should avoid.
    double screenTopInset = 0;
    /// The top inset the tour's own view already reports.
    double viewTopInset = 0;
};

/// The extra top inset a window on such a screen gives the tour: the part of the unsafe strip that
/// the window covers, unless the tour's view already keeps that much free.
double extraTopInset(const std::optional<SafeAreaInput>& input);

/// One tour playing on one saver view. It copies the saver options into the standard defaults before
/// the tour is made, logs the scenes and the reveal, and tears the tour down exactly once. The
/// coordinator makes and tears down hosts; a host is never reused. Main thread.
class SaverTourHost {
public:
    /// Makes the tour player once the options are copied; `playsMusic` says whether it may play music.
    using MakePlayer = std::function<std::shared_ptr<TourPlayer>(bool playsMusic)>;

    SaverTourHost(platform::Rect frame, bool playsMusic, const MakePlayer& makePlayer,
                  SaverScheduler& scheduler, std::function<void()> applyOptions = {},
                  std::function<std::string()> optionsSummary = {});
    ~SaverTourHost();
    SaverTourHost(const SaverTourHost&) = delete;
    SaverTourHost& operator=(const SaverTourHost&) = delete;

    /// Ends the tour; runs at most once.
    void teardown();
    /// Recomputes the extra top inset for the view's window (none: no window) and gives it to the tour.
    void updateSafeArea(const std::optional<SafeAreaInput>& window);

    double extraTop() const { return extraTop_; }
    platform::Rect frame() const { return frame_; }
    bool playsMusic() const { return playsMusic_; }
    bool torn() const { return torn_; }
    const std::shared_ptr<TourPlayer>& player() const { return player_; }

private:
    void logScene();

    std::shared_ptr<TourPlayer> player_;
    platform::Rect frame_;
    bool playsMusic_;
    SaverScheduler& scheduler_;
    double extraTop_ = 0;
    bool torn_ = false;
    double startedAt_;
    std::shared_ptr<SaverScheduler::Work> sceneTimer_;
    std::string lastScene_;
    bool revealLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace saver
