// CPU cost of encoding draws with their bindings through the GPU layer (recording plus replay at
// commit) against the same GL calls made directly; the cost of a chain of kernels with barriers of
// the layer's choosing, of one scope and of every scope; and the cost of building a pipeline whose
// program is or is not in the program cache (run once more with MESA_SHADER_CACHE_DISABLE=true to
// see it without the driver's own cache).
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/ComputeEncoder.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <unistd.h>

namespace {

// Both render benchmarks encode this many draws per iteration and multiply by it for the item
// count, so their items-per-second figures are per draw and can be set side by side.
constexpr int drawsPerFrame = 200;

// What both render benchmarks draw with, so that the two loops differ only in who makes the GL
// calls. The device is declared first and its handle is therefore released last, after those of
// the objects made from it.
struct Scene {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::Texture> target;
    // Two of each, picked by `i & 1`: consecutive draws then bind different objects, and no buffer
    // or texture binding merely repeats the one before it.
    std::array<std::shared_ptr<gpu::Buffer>, 2> positions, offsets, colours;
    std::array<std::shared_ptr<gpu::Texture>, 2> textures;
    std::shared_ptr<gpu::Sampler> sampler;

    Scene() {
        device = gpu::Device::createSystemDefault();
        queue = device->makeCommandQueue();
        auto library = device->makeLibrary(NIMBREL_TEST_SHADERS, {gpu::resourceFolder() / "shaders"});
        gpu::RenderPipelineDescriptor d;
        d.label = "benchmark";
        d.vertexFunction = library->makeFunction("instancedVertex");
        d.fragmentFunction = library->makeFunction("tintFragment");
        // Must agree with the format of `target` below, which the pass attaches as colour 0.
        d.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba8Unorm;
        pipeline = device->makeRenderPipeline(d);
        // The direct loop sets its viewport to this same 16 by 16; change both together.
        auto td = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 16, 16, false);
        td.usage = gpu::TextureUsage::renderTarget;
        target = device->makeTexture(td);
        // Degenerate triangles: the cost measured is the CPU's, not the rasteriser's.
        const float zero[64] = {};
        // `zero` is 64 floats, so each buffer holds 256 bytes, the number the direct loop writes
        // out in its ranges.
        for (int i = 0; i < 2; ++i) {
            positions[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            offsets[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            colours[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            textures[size_t(i)] = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 4, 4, false));
        }
        sampler = device->makeSampler({});
    }
};

// Times recording, encoding and commit. The pass descriptor is built once outside the loop, so its
// cost is not in the figure.
void encodeThroughLayer(benchmark::State& state) {
    Scene s;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = s.target;
    // Loading keeps a clear out of the pass; the direct loop does not clear either.
    pass.colorAttachments[0].loadAction = gpu::LoadAction::load;
    for (auto _ : state) {
        auto cb = s.queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setRenderPipelineState(s.pipeline);
        enc->setFragmentSamplerState(s.sampler, 0);
        for (int i = 0; i < drawsPerFrame; ++i) {
            const size_t k = size_t(i & 1);
            enc->setVertexBuffer(s.positions[k], 0, 0);
            // Draws 0 to 3 use buffer 0 at offset 0, buffer 1 at 16, buffer 0 at 32 and buffer 1
            // at 48, so the offset changes from draw to draw as well as the buffer.
            enc->setVertexBuffer(s.offsets[k], 16 * size_t(i % 4), 1);
            enc->setFragmentBuffer(s.colours[k], 0, 0);
            enc->setFragmentTexture(s.textures[k], 0);
            enc->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        }
        enc->endEncoding();
        cb->commit();
        // The wait stays out of the time, but it has to be there: without it unfinished frames
        // would pile up and their cost would leak into later iterations.
        state.PauseTiming();
        cb->waitUntilCompleted();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}

// The baseline: the same draws on the same objects with no layer between. It calls GL straight
// after building the scene, so it needs the device's context to be current on this thread.
void encodeDirectGL(benchmark::State& state) {
    Scene s;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s.target->glName(), 0);
    GLuint vao = 0;
    // Has no attributes, since the shaders read their vertices from storage buffers, but a core
    // profile refuses to draw with no vertex array bound.
    glCreateVertexArrays(1, &vao);
    for (auto _ : state) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glViewport(0, 0, 16, 16);
        glBindVertexArray(vao);
        glUseProgram(s.pipeline->glProgram());
        glBindSampler(0, s.sampler->glName());
        for (int i = 0; i < drawsPerFrame; ++i) {
            const size_t k = size_t(i & 1);
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, s.positions[k]->glName(), 0, 256);
            // The size shrinks as the offset grows so that the range ends at byte 256: for `i % 4`
            // of 3 it is 48 and 208. A longer range would run past the buffer.
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, s.offsets[k]->glName(), 16 * (i % 4), 256 - 16 * (i % 4));
            // Binding 16 receives what the other loop sets as fragment buffer 0; vertex buffers 0
            // and 1 are bindings 0 and 1.
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 16, s.colours[k]->glName(), 0, 256);
            glBindTextureUnit(0, s.textures[k]->glName());
            glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
        }
        // Stands in for the commit and is timed like it; the wait for the GPU below is not.
        glFlush();
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}

