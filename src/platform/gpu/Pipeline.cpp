/*
 * Builds render and compute pipelines out of library functions. A build checks its input, takes
 * the linked program from the program cache or links it, and reflects the program into a layout
 * that maps GL bindings and texture units to the layer's slots. The finished pipeline object owns
 * the program and hands it back to the device core for retirement when destroyed. The blocking and
 * the completion-based calls run the same build functions and differ only in where the work runs
 * and how an error is reported.
 */
#include "platform/gpu/Pipeline.hpp"

#include "platform/gpu/Bindings.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/ProgramCache.hpp"
#include "platform/gpu/detail/ProgramLayout.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gpu {

using detail::ProgramLayout;

namespace detail {
namespace {

// Decides which uniforms are given a texture unit. A sampler type missing from the list, such as a
// multisample one, ends in reflectProgram's error for uniforms that are not bound through a slot.
bool isSampler(GLenum type) {
    switch (type) {
    case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE: case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_1D_ARRAY: case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_1D_ARRAY_SHADOW:
    case GL_SAMPLER_2D_ARRAY_SHADOW: case GL_SAMPLER_CUBE_SHADOW: case GL_INT_SAMPLER_1D: case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D: case GL_INT_SAMPLER_CUBE: case GL_INT_SAMPLER_1D_ARRAY: case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_1D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_1D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: return true;
    default: return false;
    }
}

// The same gate for storage images: cube images, for example, are not in the list and are refused
// by reflectProgram.
bool isImage(GLenum type) {
    switch (type) {
    case GL_IMAGE_1D: case GL_IMAGE_2D: case GL_IMAGE_3D: case GL_IMAGE_1D_ARRAY: case GL_IMAGE_2D_ARRAY:
    case GL_INT_IMAGE_1D: case GL_INT_IMAGE_2D: case GL_INT_IMAGE_3D: case GL_INT_IMAGE_1D_ARRAY:
    case GL_INT_IMAGE_2D_ARRAY: case GL_UNSIGNED_INT_IMAGE_1D: case GL_UNSIGNED_INT_IMAGE_2D:
    case GL_UNSIGNED_INT_IMAGE_3D: case GL_UNSIGNED_INT_IMAGE_1D_ARRAY: case GL_UNSIGNED_INT_IMAGE_2D_ARRAY:
        return true;
    default: return false;
    }
}

/// The macro that `#define MACRO name` on the line before `at` makes stand for the name there, or
/// nothing.
std::string aliasDefinedAt(const std::string& text, size_t at) {
    // On the first line find_last_of gives npos, and adding 1 wraps it to 0, the start of the
    // text. For "#define BLOCK Name" with `at` at 14, the part before it yields the directive and
    // BLOCK and nothing more, so BLOCK is returned. When `at` points at BLOCK itself no macro can
    // be read, and the result is empty.
    const size_t lineStart = at == 0 ? 0 : text.find_last_of('\n', at - 1) + 1;
    std::istringstream line(text.substr(lineStart, at - lineStart));
    std::string directive, macro, rest;
    if (!(line >> directive >> macro) || directive != "#define" || (line >> rest)) return {};
    return macro;
}

/// Whether the declaration of the block or uniform `name` in the sources carries `readonly`. A name
/// given through an object-like macro (`#define BLOCK Name`) is looked for as that macro; a name
/// declared further out of sight (inside a function-like macro, say) counts as written.
bool declaredReadonly(const std::vector<std::string>& sources, std::string name, int aliases = 0) {
    // GL reports an array resource as "Lights[0]", while the source text holds only "Lights".
    if (auto bracket = name.find('['); bracket != std::string::npos) name.resize(bracket);
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const std::string& text : sources) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            // Accepts whole identifiers only: a search for Grid must not stop at GridSize or
            // MyGrid.
            if ((at > 0 && identifier(text[at - 1])) ||
                (at + name.size() < text.size() && identifier(text[at + name.size()])))
                continue;
            // The search starts again over all sources with the macro's name. The depth limit ends
            // the recursion when macros name each other in a circle.
            if (const std::string macro = aliasDefinedAt(text, at); !macro.empty() && aliases < 4) {
                if (declaredReadonly(sources, macro, aliases + 1)) return true;
                continue;
            }
            // The text between the previous semicolon or brace and the name is the head of the
            // declaration, for example "layout(std430) readonly buffer ", where the qualifiers
            // stand.
            const size_t start = text.find_last_of(";{}", at == 0 ? 0 : at - 1);
            const std::string head = text.substr(start == std::string::npos ? 0 : start + 1,
                                                 at - (start == std::string::npos ? 0 : start + 1));
            // A mention without either keyword is a use of the name, not its declaration, so the
            // search goes on. The first declaration found decides the answer.
            if (head.find("buffer") == std::string::npos && head.find("uniform") == std::string::npos) continue;
            return head.find("readonly") != std::string::npos;
        }
    }
    // A declaration that is not found counts as writable, so the layout reports a possible write
    // rather than missing one.
    return false;
}

