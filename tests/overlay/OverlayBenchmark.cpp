// The overlay's main-thread cost per frame with moving labels (the views' update and the compositor's
// frame), the compositor's GPU time at 1280 x 720, and how often the tree commits.

#include "overlay/LabelLayoutEngine.hpp"
#include "overlay/OverlayView.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/LayerRenderer.hpp"
#include "platform/ui/Transaction.hpp"
#include "render/frame/OverlayCompositor.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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

/// A device and a 1280 x 720 drawable (sRGB, as the renderer's) with the overlay's compositor. Without
/// timer queries, as reading their results back makes every commit wait for the software GPU.
struct Screen {
    explicit Screen(bool timed) {
        std::string failure;
        gpu::DeviceOptions options;
        if (!timed) {
            options.profile = gpu::CapabilityProfile{};
            options.profile->timerQuery = false;
        }
        device = gpu::Device::createSystemDefault(options, &failure);
        if (!device) std::abort();
        library = device->makeLibrary(NIMBREL_BENCH_SHADERS, {}, &failure);
        if (!library) std::abort();
        queue = device->makeCommandQueue();
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm_sRGB, 1280, 720, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        drawable = device->makeTexture(d);
        compositor = std::make_unique<render::OverlayCompositor>(render::PipelineFactory(device, library));
    }
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Texture> drawable;
    std::unique_ptr<render::OverlayCompositor> compositor;
};

/// The full overlay for a 1280 x 720 drawable with a title, a card and 32 labels.
OverlayModel labelledScene(OverlayView& view) {
    view.setPixelScale(1280.0 / 1920);
    OverlayModel model;
    model.title = {"Solar System", "Mars", "Olympus Mons", "The tallest volcano"};
    model.description = "A shield volcano three times the height of Everest.";
    view.update(model, movingLabels(32, 0));
    return model;
}

/// One frame of 32 moving, fading labels under the title and card on a 1280 x 720 drawable. The main
/// thread's time (the views' update, the compositor's frame and the commit of its passes, each also
/// shown alone in microseconds) or, with `gpu`, the GPU's time of the overlay's passes; uploads per
/// frame are counted. With `halfFrame`, the frame under the overlay is drawn at half the screen's width
/// and height and laid, scaled, into the 1280 x 720 image first, as at a render scale of 50 %.
void overlayComposite(benchmark::State& state, bool gpu, bool cardFading, bool halfFrame = false) {
    Screen screen(gpu);
    std::shared_ptr<gpu::Texture> half;
    if (halfFrame) {
        auto d = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm_sRGB, 640, 360, false);
        d.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
        half = screen.device->makeTexture(d);
    }
    OverlayView view({0, 0, 1920, 1080}, {OverlayStyle::full, false, false});
    const OverlayModel model = labelledScene(view);
    double t = 0;
    std::chrono::duration<double> phases[3]{};
    const auto frame = [&] {
        t += 1.0 / 60;
        const auto start = std::chrono::steady_clock::now();
        view.update(model, movingLabels(32, t));
        if (cardFading) view.cardLayer()->setOpacity(0.5 + 0.4 * std::sin(8 * t));
        const auto updated = std::chrono::steady_clock::now();
        auto cmd = screen.queue->makeCommandBuffer();
        if (half)
            screen.compositor->encode(*cmd, screen.drawable, half, *view.rootLayer(), {1920, 1080}, platform::mediaTime());
        else
            screen.compositor->encode(*cmd, screen.drawable, *view.rootLayer(), {1920, 1080}, platform::mediaTime());
        const auto encoded = std::chrono::steady_clock::now();
        cmd->commit();
        const auto committed = std::chrono::steady_clock::now();
        phases[0] += updated - start, phases[1] += encoded - updated, phases[2] += committed - encoded;
        return std::pair{cmd, std::chrono::duration<double>(committed - start)};
    };
    frame().first->waitUntilCompleted(); // the textures made once
    phases[0] = phases[1] = phases[2] = {};
    const auto uploads = screen.compositor->uploads();
    for (auto _ : state) {
        const auto [cmd, cpu] = frame();
        cmd->waitUntilCompleted();
        state.SetIterationTime(gpu ? cmd->gpuEndTime() - cmd->gpuStartTime() : cpu.count());
    }
    const auto perFrame = [&](std::chrono::duration<double> d) {
        return benchmark::Counter(d.count() * 1e6, benchmark::Counter::kAvgIterations);
    };
    if (!gpu) {
        state.counters["update us"] = perFrame(phases[0]);
        state.counters["encode us"] = perFrame(phases[1]);
        state.counters["commit us"] = perFrame(phases[2]);
    }
    state.counters["uploads/frame"] =
        benchmark::Counter(double(screen.compositor->uploads() - uploads), benchmark::Counter::kAvgIterations);
}

void BM_OverlayMovingLabelsMainThread(benchmark::State& state) { overlayComposite(state, false, false); }
void BM_OverlayMovingLabelsGPU1280x720(benchmark::State& state) { overlayComposite(state, true, false); }
void BM_OverlayFadingCardGPU1280x720(benchmark::State& state) { overlayComposite(state, true, true); }
void BM_OverlayOverAHalfSizeFrameGPU1280x720(benchmark::State& state) { overlayComposite(state, true, false, true); }
BENCHMARK(BM_OverlayMovingLabelsMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond);
// A bounded count: reading the timer queries back makes each frame wait for the software GPU.
BENCHMARK(BM_OverlayMovingLabelsGPU1280x720)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayFadingCardGPU1280x720)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayOverAHalfSizeFrameGPU1280x720)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

/// The whole tree drawn into one bitmap for a 1280 x 720 drawable, for comparison with laying it down
/// layer by layer.
void BM_OverlayTreeRaster(benchmark::State& state) {
    OverlayView view({0, 0, 1920, 1080}, {OverlayStyle::full, false, false});
    const OverlayModel model = labelledScene(view);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::ui::renderLayerTree(*view.rootLayer(), {1920, 1080}, 1280.0 / 1920, platform::mediaTime()));
}
BENCHMARK(BM_OverlayTreeRaster)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
