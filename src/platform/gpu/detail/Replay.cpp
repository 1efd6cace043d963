/*
 * Turns a recorded command list into OpenGL calls on the main context. replay builds a Replayer,
 * which first puts the recording's inline bytes where the GPU can read them, then runs the
 * commands in order. Commands that fill slots only note what is bound; a draw or dispatch asks for
 * barriers, binds what its program's layout uses and notes what the program wrote. Much GL state
 * is compared with values cached in MainState, which outlive one replay, so changing such state
 * past the cache would leave it stale. Queries, temporary buffers and group timings go back to the
 * caller.
 */
#include "platform/gpu/detail/Replay.hpp"

#include "platform/gpu/Bindings.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Pipeline.hpp"
#include "platform/gpu/Sampler.hpp"
#include "platform/gpu/Texture.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "platform/gpu/detail/ProgramLayout.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include "platform/dispatch/Termination.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <utility>

namespace gpu::detail {

// Whether query results may be copied now: at once with a GPU, but with a CPU rasteriser only if
// awaitIssuedWork says so.
bool resultsReady(DeviceCore& core) { return !core.cpuRasterizer || core.awaitIssuedWork(); }

namespace {

template <class... F> struct Overload : F... {
    using F::operator()...;
};
template <class... F> Overload(F...) -> Overload<F...>;

GLenum primitive(PrimitiveType type) {
    switch (type) {
    case PrimitiveType::point: return GL_POINTS;
    case PrimitiveType::line: return GL_LINES;
    case PrimitiveType::lineStrip: return GL_LINE_STRIP;
    case PrimitiveType::triangle: return GL_TRIANGLES;
    case PrimitiveType::triangleStrip: return GL_TRIANGLE_STRIP;
    }
    return GL_TRIANGLES;
}

// The table is indexed by the enumerator's value, so its order must follow BlendFactor's; a factor
// added there needs its entry here at the same place.
GLenum blendFactor(BlendFactor f) {
    static constexpr GLenum map[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                                     GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA};
    return map[int(f)];
}

GLenum blendOperation(BlendOperation o) {
    static constexpr GLenum map[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return map[int(o)];
}

/// Replays one recording on the main context.
class Replayer {
public:
    // Keeps references to the core, its main state and the recording, so these must outlive the
    // replayer.
    Replayer(DeviceCore& core, Recording& rec, uint64_t serial, bool deferResults)
        : core_(core), m_(*core.main), rec_(rec), serial_(serial), timed_(core.profile.timerQuery),
          deferResults_(deferResults) {}

    // The first failure only; later ones leave it as it is, and the replay goes on.
    std::shared_ptr<platform::Error> error;
    /// Whether the program began to end during the replay and the remaining commands were left out.
    bool abandoned = false;
    /// Whether a command wrote through a storage buffer or image (the CPU then needs a barrier).
    bool wroteMemory = false;
    std::vector<GLuint> temporaryBuffers; // deleted after completion
    std::vector<std::pair<GLenum, GLuint>> queries;
    /// The calls made inside each outermost debug group.
    std::vector<GroupCounters> groups;
    /// Each push of an outermost debug group, timed.
    std::vector<GroupStamp> stamps;
    std::vector<VisibilityCopy> visibilityCopies;

    // Finishes in the same order whether the list ran out or was abandoned: the open pass, then
    // the counts and end time of the open group, then the debug groups still pushed. So no
    // visibility query stays active and no debug group stays open on the main context.
    void run() {
        stageBytes();
        for (Command& c : rec_.commands) {
            // A draw or dispatch may have the software driver compile a shader variant for seconds on
            // this thread: once the program is ending, nothing more is drawn or shown.
            if (platform::Termination::endPending()) {
                abandoned = true;
                break;
            }
            // A pass whose framebuffer is incomplete drops everything up to its EndRender, which
            // is let through so that endPass can clear the flag and pop the label.
            if (skipping_ && !std::holds_alternative<cmd::EndRender>(c)) continue;
            // The generic lambda picks the execute overload by the command's type, so a new
            // alternative of Command without an overload fails to compile.
            std::visit([this](auto& command) { execute(command); }, c);
        }
        if (inPass_) endPass();
        settleGroup();
        stampGroupEnd();
        while (groups_ > 0) popGroup();
    }

private:
    // The buffer range noted for a slot. flushBindings takes name 0 or size 0 as nothing bound.
    struct Slot {
        GLuint name = 0;
        size_t offset = 0;
        size_t size = 0;
    };
    struct CopyBack {
        GLuint source;
        GLintptr from;
        GLuint to;
        GLintptr offset;
        GLsizeiptr size;
    };

    /// A buffer of `size` bytes (`data` when given) for this command buffer only, deleted after its
    /// completion.
    GLuint temporaryBuffer(size_t size, const void* data = nullptr) {
        GLuint name = 0;
        glCreateBuffers(1, &name);
        // Flags of 0 make storage that the CPU can neither map nor update later, so `data` must be
        // given here; GPU copies and shader writes still work.
        glNamedBufferStorage(name, GLsizeiptr(size), data, 0);
        glObjectLabel(GL_BUFFER, name, -1, "temporary buffer");
        temporaryBuffers.push_back(name);
        ++m_.counters.temporaryBuffers;
        return name;
    }

    /// A region of the ring, or of a temporary buffer when the ring is full.
    std::pair<GLuint, size_t> allocate(size_t size, size_t alignment) {
        const long long at = m_.ringAllocate(size, alignment);
        if (at >= 0) return {m_.ring, size_t(at)};
        // A buffer of its own starts at offset 0, which meets any alignment. The caller gets a
        // name and an offset either way and need not know which it was.
        return {temporaryBuffer(size), 0};
    }

    // Puts all inline bytes of the recording in one place. addBytes starts its blocks on multiples
    // of 256, and the ring region is aligned to 256 too, so a block at 512 in a region at 1024
    // lands on 1536, still aligned. This must run before the commands, whose byte offsets count
    // from bytesBase_.
    void stageBytes() {
        if (rec_.bytes.empty()) return;
        const long long at = m_.ringAllocate(rec_.bytes.size(), 256);
        if (at >= 0) {
            std::memcpy(m_.ringMap + at, rec_.bytes.data(), rec_.bytes.size());
            bytesBuffer_ = m_.ring;
            bytesBase_ = size_t(at);
        } else {
            bytesBuffer_ = temporaryBuffer(rec_.bytes.size(), rec_.bytes.data());
            bytesBase_ = 0;
        }
    }

    void pushGroup(uint32_t text) {
        const std::string& s = rec_.texts[text];
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, GLsizei(s.size()), s.data());
        ++groups_;
    }

    void popGroup() {
        if (groups_ == 0) return; // more pops than pushes
        --groups_;
        glPopDebugGroup();
    }

    // --- render passes ---

    void execute(const cmd::BeginRender& c) {
        // Works in the order barriers, attachments, framebuffer, clears, defaults. The defaults
        // come last because they need hasDepth_, width_ and height_, which the attachments give.
        const RenderPassDescriptor& pass = rec_.passes[c.pass];
        passLabel_ = c.label;
        if (c.label != cmd::noText) pushGroup(c.label);
        inPass_ = true;
        pass_ = &pass;
        // A CPU rasteriser's barrier waits until everything before it is drawn. Made where a draw first
        // reads the writes, inside the pass, it would wait for the pass's earlier draws, and the later
        // ones could not be set up meanwhile; at the start of the pass it waits for the kernels alone.
        if (deferResults_ && m_.pendingBarriers) m_.barrier(m_.pendingBarriers);
        m_.barrierFor(GL_FRAMEBUFFER_BARRIER_BIT);
        // An attachment is described by texture name, level, layer and whether the layer applies;
        // entries 0 to 7 are colours and 8 is depth. Equal keys share one framebuffer, also across
        // replays, as the map lives in the main state.
        MainState::FramebufferKey key;
        colorCount_ = 0;
        width_ = height_ = 0;
        auto place = [&](const Texture& t, uint32_t level, uint32_t layer, std::array<GLuint, 4>& slot) {
            const bool layered = t.textureType() == TextureType::type2DArray || t.textureType() == TextureType::type3D;
            slot = {t.glName(), level, layer, layered ? 1u : 0u};
            // The first attachment placed gives the pass its size: level 2 of a 1024 by 512
            // texture makes it 256 by 128. At level 10 the height would shift to 0, hence the
            // floor of 1.
            if (width_ == 0) {
                width_ = std::max(1u, t.width() >> level);
                height_ = std::max(1u, t.height() >> level);
            }
            DeviceCore::awaitReady(t.readyFence());
        };
        for (int i = 0; i < 8; ++i) {
            const auto& a = pass.colorAttachments[size_t(i)];
            if (!a.texture) continue;
            place(*a.texture, a.level, a.texture->textureType() == TextureType::type3D ? a.depthPlane : a.slice,
                  key.attachments[size_t(i)]);
            // The highest attachment used plus one, not their number: with only 0 and 2 set it is
            // 3, and the gap becomes GL_NONE in the draw buffers.
            colorCount_ = i + 1;
        }
        hasDepth_ = pass.depthAttachment.texture != nullptr;
        if (hasDepth_) place(*pass.depthAttachment.texture, pass.depthAttachment.level, pass.depthAttachment.slice, key.attachments[8]);

        GLuint fbo = 0;
        if (auto it = m_.framebuffers.find(key); it != m_.framebuffers.end()) {
            fbo = it->second;
        } else {
            glCreateFramebuffers(1, &fbo);
            GLenum draw[8] = {};
            for (int i = 0; i < 9; ++i) {
                const auto& a = key.attachments[size_t(i)];
                const GLenum point = i == 8 ? GL_DEPTH_ATTACHMENT : GLenum(GL_COLOR_ATTACHMENT0 + i);
                if (i < 8) draw[i] = a[0] ? point : GL_NONE;
                if (!a[0]) continue;
                if (a[3])
                    glNamedFramebufferTextureLayer(fbo, point, a[0], GLint(a[1]), GLint(a[2]));
                else
                    glNamedFramebufferTexture(fbo, point, a[0], GLint(a[1]));
            }
            // At least one entry is passed, so a pass with depth alone gets a single GL_NONE and
            // writes no colour.
            glNamedFramebufferDrawBuffers(fbo, std::max(colorCount_, 1), draw);
            glObjectLabel(GL_FRAMEBUFFER, fbo, -1, "render pass");
            // An incomplete framebuffer is deleted and not cached, so a later pass with the same
            // attachments tries again. Returning here leaves the pass open with skipping_ set, for
            // its EndRender to close.
            if (glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                glDeleteFramebuffers(1, &fbo);
                fail(5, "a render pass cannot draw to its attachments");
                skipping_ = true;
                return;
            }
            m_.framebuffers.emplace(key, fbo);
        }
        if (m_.drawFramebuffer != fbo) {
            ++m_.counters.stateChanges;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            m_.drawFramebuffer = fbo;
        }
        // Clears obey the scissor and the write masks.
        m_.setCapability(GL_SCISSOR_TEST, m_.scissorTest, false);
        for (int i = 0; i < colorCount_; ++i) {
            const auto& a = pass.colorAttachments[size_t(i)];
            if (!a.texture || a.loadAction != LoadAction::clear) continue;
            // 15 is all four channels. A mask left by an earlier pipeline would otherwise keep the
            // clear from some of them. SetRenderPipeline compares its own mask with the value
            // stored here and sets it again if they differ.
            if (m_.blend[size_t(i)].mask != 15) {
                ++m_.counters.stateChanges;
                glColorMaski(GLuint(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                m_.blend[size_t(i)].mask = 15;
            }
            const auto& cc = a.clearColor;
            const PixelFormat f = a.texture->pixelFormat();
            // GL defines a clear only when the call matches the kind of format: unsigned, signed,
            // or float and normalised. An integer format absent from these two lists would take
            // the float path, so a new one must be added here.
            const bool isUint = f == PixelFormat::r8Uint || f == PixelFormat::r16Uint || f == PixelFormat::r32Uint ||
                                f == PixelFormat::rg8Uint || f == PixelFormat::rg16Uint || f == PixelFormat::rg32Uint ||
                                f == PixelFormat::rgba8Uint || f == PixelFormat::rgba16Uint ||
                                f == PixelFormat::rgba32Uint || f == PixelFormat::rgb10a2Uint;
            const bool isSint = f == PixelFormat::r8Sint || f == PixelFormat::r16Sint || f == PixelFormat::r32Sint ||
                                f == PixelFormat::rg8Sint || f == PixelFormat::rg16Sint || f == PixelFormat::rg32Sint ||
                                f == PixelFormat::rgba8Sint || f == PixelFormat::rgba16Sint || f == PixelFormat::rgba32Sint;
            if (isUint) {
                const GLuint v[4] = {GLuint(cc.red), GLuint(cc.green), GLuint(cc.blue), GLuint(cc.alpha)};
                glClearNamedFramebufferuiv(fbo, GL_COLOR, i, v);
            } else if (isSint) {
                const GLint v[4] = {GLint(cc.red), GLint(cc.green), GLint(cc.blue), GLint(cc.alpha)};
                glClearNamedFramebufferiv(fbo, GL_COLOR, i, v);
            } else {
                const GLfloat v[4] = {GLfloat(cc.red), GLfloat(cc.green), GLfloat(cc.blue), GLfloat(cc.alpha)};
                glClearNamedFramebufferfv(fbo, GL_COLOR, i, v);
            }
        }
        if (hasDepth_ && pass.depthAttachment.loadAction == LoadAction::clear) {
            // The depth mask also governs the clear, and SetDepthStencil leaves it alone while the
            // test is off, so it may still be 0 from an earlier pass.
            if (m_.depthMask != 1) {
                ++m_.counters.stateChanges;
                glDepthMask(GL_TRUE);
                m_.depthMask = 1;
            }
            const GLfloat depth = GLfloat(pass.depthAttachment.clearDepth);
            glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &depth);
        }
        // The defaults of a new pass.
        pipeline_ = nullptr;
        // The defaults go through execute, so state that already holds costs no GL call. The
        // scissor test was turned off before the clears and needs no default here. Draws are
        // ignored until the pass sets a pipeline.
        execute(cmd::SetViewport{{0, 0, double(width_), double(height_), 0, 1}});
        execute(cmd::SetDepthStencil{CompareFunction::always, false});
        execute(cmd::SetCull{CullMode::none});
        execute(cmd::SetWinding{Winding::clockwise});
        execute(cmd::SetDepthBias{0, 0, 0});
        execute(cmd::SetFill{TriangleFillMode::fill});
        visibilityMode_ = VisibilityResultMode::disabled;
        resetBindings();
    }

    void execute(const cmd::EndRender&) {
        if (!inPass_) return;
        endPass();
    }

    // Called by EndRender, and by run for a pass left open. A skipped pass has begun no query, so
    // only its flags and label need undoing.
    void endPass() {
        const bool wasSkipping = skipping_;
        skipping_ = false;
        inPass_ = false;
        if (!wasSkipping) {
            // Ending the last query is what adds it to visibility_, so this comes before the list
            // is looked at.
            endVisibilityQuery();
            if (!visibility_.empty()) {
                // The buffer belongs to the pass descriptor in the recording, so whoever makes a
                // deferred copy must see that it stays alive until then.
                const Buffer* target = pass_->visibilityResultBuffer.get();
                std::vector<VisibilityCopy> copies;
                if (target)
                    for (auto [query, offset] : visibility_) copies.push_back({target, query, offset});
                // Waiting here for the results would keep the later passes from being set up while
                // the rasteriser draws this one.
                if (deferResults_)
                    visibilityCopies.insert(visibilityCopies.end(), copies.begin(), copies.end());
                else if (!copies.empty() && resultsReady(core_))
                    copyVisibilityResults(core_, copies);
                // Cleared for each pass, as an offset counts as used twice only within one pass.
                visibility_.clear();
            }
        }
        if (passLabel_ != cmd::noText) popGroup();
    }

    void execute(const cmd::SetVisibility& c) {
        // Setting the same mode and offset again keeps the running query, so the draws before and
        // after count together.
        if (c.mode == visibilityMode_ && c.offset == visibilityOffset_) return;
        // The running query is stored under visibilityOffset_, so it must end before the new
        // offset replaces it.
        endVisibilityQuery();
        visibilityMode_ = c.mode;
        visibilityOffset_ = c.offset;
        if (c.mode == VisibilityResultMode::disabled || !pass_->visibilityResultBuffer) return;
        // visibility_ holds the finished queries of this pass. With offsets 0, 8, 0 the third
        // query finds the first one's 0; both results are copied in order, so the later one stays
        // in the buffer. The flag lives in the main state, so the message is not repeated in later
        // replays.
        for (auto& [query, offset] : visibility_) {
            if (offset == c.offset && !m_.visibilityReuseLogged) {
                m_.visibilityReuseLogged = true;
                reportMisuse("GL: a visibility result offset was used twice in one pass; its last count wins");
            }
        }
        const GLenum target = c.mode == VisibilityResultMode::counting ? GL_SAMPLES_PASSED : GL_ANY_SAMPLES_PASSED;
        activeQuery_ = m_.takeQuery(target);
        activeTarget_ = target;
        queries.emplace_back(target, activeQuery_);
        glBeginQuery(target, activeQuery_);
    }

    void endVisibilityQuery() {
        if (!activeQuery_) return;
        glEndQuery(activeTarget_);
        visibility_.emplace_back(activeQuery_, visibilityOffset_);
        activeQuery_ = 0;
    }

    // Makes GL's program, vertex array, blending and colour masks match the pipeline. Blend state
    // is set only below colorCount_, so the pass must have begun; entries above it keep their old
    // values in both GL and the cache.
    void execute(const cmd::SetRenderPipeline& c) {
        pipeline_ = c.pipeline;
        DeviceCore::awaitReady(c.pipeline->readyFence());
        m_.useProgram(c.pipeline->glProgram());
        const GLuint vao = c.pipeline->mainVertexArray();
        m_.bindVertexArray(vao);
        const auto& colors = c.pipeline->colorAttachments();
        for (int i = 0; i < colorCount_; ++i) {
            const auto& a = colors[size_t(i)];
            MainState::Blend& b = m_.blend[size_t(i)];
            if (b.enabled != int(a.blendingEnabled)) {
                b.enabled = a.blendingEnabled;
                ++m_.counters.stateChanges;
                if (a.blendingEnabled)
                    glEnablei(GL_BLEND, GLuint(i));
                else
                    glDisablei(GL_BLEND, GLuint(i));
            }
            // Factors and equations have no effect while blending is off, so they are left as they
            // were and compared when a blending pipeline comes.
            if (a.blendingEnabled) {
                const GLenum sr = blendFactor(a.sourceRGBBlendFactor), dr = blendFactor(a.destinationRGBBlendFactor);
                const GLenum sa = blendFactor(a.sourceAlphaBlendFactor), da = blendFactor(a.destinationAlphaBlendFactor);
                if (b.srcRGB != sr || b.dstRGB != dr || b.srcA != sa || b.dstA != da) {
                    ++m_.counters.stateChanges;
                    glBlendFuncSeparatei(GLuint(i), sr, dr, sa, da);
                    b.srcRGB = sr, b.dstRGB = dr, b.srcA = sa, b.dstA = da;
                }
                const GLenum orgb = blendOperation(a.rgbBlendOperation), oa = blendOperation(a.alphaBlendOperation);
                if (b.opRGB != orgb || b.opA != oa) {
                    ++m_.counters.stateChanges;
                    glBlendEquationSeparatei(GLuint(i), orgb, oa);
                    b.opRGB = orgb, b.opA = oa;
                }
            }
            // Without a fragment function GL's colour outputs are undefined: write none.
            const uint8_t mask = c.pipeline->hasFragmentFunction() ? a.writeMask : ColorWriteMask::none;
            if (b.mask != mask) {
                b.mask = mask;
                ++m_.counters.stateChanges;
                glColorMaski(GLuint(i), (mask & ColorWriteMask::red) != 0, (mask & ColorWriteMask::green) != 0,
                             (mask & ColorWriteMask::blue) != 0, (mask & ColorWriteMask::alpha) != 0);
            }
        }
        // Another program may use other slots, or other binding points for the same slots, so its
        // bindings are worked out anew.
        bindingsDirty_ = true;
    }

    void execute(const cmd::SetDepthStencil& c) {
        // An always-passing test without writes does nothing, so it is turned off, as it is
        // without a depth attachment. A compare of always with writes keeps the test on, because
        // GL writes no depth while the test is disabled.
        const bool test = hasDepth_ && !(c.compare == CompareFunction::always && !c.write);
        m_.setCapability(GL_DEPTH_TEST, m_.depthTest, test);
        if (!test) return;
        const GLenum func = glCompare(uint8_t(c.compare));
        if (m_.depthFunc != func) {
            ++m_.counters.stateChanges;
            glDepthFunc(func);
            m_.depthFunc = func;
        }
        if (m_.depthMask != int(c.write)) {
            ++m_.counters.stateChanges;
            glDepthMask(c.write ? GL_TRUE : GL_FALSE);
            m_.depthMask = c.write;
        }
    }

    void execute(const cmd::SetCull& c) {
        m_.setCapability(GL_CULL_FACE, m_.cullEnabled, c.mode != CullMode::none);
        if (c.mode == CullMode::none) return;
        const GLenum face = c.mode == CullMode::front ? GL_FRONT : GL_BACK;
        if (m_.cullFace != face) {
            ++m_.counters.stateChanges;
            glCullFace(face);
            m_.cullFace = face;
        }
    }

    void execute(const cmd::SetWinding& c) {
        // Clip control with the upper-left origin keeps GL's facing in the orientation seen in
        // normalised device coordinates, which is the one the winding names.
        const GLenum front = c.winding == Winding::clockwise ? GL_CW : GL_CCW;
        if (m_.frontFace != front) {
            ++m_.counters.stateChanges;
            glFrontFace(front);
            m_.frontFace = front;
        }
    }

    void execute(const cmd::SetDepthBias& c) {
        // The clamp alone has no effect, so only bias and slope decide whether the offset is on.
        const bool on = c.bias != 0 || c.slope != 0;
        if (m_.polygonOffset != int(on)) {
            ++m_.counters.stateChanges;
            m_.polygonOffset = on;
            if (on) {
                glEnable(GL_POLYGON_OFFSET_FILL);
                glEnable(GL_POLYGON_OFFSET_LINE);
            } else {
                glDisable(GL_POLYGON_OFFSET_FILL);
                glDisable(GL_POLYGON_OFFSET_LINE);
            }
        }
        if (!on || (m_.bias[0] == c.bias && m_.bias[1] == c.slope && m_.bias[2] == c.clamp)) return;
        ++m_.counters.stateChanges;
        m_.bias[0] = c.bias, m_.bias[1] = c.slope, m_.bias[2] = c.clamp;
        // GL takes the slope factor first and the constant bias second, the reverse of the
        // command's order. Where neither clamp function exists, the clamp is dropped.
        switch (core_.polygonOffsetClamp) {
        case PolygonOffsetClamp::core: glPolygonOffsetClamp(c.slope, c.bias, c.clamp); break;
        case PolygonOffsetClamp::ext: glPolygonOffsetClampEXT(c.slope, c.bias, c.clamp); break;
        case PolygonOffsetClamp::none: glPolygonOffset(c.slope, c.bias); break;
        }
    }

    void execute(const cmd::SetFill& c) {
        const GLenum mode = c.mode == TriangleFillMode::lines ? GL_LINE : GL_FILL;
        if (m_.polygonMode != mode) {
            ++m_.counters.stateChanges;
            glPolygonMode(GL_FRONT_AND_BACK, mode);
            m_.polygonMode = mode;
        }
    }

    void execute(const cmd::SetViewport& c) {
        // With the upper-left origin, window rows count from the top like the viewport's.
        const GLfloat v[4] = {GLfloat(c.viewport.originX), GLfloat(c.viewport.originY), GLfloat(c.viewport.width),
                              GLfloat(c.viewport.height)};
        // Compared in the float form that GL receives and the cache holds. A bytewise compare can
        // at worst call equal values different, such as 0 and -0, which costs one more call.
        if (std::memcmp(v, m_.viewport, sizeof v) != 0) {
            ++m_.counters.stateChanges;
            glViewportIndexedfv(0, v);
            std::memcpy(m_.viewport, v, sizeof v);
        }
        if (m_.depthRange[0] != float(c.viewport.znear) || m_.depthRange[1] != float(c.viewport.zfar)) {
            ++m_.counters.stateChanges;
            glDepthRangef(GLfloat(c.viewport.znear), GLfloat(c.viewport.zfar));
            m_.depthRange[0] = float(c.viewport.znear);
            m_.depthRange[1] = float(c.viewport.zfar);
        }
    }

    void execute(const cmd::SetScissor& c) {
        // A rectangle that covers the whole pass needs no test: 0, 0, 1920, 1080 on a pass of that
        // size turns it off. The stored rectangle then stays as it was, in GL and in the cache
        // alike.
        const bool whole = c.rect.x == 0 && c.rect.y == 0 && c.rect.width >= width_ && c.rect.height >= height_;
        m_.setCapability(GL_SCISSOR_TEST, m_.scissorTest, !whole);
        if (whole) return;
        const GLint s[4] = {GLint(c.rect.x), GLint(c.rect.y), GLint(c.rect.width), GLint(c.rect.height)};
        if (std::memcmp(s, m_.scissor, sizeof s) != 0) {
            ++m_.counters.stateChanges;
            glScissor(s[0], s[1], s[2], s[3]);
            std::memcpy(m_.scissor, s, sizeof s);
        }
    }

    // --- bindings ---

    void resetBindings() {
        // Called at the start of a render pass or compute encoder, so that slots set in the one
        // before are not bound in it.
        for (auto& stage : slots_)
            for (auto& s : stage) s = {};
        for (auto& stage : textures_)
            for (auto& t : stage) t = nullptr;
        for (auto& stage : samplers_)
            for (auto& s : stage) s = nullptr;
        bindingsDirty_ = true;
    }

    // Notes the range from the offset to the buffer's end; GL sees it at the next draw or
    // dispatch. An offset at or past the end gives size 0 instead of wrapping round to a huge
    // size.
    void execute(const cmd::SetBuffer& c) {
        Slot& s = slots_[int(c.stage)][c.slot];
        if (c.buffer) {
            DeviceCore::awaitReady(c.buffer->readyFence());
            s = {c.buffer->glName(), c.offset, c.offset < c.buffer->length() ? c.buffer->length() - c.offset : 0};
            buffers_[int(c.stage)][c.slot] = c.buffer;
        } else {
            s = {};
            buffers_[int(c.stage)][c.slot] = nullptr;
        }
        bindingsDirty_ = true;
    }

    void execute(const cmd::SetBufferOffset& c) {
        const Buffer* b = buffers_[int(c.stage)][c.slot];
        // SetBytes and a SetBuffer with null leave no buffer here, so an offset change after them
        // does nothing.
        if (!b) return;
        Slot& s = slots_[int(c.stage)][c.slot];
        s.offset = c.offset;
        s.size = c.offset < b->length() ? b->length() - c.offset : 0;
        bindingsDirty_ = true;
    }

    void execute(const cmd::SetBytes& c) {
        // Inline bytes are bound as a range of the staged store, with their own length and not up
        // to its end. The buffer entry is cleared so that SetBufferOffset leaves this range alone.
        slots_[int(c.stage)][c.slot] = {bytesBuffer_, bytesBase_ + c.at, c.length};
        buffers_[int(c.stage)][c.slot] = nullptr;
        bindingsDirty_ = true;
    }

    void execute(const cmd::SetTexture& c) {
        if (c.texture) {
            DeviceCore::awaitReady(c.texture->readyFence());
            c.texture->noteUse(serial_);
        }
        textures_[int(c.stage)][c.slot] = c.texture;
        bindingsDirty_ = true;
    }

    void execute(const cmd::SetSampler& c) {
        samplers_[int(c.stage)][c.slot] = c.sampler;
        bindingsDirty_ = true;
    }

    /// A slot the program reads with nothing bound reads zeros or stale data: told once per pipeline.
    static void reportMissing(const ProgramLayout& layout, const std::string& label, uint8_t stage, const char* kind,
                              uint32_t slot) {
        // One flag serves the whole layout: after a missing buffer is told, a missing texture of
        // the same layout is not.
        if (layout.missingLogged) return;
        layout.missingLogged = true;
        static constexpr const char* stages[] = {"vertex", "fragment", "kernel"};
        reportMisuse(platform::stringf("pipeline %s reads %s %s %u, nothing bound", label.c_str(),
                                       stages[stage < 3 ? stage : 2], kind, slot));
    }

    // Binds the slots the program uses at the binding points its layout gives. It runs just before
    // a draw or dispatch, so several changes to one slot cost one bind. A buffer use without a
    // range keeps whatever GL had there, while missing textures, samplers and images are bound as
    // 0.
    void flushBindings(const ProgramLayout& layout, const std::string& label) {
        if (!bindingsDirty_) return;
        bool realigned = false;
        for (const auto& use : layout.buffers) {
            const Slot& s = slots_[use.stage][use.slot];
            if (!s.name || s.size == 0) {
                if (use.read) reportMissing(layout, label, use.stage, "buffer", use.slot);
                continue;
            }
            const GLenum target = use.uniformBlock ? GL_UNIFORM_BUFFER : GL_SHADER_STORAGE_BUFFER;
            const size_t alignment = use.uniformBlock ? core_.uniformAlignment : core_.storageAlignment;
            // With an alignment of 256, offset 512 binds directly, while 300 goes through an
            // aligned copy.
            if (s.offset % alignment == 0) {
                m_.bindBufferRange(target, use.binding, s.name, GLintptr(s.offset), GLsizeiptr(s.size));
                continue;
            }
            // GL binds only aligned offsets: bind an aligned copy, and copy it back after the
            // command when the shader may write to it.
            auto [name, at] = allocate(s.size, alignment);
            m_.barrierFor(GL_BUFFER_UPDATE_BARRIER_BIT);
            glCopyNamedBufferSubData(s.name, name, GLintptr(s.offset), GLintptr(at), GLsizeiptr(s.size));
            ++m_.counters.realignedCopies;
            m_.bindBufferRange(target, use.binding, name, GLintptr(at), GLsizeiptr(s.size));
            // Only queued here: finishCommand makes the copy once the command that may write has
            // been issued.
            if (use.writable) copyBacks_.push_back({name, GLintptr(at), s.name, GLintptr(s.offset), GLsizeiptr(s.size)});
            realigned = true;
        }
        for (const auto& use : layout.textures) {
            const Texture* t = textures_[use.stage][use.slot];
            m_.bindTexture(use.unit, t ? t->glName() : 0);
            // A sampler index at the limit or above marks a texture that the program uses without
            // a sampler object.
            const bool sampled = use.sampler < bindings::samplerSlots;
            const Sampler* s = sampled ? samplers_[use.stage][use.sampler] : nullptr;
            m_.bindSampler(use.unit, s ? s->glName() : 0);
            if (!t) reportMissing(layout, label, use.stage, "texture", use.slot);
            if (sampled && !s) reportMissing(layout, label, use.stage, "sampler", use.sampler);
        }
        for (const auto& use : layout.images) {
            const Texture* t = textures_[use.stage][use.slot];
            const bool layered = t && (t->textureType() == TextureType::type2DArray || t->textureType() == TextureType::type3D);
            m_.bindImage(use.unit, t ? t->glName() : 0, layered, t ? t->glInternalFormat() : GL_R8);
            if (!t) reportMissing(layout, label, use.stage, "texture", use.slot);
        }
        // An aligned copy is a snapshot for one command, so the bindings stay dirty after one and
        // the next command copies again. Otherwise it would not see changes made to the buffer in
        // between.
        bindingsDirty_ = realigned;
    }

    void finishCommand() {
        // Makes the shader's writes visible to copies, then moves each aligned range back to where
        // it came from. The list is emptied so that the next command does not repeat them.
        if (copyBacks_.empty()) return;
        m_.barrierFor(GL_BUFFER_UPDATE_BARRIER_BIT);
        for (const CopyBack& c : copyBacks_) glCopyNamedBufferSubData(c.source, c.to, c.from, c.offset, c.size);
        copyBacks_.clear();
    }

    /// What a program wrote waits for a barrier before anything reads it.
    void noteWrites(const ProgramLayout& layout) {
        if (layout.writesBuffers) m_.pendingBarriers |= MainState::bufferReads;
        if (layout.writesImages) m_.pendingBarriers |= MainState::imageReads;
        if (layout.writesBuffers || layout.writesImages) wroteMemory = true;
    }

    /// Binds what a draw reads; `reads` are the barrier bits of its fixed-function reads.
    void prepareDraw(GLbitfield reads) {
        // The barrier is asked for before anything is bound or copied, and covers fixed-function
        // reads, vertex fetch and the layout's own reads in one call.
        const ProgramLayout& layout = pipeline_->layout();
        if (pipeline_->vertexDescriptor()) reads |= GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
        m_.barrierFor(reads | layout.readBarriers);
        if (pipeline_->vertexDescriptor()) {
            // Vertex buffer bindings belong to the vertex array object, so they are remembered per
            // array: on returning to an array, its buffers are still bound and only changed ones
            // are set.
            const GLuint vao = pipeline_->mainVertexArray();
            auto& bound = m_.arrays[vao];
            for (const auto& l : pipeline_->vertexDescriptor()->layouts) {
                const Slot& s = slots_[int(Stage::vertex)][l.bufferIndex];
                auto& current = bound.vertex[l.bufferIndex];
                if (current.first != s.name || current.second != GLintptr(s.offset)) {
                    ++m_.counters.stateChanges;
                    glVertexArrayVertexBuffer(vao, l.bufferIndex, s.name, GLintptr(s.offset), GLsizei(l.stride));
                    current = {s.name, GLintptr(s.offset)};
                }
            }
        }
        flushBindings(layout, pipeline_->label());
    }

    void finishDraw() {
        // noteWrites comes before finishCommand, so that the draw's own writes are already pending
        // when the copies back ask for their barrier.
        noteWrites(pipeline_->layout());
        ++m_.counters.draws;
        finishCommand();
    }

    void bindIndices(const Buffer* indices) {
        const GLuint vao = pipeline_->mainVertexArray();
        auto& bound = m_.arrays[vao];
        if (bound.element != indices->glName()) {
            DeviceCore::awaitReady(indices->readyFence());
            ++m_.counters.stateChanges;
            glVertexArrayElementBuffer(vao, indices->glName());
            bound.element = indices->glName();
        }
    }

    // indirect_ starts at ~0u for each replay, so the first indirect draw binds its buffer
    // whatever an earlier replay left in GL.
    void bindIndirect(GLuint arguments) {
        if (indirect_ != arguments) {
            ++m_.counters.stateChanges;
            glBindBuffer(GL_DRAW_INDIRECT_BUFFER, arguments);
            indirect_ = arguments;
        }
    }

    static GLenum indexType(IndexType type) { return type == IndexType::uint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT; }

    void execute(const cmd::Draw& c) {
        if (!pipeline_) return;
        prepareDraw(0);
        glDrawArraysInstancedBaseInstance(primitive(c.type), GLint(c.start), GLsizei(c.count), GLsizei(c.instances),
                                          c.baseInstance);
        finishDraw();
    }

    void execute(const cmd::DrawIndexed& c) {
        if (!pipeline_) return;
        prepareDraw(GL_ELEMENT_ARRAY_BARRIER_BIT);
        bindIndices(c.indices);
        glDrawElementsInstancedBaseVertexBaseInstance(
            primitive(c.type), GLsizei(c.count), indexType(c.indexType),
            reinterpret_cast<const void*>(uintptr_t(c.indexOffset)), GLsizei(c.instances), c.baseVertex, c.baseInstance);
        finishDraw();
    }

    void execute(const cmd::DrawIndirect& c) {
        if (!pipeline_) return;
        DeviceCore::awaitReady(c.arguments->readyFence());
        // GL itself reads the arguments, so a kernel that wrote them needs the command barrier; a
        // storage barrier would not cover that read.
        prepareDraw(GL_COMMAND_BARRIER_BIT);
        bindIndirect(c.arguments->glName());
        glDrawArraysIndirect(primitive(c.type), reinterpret_cast<const void*>(uintptr_t(c.offset)));
        finishDraw();
    }

    void execute(const cmd::DrawIndexedIndirect& c) {
        if (!pipeline_) return;
        DeviceCore::awaitReady(c.arguments->readyFence());
        GLuint arguments = c.arguments->glName();
        size_t offset = c.offset;
        if (c.indexOffset != 0) {
            // GL reads the first index of an indirect draw from the start of the index buffer: the
            // arguments go through a copy whose first index counts from the offset.
            const size_t indexSize = c.indexType == IndexType::uint16 ? 2 : 4;
            // 12 bytes of 16-bit indices make a first index of 6; 13 bytes would fall inside an
            // index. The arguments must start on a word, since the kernel copies them as 32-bit
            // words.
            if (c.indexOffset % indexSize != 0 || c.offset % 4 != 0) {
                fail(7, "an indexed indirect draw needs offsets aligned to its index and argument sizes");
                return;
            }
            // Runs before prepareDraw, because the kernel takes over storage binding points that
            // the draw may need, and leaves a command barrier pending that prepareDraw then asks
            // for.
            std::tie(arguments, offset) = offsetArguments(*c.arguments, c.offset, uint32_t(c.indexOffset / indexSize));
        }
        prepareDraw(GL_ELEMENT_ARRAY_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
        bindIndices(c.indices);
        bindIndirect(arguments);
        glDrawElementsIndirect(primitive(c.type), indexType(c.indexType), reinterpret_cast<const void*>(uintptr_t(offset)));
        finishDraw();
    }

    /// A copy of the five words of indexed indirect arguments at `offset` with `firstIndex` added to
    /// their first index, written by a one-thread kernel into the ring.
    std::pair<GLuint, size_t> offsetArguments(const Buffer& source, size_t offset, uint32_t firstIndex) {
        // 20 bytes are the five 32-bit words: index count, instance count, first index, base
        // vertex and base instance.
        auto [target, at] = allocate(20, core_.storageAlignment);
        m_.barrierFor(GL_SHADER_STORAGE_BARRIER_BIT);
        m_.useProgram(argumentsProgram());
        // The source is bound from its start and the shader is told the word to begin at, so the
        // argument offset need not meet the storage alignment: offset 40 is word 10.
        m_.bindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, source.glName(), 0, GLsizeiptr(source.length()));
        m_.bindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, target, GLintptr(at), 20);
        glUniform1ui(0, GLuint(offset / 4));
        glUniform1ui(1, firstIndex);
        glDispatchCompute(1, 1, 1);
        ++m_.counters.dispatches;
        m_.pendingBarriers |= GL_COMMAND_BARRIER_BIT;
        // The draw's own program and bindings take their places again.
        m_.useProgram(pipeline_->glProgram());
        bindingsDirty_ = true;
        return {target, at};
    }

    GLuint argumentsProgram() {
        // Built at the first use and kept in the main state for later replays. The shader object
        // is detached and deleted after linking, as the program no longer needs it.
        if (m_.argumentsProgram) return m_.argumentsProgram;
        static const char* const source = R"(#version 450 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) readonly buffer Source { uint source[]; };
layout(std430, binding = 1) writeonly buffer Target { uint target[5]; };
layout(location = 0) uniform uint word;
layout(location = 1) uniform uint firstIndex;
void main() {
    target[0] = source[word];
    target[1] = source[word + 1u];
    target[2] = source[word + 2u] + firstIndex;
    target[3] = source[word + 3u];
    target[4] = source[word + 4u];
}
)";
        const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        m_.argumentsProgram = glCreateProgram();
        glAttachShader(m_.argumentsProgram, shader);
        glLinkProgram(m_.argumentsProgram);
        glDetachShader(m_.argumentsProgram, shader);
        glDeleteShader(shader);
        glObjectLabel(GL_PROGRAM, m_.argumentsProgram, -1, "indirect arguments with an index offset");
        return m_.argumentsProgram;
    }