/// 20 dependent kernels over 4096 values (encoded, committed and waited for), with a barrier of
/// `state.range(0)`: 0 the layer's own, 1 the buffer scope, 2 every scope.
void kernelChain(benchmark::State& state) {
    constexpr uint32_t n = 4096;
    auto device = gpu::Device::createSystemDefault();
    auto queue = device->makeCommandQueue();
    auto library = device->makeLibrary(NIMBREL_TEST_SHADERS, {gpu::resourceFolder() / "shaders"});
    auto shift = device->makeComputePipeline(library->makeFunction("shiftKernel"), "shift");
    // Four bytes a value, 16384 bytes each. Nothing here reads them on the CPU, so they can be
    // private to the GPU.
    std::shared_ptr<gpu::Buffer> buffers[2] = {device->makeBuffer(n * 4, gpu::StorageMode::gpuPrivate),
                                               device->makeBuffer(n * 4, gpu::StorageMode::gpuPrivate)};
    // Indexed by the benchmark's argument, so the arguments registered below must stay within 0 to
    // 2.
    const uint32_t scopes[] = {0, gpu::BarrierScope::buffers,
                               gpu::BarrierScope::buffers | gpu::BarrierScope::textures |
                                   gpu::BarrierScope::renderTargets};
    const uint32_t scope = scopes[state.range(0)];
    uint32_t bits = 0;
    for (auto _ : state) {
        auto cb = queue->makeCommandBuffer();
        auto enc = cb->makeComputeCommandEncoder();
        enc->setComputePipelineState(shift);
        for (int link = 0; link < 20; ++link) {
            // The two buffers trade places on each link: link 0 binds 0 then 1, link 1 binds 1
            // then 0. That makes each kernel depend on the one before and forces an order between
            // them.
            enc->setBuffer(buffers[link % 2], 0, 0);
            enc->setBuffer(buffers[(link + 1) % 2], 0, 1);
            enc->dispatchThreads({n, 1, 1}, {8, 1, 1});
            // Scope 0 makes no call and leaves the choice to the layer; the others add one barrier
            // after each of the 20 dispatches.
            if (scope) enc->memoryBarrier(scope);
        }
        enc->endEncoding();
        cb->commit();
        // Inside the timed part, unlike in the render benchmarks, because a barrier's cost shows
        // up in how long the GPU takes.
        cb->waitUntilCompleted();
        bits = cb->counters().barrierBits;
    }
    state.counters["barrierBits"] = bits;
}

/// Builds the terrain pipeline from a fresh library (so that nothing is compiled yet), with the
/// program cache empty (`state.range(0)` 0) or holding the program (1).
void terrainPipelineBuild(benchmark::State& state) {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char folder[] = "/tmp/nimbrel-program-cache-XXXXXX";
    if (!mkdtemp(folder)) return;
    gpu::DeviceOptions options;
    // An empty path gives a device without a program cache, so each build has to link.
    options.programCacheFolder = state.range(0) ? std::filesystem::path(folder) : std::filesystem::path();
    auto device = gpu::Device::createSystemDefault(options);
    auto build = [&] {
        auto library = device->makeDefaultLibrary();
        gpu::RenderPipelineDescriptor d;
        d.label = "terrain";
        d.vertexFunction = library->makeFunction("terrainVertex");
        d.fragmentFunction = library->makeFunction("terrainFragment");
        d.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba16Float;
        d.depthAttachmentPixelFormat = gpu::PixelFormat::depth32Float;
        return device->makeRenderPipeline(d);
    };
    // Untimed. With argument 1 it puts the program in the cache, so that the timed builds can load
    // it.
    build();
    for (auto _ : state) benchmark::DoNotOptimize(build());
    // Totals for the device, the untimed build included, and not averages per iteration.
    state.counters["linked"] = double(device->programsLinked());
    state.counters["loaded"] = double(device->programsLoaded());
    std::error_code ec;
    // The overload with an error code does not throw if the folder cannot be removed.
    std::filesystem::remove_all(folder, ec);
}

BENCHMARK(encodeThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeDirectGL)->Unit(benchmark::kMicrosecond);
BENCHMARK(kernelChain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(terrainPipelineBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
