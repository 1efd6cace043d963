#pragma once

#include "platform/gpu/PixelFormat.hpp"
#include "platform/gpu/Types.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace gpu {

namespace detail {
struct DeviceCore;
struct ReadyFence;
} // namespace detail

struct TextureDescriptor {
    TextureType textureType = TextureType::type2D;
    PixelFormat pixelFormat = PixelFormat::rgba8Unorm;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipmapLevelCount = 1;
    uint32_t arrayLength = 1;
    uint32_t usage = TextureUsage::shaderRead;
    StorageMode storageMode = StorageMode::shared;
    std::string label;

    /// A 2D descriptor; `mipmapped` asks for the full chain down to 1x1.
    static TextureDescriptor texture2D(PixelFormat format, uint32_t width, uint32_t height, bool mipmapped);
};

/// A texture with immutable storage. Row 0 is the first row in memory and the top of an image.
class Texture {
public:
    Texture(std::shared_ptr<detail::DeviceCore> core, uint32_t name, const TextureDescriptor& descriptor,
            std::shared_ptr<Texture> parent);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    TextureType textureType() const { return desc_.textureType; }
    PixelFormat pixelFormat() const { return desc_.pixelFormat; }
    uint32_t width() const { return desc_.width; }
    uint32_t height() const { return desc_.height; }
    uint32_t depth() const { return desc_.depth; }
    uint32_t mipmapLevelCount() const { return desc_.mipmapLevelCount; }
    uint32_t arrayLength() const { return desc_.arrayLength; }
    uint32_t usage() const { return desc_.usage; }
    const std::string& label() const { return desc_.label; }
    void setLabel(const std::string& label);
    /// A number no other texture of the process has (never reused, unlike an address): for keys of
    /// what was made from the texture.
    uint64_t identity() const { return identity_; }
    /// The texture this one is a view of, if any.
    const std::shared_ptr<Texture>& parentTexture() const { return parent_; }

    /// Copies `bytes` into `region` of `level` and `slice` (array layer; for 3D textures the region's
    /// z range selects the depth planes). Rows are `bytesPerRow` apart (rows of blocks for compressed
    /// formats), images of a 3D region `bytesPerImage` apart (0 = rows x bytesPerRow). A region outside
    /// the level is ignored. On a thread other than the main one the copy is not ordered with committed
    /// work still running: for a texture that frames in flight may sample, use
    /// `BlitEncoder::copyFromBytes`.
    void replaceRegion(const Region& region, uint32_t level, uint32_t slice, const void* bytes, size_t bytesPerRow,
                       size_t bytesPerImage = 0);
    void replaceRegion(const Region& region, uint32_t level, const void* bytes, size_t bytesPerRow) {
        replaceRegion(region, level, 0, bytes, bytesPerRow, 0);
    }
    /// Reads `region` of `level` and `slice` into `bytes` with the given pitches, after every
    /// committed command that writes the texture. Returns false for a region outside the level.
    bool getBytes(void* bytes, size_t bytesPerRow, size_t bytesPerImage, const Region& region, uint32_t level,
                  uint32_t slice = 0) const;

    /// A view of the same storage in another format of the same class (for example the sRGB and the
    /// linear form of a format); nullptr when the formats are not compatible.
    std::shared_ptr<Texture> makeTextureView(PixelFormat format);
    /// A view of `levels` mip levels and `slices` array slices of the storage, as a texture of `type`
    /// and `format` whose level 0 and slice 0 are the first of the ranges (its size is that level's).
    /// Bound as a storage image, a view writes its first level and slice, or its slices when it is an
    /// array. A 2D or 2D-array texture gives 2D and 2D-array views; 1D and 3D textures views of their own
    /// type. nullptr when the ranges leave the texture, are empty, or the type or format do not fit.
    std::shared_ptr<Texture> makeTextureView(PixelFormat format, TextureType type, ResourceRange levels,
                                             ResourceRange slices);
    /// The first level and slice of the root storage this texture shows (0 unless it is a view).
    uint32_t baseLevel() const { return baseLevel_; }
    uint32_t baseSlice() const { return baseSlice_; }

    /// Layer-internal.
    uint32_t glName() const { return name_; }
    uint32_t glTarget() const;
    uint32_t glInternalFormat() const;
    detail::ReadyFence& readyFence() const { return *fence_; }
    /// Marks the texture (and what it is a view of) as read by the command buffer of `serial`.
    void noteUse(uint64_t serial) const;
    void setSelf(const std::shared_ptr<Texture>& self) { weakSelf_ = self; }

private:
    void checkReplaceOrdered() const;

    std::shared_ptr<detail::DeviceCore> core_;
    uint32_t name_;
    TextureDescriptor desc_;
    std::shared_ptr<Texture> parent_;
    std::unique_ptr<detail::ReadyFence> fence_;
    std::weak_ptr<Texture> weakSelf_;
    uint32_t baseLevel_ = 0, baseSlice_ = 0;
    uint64_t identity_;
    /// The serial of the latest command buffer that read the texture.
    mutable std::atomic<uint64_t> usedBy_{0};
    /// A replacement that races a frame in flight is told once per texture.
    mutable std::atomic<bool> raceLogged_{false};
};

} // namespace gpu
