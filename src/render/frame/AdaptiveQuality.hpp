#pragma once

#include "platform/dispatch/Clock.hpp"
#include "render/device/PerfOptions.hpp"
#include "render/frame/FrameRate.hpp"
#include "render/settings/SettingsSource.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace render {

/// Decides, four times a second, whether the picture should become cheaper or may try to become
/// better. It knows nothing of the renderer: the tour's quality control describes the current quality
/// as a `Level`, hands over the frame statistics of the last window and applies whatever `Level` comes
/// back.
///
/// The ladder has five coordinates: a render-scale step, the terrain detail tier, the extra ground
/// levels of the clipmap, a coarse-mesh rung and an overload rung. A step down lowers the render scale
/// first and touches the others only when the scale is at its lowest step (or not automatic); a step
/// up reverses that order. The object keeps the memory that makes the decisions stable: how long the
/// frame time has been calm and roomy, which levels failed and how often, which are banned for the
/// current site, whether a trial step up (a probe) is running, and whether the device sits at the
/// bottom of the ladder and needs the emergency overload rungs.
///
/// Main thread only; no locks. Times are seconds on the media clock (the display link's clock).
class AdaptiveQuality {
public:
    struct Level {
        /// Index into `scaleSteps`.
        int scaleIdx = 0;
        /// Terrain detail tier, 0..2.
        int tier = 0;
        /// Extra ground levels of the terrain clipmap.
        int ground = 0;
        /// Coarse-mesh rung, 0 or 1 (clipmap coarseness 2 x 2^mesh).
        int mesh = 0;
        /// Overload rung 0..4; from 1 on the render scale is `overloadScales[over - 1]`.
        int over = 0;

        bool operator==(const Level&) const = default;
    };

    struct LevelHash {
        std::size_t operator()(const Level& level) const noexcept;
    };

    struct Outcome {
        Level level;
        /// Why, for the quality control's log lines.
        std::string reason;
    };

    /// Render scales of the overload rungs 1 to 4.
    static constexpr std::array<double, 4> overloadScales = {0.45, 0.4, 1.0 / 3.0, 0.25};

    /// The settings the ladder reads once per process, with what the device class implies.
    struct Tunables {
        bool lowEnd = false;
        /// Render-scale steps, lowest first: 0.5 .. 1.0 in seven steps, with 0.4 and 0.45 in front on
        /// a low-end device.
        std::vector<double> scaleSteps;
        /// Start scale at 30 fps pacing on a low-end device: an entry of `scaleSteps`.
        double fr30Start = 2.0 / 3.0;
        /// GPU milliseconds (after the probe cost ratio) below which a window is roomy at 30 fps pacing.
        double fr30Roomy = 30.5;
        /// Whether the options headroom mode may hold.
        bool optionsHeadroomOn = true;
        /// Exponent applied to the probe cost ratio in options mode.
        double optionsRatioPower = 0.5;
        /// Seconds after which, in options mode, another small miss is forgiven.
        double optionsIsolated = 30;
        /// GPU milliseconds below which, in options mode, a miss under the launch cover is forgiven.
        double optionsCoverHitch = 14.5;
        /// Highest overload rung (0 on a low-end device).
        int overMax = 4;
        /// Highest coarse-mesh rung (1 on a low-end device).
        int meshMax = 0;
        /// Seconds of calm before a step up without proven headroom (a blind probe); +infinity: never.
        /// An overload rung needs only a short calm before it tries the rung above.
        double blindCalm = 60;
        /// GPU milliseconds per refresh below which missed frames are put down to hitches and ignored.
        double lowEndHitchGPU = 0;
        /// Whether a bad window steps down two rungs.
        bool doubleStep = true;

        /// The values for a device class when no setting is given.
        static Tunables defaults(bool lowEnd);

        /// The values for a device class with the settings `fr30Start`, `fr30Roomy`,
        /// `optionsHeadroom`, `optionsRatioPower`, `optionsIsolated`, `optionsCoverHitch`,
        /// `overloadRungs`, `lowEndBlindCalm` and `lowEndHitchGPU` applied, read when a tour starts.
        static Tunables read(bool lowEnd, TourReads settings);
    };

    /// What the ladder reads of the rest of the program.
    struct Environment {
        Tunables tunables;
        /// The media clock; read by `resetSite()` and `cancelProbe()`.
        std::function<double()> now = platform::mediaTime;
        /// Display refreshes per drawn frame, 1 or 2.
        std::function<int()> refreshesPerFrame = FrameRate::refreshesPerFrame;
        /// Bit i set when performance option i is on; empty reads 0.
        std::function<std::uint32_t()> optionMask = PerfOptions::mask;
        /// The setting `optionsStart`, read at every `startScale`; empty reads absent.
        std::function<std::optional<double>()> optionsStart;
    };

