/*
 * Opens the GL device and makes the objects that live on it. Creation goes in order through the
 * EGL backend, the version check, capability queries, the check against the needed limits, fixed
 * GL state, the upload ring, the program cache and the completer; a failed step returns null.
 * Buffers, samplers, queues, surfaces and libraries are handed the same core, which keeps the
 * context's shared state. Buffer and sampler creation makes the context current first, then
 * publishes a fence or, for a sampler made off the main thread, waits for the GPU.
 */
#include "platform/gpu/Device.hpp"

#include "platform/gpu/Bindings.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/CpuRasterizers.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/WindowSurface.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/EglBackend.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/ProgramCache.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/ProcessInfo.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gpu {

// Gives 0 when compute, clip control or buffer storage is missing. Otherwise it starts at 7 and
// drops to 2 without indirect draws, base instances or counting occlusion, or to 3 when just timer
// queries are missing. The harsher test comes first, so a profile without base instances and timer
// queries gets 2. `maxFamily` caps the result, a negative cap counting as 0: a full profile with a
// cap of 5 gives 5.
int CapabilityProfile::highestFamily() const {
    if (!compute || !clipControl || !bufferStorage) return 0;
    int family = 7;
    if (!indirectDraw || !baseInstance || !countingOcclusion) family = 2;
    else if (!timerQuery) family = 3;
    return std::min(family, std::max(maxFamily, 0));
}

// A feature survives when both sides have it and each limit becomes the smaller one, so
// intersecting can take abilities away but not add them.
CapabilityProfile CapabilityProfile::intersect(const CapabilityProfile& o) const {
    CapabilityProfile p;
    p.compute = compute && o.compute;
    p.indirectDraw = indirectDraw && o.indirectDraw;
    p.baseInstance = baseInstance && o.baseInstance;
    p.countingOcclusion = countingOcclusion && o.countingOcclusion;
    p.clipControl = clipControl && o.clipControl;
    p.timerQuery = timerQuery && o.timerQuery;
    p.bufferStorage = bufferStorage && o.bufferStorage;
    p.maxFamily = std::min(maxFamily, o.maxFamily);
    p.limits = limits.intersect(o.limits);
    return p;
}

namespace {

/// The fields of the limits with their names, for the comparisons below.
template <class A, class F> void eachLimit(A& a, const DeviceLimits& b, F f) {
    // `A` may be const or not: `intersect` writes through the first value, `shortfall` just reads
    // it. The order of the calls below decides which shortage `shortfall` names.
    static constexpr const char* stages[] = {"vertex", "fragment", "compute"};
    f("uniform locations", a.uniformLocations, b.uniformLocations);
    for (int s = 0; s < 3; ++s) {
        // The joined name is a temporary that dies after this call, so a callback must use the
        // pointer at once and not keep it.
        f((std::string(stages[s]) + " texture units").c_str(), a.textureUnits[s], b.textureUnits[s]);
        f((std::string(stages[s]) + " storage images").c_str(), a.imageUniforms[s], b.imageUniforms[s]);
    }
    f("combined texture units", a.combinedTextureUnits, b.combinedTextureUnits);
    f("image units", a.imageUnits, b.imageUnits);
    f("storage buffer bindings", a.storageBufferBindings, b.storageBufferBindings);
    f("uniform buffer bindings", a.uniformBufferBindings, b.uniformBufferBindings);
    f("bytes of threadgroup memory", a.sharedMemory, b.sharedMemory);
    for (int i = 0; i < 3; ++i) f("threadgroup size", a.workGroupSize[i], b.workGroupSize[i]);
    f("threads per threadgroup", a.workGroupInvocations, b.workGroupInvocations);
    f("texture size", a.maxTextureSize, b.maxTextureSize);
    f("3D texture size", a.max3DTextureSize, b.max3DTextureSize);
    f("array layers", a.maxArrayLayers, b.maxArrayLayers);
}

} // namespace

