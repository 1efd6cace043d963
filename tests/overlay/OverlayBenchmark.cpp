// The overlay's main-thread cost per frame with moving labels, and how often its tree is drawn again.

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "platform/ui/Transaction.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

using namespace overlay;

namespace {

std::vector<LabelState> movingLabels(int count, double t) {
    std::vector<LabelState> out;
    for (int i = 0; i < count; ++i) {
        LabelState l;
        l.id = "l" + std::to_string(i);
        l.name = "Place " + std::to_string(i);
        l.anchor = {200 + 45.0 * i + 20 * std::sin(t), 300 + 15.0 * i + 10 * std::cos(t)};
        l.textOrigin = {18, -18};
        l.textSize = {140, 36};
        l.textOpacity = l.anchorOpacity = 0.5 + 0.5 * std::sin(t + i);
        l.anchorStyle = LabelState::AnchorStyle::dot;
        out.push_back(l);
    }
    return out;
}

void overlayFrame(benchmark::State& state, OverlaySettings settings) {
    OverlayView view({0, 0, 1920, 1080}, settings);
    OverlayModel model;
    model.title = {"Solar System", "Mars", "Olympus Mons", "The tallest volcano"};
    model.description = "A shield volcano three times the height of Everest.";
    view.update(model, movingLabels(32, 0)); // images made once
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 60;
        view.update(model, movingLabels(32, t));
    }
}

void BM_OverlayFrameFull(benchmark::State& state) { overlayFrame(state, {OverlayStyle::full, false, false}); }
void BM_OverlayFrameBaked(benchmark::State& state) { overlayFrame(state, {OverlayStyle::baked, true, false}); }
BENCHMARK(BM_OverlayFrameFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayFrameBaked)->Unit(benchmark::kMicrosecond);

/// A steady overlay commits nothing: the compositor has nothing to draw again.
void BM_OverlaySteadyFrame(benchmark::State& state) {
    OverlayView view({0, 0, 1920, 1080}, {OverlayStyle::full, false, false});
    OverlayModel model;
    model.title = {"", "Mars", "Olympus Mons", ""};
    const auto labels = movingLabels(32, 0);
    view.update(model, labels);
    const auto revision = platform::ui::Transaction::revision();
    for (auto _ : state) view.update(model, labels);
    state.counters["commits"] = double(platform::ui::Transaction::revision() - revision);
}
BENCHMARK(BM_OverlaySteadyFrame)->Unit(benchmark::kMicrosecond);

/// Drawing the tree again for a 1280 x 720 drawable, as the compositor does on a frame whose labels moved.
void BM_OverlayTreeRaster(benchmark::State& state) {
    OverlayView view({0, 0, 1920, 1080}, {OverlayStyle::full, false, false});
    view.setPixelScale(1280.0 / 1920);
    OverlayModel model;
    model.title = {"Solar System", "Mars", "Olympus Mons", "The tallest volcano"};
    model.description = "A shield volcano three times the height of Everest.";
    view.update(model, movingLabels(32, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::ui::renderLayerTree(*view.rootLayer(), {1920, 1080}, 1280.0 / 1920, platform::mediaTime()));
}
BENCHMARK(BM_OverlayTreeRaster)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