    // --- compute ---

    void execute(const cmd::BeginCompute& c) {
        encoderLabel_ = c.label;
        if (c.label != cmd::noText) pushGroup(c.label);
        kernel_ = nullptr;
        resetBindings();
    }

    void execute(const cmd::EndCompute&) {
        if (encoderLabel_ != cmd::noText) popGroup();
    }

    void execute(const cmd::SetComputePipeline& c) {
        // The program is not made current here but at the dispatch, so a pipeline that is set and
        // then replaced costs no state change.
        kernel_ = c.pipeline;
        DeviceCore::awaitReady(c.pipeline->readyFence());
        bindingsDirty_ = true;
    }

    /// Binds what a dispatch reads; `reads` are the barrier bits of its fixed-function reads.
    const ProgramLayout& prepareDispatch(GLbitfield reads, const uint32_t grid[3]) {
        const ProgramLayout& layout = kernel_->layout();
        m_.barrierFor(reads | layout.readBarriers);
        m_.useProgram(kernel_->glProgram());
        flushBindings(layout, kernel_->label());
        // Sent with every dispatch whose program has the uniform, since GL keeps a uniform's last
        // value in the program. It writes to the current program, so useProgram must come first.
        if (layout.hasGridSize) glUniform3ui(bindings::gridSizeLocation, grid[0], grid[1], grid[2]);
        return layout;
    }