DeviceLimits DeviceLimits::intersect(const DeviceLimits& o) const {
    DeviceLimits r = *this;
    eachLimit(r, o, [](const char*, uint32_t& mine, uint32_t theirs) { mine = std::min(mine, theirs); });
    return r;
}

DeviceLimits DeviceLimits::required() {
    // The binding rule reaches past GL 4.5's minimums in two places: the image locations of the
    // kernel stage and 32 buffer bindings. The rest are GL 4.5's own minimums; a program that reads
    // more textures or images than the context has units for is refused when it links.
    DeviceLimits d;
    d.uniformLocations = uint32_t(bindings::locationCount);
    // Compute and render demands are not added up; the larger one decides.
    d.storageBufferBindings = std::max(bindings::computeBufferSlots, 2 * bindings::renderBufferSlots);
    // Uniform bindings need the same count, so that a slot number fits either kind of binding
    // point.
    d.uniformBufferBindings = d.storageBufferBindings;
    d.textureUnits[0] = d.textureUnits[1] = d.textureUnits[2] = 16;
    d.combinedTextureUnits = 96;
    // Zero lets a context without vertex-stage images pass.
    d.imageUniforms[0] = 0;
    d.imageUniforms[1] = d.imageUniforms[2] = 8;
    d.imageUnits = 8;
    d.sharedMemory = 32768;
    d.workGroupSize[0] = d.workGroupSize[1] = 1024;
    d.workGroupSize[2] = 64;
    d.workGroupInvocations = 1024;
    d.maxTextureSize = 16384;
    d.max3DTextureSize = 2048;
    d.maxArrayLayers = 2048;
    return d;
}

// Returns the first limit that is too low, or an empty string when each one suffices. Equal is
// enough: 16 offered against 16 needed is no shortfall.
std::string DeviceLimits::shortfall(const DeviceLimits& need) const {
    std::string first;
    eachLimit(*this, need, [&](const char* what, uint32_t have, uint32_t needed) {
        if (first.empty() && have < needed)
            first = platform::stringf("%s: the GPU offers %u, %u are needed", what, have, needed);
    });
    return first;
}

