#pragma once

#include "space/SpaceLabelPlan.hpp"

#include "platform/view/Geometry.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace space {

/// The schedule of a label plan: samples the site every 0.1 s, works out the reference distance and
/// each label's nearness, drops labels that move too fast to read, cuts each label's visible stretches
/// into windows, and gives every window, best first, slots that stay clear of what was placed before.
/// One use, on the thread that builds the plan.
class SpaceLabelSchedule {
public:
    using Segment = SpaceLabelPlan::Segment;

    /// A schedule of `samples` samples (at least 2) for the specs of `plan`.
    SpaceLabelSchedule(const SpaceLabelPlan& plan, int samples);

    /// Samples the site and plans every label; the results below are valid after it.
    void run();

    /// The segments of each spec, in time order.
    std::vector<std::vector<Segment>>& segments() { return segments_; }
    /// The smoothed log of the reference distance at each sample.
    std::vector<double>& referenceLog() { return dRefLog_; }
    /// How many labels each sample shows.
    const std::vector<int>& shownCounts() const { return t_.count; }
    /// The time the sampling took, milliseconds.
    double sampleMs() const { return sampleMs_; }

private:
    using Geom = SpaceLabelPlan::Geom;
    using Geoms = SpaceLabelPlan::Geoms;
    using Obstacle = SpaceLabelPlan::Obstacle;
    using Spec = SpaceLabelPlan::Spec;
    using Kind = SpaceLabelPlan::Kind;

    struct Tables {
        int L = 0;
        std::vector<Geoms> geoms;                        // [l][i]
        std::vector<std::vector<Obstacle>> obstacles;    // [l]
        std::vector<double> minDist;                     // [l]
        std::vector<std::vector<char>> vis;              // [i][l]
        std::vector<std::vector<double>> near;           // [i][l]
        std::vector<std::vector<platform::Rect>> placed; // [l]
        std::vector<int> count, farCount;                // [l]
        platform::Rect safe;

        const Geom* geom(int l, int i) const {
            const auto& g = geoms[static_cast<std::size_t>(l)][static_cast<std::size_t>(i)];
            return g ? &*g : nullptr;
        }
    };
    struct Win {
        int i = 0, a = 0, b = 0;
        double key = 0;
        std::vector<std::pair<int, int>> blurb;
        bool far = false;
        double farMin = 10;
    };
    struct Choice {
        int slot = 0;
        int len = 0;
        bool blurb = false;
    };

    const Spec& spec(int i) const { return plan_.specs()[static_cast<std::size_t>(i)]; }
    int specCount() const { return static_cast<int>(plan_.specs().size()); }
    void sample();
    void referenceDistances();
    void smoothReference(const std::vector<double>& filled);
    void suppressFastMotion();
    void suppressFastMotion(int i);
    std::vector<Win> windows() const;
    void addWindows(int i, std::vector<Win>& out) const;
    std::vector<std::pair<int, int>> blurbRunsIn(int i, int a, int b) const;
    void assignSlots(const std::vector<Win>& wins);
    std::optional<Choice> chooseSlot(const Win& w, int start, int h) const;
    void placeWindow(const Win& w);
    void occupy(const Win& w, const Choice& choice, int start, int end);
    bool free(int i, int slot, int n, bool blurb) const;
    bool clearOfOthers(int i, int n, const platform::Rect& padded) const;

    const SpaceLabelPlan& plan_;
    const bool blurbNeedsDisc_;
    Tables t_;
    std::vector<std::vector<Segment>> segments_;
    std::vector<double> dRefLog_;
    double sampleMs_ = 0;
};

} // namespace space