    void finishDispatch(const ProgramLayout& layout) {
        noteWrites(layout);
        ++m_.counters.dispatches;
        finishCommand();
    }

    void execute(const cmd::Dispatch& c) {
        if (!kernel_) return;
        const ProgramLayout& layout = prepareDispatch(0, c.grid);
        glDispatchCompute(c.groups[0], c.groups[1], c.groups[2]);
        finishDispatch(layout);
    }

    void execute(const cmd::DispatchIndirect& c) {
        if (!kernel_) return;
        DeviceCore::awaitReady(c.arguments->readyFence());
        // The grid is whole groups, counted on the GPU: a zero grid tells the kernel to take it from
        // gl_NumWorkGroups (see nb_bindings.glsl).
        const uint32_t wholeGroups[3] = {0, 0, 0};
        const ProgramLayout& layout = prepareDispatch(GL_COMMAND_BARRIER_BIT, wholeGroups);
        if (dispatchIndirect_ != c.arguments->glName()) {
            ++m_.counters.stateChanges;
            glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, c.arguments->glName());
            dispatchIndirect_ = c.arguments->glName();
        }
        glDispatchComputeIndirect(GLintptr(c.offset));
        finishDispatch(layout);
    }

    /// The barrier bits of a barrier scope.
    static GLbitfield scopeBits(uint32_t scope) {
        GLbitfield bits = 0;
        if (scope & BarrierScope::buffers) bits |= MainState::bufferReads;
        if (scope & BarrierScope::textures) bits |= MainState::imageReads;
        if (scope & BarrierScope::renderTargets) bits |= GL_FRAMEBUFFER_BARRIER_BIT;
        return bits;
    }