namespace {

bool hasGlExtension(const char* name) {
    // A core-profile context lists its extensions by index, not as one string. The count starts at
    // 0, so a failed query leaves the loop empty and the extension counts as absent.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))), name) == 0) return true;
    return false;
}

GLint integer(GLenum name) {
    // GL leaves the variable untouched when it rejects a query, so such a query reads as 0.
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// A negative answer becomes 0; cast directly, it would wrap to about four billion and pass the
// limit check.
uint32_t count(GLenum name) { return uint32_t(std::max(integer(name), 0)); }

DeviceLimits queryLimits() {
    DeviceLimits l;
    l.uniformLocations = count(GL_MAX_UNIFORM_LOCATIONS);
    l.textureUnits[0] = count(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    l.textureUnits[1] = count(GL_MAX_TEXTURE_IMAGE_UNITS);
    l.textureUnits[2] = count(GL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS);
    l.combinedTextureUnits = count(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    l.imageUniforms[0] = count(GL_MAX_VERTEX_IMAGE_UNIFORMS);
    l.imageUniforms[1] = count(GL_MAX_FRAGMENT_IMAGE_UNIFORMS);
    l.imageUniforms[2] = count(GL_MAX_COMPUTE_IMAGE_UNIFORMS);
    l.imageUnits = count(GL_MAX_IMAGE_UNITS);
    l.storageBufferBindings = count(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
    l.uniformBufferBindings = count(GL_MAX_UNIFORM_BUFFER_BINDINGS);
    l.sharedMemory = count(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE);
    // The group size is an indexed query with one value for each axis, so it cannot go through
    // `count`.
    for (GLuint i = 0; i < 3; ++i) {
        GLint v = 0;
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &v);
        l.workGroupSize[i] = uint32_t(std::max(v, 0));
    }
    l.workGroupInvocations = count(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS);
    l.maxTextureSize = count(GL_MAX_TEXTURE_SIZE);
    l.max3DTextureSize = count(GL_MAX_3D_TEXTURE_SIZE);
    l.maxArrayLayers = count(GL_MAX_ARRAY_TEXTURE_LAYERS);
    return l;
}

std::string glString(GLenum name) {
    // A failed glGetString returns null, from which a std::string must not be built.
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

/// A test hook: "-testGPUSeconds <seconds>" on the command line makes every command buffer's work take
/// that much longer on the GPU, one after another (its completion comes that much later), so that a test
/// sees the program with frames that take seconds. Read from the command line only, never from the
/// stored settings, and no option sets it.
double testGPUSeconds() {
    // A missing, infinite, NaN, zero or negative value gives 0, and larger ones are capped at an
    // hour: 7200 becomes 3600.
    const auto value = platform::Defaults::argument("testGPUSeconds");
    const double seconds = value ? value->asDouble() : 0;
    return std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 3600.0) : 0;
}

std::unique_ptr<detail::ProgramCache> openProgramCache(const DeviceOptions& options) {
    // A folder in the options wins over the user's caches folder; with neither, the path stays
    // empty and the cache object is still made.
    std::filesystem::path folder;
    if (options.programCacheFolder)
        folder = *options.programCacheFolder;
    else if (const auto caches = platform::ProcessInfo::userCachesFolder(); !caches.empty())
        folder = caches / "nimbrel" / "programs";
    std::vector<int32_t> formats(count(GL_NUM_PROGRAM_BINARY_FORMATS));
    // An empty vector has no storage for GL to write to, so a driver without binary formats skips
    // the query.
    if (!formats.empty()) glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
    // Program binaries belong to the driver that produced them, so vendor, renderer and version
    // together identify it; an update that changes one of them changes this text.
    const std::string driver =
        glString(GL_VENDOR) + '\n' + glString(GL_RENDERER) + '\n' + glString(GL_VERSION) + '\n';
    return std::make_unique<detail::ProgramCache>(std::move(folder), driver, std::move(formats));
}

} // namespace

std::shared_ptr<Device> Device::createSystemDefault(const DeviceOptions& options, std::string* failure) {
    auto backend = options.x11Display ? detail::openEglX11(options.x11Display, options.debug, failure)
                                      : detail::openEglSurfaceless(options.debug, failure);
    if (!backend) return nullptr;
    // From here the core holds the backend, so an early return below lets go of both.
    auto core = std::make_shared<detail::DeviceCore>(std::move(backend), options.debug);

    // The direct state access calls and glClipControl used below are core from GL 4.5 on, so this
    // check has to precede them.
    if (epoxy_gl_version() < 45 || !epoxy_is_desktop_gl()) {
        if (failure) *failure = "OpenGL 4.5 is needed";
        return nullptr;
    }
    core->name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The floor of 4 keeps a failed query's 0 from being used as an alignment.
    core->storageAlignment = uint32_t(std::max(integer(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT), 4));
    core->uniformAlignment = uint32_t(std::max(integer(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT), 4));
    core->drawParameters = hasGlExtension("GL_ARB_shader_draw_parameters");
    // The ARB extension uses the same entry point name as GL 4.6, while the EXT one has a suffixed
    // name, hence the two kinds.
    if (epoxy_gl_version() >= 46 || hasGlExtension("GL_ARB_polygon_offset_clamp"))
        core->polygonOffsetClamp = detail::PolygonOffsetClamp::core;
    else if (hasGlExtension("GL_EXT_polygon_offset_clamp"))
        core->polygonOffsetClamp = detail::PolygonOffsetClamp::ext;
    if (hasGlExtension("GL_NVX_gpu_memory_info")) {
        // The widening comes before the product: 8388608 KiB are 8589934592 bytes, which 32 bits
        // cannot hold.
        core->memory = uint64_t(integer(0x9048 /* total available memory, KiB */)) * 1024u;
    } else {
        core->memory = platform::ProcessInfo::physicalMemory();
    }

    // The fields not set below (compute, indirect draws, clip control, buffer storage, the family
    // cap) keep the defaults of the profile type; the version check has already ensured these four
    // features.
    CapabilityProfile detected;
    GLint bits = 0;
    // GL accepts these query kinds even where they count nothing: zero counter bits is how a
    // driver says so.
    glGetQueryiv(GL_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &bits);
    detected.countingOcclusion = bits > 0;
    glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
    detected.timerQuery = bits > 0;
    // A shader's gl_InstanceID leaves out the base instance, so base instances count as supported
    // when the draw parameters can be read.
    detected.baseInstance = core->drawParameters;
    detected.limits = queryLimits();
    // The narrowed limits also go through the check below, so a profile in the options that is
    // short of the needs makes creation fail.
    core->profile = options.profile ? detected.intersect(*options.profile) : detected;
    // A context below what the binding rule needs would bind some slot wrongly or not at all.
    if (const std::string missing = core->profile.limits.shortfall(DeviceLimits::required()); !missing.empty()) {
        if (failure) *failure = "the GPU is below the limits the renderer needs (" + missing + ")";
        return nullptr;
    }
    core->maxTextureSize = core->profile.limits.maxTextureSize;

    // Clip space as the renderer assumes it: depth 0..1, window row 0 at the top.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Without this, GL stores linear colours in sRGB attachments without encoding them.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Rows are tightly packed. With GL's default alignment of 4, a row of 3 one-byte pixels would
    // take 4 bytes and later rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    // Ties the GPU's nanosecond clock to the monotonic one: 100 s here against 40 s on the GPU
    // gives an offset of 60, so a GPU stamp of 42 s means 102 s. The two clocks are read one right
    // after the other to keep the error small.
    GLint64 gpuNow = 0;
    glGetInteger64v(GL_TIMESTAMP, &gpuNow);
    core->gpuClockOffset = detail::monotonicSeconds() - double(gpuNow) * 1e-9;

    core->main = std::make_unique<detail::MainState>();
    detail::MainState& m = *core->main;
    m.invalidate();
    // A core-profile context refuses to draw without a vertex array bound, even when the shaders
    // take nothing from it.
    glCreateVertexArrays(1, &m.emptyVertexArray);
    glObjectLabel(GL_VERTEX_ARRAY, m.emptyVertexArray, -1, "no vertex attributes");
    glCreateBuffers(1, &m.ring);
    // The storage must allow what the mapping asks for, so both calls take the same flags.
    // Persistent lets the ring stay mapped while the GPU uses it; coherent makes CPU writes
    // visible without an explicit flush.
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glNamedBufferStorage(m.ring, GLsizeiptr(m.ringSize), nullptr, flags);
    m.ringMap = static_cast<uint8_t*>(glMapNamedBufferRange(m.ring, 0, GLsizeiptr(m.ringSize), flags));
    glObjectLabel(GL_BUFFER, m.ring, -1, "upload ring");
    if (!m.ringMap) {
        if (failure) *failure = "persistent buffer mapping failed";
        return nullptr;
    }
    core->printCounters = platform::Defaults::standard().boolean("gpuCounters");
    core->programCache = openProgramCache(options);
    // Must follow the setting of the name; `makeSampler` later reads the flag to leave anisotropy
    // out.
    core->cpuRasterizer = namesCpuRasterizer(core->name);
    // A bare pointer: the core has to keep its backend for as long as the main state uses it.
    if (core->cpuRasterizer) m.cpuRasterizer = core->backend.get();
    // Made last, so none of the failing paths above has a completer to shut down.
    core->completer = std::make_unique<detail::Completer>(core->backend, testGPUSeconds());
    return std::shared_ptr<Device>(new Device(std::move(core)));
}

Device::Device(std::shared_ptr<detail::DeviceCore> core) : core_(std::move(core)) {}
// On another thread the deferred frame is left alone, as it is ended on the main thread.
Device::~Device() {
    // A frame whose end is still due holds the device: it ends before the device goes.
    if (core_ && core_->onMainThread()) core_->finishDeferredFrame();
}

const std::string& Device::name() const { return core_->name; }
bool Device::cpuRasterizer() const { return core_->cpuRasterizer; }
uint64_t Device::recommendedMaxWorkingSetSize() const { return core_->memory; }
const CapabilityProfile& Device::profile() const { return core_->profile; }
// Families start at 1, so a highest family of 0 supports none.
bool Device::supportsFamily(int family) const { return family >= 1 && family <= core_->profile.highestFamily(); }
uint32_t Device::maxTextureSize() const { return core_->maxTextureSize; }
const DeviceLimits& Device::limits() const { return core_->profile.limits; }
// A fixed figure: GL 4.5 has no query for it.
uint32_t Device::threadExecutionWidth() const { return 32; }
bool Device::isMainThread() const { return core_->onMainThread(); }
uint64_t Device::glErrorCount() const { return core_->glErrors.load(); }
uint64_t Device::programsLinked() const { return core_->programCache->linked.load(); }
uint64_t Device::programsLoaded() const { return core_->programCache->loaded.load(); }

std::shared_ptr<Buffer> Device::makeBuffer(size_t length, StorageMode mode) {
    return makeBuffer(nullptr, length, mode);
}

std::shared_ptr<Buffer> Device::makeBuffer(const void* bytes, size_t length, StorageMode mode) {
    // GL refuses to create storage of zero bytes.
    if (length == 0) return nullptr;
    core_->makeCurrent();
    GLuint name = 0;
    glCreateBuffers(1, &name);
    // Shared and managed buffers are treated alike: both stay mapped, with a CPU pointer handed to
    // the Buffer. Other modes get a null pointer.
    const bool mapped = mode == StorageMode::shared || mode == StorageMode::managed;
    const GLbitfield flags =
        mapped ? GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT : 0;
    // The storage is immutable, so an unmapped buffer needs GL_DYNAMIC_STORAGE_BIT for later
    // glNamedBufferSubData updates. With null `bytes` the contents start undefined.
    glNamedBufferStorage(name, GLsizeiptr(length), bytes, flags | (mapped ? 0 : GL_DYNAMIC_STORAGE_BIT));
    void* contents = mapped ? glMapNamedBufferRange(name, 0, GLsizeiptr(length), flags) : nullptr;
    if (mapped && !contents) {
        // No Buffer owns the name yet, so it is deleted by hand.
        glDeleteBuffers(1, &name);
        return nullptr;
    }
    auto buffer = std::make_shared<Buffer>(core_, name, length, mode, contents);
    // The fence is published before the buffer is returned, so a user on another thread can tell
    // when the GL work that made it is done.
    core_->publish(buffer->readyFence());
    return buffer;
}

std::shared_ptr<Sampler> Device::makeSampler(const SamplerDescriptor& d) {
    core_->makeCurrent();
    GLuint name = 0;
    glCreateSamplers(1, &name);
    // GL folds the minifying and mip filters into one value: linear with a nearest mip filter is
    // GL_LINEAR_MIPMAP_NEAREST. When neither mip test below matches, the plain filter stays and GL
    // samples just the base level.
    const bool linearMin = d.minFilter == SamplerMinMagFilter::linear;
    GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (d.mipFilter == SamplerMipFilter::nearest) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (d.mipFilter == SamplerMipFilter::linear) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, d.magFilter == SamplerMinMagFilter::linear ? GL_LINEAR : GL_NEAREST);
    auto wrap = [](SamplerAddressMode m) -> GLint {
        switch (m) {
        case SamplerAddressMode::clampToEdge: return GL_CLAMP_TO_EDGE;
        case SamplerAddressMode::mirrorClampToEdge: return GL_MIRROR_CLAMP_TO_EDGE;
        case SamplerAddressMode::repeat: return GL_REPEAT;
        case SamplerAddressMode::mirrorRepeat: return GL_MIRRORED_REPEAT;
        case SamplerAddressMode::clampToZero:
        case SamplerAddressMode::clampToBorderColor: return GL_CLAMP_TO_BORDER;
        }
        // Reached by a value that none of the cases names.
        return GL_CLAMP_TO_EDGE;
    };
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, wrap(d.sAddressMode));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, wrap(d.tAddressMode));
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, wrap(d.rAddressMode));
    // Indexed by the enum's numeric value, so the rows must keep its order: transparent black,
    // opaque black, opaque white.
    const float border[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, border[int(d.borderColor)]);
    // Mesa's software rasterizer filters anisotropically from the 2 x 2 quad's own coordinates even
    // when the shader passes its gradients, and along every triangle edge a quad's helper lanes give it
    // a footprint of the whole texture: thin bright lines trace the mesh. Its filtering stays linear.
    if (d.maxAnisotropy > 1 && !core_->cpuRasterizer)
        glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY, float(std::min(d.maxAnisotropy, 16u)));
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, d.lodMinClamp);
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, d.lodMaxClamp);
    // With comparison on, a lookup returns how the reference value compares with the stored depth,
    // not the depth itself.
    if (d.compareFunction) {
        glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(name, GL_TEXTURE_COMPARE_FUNC, GLint(detail::glCompare(uint8_t(*d.compareFunction))));
    }
    if (!d.label.empty()) glObjectLabel(GL_SAMPLER, name, GLsizei(d.label.size()), d.label.data());
    auto sampler = std::make_shared<Sampler>(core_, name, d.label);
    // A sampler has no fence of its own: one made on a worker is complete before it is handed out.
    if (!core_->onMainThread()) glFinish();
    return sampler;
}

