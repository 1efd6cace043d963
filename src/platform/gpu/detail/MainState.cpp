/*
 * Drops GL calls that would set what is already set, and keeps the books for barriers, queries and
 * the upload ring. The bind methods compare with a cached value, record the new one, count the
 * call and then issue it. The cache is right only while GL changes pass through it, so a deleted
 * object has to be forgotten here too. Ring space taken by ringAllocate comes back through
 * ringRelease in serial order.
 */
#include "platform/gpu/detail/MainState.hpp"

#include "platform/gpu/detail/DeviceCore.hpp"

namespace gpu::detail {

// Fills the cache with values such as name ~0u or flag -1 that match no ordinary request, so the
// next calls go through to GL. Pending barriers and the ring keep their state.
void MainState::invalidate() {
    program = vertexArray = drawFramebuffer = ~0u;
    storage.fill({});
    uniform.fill({});
    textures.fill(~0u);
    samplers.fill(~0u);
    images.fill({});
    blend.fill({});
    depthTest = depthMask = cullEnabled = polygonOffset = scissorTest = -1;
    depthFunc = cullFace = frontFace = polygonMode = 0;
    bias[0] = bias[1] = bias[2] = -1e30f;
    for (GLfloat& v : viewport) v = -1;
    for (GLint& v : scissor) v = -1;
    depthRange[0] = depthRange[1] = -1;
    arrays.clear();
}

// GL may hand out a deleted name again. If a new buffer 7 were bound at the old one's offset and
// size, a stale entry would make bindBufferRange drop the bind.
void MainState::forgetBuffer(GLuint name) {
    for (Range& r : storage)
        if (r.name == name) r = {};
    for (Range& r : uniform)
        if (r.name == name) r = {};
    for (auto& [vao, bindings] : arrays) {
        if (bindings.element == name) bindings.element = ~0u;
        for (auto& v : bindings.vertex)
            if (v.first == name) v = {~0u, -1};
    }
}

void MainState::forgetTexture(GLuint name) {
    for (GLuint& t : textures)
        if (t == name) t = ~0u;
    for (Image& i : images)
        if (i.name == name) i = {};
}

void MainState::forgetSampler(GLuint name) {
    for (GLuint& s : samplers)
        if (s == name) s = ~0u;
}

void MainState::forgetProgram(GLuint name) {
    if (program == name) program = ~0u;
}

void MainState::forgetVertexArray(GLuint name) {
    if (vertexArray == name) vertexArray = ~0u;
    // Erased rather than marked, so an array that later gets this name starts from the zero
    // defaults of a new entry.
    arrays.erase(name);
}

void MainState::useProgram(GLuint name) {
    if (program == name) return;
    program = name;
    ++counters.programs;
    glUseProgram(name);
}

void MainState::bindVertexArray(GLuint name) {
    if (vertexArray == name) return;
    vertexArray = name;
    ++counters.stateChanges;
    glBindVertexArray(name);
}

void MainState::bindBufferRange(GLenum target, GLuint index, GLuint name, GLintptr offset, GLsizeiptr size) {
    Range& r = (target == GL_SHADER_STORAGE_BUFFER ? storage : uniform)[index];
    if (r.name == name && r.offset == offset && r.size == size) return;
    r = {name, offset, size};
    ++counters.bufferBinds;
    glBindBufferRange(target, index, name, offset, size);
}

void MainState::bindTexture(GLuint unit, GLuint name) {
    if (textures[unit] == name) return;
    textures[unit] = name;
    ++counters.textureBinds;
    glBindTextureUnit(unit, name);
}

void MainState::bindSampler(GLuint unit, GLuint name) {
    if (samplers[unit] == name) return;
    samplers[unit] = name;
    ++counters.samplerBinds;
    glBindSampler(unit, name);
}

void MainState::bindImage(GLuint unit, GLuint name, GLboolean layered, GLenum format) {
    Image& i = images[unit];
    if (i.name == name && i.layered == layered && i.format == format) return;
    i = {name, layered, format};
    ++counters.imageBinds;
    glBindImageTexture(unit, name, 0, layered, 0, GL_READ_WRITE, format);
}

// `cached` must be the field kept for `cap`; its unknown value -1 equals neither 0 nor 1, so
// either request is then issued.
void MainState::setCapability(GLenum cap, int& cached, bool on) {
    if (cached == int(on)) return;
    cached = int(on);
    ++counters.stateChanges;
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// With storage, uniform and command bits pending and only uniform in `reads`, the uniform bit is
// issued and the other two stay pending.
void MainState::barrierFor(GLbitfield reads) {
    const GLbitfield bits = pendingBarriers & reads;
    if (bits) barrier(bits);
}

void MainState::countBarrier(GLbitfield bits) {
    pendingBarriers &= ~bits;
    ++counters.barriers;
    counters.barrierBits += uint32_t(__builtin_popcount(bits));
}

void MainState::barrier(GLbitfield bits) {
    countBarrier(bits);
    // Once the program is ending nothing drawn after this is shown, and the barrier would wait for
    // everything before it.
    if (cpuRasterizer && !awaitIssuedWork(*cpuRasterizer)) return;
    glMemoryBarrier(bits);
}

GLuint MainState::takeQuery(GLenum target) {
    {
        // The completion thread fills `recycled`, so it is drained under the lock; freeQueries is
        // used by the main thread only.
        std::lock_guard guard(recycleLock);
        for (auto [t, name] : recycled) freeQueries[t].push_back(name);
        recycled.clear();
    }
    auto& list = freeQueries[target];
    if (!list.empty()) {
        GLuint name = list.back();
        list.pop_back();
        return name;
    }
    GLuint name = 0;
    glCreateQueries(target, 1, &name);
    glObjectLabel(GL_QUERY, name, -1, target == GL_TIMESTAMP ? "gpu time" : "visibility result");
    return name;
}

void MainState::ringRelease() {
    const uint64_t done = completedSerial.load(std::memory_order_acquire);
    while (!ringInFlight.empty() && ringInFlight.front().first <= done) {
        // This count has to include the padding and skipped end that ringAllocate added, or the
        // tail would not land where the next entry begins.
        const size_t bytes = ringInFlight.front().second;
        ringInFlight.pop_front();
        ringInUse -= bytes;
        ringTail = (ringTail + bytes) % ringSize;
    }
    if (ringInUse == 0 && pendingBytes == 0) ringHead = ringTail = 0;
}

long long MainState::ringAllocate(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    // With head 100 and alignment 256, start is 256 and waste 156; a size of 64 adds 220 pending
    // bytes and moves the head to 320.
    size_t start = (ringHead + alignment - 1) / alignment * alignment;
    size_t waste = start - ringHead;
    // Equal head and tail mean a full ring while bytes are held, and an empty one otherwise.
    const bool wrapped = ringInUse + pendingBytes > 0 && ringHead <= ringTail;
    if (!wrapped) {
        if (start + size > ringSize) {
            // Skip the end of the ring and start again at 0, before the tail.
            waste = ringSize - ringHead;
            start = 0;
            if (size > ringTail && (ringInUse + pendingBytes > 0)) return -1;
            if (size > ringSize) return -1;
        }
    } else if (start + size > ringTail) {
        return -1;
    }
    pendingBytes += waste + size;
    ringHead = (start + size) % ringSize;
    return static_cast<long long>(start);
}

} // namespace gpu::detail