    void execute(const cmd::Barrier& c) {
        if (const GLbitfield bits = scopeBits(c.scope)) m_.barrier(bits);
    }

    // --- blits ---

    void execute(const cmd::BeginBlit& c) {
        encoderLabel_ = c.label;
        if (c.label != cmd::noText) pushGroup(c.label);
    }

    void execute(const cmd::EndBlit&) {
        if (encoderLabel_ != cmd::noText) popGroup();
    }

    void execute(const cmd::CopyBuffer& c) {
        DeviceCore::awaitReady(c.source->readyFence());
        DeviceCore::awaitReady(c.destination->readyFence());
        m_.barrierFor(GL_BUFFER_UPDATE_BARRIER_BIT);
        glCopyNamedBufferSubData(c.source->glName(), c.destination->glName(), GLintptr(c.sourceOffset),
                                 GLintptr(c.destinationOffset), GLsizeiptr(c.size));
    }

    /// The z offset and depth of a texture region (array slice or 3D planes).
    static std::pair<GLint, GLsizei> layers(const Texture& t, uint32_t slice, Origin origin, Size size) {
        // For a 3D texture the region's planes come from origin.z and size.depth, and the slice is
        // ignored. For the rest the slice is the z offset and one layer is copied, whatever
        // size.depth says.
        if (t.textureType() == TextureType::type3D) return {GLint(origin.z), GLsizei(size.depth)};
        return {GLint(slice), 1};
    }