    explicit AdaptiveQuality(Environment environment);

    // Set by the caller before each update.
    /// Lowers the number of floor misses that opens the overload rungs.
    bool thermalHot = false;
    /// Which coordinates may change.
    bool scaleAuto = true;
    bool tierAuto = true;
    bool groundAuto = true;
    /// Highest `ground` a step up may reach (the site's cap; never above 6 either).
    int groundCap = 6;
    /// The least render scale the frames of the scale steps have (the screen's floor; 0: none). The
    /// steps at or under it render the same frame, so a step down among them saves nothing: the
    /// ladder treats the highest of them as the lowest scale step.
    double scaleFloor = 0;

    /// The decision step for one window. `gpuMs` is the window's GPU time in milliseconds (0 when
    /// there is none); `missed` and `presented` count frames; `eager` says the launch cover has warmed
    /// long enough, `revealed` that the tour is visible; `probeAllowed`, when given, may veto a step up.
    /// Empty: the current level stays.
    std::optional<Outcome> update(double now, const Level& current, double gpuMs, int missed, int presented,
                                  bool eager, bool revealed,
                                  const std::function<bool(const Level&)>& probeAllowed = {});

    /// Forgets the history of the site (at a site start, after a performance-option change and after a
    /// power-state change): waits, failures, bans, floor misses, the running probe, the accepted probe
    /// and the calm and roomy stretches; the site starts now.
    void resetSite();

    /// Whether a trial step up is running.
    bool probing() const { return probe_.has_value(); }
    /// When the level last changed (media time; 0 before the first change).
    double lastChange() const { return lastChange_; }
    /// Ends a running probe without judging it (the caller changed the level itself); the calm
    /// stretch starts again and the level counts as changed now.
    void cancelProbe();

    /// The render scale of a level.
    double renderScale(const Level& level) const;
    /// The lowest scale step that renders fewer pixels than the steps above it: the highest step
    /// within 0.01 above `scaleFloor` or under it, else the first.
    int lowestScaleStep() const;
    /// The render scale a site starts at without the options headroom: 2/3, or on a low-end device 0.5
    /// at 60 fps pacing and `fr30Start` at 30 fps pacing.
    double baseStartScale() const;
    /// The render scale a site starts at; `terrain` says whether the world is a terrain world.
    double startScale(bool terrain) const;
    /// The share of the frame cost left by the performance options that are on (1 unless the device
    /// is low-end and paced at 60 fps).
    double optionsCost() const;
    /// The same for given inputs.
    static double optionsCost(bool lowEnd, int refreshesPerFrame, std::uint32_t optionMask);

    const Tunables& tunables() const { return env_.tunables; }

private:
    struct Probe {
        Level level;
        Level from;
        double since = 0;
    };
    struct Accepted {
        Level level;
        double at = 0;
    };
    struct FloorMiss {
        double t = 0;
        int n = 0;
    };
    template <class T>
    using LevelMap = std::unordered_map<Level, T, LevelHash>;

    std::optional<Level> next(const Level& level) const;
    std::optional<Level> previous(const Level& level) const;
    int refreshesPerFrame() const;
    void noteProbeFailure(const Level& level, double now);
    void noteStepDownFailure(const Level& level, bool optionsMode, double now);
    /// The calm a step up from `current` to `candidate` without proven headroom needs; none: never.
    std::optional<double> blindCalmNeeded(const Level& current, const Level& candidate, double minimumWait) const;
    std::optional<Outcome> stepUp(double now, const Level& current, double gpuMs, int presented, bool usable,
                                  bool hot, bool windowMissed, bool optionsMode, int rpf,
                                  const std::function<bool(const Level&)>& probeAllowed);

    Environment env_;

    std::vector<FloorMiss> floorMisses_;
    bool overloadOK_ = false;
    LevelMap<double> waits_;
    LevelMap<int> lateFailures_;
    LevelMap<int> probeFailures_;
    LevelMap<double> blindWaits_;
    double lastMiss_ = -1000;
    bool blindProbe_ = false;
    double roomySince_ = 0;
    std::unordered_set<Level, LevelHash> banned_;
    double calmSince_ = 0;
    std::optional<Probe> probe_;
    int hotWindows_ = 0;
    int missWindows_ = 0;
    double lastProbeFail_ = -1000;
    double lastSmallMiss_ = -1000;
    std::optional<Accepted> accepted_;
    double lastChange_ = 0;
    double siteStart_ = 0;
};

} // namespace render