std::shared_ptr<DepthStencilState> Device::makeDepthStencilState(const DepthStencilDescriptor& descriptor) {
    // Neither the core nor the GL context is touched, so no context has to be current.
    return std::make_shared<DepthStencilState>(descriptor);
}

std::shared_ptr<CommandQueue> Device::makeCommandQueue() { return std::make_shared<CommandQueue>(core_); }

std::shared_ptr<WindowSurface> Device::makeWindowSurface(uint64_t window, uint32_t visualId, std::string* failure) {
    // The assert vanishes in builds with NDEBUG, where keeping to the main thread is up to the
    // caller.
    assert(core_->onMainThread() && "window surfaces are made on the main thread");
    void* surface = core_->backend->createWindowSurface(window, visualId, failure);
    if (!surface) return nullptr;
    return std::make_shared<WindowSurface>(core_, surface);
}

std::shared_ptr<Library> Device::makeDefaultLibrary(std::string* failure) {
    return makeLibrary(resourceFolder() / "shaders", {}, failure);
}

std::shared_ptr<Library> Device::makeLibrary(const std::filesystem::path& folder,
                                             const std::vector<std::filesystem::path>& includeFolders,
                                             std::string* failure) {
    return Library::load(core_, folder, includeFolders, failure);
}

// Looks first at the environment variable, where an empty value counts as unset, then beside the
// executable, then one folder up. For /opt/app/bin/run that is /opt/app/bin/share/nimbrel, then
// /opt/app/share/nimbrel; the last is returned without a test that it exists.
std::filesystem::path resourceFolder() {
    if (const char* env = std::getenv("NIMBREL_RESOURCE_DIR"); env && *env) return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the path is relative to the working directory.
    if (ec) return "share/nimbrel";
    const auto dir = exe.parent_path();
    // The overload with an error code yields false on a failure instead of throwing, so the search
    // goes on to the parent folder.
    if (std::filesystem::is_directory(dir / "share/nimbrel", ec)) return dir / "share/nimbrel";
    return dir.parent_path() / "share/nimbrel";
}

} // namespace gpu
