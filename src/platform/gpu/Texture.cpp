/*
 * Creates textures with immutable GL storage, copies texels between them and CPU memory, and makes
 * views that share their storage. Both factories check their arguments, then make the GL calls,
 * wrap the name in a Texture and publish its fence. Uploads and reads share the same bounds check
 * and pitch rules; an upload publishes the fence again and a read waits on it. Command buffer
 * serials noted on a texture and its parents let an upload off the main thread detect a race with
 * unfinished work.
 */
#include "platform/gpu/Texture.hpp"

#include "platform/gpu/Device.hpp"
#include "platform/gpu/ObjectMemory.hpp"
#include "platform/gpu/detail/DeviceCore.hpp"
#include "platform/gpu/detail/Gl.hpp"
#include "platform/gpu/detail/MainState.hpp"
#include "platform/gpu/detail/Misuse.hpp"
#include "platform/gpu/detail/ReadyFence.hpp"

#include "platform/foundation/Log.hpp"

#include <algorithm>
#include <atomic>

namespace gpu {

using detail::ObjectKind;

TextureDescriptor TextureDescriptor::texture2D(PixelFormat format, uint32_t width, uint32_t height, bool mipmapped) {
    TextureDescriptor d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    if (mipmapped) {
        uint32_t levels = 1;
        // Counts halvings of the longer side until it reaches 1: 640x480 goes 640, 320, 160, 80,
        // 40, 20, 10, 5, 2, 1, which is 10 levels.
        for (uint32_t size = std::max(width, height); size > 1; size /= 2) ++levels;
        d.mipmapLevelCount = levels;
    }
    return d;
}

namespace {

GLenum targetOf(TextureType type) {
    switch (type) {
    case TextureType::type1D: return GL_TEXTURE_1D;
    case TextureType::type2D: return GL_TEXTURE_2D;
    case TextureType::type2DArray: return GL_TEXTURE_2D_ARRAY;
    case TextureType::type3D: return GL_TEXTURE_3D;
    }
    return GL_TEXTURE_2D;
}

// Halves with rounding down but never below 1, as GL sizes its mip levels: 5 at level 1 is 2, and
// 4 at level 5 is 1.
uint32_t levelSize(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

// GL keeps an error until it is read. Draining old ones first means that the check after a storage
// or view call reports that call and not an earlier one.
void clearErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace

// Returns nullptr for a descriptor that fails the checks and for storage that GL refuses, so
// callers must test the result.
std::shared_ptr<Texture> Device::makeTexture(const TextureDescriptor& d) {
    const detail::GlFormat* gl = detail::glFormat(d.pixelFormat);
    const auto info = formatInfo(d.pixelFormat);
    if (!gl || !info) return nullptr;
    const uint32_t limit = core_->maxTextureSize;
    if (d.width == 0 || d.height == 0 || d.depth == 0 || d.arrayLength == 0 || d.width > limit || d.height > limit)
        return nullptr;
    // Depth shortens with the levels only in a 3D texture, so only there does it lengthen the
    // chain: 8x8 with depth 32 allows 6 levels as 3D but 4 as a 2D array.
    uint32_t maxLevels = 1;
    for (uint32_t size = std::max({d.width, d.height, d.textureType == TextureType::type3D ? d.depth : 1u}); size > 1;
         size /= 2)
        ++maxLevels;
    if (d.mipmapLevelCount == 0 || d.mipmapLevelCount > maxLevels) return nullptr;
    if ((info->compressed || info->depth) &&
        (d.textureType == TextureType::type1D || d.textureType == TextureType::type3D))
        return nullptr;

    core_->makeCurrent();
    clearErrors();
    const GLenum target = targetOf(d.textureType);
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    const auto levels = GLsizei(d.mipmapLevelCount);
    switch (d.textureType) {
    case TextureType::type1D: glTextureStorage1D(name, levels, gl->internalFormat, GLsizei(d.width)); break;
    case TextureType::type2D:
        glTextureStorage2D(name, levels, gl->internalFormat, GLsizei(d.width), GLsizei(d.height));
        break;
    case TextureType::type2DArray:
        glTextureStorage3D(name, levels, gl->internalFormat, GLsizei(d.width), GLsizei(d.height), GLsizei(d.arrayLength));
        break;
    case TextureType::type3D:
        glTextureStorage3D(name, levels, gl->internalFormat, GLsizei(d.width), GLsizei(d.height), GLsizei(d.depth));
        break;
    }
    // Storage can still fail here, for example for lack of memory. The name has no owner yet, so
    // it is deleted by hand.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    // The single channel is stored as red; the swizzle makes shaders read it as alpha, with zero
    // for the colour.
    if (gl->alphaOnly) {
        const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
        glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    // Dimensions that the type doesn't use are stored as 1 whatever the caller gave. Later checks
    // rely on this: a 2D texture asked for with arrayLength 6 keeps 1, so only slice 0 is
    // accepted.
    TextureDescriptor stored = d;
    if (d.textureType != TextureType::type3D) stored.depth = 1;
    if (d.textureType != TextureType::type2DArray) stored.arrayLength = 1;
    if (d.textureType == TextureType::type1D) stored.height = 1;
    auto texture = std::make_shared<Texture>(core_, name, stored, nullptr);
    // The texture keeps only a weak reference to itself, which makes no ownership cycle. Without
    // this call makeTextureView would return nullptr.
    texture->setSelf(texture);
    if (!d.label.empty()) glObjectLabel(GL_TEXTURE, name, GLsizei(d.label.size()), d.label.data());
    core_->publish(texture->readyFence());
    return texture;
}

namespace {
uint64_t nextTextureIdentity() {
    // Relaxed order is enough because only the uniqueness of the number matters; no other data is
    // handed over through it. Counting starts at 1.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

// Only a texture without a parent is counted, because a view adds no storage and would have the
// same bytes counted twice. The destructor tests the same condition, so additions and removals
// pair up.
Texture::Texture(std::shared_ptr<detail::DeviceCore> core, uint32_t name, const TextureDescriptor& descriptor,
                 std::shared_ptr<Texture> parent)
    : core_(std::move(core)), name_(name), desc_(descriptor), parent_(std::move(parent)),
      fence_(std::make_unique<detail::ReadyFence>()), identity_(nextTextureIdentity()) {
    if (!parent_) gpu::detail::countTexture(this, storageBytes(*this), true);
}

Texture::~Texture() {
    if (!parent_) gpu::detail::countTexture(this, storageBytes(*this), false);
    // The exchange takes the sync out of the fence so that it is deleted once. The context is made
    // current only when there is one to delete.
    if (void* sync = fence_->sync.exchange(nullptr)) {
        core_->makeCurrent();
        glDeleteSync(static_cast<GLsync>(sync));
    }
    // The parent reference is released after this body, so a view retires its own name before it
    // can let go of its parent.
    core_->retire(ObjectKind::texture, name_);
}

uint32_t Texture::glTarget() const { return targetOf(desc_.textureType); }
// Dereferences without a check, relying on both factories having refused formats that have no GL
// equivalent.
uint32_t Texture::glInternalFormat() const { return detail::glFormat(desc_.pixelFormat)->internalFormat; }

void Texture::setLabel(const std::string& label) {
    desc_.label = label;
    core_->makeCurrent();
    glObjectLabel(GL_TEXTURE, name_, GLsizei(label.size()), label.data());
}

namespace {

/// The z offset and depth of a region for the GL calls: the slice of an array, the planes of a 3D texture.
bool placeRegion(const TextureDescriptor& d, const Region& r, uint32_t level, uint32_t slice, GLint& z, GLsizei& depth) {
    const uint32_t w = levelSize(d.width, level), h = levelSize(d.height, level);
    if (level >= d.mipmapLevelCount || r.size.width == 0 || r.size.height == 0 || r.size.depth == 0) return false;
    // The sums are made in 64 bits: an x of 4294967295 with width 2 would wrap to 1 in 32 bits and
    // pass the check.
    if (uint64_t(r.origin.x) + r.size.width > w || uint64_t(r.origin.y) + r.size.height > h) return false;
    if (d.textureType == TextureType::type3D) {
        if (uint64_t(r.origin.z) + r.size.depth > levelSize(d.depth, level)) return false;
        z = GLint(r.origin.z);
        depth = GLsizei(r.size.depth);
        return true;
    }
    // For the other types the z offset is the slice and the region's own z origin is ignored.
    // Types without layers have arrayLength 1, so only slice 0 passes.
    if (slice >= d.arrayLength || r.size.depth != 1) return false;
    z = GLint(slice);
    depth = 1;
    return true;
}

} // namespace

// Marks each ancestor too, so a replacement made through the root, or through another view of it,
// also sees a use made through this view.
void Texture::noteUse(uint64_t serial) const {
    for (const Texture* t = this; t; t = t->parent_.get()) t->usedBy_.store(serial, std::memory_order_relaxed);
}

/// Off the main thread a copy is not ordered with the committed work: when a command buffer that read
/// the storage has not completed yet, a frame in flight may sample the new texels or half of them.
void Texture::checkReplaceOrdered() const {
    if (core_->onMainThread()) return;
    uint64_t used = 0;
    // Takes the newest serial of this texture and its ancestors. If that is 12 and work up to 10
    // has completed, the replacement is reported; once 12 has completed it passes silently.
    for (const Texture* t = this; t; t = t->parent_.get())
        used = std::max(used, t->usedBy_.load(std::memory_order_relaxed));
    // The exchange runs only when there is a race, so the one report per texture isn't used up by
    // a harmless call.
    if (used <= core_->main->completedSerial.load(std::memory_order_acquire) || raceLogged_.exchange(true)) return;
    detail::reportMisuse(platform::stringf("texture %s was replaced off the main thread while a frame in flight "
                                           "may still sample it",
                                           desc_.label.empty() ? "(unlabelled)" : desc_.label.c_str()));
}

// Invalid arguments make this return without copying or reporting anything. A detected race is
// only reported; the copy still goes ahead.
void Texture::replaceRegion(const Region& region, uint32_t level, uint32_t slice, const void* bytes,
                            size_t bytesPerRowIn, size_t bytesPerImageIn) {
    const detail::GlFormat* gl = detail::glFormat(desc_.pixelFormat);
    const auto info = formatInfo(desc_.pixelFormat);
    GLint z = 0;
    GLsizei depth = 1;
    if (!bytes || !placeRegion(desc_, region, level, slice, z, depth)) return;
    const size_t tightRow = size_t(bytesPerRow(desc_.pixelFormat, region.size.width));
    // A pitch of 0 means tightly packed rows. One smaller than a tight row is refused below, since
    // the rows would overlap.
    const size_t rowPitch = bytesPerRowIn ? bytesPerRowIn : tightRow;
    if (rowPitch < tightRow) return;
    checkReplaceOrdered();
    // Rounds up to whole rows of blocks: a height of 10 with blocks 4 high gives 3. For
    // uncompressed formats with a block height of 1 this is the height itself.
    const uint32_t blockRows = (region.size.height + info->blockHeight - 1) / info->blockHeight;
    const size_t imagePitch = bytesPerImageIn ? bytesPerImageIn : rowPitch * blockRows;
    core_->makeCurrent();
    const auto* base = static_cast<const uint8_t*>(bytes);
    const GLint x = GLint(region.origin.x), y = GLint(region.origin.y);
    const auto w = GLsizei(region.size.width);
    const auto lvl = GLint(level);
    const bool layered = desc_.textureType == TextureType::type2DArray || desc_.textureType == TextureType::type3D;

    if (info->compressed) {
        // One call per row of blocks: GL takes compressed rows only tightly packed.
        for (GLsizei image = 0; image < depth; ++image) {
            for (uint32_t row = 0; row < blockRows; ++row) {
                const uint8_t* src = base + size_t(image) * imagePitch + size_t(row) * rowPitch;
                const GLint rowY = y + GLint(row * info->blockHeight);
                // The last row of blocks may be cut by the region's edge: a height of 10 with
                // blocks 4 high is sent as 4, 4 and 2 rows.
                const auto rowH = GLsizei(std::min(info->blockHeight, region.size.height - row * info->blockHeight));
                if (layered)
                    glCompressedTextureSubImage3D(name_, lvl, x, rowY, z + image, w, rowH, 1, gl->internalFormat,
                                                  GLsizei(tightRow), src);
                else
                    glCompressedTextureSubImage2D(name_, lvl, x, rowY, w, rowH, gl->internalFormat, GLsizei(tightRow), src);
            }
        }
    } else {
        const size_t pixel = info->bytesPerBlock;
        // GL counts the row length in pixels and the image height in rows, so a byte pitch can be
        // handed over only when it divides evenly. With 4-byte pixels a pitch of 16 becomes a row
        // length of 4, while 18 can't be expressed.
        const bool pitchInPixels = rowPitch % pixel == 0;
        const bool imageInRows = imagePitch % rowPitch == 0;
        if (pitchInPixels) glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowPitch / pixel));
        if (pitchInPixels && imageInRows) glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(imagePitch / rowPitch));
        // Sends as much per call as the pitches allow. For 8 rows and 4 planes that is one call
        // when both divide evenly, 4 calls when only the row pitch does, and 32 calls of one row
        // otherwise.
        const GLsizei rowsPerCall = pitchInPixels ? GLsizei(region.size.height) : 1;
        const GLsizei imagesPerCall = pitchInPixels && imageInRows ? depth : 1;
        for (GLsizei image = 0; image < depth; image += imagesPerCall) {
            for (GLsizei row = 0; row < GLsizei(region.size.height); row += rowsPerCall) {
                const uint8_t* src = base + size_t(image) * imagePitch + size_t(row) * rowPitch;
                switch (desc_.textureType) {
                case TextureType::type1D:
                    // Neither y nor z is needed: a 1D texture is stored with height and
                    // arrayLength 1, so both loops run once.
                    glTextureSubImage1D(name_, lvl, x, w, gl->format, gl->type, src);
                    break;
                case TextureType::type2D:
                    glTextureSubImage2D(name_, lvl, x, y + row, w, rowsPerCall, gl->format, gl->type, src);
                    break;
                default:
                    glTextureSubImage3D(name_, lvl, x, y + row, z + image, w, rowsPerCall, imagesPerCall, gl->format,
                                        gl->type, src);
                    break;
                }
            }
        }
        // Unpack settings belong to the context, not the texture; left set, they would skew later
        // uploads that expect tight rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    }
    // Published after the copy's GL calls, so that a later wait on the fence covers the new
    // texels.
    core_->publish(*fence_);
}

// Follows the pitch rules of replaceRegion, but reports bad arguments by returning false with the
// destination untouched. GL errors during the read are not reflected in the result.
bool Texture::getBytes(void* bytes, size_t bytesPerRowIn, size_t bytesPerImageIn, const Region& region, uint32_t level,
                       uint32_t slice) const {
    const detail::GlFormat* gl = detail::glFormat(desc_.pixelFormat);
    const auto info = formatInfo(desc_.pixelFormat);
    GLint z = 0;
    GLsizei depth = 1;
    if (!bytes || !placeRegion(desc_, region, level, slice, z, depth)) return false;
    const size_t tightRow = size_t(bytesPerRow(desc_.pixelFormat, region.size.width));
    const size_t rowPitch = bytesPerRowIn ? bytesPerRowIn : tightRow;
    if (rowPitch < tightRow) return false;
    const uint32_t blockRows = (region.size.height + info->blockHeight - 1) / info->blockHeight;
    const size_t imagePitch = bytesPerImageIn ? bytesPerImageIn : rowPitch * blockRows;
    core_->makeCurrent();
    // Must come before the read, which could otherwise run ahead of the work last published on
    // this fence.
    detail::DeviceCore::awaitReady(*fence_);
    auto* base = static_cast<uint8_t*>(bytes);
    const GLint x = GLint(region.origin.x), y = GLint(region.origin.y);
    const auto w = GLsizei(region.size.width);
    if (!info->compressed && rowPitch % info->bytesPerBlock == 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(rowPitch / info->bytesPerBlock));
        for (GLsizei image = 0; image < depth; ++image) {
            // The last row needs only its own bytes, not a full pitch, so the caller's buffer may
            // end there: 4 rows of 200 bytes at pitch 256 need 968 bytes, not 1024.
            const size_t size = rowPitch * (region.size.height - 1) + tightRow;
            glGetTextureSubImage(name_, GLint(level), x, y, z + image, w, GLsizei(region.size.height), 1, gl->format,
                                 gl->type, GLsizei(size), base + size_t(image) * imagePitch);
        }
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return true;
    }
    // Reached for compressed formats and for pitches that aren't a whole number of pixels. Each
    // row is read tightly packed to its own address, so the padding between rows stays untouched.
    for (GLsizei image = 0; image < depth; ++image) {
        for (uint32_t row = 0; row < blockRows; ++row) {
            uint8_t* dst = base + size_t(image) * imagePitch + size_t(row) * rowPitch;
            const GLint rowY = y + GLint(row * info->blockHeight);
            const auto rowH = GLsizei(std::min(info->blockHeight, region.size.height - row * info->blockHeight));
            if (info->compressed)
                glGetCompressedTextureSubImage(name_, GLint(level), x, rowY, z + image, w, rowH, 1, GLsizei(tightRow), dst);
            else
                glGetTextureSubImage(name_, GLint(level), x, rowY, z + image, w, rowH, 1, gl->format, gl->type,
                                     GLsizei(tightRow), dst);
        }
    }
    return true;
}

// Keeps the type and covers all levels and slices, so only the format can differ.
std::shared_ptr<Texture> Texture::makeTextureView(PixelFormat format) {
    return makeTextureView(format, desc_.textureType, {0, desc_.mipmapLevelCount}, {0, desc_.arrayLength});
}

namespace {

/// Whether GL can view a texture of type `from` as one of type `to`.
bool viewable(TextureType from, TextureType to) {
    const bool flat = from == TextureType::type2D || from == TextureType::type2DArray;
    if (flat) return to == TextureType::type2D || to == TextureType::type2DArray;
    return from == to;
}

} // namespace

std::shared_ptr<Texture> Texture::makeTextureView(PixelFormat format, TextureType type, ResourceRange levels,
                                                  ResourceRange slices) {
    const detail::GlFormat* gl = detail::glFormat(format);
    const auto info = formatInfo(format);
    const auto own = formatInfo(desc_.pixelFormat);
    if (!gl || !info || info->viewClass != own->viewClass || !viewable(desc_.textureType, type)) return nullptr;
    // Ranges are relative to this texture, even if it is itself a view. Of 4 levels, {3, 2} is
    // refused because 3 + 2 exceeds 4. A type other than a 2D array shows exactly one slice.
    if (levels.length == 0 || slices.length == 0 || uint64_t(levels.location) + levels.length > desc_.mipmapLevelCount ||
        uint64_t(slices.location) + slices.length > desc_.arrayLength ||
        (type != TextureType::type2DArray && slices.length != 1))
        return nullptr;
    // The view needs a strong reference to its parent. There is none to take if setSelf was never
    // called.
    auto self = weakSelf_.lock();
    if (!self) return nullptr;
    core_->makeCurrent();
    clearErrors();
    GLuint view = 0;
    // glTextureView needs a name that has no target yet, so glCreateTextures, which assigns one,
    // can't be used here.
    glGenTextures(1, &view);
    glTextureView(view, targetOf(type), name_, gl->internalFormat, levels.location, levels.length, slices.location,
                  slices.length);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &view);
        return nullptr;
    }
    // Blue-first and red-first formats store their channels in the same GL order; a view that
    // reinterprets one as the other sees red and blue swapped, as the memory would give them.
    const bool ownBgra = desc_.pixelFormat == PixelFormat::bgra8Unorm || desc_.pixelFormat == PixelFormat::bgra8Unorm_sRGB;
    const bool viewBgra = format == PixelFormat::bgra8Unorm || format == PixelFormat::bgra8Unorm_sRGB;
    // Swaps only when exactly one of the two formats is blue-first; between two of the same order
    // the channels already match.
    if (ownBgra != viewBgra && own->bytesPerBlock == 4 && !info->compressed) {
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        glTextureParameteriv(view, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    TextureDescriptor d = desc_;
    d.pixelFormat = format;
    d.textureType = type;
    // The view's level 0 is the first level of the range, so its size is taken from there: levels
    // {2, 3} of a 256x64 texture give a 64x16 view with 3 levels.
    d.width = levelSize(desc_.width, levels.location);
    d.height = levelSize(desc_.height, levels.location);
    if (type == TextureType::type3D) d.depth = levelSize(desc_.depth, levels.location);
    d.mipmapLevelCount = levels.length;
    d.arrayLength = slices.length;
    // Passing self as the parent keeps this texture alive as long as the view and leaves the view
    // out of the storage count.
    auto texture = std::make_shared<Texture>(core_, view, d, self);
    texture->setSelf(texture);
    // Offsets add up through nested views, so they refer to the root: a view from level 2 of a
    // view that starts at level 1 has base level 3.
    texture->baseLevel_ = baseLevel_ + levels.location;
    texture->baseSlice_ = baseSlice_ + slices.location;
    if (!d.label.empty()) glObjectLabel(GL_TEXTURE, view, GLsizei(d.label.size()), d.label.data());
    core_->publish(texture->readyFence());
    return texture;
}

} // namespace gpu
