#pragma once

#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/Types.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Error;
}

namespace gpu {

namespace detail {
struct DeviceCore;
class ContextBackend;
} // namespace detail

class Buffer;
class CommandQueue;
class ComputePipeline;
class DepthStencilState;
class Function;
class Library;
class RenderPipeline;
class Sampler;
class Texture;
class WindowSurface;
struct DepthStencilDescriptor;
struct RenderPipelineDescriptor;
struct SamplerDescriptor;
struct TextureDescriptor;

/// Numbers the context reports, queried once when the device opens. Stages are indexed by `Stage`
/// (vertex, fragment, compute). A default-made value caps nothing: each field is the largest number.
struct DeviceLimits {
    static constexpr uint32_t none = 0xffffffffu;
    uint32_t uniformLocations = none;
    uint32_t textureUnits[3] = {none, none, none}; // sampled textures per stage
    uint32_t combinedTextureUnits = none;
    uint32_t imageUniforms[3] = {none, none, none}; // storage images per stage
    uint32_t imageUnits = none;
    uint32_t storageBufferBindings = none;
    uint32_t uniformBufferBindings = none;
    uint32_t sharedMemory = none; // bytes of threadgroup memory
    uint32_t workGroupSize[3] = {none, none, none};
    uint32_t workGroupInvocations = none;
    uint32_t maxTextureSize = none;
    uint32_t max3DTextureSize = none;
    uint32_t maxArrayLayers = none;

    /// The smaller of each number.
    DeviceLimits intersect(const DeviceLimits& other) const;
    /// What the binding rule and the layer need of a context (see Bindings.hpp).
    static DeviceLimits required();
    /// The first number below `need`, as "<what>: the GPU offers <n>, <m> are needed"; empty when none.
    std::string shortfall(const DeviceLimits& need) const;
};

/// What the device offers. A GL 4.5 core context with compute shaders, indirect and base-instance
/// draws, clip control, timer queries and buffer storage is the full profile and supports the GPU
/// families 1 to 7. Without indirect draws, base instances (including gl_BaseInstance in shaders) or
/// counting occlusion queries the device stops at family 2, without timer queries at family 3;
/// without compute, clip control or buffer storage it supports no family.
/// Tests open a device with a smaller profile to exercise the rules that depend on it.
struct CapabilityProfile {
    bool compute = true;
    bool indirectDraw = true;
    bool baseInstance = true;
    bool countingOcclusion = true;
    bool clipControl = true;
    bool timerQuery = true;
    bool bufferStorage = true;
    /// Caps the family answers further (7 = no cap).
    int maxFamily = 7;
    /// Caps the numbers the context reports (a device whose numbers fall below what the layer needs
    /// is refused).
    DeviceLimits limits;

    /// The highest family n for which `supportsFamily(n)` holds; 0 when none.
    int highestFamily() const;
    /// The features both profiles have.
    CapabilityProfile intersect(const CapabilityProfile& other) const;
};

struct DeviceOptions {
    /// Limits the detected profile (the device never claims more than the context has).
    std::optional<CapabilityProfile> profile;
    /// A debug context whose GL errors are logged and counted (`glErrorCount`).
    bool debug = false;
    /// An X11 connection (an Xlib `Display*`) whose windows the device is to draw to; it must stay open
    /// while the device lives. None: headless (the surfaceless platform).
    void* x11Display = nullptr;
    /// Where linked programs are kept between starts (the driver's program binaries); none: "nimbrel/
    /// programs" in the user's caches folder ($XDG_CACHE_HOME, by default ~/.cache). An empty path keeps
    /// none.
    std::optional<std::filesystem::path> programCacheFolder;
};

/// The GPU: an OpenGL 4.5 core context made through EGL (headless on the surfaceless platform, or on
/// an X11 display whose windows it can present to).
///
/// Threading: the thread that creates the device owns its main context (the main thread) and is the
/// only thread that commits command buffers. Every object can be created, labelled, filled
/// (`Buffer::contents`, `Texture::replaceRegion`) and read back (`Texture::getBytes`) from any thread:
/// a thread other than the main one gets its own context sharing the main context's objects, and an
/// object made or changed there becomes usable on the main context after a fence that the layer waits
/// for on the GPU when the object is first used there. Reading back on another thread sees the GPU's
/// writes once their command buffer has completed. Pipelines build on the calling thread or, with a
/// completion handler, on the layer's build threads, which call the handler. GL names are deleted on
/// the main thread (at the next commit), whichever thread lets go of the object. Work queued for later
/// holds the device through `weak_from_this`.
class Device : public std::enable_shared_from_this<Device> {
public:
    /// Opens the system's GPU through EGL; headless contexts use the surfaceless platform, others the
    /// X11 display of the options. Returns nullptr when no GL 4.5 core context can be made or the
    /// context's limits fall below what the binding rule needs (`DeviceLimits::required`); `failure`
    /// then says why.
    static std::shared_ptr<Device> createSystemDefault(const DeviceOptions& options = {},
                                                       std::string* failure = nullptr);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const;
    /// The renderer draws on the CPU (`namesCpuRasterizer` of its name); its samplers then filter
    /// without anisotropy, whatever their descriptors ask.
    bool cpuRasterizer() const;
    /// Bytes of memory the GPU can use (the machine's memory for a CPU renderer).
    uint64_t recommendedMaxWorkingSetSize() const;
    const CapabilityProfile& profile() const;
    bool supportsFamily(int family) const;
    uint32_t maxTextureSize() const;
    /// The context's numbers (capped by the options' profile).
    const DeviceLimits& limits() const;
    /// Nominal width of the GPU's SIMD groups.
    uint32_t threadExecutionWidth() const;