    /// Sets the pixel store for rows `bytesPerRow` and images `bytesPerImage` apart; false when the
    /// pitch is not a whole number of pixels.
    static bool pitches(GLenum rowName, GLenum imageName, const Texture& t, size_t bytesPerRow, size_t bytesPerImage) {
        // GL counts the row length in pixels and the image height in rows. For 4-byte pixels, 1024
        // bytes per row and 65536 per image give a row length of 256 and an image height of 64. A
        // compressed or unknown format is refused before any state is touched, so a failing caller
        // has nothing to restore.
        const auto info = formatInfo(t.pixelFormat());
        if (!info || info->compressed || bytesPerRow % info->bytesPerBlock != 0) return false;
        glPixelStorei(rowName, GLint(bytesPerRow / info->bytesPerBlock));
        // A row pitch of 0 means tightly packed rows; the image height then follows from the region.
        const bool wholeRows = bytesPerImage && bytesPerRow && bytesPerImage % bytesPerRow == 0;
        glPixelStorei(imageName, wholeRows ? GLint(bytesPerImage / bytesPerRow) : 0);
        return true;
    }

    void execute(const cmd::CopyTextureToBuffer& c) {
        const GlFormat* gl = glFormat(c.source->pixelFormat());
        DeviceCore::awaitReady(c.source->readyFence());
        DeviceCore::awaitReady(c.destination->readyFence());
        if (!pitches(GL_PACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT, *c.source, c.bytesPerRow, c.bytesPerImage)) {
            fail(6, "texture copies need a row pitch of whole pixels of an uncompressed format");
            return;
        }
        m_.barrierFor(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
        auto [z, depth] = layers(*c.source, c.slice, c.origin, c.size);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, c.destination->glName());
        // GL checks the transfer against this size, so a region larger than what is left of the
        // buffer is refused and not written past its end. An offset beyond the end leaves 0
        // instead of wrapping round.
        const size_t room = c.destination->length() > c.offset ? c.destination->length() - c.offset : 0;
        glGetTextureSubImage(c.source->glName(), GLint(c.level), GLint(c.origin.x), GLint(c.origin.y), z,
                             GLsizei(c.size.width), GLsizei(c.size.height), depth, gl->format, gl->type,
                             GLsizei(room), reinterpret_cast<void*>(uintptr_t(c.offset)));
        // Pack state goes back to GL's defaults; with the buffer still bound, a later read of
        // pixels would take its pointer as an offset into it.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
    }

