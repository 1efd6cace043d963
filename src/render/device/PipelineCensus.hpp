#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/Forward.hpp"
#include "platform/gpu/Library.hpp"
#include "render/device/PipelineFactory.hpp"

namespace render {

/// An opt-in diagnostic (`pipelineCensus` non-zero) that compiles, once, every render and compute
/// pipeline variant of the program against the shader library and logs for each whether it builds and
/// how long it took ("PROBE <name> ok <ms> ms" or "PROBE <name> FAIL <ms> ms <error>"), then "PROBE
/// done". The pipelines are thrown away. Entry names resolve as the pipeline factory resolves them
/// (static-binding and half-precision twins, the low-end constants); a failed probe is logged and the
/// census goes on.
namespace PipelineCensus {

/// One probe: a render pipeline of a vertex and an optional fragment entry, or a kernel, built with
/// the probe's constants (entry names before the factory picks a twin).
struct Probe {
    std::string name;
    std::string function; // the vertex entry, or the kernel
    std::optional<std::string> fragment;
    gpu::FunctionConstantValues constants;
    bool depthOnly = false;
    bool kernel = false;
};

/// Every probe of the census, in its fixed order.
std::vector<Probe> probes();

/// Runs the census with the renderer's factory on the global user-initiated queue when the setting
/// `pipelineCensus` is non-zero; returns whether it started. Called by the renderer's construction.
bool start(const PipelineFactory& factory);

/// Every probe, in the fixed order, on the calling thread.
void census(const PipelineFactory& factory);

/// One render probe: colour in sRGB BGRA8 with a 32-bit float depth, or only a 16-bit depth.
void render(const std::string& name, const PipelineFactory& factory, const std::string& vs,
            const std::optional<std::string>& fs, gpu::FunctionConstantValues fc, bool depthOnly);
/// One compute probe.
void kernel(const std::string& name, const PipelineFactory& factory, const std::string& fn,
            gpu::FunctionConstantValues fc);

} // namespace PipelineCensus
} // namespace render
