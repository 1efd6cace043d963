// CPU cost of encoding draws with their bindings through the GPU layer (recording plus replay at
// commit) against the same GL calls made directly.
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/RenderEncoder.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace {

constexpr int drawsPerFrame = 200;

struct Scene {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::Texture> target;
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
        d.colorAttachments[0].pixelFormat = gpu::PixelFormat::rgba8Unorm;
        pipeline = device->makeRenderPipeline(d);
        auto td = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 16, 16, false);
        td.usage = gpu::TextureUsage::renderTarget;
        target = device->makeTexture(td);
        // Degenerate triangles: the cost measured is the CPU's, not the rasteriser's.
        const float zero[64] = {};
        for (int i = 0; i < 2; ++i) {
            positions[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            offsets[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            colours[size_t(i)] = device->makeBuffer(zero, sizeof zero);
            textures[size_t(i)] = device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 4, 4, false));
        }
        sampler = device->makeSampler({});
    }
};

void encodeThroughLayer(benchmark::State& state) {
    Scene s;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = s.target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::load;
    for (auto _ : state) {
        auto cb = s.queue->makeCommandBuffer();
        auto enc = cb->makeRenderCommandEncoder(pass);
        enc->setRenderPipelineState(s.pipeline);
        enc->setFragmentSamplerState(s.sampler, 0);
        for (int i = 0; i < drawsPerFrame; ++i) {
            const size_t k = size_t(i & 1);
            enc->setVertexBuffer(s.positions[k], 0, 0);
            enc->setVertexBuffer(s.offsets[k], 16 * size_t(i % 4), 1);
            enc->setFragmentBuffer(s.colours[k], 0, 0);
            enc->setFragmentTexture(s.textures[k], 0);
            enc->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        }
        enc->endEncoding();
        cb->commit();
        state.PauseTiming();
        cb->waitUntilCompleted();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}

void encodeDirectGL(benchmark::State& state) {
    Scene s;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s.target->glName(), 0);
    GLuint vao = 0;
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
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, s.offsets[k]->glName(), 16 * (i % 4), 256 - 16 * (i % 4));
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 16, s.colours[k]->glName(), 0, 256);
            glBindTextureUnit(0, s.textures[k]->glName());
            glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
        }
        glFlush();
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}

BENCHMARK(encodeThroughLayer)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeDirectGL)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
