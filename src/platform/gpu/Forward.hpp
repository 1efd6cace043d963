#pragma once

// The GPU layer's types by name, for headers that only hold or pass them.

#include <cstdint>

namespace gpu {

class BlitEncoder;
class Buffer;
class CommandBuffer;
class CommandQueue;
class ComputeEncoder;
class ComputePipeline;
class DepthStencilState;
class Device;
class Drawable;
class Function;
class FunctionConstantValues;
class Library;
class RenderEncoder;
class RenderPipeline;
class Sampler;
class Texture;
class WindowSurface;
struct RenderPassDescriptor;
struct RenderPipelineDescriptor;
enum class PixelFormat : uint32_t;

} // namespace gpu