// The zeroed buffer gives an empty name if the query writes nothing. GL cuts a name longer than
// 255 characters and still terminates it.
std::string resourceName(GLuint program, GLenum interface, GLuint index) {
    char name[256] = {};
    glGetProgramResourceName(program, interface, index, sizeof name, nullptr, name);
    return name;
}

} // namespace

// Fills `layout` from a linked program and returns an empty string, or returns the text of the
// first problem with the layout only partly filled. It also writes the chosen texture and image
// units into the program's uniforms, so the layout and the program must be used together.
std::string reflectProgram(uint32_t program, bool compute, const std::vector<std::string>& sources,
                           const DeviceLimits& limits, ProgramLayout& layout) {
    int stageTextures[3] = {}, stageImages[3] = {};
    // Both MainState's own bound and the device's limit have to hold, so the smaller one counts.
    const auto textureUnits = std::min<uint32_t>(MainState::maxUnits, limits.combinedTextureUnits);
    const auto imageUnits = std::min<uint32_t>(MainState::maxImageUnits, limits.imageUnits);
    for (GLenum interface : {GL_UNIFORM_BLOCK, GL_SHADER_STORAGE_BLOCK}) {
        GLint count = 0;
        glGetProgramInterfaceiv(program, interface, GL_ACTIVE_RESOURCES, &count);
        for (GLint i = 0; i < count; ++i) {
            const GLenum properties[] = {GL_BUFFER_BINDING, GL_REFERENCED_BY_VERTEX_SHADER,
                                         GL_REFERENCED_BY_FRAGMENT_SHADER, GL_REFERENCED_BY_COMPUTE_SHADER};
            GLint values[4] = {};
            glGetProgramResourceiv(program, interface, GLuint(i), 4, properties, 4, nullptr, values);
            const GLint binding = values[0];
            ProgramLayout::BufferUse use{};
            // A block can be active without any of these three stages referring to it; it then
            // stays in the layout with `read` false.
            use.read = values[1] || values[2] || values[3];
            if (compute && binding >= 0 && binding < int(bindings::computeBufferSlots)) {
                use.stage = uint8_t(Stage::compute);
                use.slot = uint8_t(binding);
            } else if (!compute && binding >= 0 && binding < int(2 * bindings::renderBufferSlots)) {
                // Render bindings put all vertex slots first and the fragment slots after them.
                // Binding renderBufferSlots + 2 is therefore fragment slot 2, while binding 2 is
                // vertex slot 2.
                const bool fragment = binding >= int(bindings::renderBufferSlots);
                use.stage = uint8_t(fragment ? Stage::fragment : Stage::vertex);
                use.slot = uint8_t(binding - (fragment ? int(bindings::renderBufferSlots) : 0));
            } else {
                return platform::stringf("buffer block %s has binding %d, outside the buffer slots",
                                         resourceName(program, interface, GLuint(i)).c_str(), binding);
            }
            use.binding = uint8_t(binding);
            use.uniformBlock = interface == GL_UNIFORM_BLOCK;
            // GLSL cannot write to a uniform block, so only storage blocks are looked up in the
            // sources.
            use.writable = !use.uniformBlock && !declaredReadonly(sources, resourceName(program, interface, GLuint(i)));
            layout.buffers.push_back(use);
            if (use.writable) layout.writesBuffers = true;
        }
    }
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLenum properties[] = {GL_TYPE, GL_LOCATION, GL_BLOCK_INDEX, GL_ARRAY_SIZE};
        GLint values[4] = {};
        glGetProgramResourceiv(program, GL_UNIFORM, GLuint(i), 4, properties, 4, nullptr, values);
        const auto type = GLenum(values[0]);
        const GLint location = values[1];
        if (values[2] != -1) continue; // a member of a uniform block
        const std::string name = resourceName(program, GL_UNIFORM, GLuint(i));
        // The grid size is the one loose uniform allowed that is neither a sampler nor an image.
        // It has to be picked out before the checks below, which would refuse it as unbound.
        if (compute && location == bindings::gridSizeLocation && type == GL_UNSIGNED_INT_VEC3) {
            layout.hasGridSize = true;
            continue;
        }
        if (values[3] != 1) return "uniform " + name + " is an array; bind each texture through its own slot";
        if (isSampler(type)) {
            // A texture location packs three numbers: 1024 per stage, 32 per slot, and the sampler
            // in the remainder. An offset of 1122 gives stage 1, slot 3 (98 / 32) and sampler 2.
            const int q = location - bindings::textureLocationBase;
            const int stage = q / 1024, slot = (q % 1024) / 32, sampler = q % 32;
            // This check must come before the unit count, because `stage` indexes arrays of three
            // entries. The value noSampler is let through although it lies outside the sampler
            // slots.
            if (q < 0 || stage > 2 || (sampler >= int(bindings::samplerSlots) && sampler != int(bindings::noSampler)))
                return "sampler " + name + " has no texture slot (declare it at an NB_..._TEXTURE location)";
            // The total is tested first, and the stage's own count goes up only when that passes.
            // Both limits apply, since a stage may run out of units before the whole program does.
            if (layout.textures.size() >= textureUnits || uint32_t(++stageTextures[stage]) > limits.textureUnits[stage])
                return platform::stringf("reads more sampled textures than the GPU has units for (%u in all, %u in "
                                         "the stage)", textureUnits, limits.textureUnits[stage]);
            // Units are handed out densely in reflection order, so a texture's unit equals its
            // index in layout.textures. glProgramUniform1i sets it without making the program
            // current.
            const auto unit = uint8_t(layout.textures.size());
            glProgramUniform1i(program, location, unit);
            layout.textures.push_back({uint8_t(stage), uint8_t(slot), uint8_t(sampler), unit});
        } else if (isImage(type)) {
            // Image locations carry no sampler, so each stage spans just 32 of them: an offset of
            // 37 is stage 1, slot 5.
            const int q = location - bindings::imageLocationBase;
            if (q < 0 || q >= 3 * 32) return "image " + name + " has no texture slot (declare it at an NB_..._IMAGE location)";
            const int stage = q / 32;
            if (layout.images.size() >= imageUnits || uint32_t(++stageImages[stage]) > limits.imageUniforms[stage])
                return platform::stringf("reads more storage images than the GPU has units for (%u in all, %u in "
                                         "the stage)", imageUnits, limits.imageUniforms[stage]);
            // Image units are numbered apart from texture units, so both kinds start at 0.
            const auto unit = uint8_t(layout.images.size());
            glProgramUniform1i(program, location, unit);
            const bool writable = !declaredReadonly(sources, name);
            layout.images.push_back({uint8_t(stage), uint8_t(q % 32), unit, writable});
            if (writable) layout.writesImages = true;
        } else {
            return "uniform " + name + " is not bound through a slot (use a buffer)";
        }
    }
    // Collects the glMemoryBarrier bits that match the ways this program reads memory, so that
    // earlier shader writes can be made visible to it.
    for (const auto& use : layout.buffers)
        layout.readBarriers |= use.uniformBlock ? GL_UNIFORM_BARRIER_BIT : GL_SHADER_STORAGE_BARRIER_BIT;
    if (!layout.textures.empty()) layout.readBarriers |= GL_TEXTURE_FETCH_BARRIER_BIT;
    if (!layout.images.empty()) layout.readBarriers |= GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    if (compute) {
        // Every dimension is kept at 1 or more, so the thread counts derived from it are never
        // zero.
        GLint size[3] = {1, 1, 1};
        glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size);
        for (int i = 0; i < 3; ++i) layout.localSize[i] = uint32_t(std::max(size[i], 1));
    }
    return {};
}

} // namespace detail