    void execute(const cmd::CopyBufferToTexture& c) {
        DeviceCore::awaitReady(c.source->readyFence());
        unpack(c.source->glName(), c.offset, c.bytesPerRow, c.bytesPerImage, c.size, *c.destination, c.slice, c.level,
               c.origin);
    }

    void execute(const cmd::CopyBytesToTexture& c) {
        unpack(bytesBuffer_, bytesBase_ + c.at, c.bytesPerRow, c.bytesPerImage, c.size, *c.destination, c.slice,
               c.level, c.origin);
    }

    /// Copies a region of `texture` from the buffer `source` at `offset`.
    void unpack(GLuint source, size_t offset, size_t bytesPerRow, size_t bytesPerImage, Size size,
                const Texture& texture, uint32_t slice, uint32_t level, Origin origin) {
        const GlFormat* gl = glFormat(texture.pixelFormat());
        DeviceCore::awaitReady(texture.readyFence());
        if (!pitches(GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT, texture, bytesPerRow, bytesPerImage)) {
            fail(6, "texture copies need a row pitch of whole pixels of an uncompressed format");
            return;
        }
        m_.barrierFor(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
        auto [z, depth] = layers(texture, slice, origin, size);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, source);
        const auto* at = reinterpret_cast<const void*>(uintptr_t(offset));
        const GLuint t = texture.glName();
        switch (texture.textureType()) {
        case TextureType::type1D:
            glTextureSubImage1D(t, GLint(level), GLint(origin.x), GLsizei(size.width), gl->format, gl->type, at);
            break;
        case TextureType::type2D:
            glTextureSubImage2D(t, GLint(level), GLint(origin.x), GLint(origin.y), GLsizei(size.width),
                                GLsizei(size.height), gl->format, gl->type, at);
            break;
        default:
            glTextureSubImage3D(t, GLint(level), GLint(origin.x), GLint(origin.y), z, GLsizei(size.width),
                                GLsizei(size.height), depth, gl->format, gl->type, at);
            break;
        }
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    }

