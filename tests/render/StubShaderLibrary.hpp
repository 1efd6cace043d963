#pragma once

// Shader libraries of trivial functions under the names a test asks for, to see which entry points the
// pipeline builds look up without compiling the program's shaders (llvmpipe).

#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace render_test {

/// A library with one function per (type, name) pair, type "vertex", "fragment" or "kernel". The
/// kernel writes the dispatch's grid width and threadgroup count into the first two words of kernel
/// buffer 0.
inline std::shared_ptr<gpu::Library> stubLibrary(gpu::Device& device,
                                                 const std::vector<std::pair<std::string, std::string>>& functions) {
    std::string text = R"(
#include "include/nb_bindings.glsl"
#ifdef NB_VERTEX
void anyVertex() { gl_Position = vec4(0, 0, 0.5, 1); }
#endif
#ifdef NB_FRAGMENT
layout(location = 0) out vec4 colour;
void anyFragment() { colour = vec4(1); }
#endif
#ifdef NB_COMPUTE
layout(local_size_x = 64) in;
layout(std430, binding = NB_KERNEL_BUFFER(0)) writeonly buffer Out { uint values[]; };
void anyKernel() {
    if (gl_GlobalInvocationID.x == 0u) { values[0] = nb_gridSize.x; values[1] = gl_NumWorkGroups.x; }
}
#endif
)";
    for (const auto& [type, name] : functions)
        text += "#pragma nb_function(" + type + ", " + name + ", any" +
                (type == "vertex" ? "Vertex" : type == "fragment" ? "Fragment" : "Kernel") + ")\n";
    return gpu::Library::fromSources(device.core(), {{"stub.glsl", text}}, {gpu::resourceFolder() / "shaders"});
}

} // namespace render_test