namespace {

// The reported length includes the terminating null, which the final resize removes. The buffer
// holds at least one character, so an empty log comes back as an empty string.
std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

/// Links the program of `functions` (from the program cache when it holds it, else compiled from the
/// sources and then kept there) and reflects it.
GLuint linkProgram(detail::DeviceCore& core, const std::vector<const Function*>& functions, const std::string& label,
                   bool compute, ProgramLayout& layout) {
    // The full texts are needed even on a cache hit: they form the cache key, and reflection
    // searches them for `readonly`.
    std::vector<std::string> sources;
    for (const Function* f : functions) sources.push_back(f->library()->compiledSource(*f));
    detail::ProgramCache& cache = *core.programCache;
    const std::string key = cache.key(sources);
    // Builds may run on different threads, and GL calls need a context current on the calling
    // thread.
    core.makeCurrent();
    GLuint program = glCreateProgram();
    if (!cache.load(program, key)) {
        // A refused binary leaves the program unusable for a link of its own: start again.
        glDeleteProgram(program);
        program = glCreateProgram();
        {
            // The shader objects are shared by every context of the device, and the software driver
            // does not take linking one shader into two programs at once on two threads (it crashes
            // inside the link): links that share shaders run one at a time.
            static std::mutex linking;
            // The lock starts out unheld and is taken by try_lock in the loop. Its destructor
            // releases it at the end of the block and also when shader() throws.
            std::unique_lock guard(linking, std::defer_lock);
            // Once the program is ending no link begins, nor waits behind others: nothing will draw
            // with it, and the main thread's frame or teardown may be waiting for this build. (A
            // plain mutex polled rather than a timed wait: the thread sanitizer does not follow the
            // C library's timed lock and reports every unlock after it.)
            while (true) {
                if (platform::Termination::endPending()) {
                    glDeleteProgram(program);
                    throw platform::Error(errorDomain, 6, "pipeline " + label + " not linked: the program is ending");
                }
                if (guard.try_lock()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The shaders are fetched while the lock is held, so a stage compiled on first use is
            // also compiled inside this section.
            std::vector<GLuint> attached;
            for (const Function* f : functions) {
                attached.push_back(f->library()->shader(*f));
                glAttachShader(program, attached.back());
            }
            // The hint only takes effect at the next link, so it must be set before glLinkProgram
            // for the cache to be able to read the binary back.
            glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
            glLinkProgram(program);
            // The linked program keeps its own executable. A shader still attached would stay
            // alive in the driver even after the library deletes it.
            for (const GLuint shader : attached) glDetachShader(program, shader);
        }
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            // The log belongs to the program object and has to be read before the program is
            // deleted.
            const std::string log = programLog(program);
            glDeleteProgram(program);
            throw platform::Error(errorDomain, 2, "pipeline " + label + " does not link: " + log);
        }
        ++cache.linked;
        cache.store(program, key);
    }
    // Runs for cached and freshly linked programs alike: loading a binary resets uniforms to their
    // initial values, so the units must be assigned again, and the layout is not part of the
    // binary.
    const std::string problem = detail::reflectProgram(program, compute, sources, core.profile.limits, layout);
    if (!problem.empty()) {
        glDeleteProgram(program);
        throw platform::Error(errorDomain, 2, "pipeline " + label + ": " + problem);
    }
    if (!label.empty()) glObjectLabel(GL_PROGRAM, program, GLsizei(label.size()), label.data());
    return program;
}

// Checks the descriptor before any GL work, then links and wraps the program. It throws on failure
// and never returns null. A missing fragment function is accepted and gives a program with a
// vertex stage only.
std::shared_ptr<RenderPipeline> buildRender(const std::shared_ptr<detail::DeviceCore>& core,
                                            const RenderPipelineDescriptor& d) {
    // The question mark serves only the messages of this function. linkProgram receives the label
    // as given, so an unlabelled program gets no GL label.
    const std::string label = d.label.empty() ? "?" : d.label;
    if (!d.vertexFunction || d.vertexFunction->functionType() != FunctionType::vertex)
        throw platform::Error(errorDomain, 4, "pipeline " + label + " needs a vertex function");
    if (d.fragmentFunction && d.fragmentFunction->functionType() != FunctionType::fragment)
        throw platform::Error(errorDomain, 4, "pipeline " + label + ": " + d.fragmentFunction->name() +
                                                  " is not a fragment function");
    // PixelFormat::invalid passes here; only a format that is set but has no format info is
    // refused.
    for (const auto& attachment : d.colorAttachments)
        if (attachment.pixelFormat != PixelFormat::invalid && !formatInfo(attachment.pixelFormat))
            throw platform::Error(errorDomain, 4, "pipeline " + label + " has an unknown colour format");
    auto layout = std::make_unique<ProgramLayout>();
    std::vector<const Function*> functions = {d.vertexFunction.get()};
    if (d.fragmentFunction) functions.push_back(d.fragmentFunction.get());
    const GLuint program = linkProgram(*core, functions, d.label, false, *layout);
    auto pipeline = std::make_shared<RenderPipeline>(core, program, d, std::move(layout));
    // The fence is published last, after the link, the reflection and the unit assignments have
    // been issued.
    core->publish(pipeline->readyFence());
    return pipeline;
}

// Follows the same path as buildRender with a single kernel stage. An empty label is replaced by
// the function's name, which then serves for link errors, the GL label and the pipeline object.
std::shared_ptr<ComputePipeline> buildCompute(const std::shared_ptr<detail::DeviceCore>& core,
                                              const std::shared_ptr<Function>& function, const std::string& label) {
    if (!function || function->functionType() != FunctionType::kernel)
        throw platform::Error(errorDomain, 4, "pipeline " + (label.empty() ? std::string("?") : label) +
                                                  " needs a kernel function");
    auto layout = std::make_unique<ProgramLayout>();
    const std::string name = label.empty() ? function->name() : label;
    const GLuint program = linkProgram(*core, {function.get()}, name, true, *layout);
    auto pipeline = std::make_shared<ComputePipeline>(core, program, name, std::move(layout));
    core->publish(pipeline->readyFence());
    return pipeline;
}

} // namespace

// Builds on the calling thread, which waits through compile and link, and lets platform::Error
// reach the caller.
std::shared_ptr<RenderPipeline> Device::makeRenderPipeline(const RenderPipelineDescriptor& descriptor) {
    return buildRender(core_, descriptor);
}

std::shared_ptr<ComputePipeline> Device::makeComputePipeline(const std::shared_ptr<Function>& function,
                                                             const std::string& label) {
    return buildCompute(core_, function, label);
}

// The job holds its own copies of the core pointer and the descriptor, so the caller may drop the
// Device and its descriptor before the build runs. The completion receives either a pipeline or an
// error, and the other argument is null.
void Device::makeRenderPipeline(const RenderPipelineDescriptor& descriptor, RenderPipelineCompletion completion) {
    detail::runOnBuildThread([core = core_, descriptor, completion = std::move(completion)] {
        std::shared_ptr<RenderPipeline> pipeline;
        try {
            pipeline = buildRender(core, descriptor);
        } catch (const platform::Error& error) {
            // The error lives only as long as this handler, so a completion must copy whatever it
            // wants to keep.
            completion(nullptr, &error);
            return;
        }
        // Called outside the try block: an error thrown by the completion itself must not be taken
        // for a failed build and trigger a second call.
        completion(std::move(pipeline), nullptr);
    });
}

void Device::makeComputePipeline(const std::shared_ptr<Function>& function, const std::string& label,
                                 ComputePipelineCompletion completion) {
    // The captured function pointer keeps the Function alive until the build has run, and through
    // it the Library that compiles it.
    detail::runOnBuildThread([core = core_, function, label, completion = std::move(completion)] {
        std::shared_ptr<ComputePipeline> pipeline;
        try {
            pipeline = buildCompute(core, function, label);
        } catch (const platform::Error& error) {
            completion(nullptr, &error);
            return;
        }
        completion(std::move(pipeline), nullptr);
    });
}

// Takes over the program and copies what drawing needs from the descriptor. No vertex array is
// made here: GL does not share vertex arrays between contexts, and the build may have run on
// another one than the main context.
RenderPipeline::RenderPipeline(std::shared_ptr<detail::DeviceCore> core, uint32_t program,
                               const RenderPipelineDescriptor& d, std::unique_ptr<ProgramLayout> layout)
    : core_(std::move(core)), program_(program), label_(d.label), colors_(d.colorAttachments),
      depthFormat_(d.depthAttachmentPixelFormat), hasFragment_(d.fragmentFunction != nullptr), vertex_(d.vertexDescriptor), layout_(std::move(layout)),
      fence_(std::make_unique<detail::ReadyFence>()) {
    detail::countProgram(detail::Program::render, true);
}

RenderPipeline::~RenderPipeline() {
    detail::countProgram(detail::Program::render, false);
    // The exchange leaves null behind, so whoever takes the sync first is the one to delete it.
    // With nothing to take, no context has to be made current.
    if (void* sync = fence_->sync.exchange(nullptr)) {
        core_->makeCurrent();
        glDeleteSync(static_cast<GLsync>(sync));
    }
    // Both objects go to the core instead of being deleted on the spot, since the last reference
    // may be dropped on a thread whose context does not own the vertex array.
    core_->retire(detail::ObjectKind::program, program_);
    core_->retire(detail::ObjectKind::vertexArray, vao_);
}

// Returns the shared empty vertex array for a pipeline without a vertex descriptor, else builds
// its own on first use and keeps it. The main context must be current, and no lock guards vao_, so
// calls must not overlap.
uint32_t RenderPipeline::mainVertexArray() const {
    if (!vertex_) return core_->main->emptyVertexArray;
    if (vao_) return vao_;
    glCreateVertexArrays(1, &vao_);
    for (const VertexAttribute& a : vertex_->attributes) {
        struct Format {
            GLint size;
            GLenum type;
            bool normalized, integer;
        };
        // Indexed by the numeric value of the attribute's format, so the rows must stay in the
        // order of that enum and a new format needs its row at the same position. Row 12, for
        // instance, reads four unsigned bytes and normalizes them, turning 255 into 1.0.
        static constexpr Format formats[] = {
            {1, GL_FLOAT, false, false},         {2, GL_FLOAT, false, false},       {3, GL_FLOAT, false, false},
            {4, GL_FLOAT, false, false},         {2, GL_HALF_FLOAT, false, false},  {4, GL_HALF_FLOAT, false, false},
            {1, GL_INT, false, true},            {2, GL_INT, false, true},          {4, GL_INT, false, true},
            {1, GL_UNSIGNED_INT, false, true},   {2, GL_UNSIGNED_INT, false, true}, {4, GL_UNSIGNED_INT, false, true},
            {4, GL_UNSIGNED_BYTE, true, false},  {2, GL_UNSIGNED_SHORT, true, false}, {2, GL_SHORT, true, false},
        };
        const Format& f = formats[int(a.format)];
        glEnableVertexArrayAttrib(vao_, a.location);
        if (f.integer)
            glVertexArrayAttribIFormat(vao_, a.location, f.size, f.type, a.offset);
        else
            glVertexArrayAttribFormat(vao_, a.location, f.size, f.type, f.normalized, a.offset);
        // The buffer index doubles as the GL binding point, so attributes with the same index read
        // one interleaved buffer at their own offsets. Neither buffer nor stride is set here.
        glVertexArrayAttribBinding(vao_, a.location, a.bufferIndex);
    }
    // A divisor of 0 advances the data per vertex. A per-instance layout with a step rate of 2
    // moves on after every second instance.
    for (const VertexBufferLayout& l : vertex_->layouts)
        glVertexArrayBindingDivisor(vao_, l.bufferIndex, l.stepFunction == VertexStepFunction::perInstance ? l.stepRate : 0);
    if (!label_.empty()) glObjectLabel(GL_VERTEX_ARRAY, vao_, GLsizei(label_.size()), label_.data());
    return vao_;
}

ComputePipeline::ComputePipeline(std::shared_ptr<detail::DeviceCore> core, uint32_t program, std::string label,
                                 std::unique_ptr<ProgramLayout> layout)
    : core_(std::move(core)), program_(program), label_(std::move(label)), layout_(std::move(layout)),
      fence_(std::make_unique<detail::ReadyFence>()) {
    detail::countProgram(detail::Program::compute, true);
}

// Undoes the constructor's count and gives up the fence and program as the render pipeline does;
// there is no vertex array to retire.
ComputePipeline::~ComputePipeline() {
    detail::countProgram(detail::Program::compute, false);
    if (void* sync = fence_->sync.exchange(nullptr)) {
        core_->makeCurrent();
        glDeleteSync(static_cast<GLsync>(sync));
    }
    core_->retire(detail::ObjectKind::program, program_);
}

// These sizes come from the local size the shader declares, as read by reflectProgram, and not
// from a hardware query. A shader with local size 8, 8, 1 reports a width of 8 and a total of 64.
uint32_t ComputePipeline::threadExecutionWidth() const { return layout_->localSize[0]; }
uint32_t ComputePipeline::maxTotalThreadsPerThreadgroup() const {
    return layout_->localSize[0] * layout_->localSize[1] * layout_->localSize[2];
}
Size ComputePipeline::threadgroupSize() const {
    return {layout_->localSize[0], layout_->localSize[1], layout_->localSize[2]};
}

} // namespace gpu
