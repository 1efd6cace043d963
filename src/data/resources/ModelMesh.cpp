#include "data/resources/ModelMesh.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/LittleEndian.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace data {

namespace {

/// Whether the level's blocks lie inside the file and its indices stay below its vertex count.
bool levelInside(std::span<const std::byte> b, const ModelLOD& lod) {
    const auto size = std::uint64_t(b.size());
    const auto vertexEnd = std::uint64_t(lod.vertexOffset) + std::uint64_t(lod.vertexCount) * ModelFileLayout::vertexBytes;
    const auto indexEnd = std::uint64_t(lod.indexOffset) + 4 * std::uint64_t(lod.indexCount);
    if (lod.indexOffset % 4 != 0 || vertexEnd > size || indexEnd > size) return false;
    for (std::int64_t k = 0; k < lod.indexCount; ++k)
        if (u32At(b, std::size_t(lod.indexOffset + 4 * k)) >= std::uint64_t(lod.vertexCount)) return false;
    return true;
}

/// Whether the header's box and radius can place the model: the renderers cull and shade with a sphere
/// of `radius` around the box's centre and size its shadow from them, so a radius that is not a positive
/// number, or a corner that is not finite, would make the model vanish from every frame.
bool boundsUsable(const ModelFileLayout& layout) {
    const auto finite = [](const glm::vec3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    return finite(layout.boundsMin) && finite(layout.boundsMax) && std::isfinite(layout.radius) && layout.radius > 0;
}

} // namespace

std::optional<ModelFileLayout> parseModelFile(std::span<const std::byte> bytes) {
    if (bytes.size() < ModelFileLayout::headerBytes) return std::nullopt;
    if (std::memcmp(bytes.data(), "NBM1", 4) != 0 || u32At(bytes, 4) != 1) return std::nullopt;
    const std::uint64_t lodCount = u32At(bytes, 8);
    if (lodCount == 0 || bytes.size() < ModelFileLayout::headerBytes + ModelFileLayout::lodBytes * lodCount)
        return std::nullopt;
    ModelFileLayout layout;
    layout.boundsMin = vec3At(bytes, 16);
    layout.boundsMax = vec3At(bytes, 28);
    layout.radius = f32At(bytes, 40);
    if (!boundsUsable(layout)) return std::nullopt;
    layout.lods.reserve(std::size_t(lodCount));
    for (std::uint64_t i = 0; i < lodCount; ++i) {
        const std::size_t at = ModelFileLayout::headerBytes + std::size_t(i) * ModelFileLayout::lodBytes;
        const ModelLOD lod{u32At(bytes, at), u32At(bytes, at + 4), u32At(bytes, at + 8), u32At(bytes, at + 12)};
        if (!levelInside(bytes, lod)) return std::nullopt;
        layout.lods.push_back(lod);
    }
    return layout;
}

std::shared_ptr<const ModelMesh> ModelMesh::make(std::span<const std::byte> bytes, const std::string& label,
                                                 gpu::Device& device) {
    auto layout = parseModelFile(bytes);
    if (!layout) return nullptr;
    auto buffer = device.makeBuffer(bytes.data(), bytes.size(), gpu::StorageMode::shared);
    if (!buffer) return nullptr;
    buffer->setLabel(label);
    auto mesh = std::make_shared<ModelMesh>();
    mesh->buffer = std::move(buffer);
    mesh->lods = std::move(layout->lods);
    mesh->boundsMin = layout->boundsMin;
    mesh->boundsMax = layout->boundsMax;
    mesh->radius = layout->radius;
    return mesh;
}

std::shared_ptr<const ModelMesh> ModelMesh::load(const std::filesystem::path& path, gpu::Device& device) {
    const auto text = readWholeFile(path);
    if (!text) return nullptr;
    return make(std::as_bytes(std::span(text->data(), text->size())), path.filename().string(), device);
}

const ModelLOD& ModelMesh::level(int requested) const {
    return lods[std::size_t(std::clamp(requested, 0, int(lods.size()) - 1))];
}

std::optional<std::filesystem::path> modelPath(const std::filesystem::path& root, const std::string& name) {
    if (!isSafeFolderName(name)) return std::nullopt;
    return safeJoin(root / "models", name + ".nbm");
}

} // namespace data