    void execute(const cmd::CopyTexture& c) {
        DeviceCore::awaitReady(c.source->readyFence());
        DeviceCore::awaitReady(c.destination->readyFence());
        m_.barrierFor(GL_TEXTURE_UPDATE_BARRIER_BIT);
        auto [sz, depth] = layers(*c.source, c.sourceSlice, c.sourceOrigin, c.size);
        // The number of layers comes from the source alone; the destination gives only its z
        // offset. A 3D source with a depth of 4 thus fills four planes or layers from dz on.
        auto [dz, ignored] = layers(*c.destination, c.destinationSlice, c.destinationOrigin, c.size);
        glCopyImageSubData(c.source->glName(), c.source->glTarget(), GLint(c.sourceLevel), GLint(c.sourceOrigin.x),
                           GLint(c.sourceOrigin.y), sz, c.destination->glName(), c.destination->glTarget(),
                           GLint(c.destinationLevel), GLint(c.destinationOrigin.x), GLint(c.destinationOrigin.y), dz,
                           GLsizei(c.size.width), GLsizei(c.size.height), depth);
    }

    void execute(const cmd::GenerateMipmaps& c) {
        DeviceCore::awaitReady(c.texture->readyFence());
        m_.barrierFor(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
        glGenerateTextureMipmap(c.texture->glName());
    }

    void execute(const cmd::FillBuffer& c) {
        DeviceCore::awaitReady(c.buffer->readyFence());
        m_.barrierFor(GL_BUFFER_UPDATE_BARRIER_BIT);
        // One byte is the whole clear pattern, so any offset and length fit; a wider format would
        // need both to be multiples of its size.
        glClearNamedBufferSubData(c.buffer->glName(), GL_R8UI, GLintptr(c.offset), GLsizeiptr(c.length), GL_RED_INTEGER,
                                  GL_UNSIGNED_BYTE, &c.value);
    }

    // --- groups ---

    // What an outermost debug group (not an encoder's label) made is counted as that group's.
    void execute(const cmd::PushGroup& c) {
        // Only the outermost explicit group is entered; a nested one raises the count and its
        // calls stay with the outer group.
        if (explicitGroups_++ == 0) enterGroup(rec_.texts[c.text]);
        pushGroup(c.text);
    }
    void execute(const cmd::PopGroup&) {
        popGroup();
        // The group closes when the count returns to 0: its counters are settled and its end
        // stamped before group_ becomes -1. Extra pops leave the count at 0.
        if (explicitGroups_ > 0 && --explicitGroups_ == 0) {
            settleGroup();
            stampGroupEnd();
            group_ = -1;
        }
    }

    void enterGroup(const std::string& name) {
        settleGroup();
        // A name seen before reuses its entry, so a group opened twice in one recording adds up in
        // one set of counters, while each opening gets its own stamp.
        const auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.group == name; });
        group_ = int(found - groups.begin());
        if (found == groups.end()) {
            if (groups.empty()) groups.reserve(32); // a frame's passes at once, not in steps
            groups.push_back({name, {}});
        }
        stampGroupStart();
    }

    // The GPU time of a group is taken between timestamps written where its work starts and ends in
    // the GPU's stream, so the queries cost no wait here; the commit copies their results into the
    // upload ring and the completion reads them.
    void stampGroupStart() {
        if (!timed_) return;
        if (stamps.empty()) stamps.reserve(64);
        const GLuint start = m_.takeQuery(GL_TIMESTAMP);
        glQueryCounter(start, GL_TIMESTAMP);
        // An end of 0 marks the stamp as open, since GL gives no query the name 0.
        stamps.push_back({size_t(group_), start, 0});
    }

    void stampGroupEnd() {
        // Does nothing when the last stamp already has its end, so run may call this after the
        // list even if PopGroup closed the group.
        if (!timed_ || stamps.empty() || stamps.back().end != 0) return;
        stamps.back().end = m_.takeQuery(GL_TIMESTAMP);
        glQueryCounter(stamps.back().end, GL_TIMESTAMP);
    }

    /// Adds the calls since the last change of group to the current group's.
    void settleGroup() {
        // With the mark at 10 draws and the counter at 25, the group gains 15. Outside a group
        // only the mark moves, so those calls are charged to no group.
        if (group_ >= 0) groups[size_t(group_)].counters += m_.counters.since(groupMark_);
        groupMark_ = m_.counters;
    }

    void fail(int code, const char* what) {
        if (!error) error = std::make_shared<platform::Error>("gpu", code, what);
    }

    DeviceCore& core_;
    MainState& m_;
    Recording& rec_;
    uint64_t serial_;
    bool timed_;
    bool deferResults_;
    GLuint bytesBuffer_ = 0;
    size_t bytesBase_ = 0;

    bool inPass_ = false, skipping_ = false, hasDepth_ = false, bindingsDirty_ = true;
    const RenderPassDescriptor* pass_ = nullptr;
    uint32_t passLabel_ = cmd::noText, encoderLabel_ = cmd::noText;
    int colorCount_ = 0;
    uint32_t width_ = 0, height_ = 0;
    const RenderPipeline* pipeline_ = nullptr;
    const ComputePipeline* kernel_ = nullptr;
    GLuint indirect_ = ~0u, dispatchIndirect_ = ~0u;
    int groups_ = 0;
    int explicitGroups_ = 0;
    // Index into `groups` of the open outermost group, or -1. An index stays valid when the vector
    // grows, where a pointer would not.
    int group_ = -1;
    CommandCounters groupMark_;

    // Indexed by stage, then slot; the replay relies on recorded slots being within these bounds.
    Slot slots_[3][32];
    const Buffer* buffers_[3][32] = {};
    const Texture* textures_[3][32] = {};
    const Sampler* samplers_[3][16] = {};
    std::vector<CopyBack> copyBacks_;

    VisibilityResultMode visibilityMode_ = VisibilityResultMode::disabled;
    uint32_t visibilityOffset_ = 0;
    GLuint activeQuery_ = 0;
    GLenum activeTarget_ = 0;
    std::vector<std::pair<GLuint, uint32_t>> visibility_;
};

} // namespace