    std::shared_ptr<Buffer> makeBuffer(size_t length, StorageMode mode = StorageMode::shared);
    std::shared_ptr<Buffer> makeBuffer(const void* bytes, size_t length, StorageMode mode = StorageMode::shared);
    /// nullptr when the descriptor cannot be made (unknown format, zero size, too large).
    std::shared_ptr<Texture> makeTexture(const TextureDescriptor& descriptor);
    std::shared_ptr<Sampler> makeSampler(const SamplerDescriptor& descriptor);
    std::shared_ptr<DepthStencilState> makeDepthStencilState(const DepthStencilDescriptor& descriptor);
    std::shared_ptr<CommandQueue> makeCommandQueue();
    /// A surface on the X11 window `window` (of the device's display) whose visual is `visualId`.
    /// nullptr (and `failure`) for a headless device or a window it cannot draw to. Main thread only.
    std::shared_ptr<WindowSurface> makeWindowSurface(uint64_t window, uint32_t visualId,
                                                     std::string* failure = nullptr);

    /// The shader library of the program's resources ("shaders" in the resource folder).
    std::shared_ptr<Library> makeDefaultLibrary(std::string* failure = nullptr);
    /// A library of the GLSL files in `folder`; includes resolve beside the including file, then in
    /// `folder`, then in each of `includeFolders`.
    std::shared_ptr<Library> makeLibrary(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& includeFolders = {},
                                         std::string* failure = nullptr);

    /// Builds a pipeline on the calling thread; throws platform::Error with the driver's log when a
    /// function does not compile or the program does not link.
    std::shared_ptr<RenderPipeline> makeRenderPipeline(const RenderPipelineDescriptor& descriptor);
    std::shared_ptr<ComputePipeline> makeComputePipeline(const std::shared_ptr<Function>& function,
                                                         const std::string& label = {});
    /// Builds on a build thread and calls `completion` there with the pipeline or the error. A build
    /// that has not started when the process exits is dropped: its completion is never called.
    using RenderPipelineCompletion =
        std::function<void(std::shared_ptr<RenderPipeline>, const platform::Error* error)>;
    using ComputePipelineCompletion =
        std::function<void(std::shared_ptr<ComputePipeline>, const platform::Error* error)>;
    void makeRenderPipeline(const RenderPipelineDescriptor& descriptor, RenderPipelineCompletion completion);
    void makeComputePipeline(const std::shared_ptr<Function>& function, const std::string& label,
                             ComputePipelineCompletion completion);

    /// True on the thread that owns the main context.
    bool isMainThread() const;
    /// GL errors reported by a debug device so far.
    uint64_t glErrorCount() const;
    /// Programs this device linked from their sources, and programs it loaded from the program cache.
    uint64_t programsLinked() const;
    uint64_t programsLoaded() const;

    /// Layer-internal: the shared state every object of this device refers to.
    const std::shared_ptr<detail::DeviceCore>& core() const { return core_; }

private:
    explicit Device(std::shared_ptr<detail::DeviceCore> core);
    std::shared_ptr<detail::DeviceCore> core_;
};

/// The folder of the program's resources: $NIMBREL_RESOURCE_DIR when set, else "share/nimbrel"
/// beside the executable, else "../share/nimbrel" from it.
std::filesystem::path resourceFolder();

} // namespace gpu
