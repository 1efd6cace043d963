#include "data/resources/ModelMesh.hpp"

#include "data/decoders/FileData.hpp"
#include "data/decoders/LittleEndian.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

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

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

/// Whether the header's box and radius can place the model: the renderers cull and shade with a sphere
/// of `radius` around the box's centre and size its shadow from them, so a radius that is not a positive
/// number, or a corner that is not finite, would make the model vanish from every frame.
bool boundsUsable(const ModelFileLayout& layout) {
    return finite(layout.boundsMin) && finite(layout.boundsMax) && std::isfinite(layout.radius) && layout.radius > 0;
}

/// Where in the file the vertex record lies that the level's `k`-th index names.
std::size_t vertexAt(std::span<const std::byte> b, const ModelLOD& lod, std::int64_t k) {
    const std::uint32_t index = u32At(b, std::size_t(lod.indexOffset + 4 * k));
    return std::size_t(lod.vertexOffset) + ModelFileLayout::vertexBytes * index;
}

/// Whether every vertex the level's indices name has a finite position and normal: the model shaders
/// read both, and a triangle with a corner beyond numbers is lost, one with such a normal lit with
/// nonsense. The texture coordinate is read by nothing and left as it is, as are records no index names.
bool drawnVerticesFinite(std::span<const std::byte> b, const ModelLOD& lod) {
    for (std::int64_t k = 0; k < lod.indexCount; ++k) {
        const std::size_t at = vertexAt(b, lod, k);
        if (!finite(vec3At(b, at)) || !finite(vec3At(b, at + 12))) return false;
    }
    return true;
}

/// Whether the header's box and radius are those of what level 0 draws: the vertices its indices name
/// (records no index names are never drawn). The renderers take the model's place, its culling sphere,
/// its footprint and its shadow's frame from the header alone, so a header that disagrees with the
/// geometry hides the craft or every craft's shadow while reporting nothing. With `size` half the
/// diagonal of the drawn vertices' box, never taken below `ModelFileLayout::boundsFloorMetres`:
/// - the box holds the drawn vertices, each face within `boundsSlack` × size of them;
/// - the sphere of `radius` around the box's centre holds every drawn vertex within the same slack;
/// - neither the box's half diagonal nor the radius exceeds `boundsFactor` × size.
/// Level 0 needs a triangle to have a box at all. The positions are finite (checked before).
bool boundsAgreeWithFinestLevel(const ModelFileLayout& layout, std::span<const std::byte> b, const ModelLOD& finest) {
    if (finest.indexCount < 3) return false;
    const auto position = [&](std::int64_t k) { return glm::dvec3(vec3At(b, vertexAt(b, finest, k))); };
    glm::dvec3 lo = position(0), hi = lo;
    for (std::int64_t k = 1; k < finest.indexCount; ++k) {
        const glm::dvec3 p = position(k);
        lo = glm::min(lo, p), hi = glm::max(hi, p);
    }
    const double size = std::max(glm::length(hi - lo) / 2, ModelFileLayout::boundsFloorMetres);
    const double slack = ModelFileLayout::boundsSlack * size, most = ModelFileLayout::boundsFactor * size;
    const glm::dvec3 boxMin(layout.boundsMin), boxMax(layout.boundsMax);
    for (int axis = 0; axis < 3; ++axis)
        if (boxMin[axis] > lo[axis] + slack || boxMax[axis] < hi[axis] - slack) return false;
    if (glm::length(boxMax - boxMin) / 2 > most || layout.radius > most) return false;
    const glm::dvec3 centre = (boxMin + boxMax) / 2.0;
    for (std::int64_t k = 0; k < finest.indexCount; ++k)
        if (glm::length(position(k) - centre) > layout.radius + slack) return false;
    return true;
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
        if (!levelInside(bytes, lod) || !drawnVerticesFinite(bytes, lod)) return std::nullopt;
        layout.lods.push_back(lod);
    }
    if (!boundsAgreeWithFinestLevel(layout, bytes, layout.lods[0])) return std::nullopt;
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