// The results are moved out before the replayer goes. Temporary buffers and queries may still be
// in use by the GPU, so the caller keeps them until the work has completed.
ReplayResult replay(DeviceCore& core, Recording& recording, uint64_t serial, bool deferResults) {
    Replayer replayer(core, recording, serial, deferResults);
    replayer.run();
    return {std::move(replayer.error),
            replayer.abandoned,
            replayer.wroteMemory,
            std::move(replayer.temporaryBuffers),
            std::move(replayer.queries),
            std::move(replayer.groups),
            std::move(replayer.stamps),
            std::move(replayer.visibilityCopies)};
}

// Has GL write each query's result into its target buffer. With a query buffer bound, the pointer
// given to glGetQueryObjectui64v is an offset into that buffer, so the value does not pass through
// the CPU. Copies run in list order, so a repeated offset keeps the last.
void copyVisibilityResults(DeviceCore& core, const std::vector<VisibilityCopy>& copies) {
    const Buffer* bound = nullptr;
    for (const VisibilityCopy& c : copies) {
        // Copies of one pass share a target, so the fence, barrier and bind are done once per run
        // of equal targets.
        if (c.target != bound) {
            DeviceCore::awaitReady(c.target->readyFence());
            core.main->barrierFor(GL_QUERY_BUFFER_BARRIER_BIT);
            glBindBuffer(GL_QUERY_BUFFER, c.target->glName());
            bound = c.target;
        }
        // A result takes 8 bytes: in a buffer of 64, offset 56 is the last that fits, and 60 is
        // skipped.
        if (c.offset + 8 <= c.target->length())
            glGetQueryObjectui64v(c.query, GL_QUERY_RESULT, reinterpret_cast<GLuint64*>(uintptr_t(c.offset)));
    }
    // Left bound, the buffer would make later query reads on this context take their pointers as
    // offsets into it.
    if (bound) glBindBuffer(GL_QUERY_BUFFER, 0);
}

} // namespace gpu::detail
