#pragma once

#include "platform/gpu/CommandCounters.hpp"
#include "platform/gpu/detail/Gl.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace gpu::detail {

class ContextBackend;

/// What the main context holds for replaying command buffers: a cache of GL state that drops
/// repeated calls, the framebuffers of render passes, query objects and the upload ring that carries
/// inline bytes, timestamps and realigned buffer ranges. Main thread only, except the members marked
/// otherwise.
struct MainState {
    static constexpr int maxBufferBindings = 64;
    static constexpr int maxUnits = 96;
    static constexpr int maxImageUnits = 32;
    static constexpr size_t ringSize = 8u << 20;

    // --- state cache ---
    struct Range {
        GLuint name = ~0u;
        GLintptr offset = -1;
        GLsizeiptr size = -1;
    };
    struct Image {
        GLuint name = ~0u;
        GLboolean layered = GL_FALSE;
        GLenum format = 0;
    };
    struct Blend {
        int enabled = -1;
        GLenum srcRGB = 0, dstRGB = 0, opRGB = 0, srcA = 0, dstA = 0, opA = 0;
        int mask = -1;
    };
    GLuint program = ~0u;
    GLuint vertexArray = ~0u;
    GLuint drawFramebuffer = ~0u;
    std::array<Range, maxBufferBindings> storage;
    std::array<Range, maxBufferBindings> uniform;
    std::array<GLuint, maxUnits> textures;
    std::array<GLuint, maxUnits> samplers;
    std::array<Image, maxImageUnits> images;
    std::array<Blend, 8> blend;
    int depthTest = -1;
    GLenum depthFunc = 0;
    int depthMask = -1;
    int cullEnabled = -1;
    GLenum cullFace = 0;
    GLenum frontFace = 0;
    GLenum polygonMode = 0;
    int polygonOffset = -1;
    float bias[3] = {0, 0, 0};
    int scissorTest = -1;
    GLfloat viewport[4] = {-1, -1, -1, -1};
    GLint scissor[4] = {-1, -1, -1, -1};
    float depthRange[2] = {-1, -1};
    /// Vertex buffers and index buffer of each vertex array.
    struct ArrayBindings {
        GLuint element = 0;
        std::array<std::pair<GLuint, GLintptr>, 16> vertex{};
    };
    std::map<GLuint, ArrayBindings> arrays;

    void invalidate();
    void forgetBuffer(GLuint name);
    void forgetTexture(GLuint name);
    void forgetSampler(GLuint name);
    void forgetProgram(GLuint name);
    void forgetVertexArray(GLuint name);

    void useProgram(GLuint name);
    void bindVertexArray(GLuint name);
    void bindBufferRange(GLenum target, GLuint index, GLuint name, GLintptr offset, GLsizeiptr size);
    void bindTexture(GLuint unit, GLuint name);
    void bindSampler(GLuint unit, GLuint name);
    void bindImage(GLuint unit, GLuint name, GLboolean layered, GLenum format);
    void setCapability(GLenum cap, int& cached, bool on);

    // --- memory barriers ---
    // Shader writes to storage buffers and images are seen by later GL work only behind a barrier
    // whose bits name how that work reads them. A command that writes adds the bits of every read
    // its kind of resource allows; a command that reads issues the pending bits of its reads only.
    static constexpr GLbitfield bufferReads = GL_SHADER_STORAGE_BARRIER_BIT | GL_UNIFORM_BARRIER_BIT |
                                              GL_COMMAND_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT |
                                              GL_ELEMENT_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                                              GL_PIXEL_BUFFER_BARRIER_BIT | GL_QUERY_BUFFER_BARRIER_BIT;
    static constexpr GLbitfield imageReads = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                                             GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT |
                                             GL_PIXEL_BUFFER_BARRIER_BIT;
    GLbitfield pendingBarriers = 0;
    /// The backend of a CPU rasteriser, whose barrier waits inside the driver until everything issued
    /// before it is drawn: the barrier then waits first in steps that see the program's end, and is
    /// left out once the program is ending. None on a GPU.
    ContextBackend* cpuRasterizer = nullptr;
    /// Issues the pending bits among `reads` (nothing when none is pending).
    void barrierFor(GLbitfield reads);
    /// Issues `bits` whether pending or not.
    void barrier(GLbitfield bits);
    /// Counts a barrier of `bits` as made now and clears them from the pending bits; the caller makes
    /// the GL barrier itself later.
    void countBarrier(GLbitfield bits);

    /// The calls of the command buffer being replayed.
    CommandCounters counters;

    // --- pass resources ---
    GLuint emptyVertexArray = 0;
    /// The kernel that adds an index offset to indexed indirect arguments (made on first use).
    GLuint argumentsProgram = 0;
    struct FramebufferKey {
        std::array<std::array<GLuint, 4>, 9> attachments{}; // texture, level, layer, layered flag
        bool operator<(const FramebufferKey& other) const { return attachments < other.attachments; }
    };
    std::map<FramebufferKey, GLuint> framebuffers;

    // --- queries (recycled by the completion thread) ---
    std::map<GLenum, std::vector<GLuint>> freeQueries;
    std::mutex recycleLock;
    std::vector<std::pair<GLenum, GLuint>> recycled; // under recycleLock
    GLuint takeQuery(GLenum target);
    /// A visibility result offset used twice in one pass is logged once per device.
    bool visibilityReuseLogged = false;

    // --- upload ring ---
    GLuint ring = 0;
    uint8_t* ringMap = nullptr;
    size_t ringHead = 0, ringTail = 0, ringInUse = 0;
    size_t pendingBytes = 0; // allocated by the command buffer being replayed
    std::deque<std::pair<uint64_t, size_t>> ringInFlight; // (serial, bytes)
    std::atomic<uint64_t> completedSerial{0};            // written by the completion thread
    uint64_t nextSerial = 1;
    /// Offset of `size` bytes aligned to `alignment` in the ring, or -1 when the ring is full.
    long long ringAllocate(size_t size, size_t alignment);
    void ringRelease();

};

} // namespace gpu::detail
