/*
 * Checks a binary mesh level held in memory and extracts its vertex positions and triangle list.
 * MappedFile supplies the bytes, parseMeshFile validates them and records counts, offsets and
 * clusters in a MeshFileLayout, and the two extraction functions read through that layout without
 * further checks. They therefore need the same bytes and a layout for which parsing returned
 * `none`. Spans taken from a mapping must not outlive it.
 */
#include "terrain/MeshFile.hpp"

#include "data/decoders/LittleEndian.hpp"
#include "platform/foundation/Log.hpp"
#include "platform/foundation/RegularFile.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace terrain {

namespace {

using data::f32At;
using data::u16At;
using data::u32At;
using data::vec3At;

// Reads one 48-byte record, whose last field starts at byte 44. It does no bounds check of its
// own; the caller has already compared the file size with the cluster count.
MeshCluster clusterAt(std::span<const std::byte> b, std::size_t at) {
    MeshCluster c;
    c.center = vec3At(b, at);
    c.radius = f32At(b, at + 12);
    c.axis = vec3At(b, at + 16);
    c.cutoff = f32At(b, at + 28);
    c.vertexStart = u32At(b, at + 32);
    c.vertexCount = u32At(b, at + 36);
    c.indexStart = u32At(b, at + 40);
    c.indexCount = u32At(b, at + 44);
    return c;
}

/// Whether the cluster's ranges and indices stay inside the file's vertex and index data.
bool clusterInside(std::span<const std::byte> b, const MeshFileLayout& layout, const MeshCluster& c) {
    const std::uint64_t v = layout.vertexCount, i = layout.indexCount;
    // The sums are made in 64 bits: in 32 bits, a start of 4294967295 plus a count of 2 would wrap
    // to 1 and pass.
    if (std::uint64_t(c.vertexStart) + c.vertexCount > v) return false;
    if (std::uint64_t(c.indexStart) + c.indexCount > i || c.indexCount % 3 != 0) return false;
    // These reads rely on the index range check above. The limit is the file's vertex total, not
    // the cluster's own `vertexCount`.
    for (std::uint64_t k = 0; k < c.indexCount; ++k)
        if (c.vertexStart + std::uint64_t(u16At(b, layout.indexOffset + 2 * (c.indexStart + k))) >= v) return false;
    return true;
}

} // namespace

MeshFileProblem parseMeshFile(std::span<const std::byte> bytes, MeshFileLayout& out) {
    if (bytes.size() < MeshFileLayout::headerBytes) return MeshFileProblem::unavailable;
    if (std::memcmp(bytes.data(), "NBMB", 4) != 0 || u32At(bytes, 4) != 1) return MeshFileProblem::badHeader;
    // Clears what an earlier parse left. A later failure leaves `out` partly filled, so use it
    // only after `none`.
    out = {};
    out.vertexCount = u32At(bytes, 8);
    out.indexCount = u32At(bytes, 12);
    const std::uint64_t clusterCount = u32At(bytes, 16);
    const std::uint32_t stride = u32At(bytes, 20);
    out.bboxMin = vec3At(bytes, 24);
    out.bboxMax = vec3At(bytes, 36);
    out.triangles = u32At(bytes, 48);
    // With 2 clusters, 100 vertices and 300 indices this is 64 + 96 + 1600 + 600 = 2360 bytes. A
    // longer file is accepted, a shorter one is not.
    const std::uint64_t needed = MeshFileLayout::headerBytes + MeshFileLayout::clusterBytes * clusterCount +
                                 MeshFileLayout::vertexBytes * std::uint64_t(out.vertexCount) +
                                 2 * std::uint64_t(out.indexCount);
    if (stride != MeshFileLayout::vertexBytes || bytes.size() < needed || out.indexCount % 3 != 0)
        return MeshFileProblem::truncated;
    out.vertexOffset = MeshFileLayout::headerBytes + std::size_t(MeshFileLayout::clusterBytes * clusterCount);
    out.indexOffset = out.vertexOffset + MeshFileLayout::vertexBytes * std::size_t(out.vertexCount);
    // Reserving after the size check means a corrupt count cannot ask for more records than the
    // file has room for.
    out.clusters.reserve(std::size_t(clusterCount));
    for (std::uint64_t k = 0; k < clusterCount; ++k) {
        const MeshCluster c = clusterAt(bytes, MeshFileLayout::headerBytes + std::size_t(k) * MeshFileLayout::clusterBytes);
        if (!clusterInside(bytes, out, c)) return MeshFileProblem::truncated;
        out.clusters.push_back(c);
    }
    return MeshFileProblem::none;
}

std::string meshFileProblemLine(MeshFileProblem problem, const std::string& fileName) {
    switch (problem) {
    case MeshFileProblem::unavailable: return platform::stringf("mesh %s unavailable", fileName.c_str());
    case MeshFileProblem::badHeader: return platform::stringf("mesh %s: bad header", fileName.c_str());
    case MeshFileProblem::truncated: return platform::stringf("mesh %s: truncated", fileName.c_str());
    case MeshFileProblem::none: break;
    }
    return {};
}

// An equilateral triangle of area A has edge sqrt(4A / sqrt(3)), and 1.932e8 is four times the
// total area of 4.83e7. One million triangles give about 10.6 m.
double meshEdgeMetres(std::int64_t triangles) {
    return std::sqrt(1.932e8 / (double(std::max<std::int64_t>(triangles, 1)) * std::sqrt(3.0)));
}

std::vector<glm::vec3> meshPositions(std::span<const std::byte> bytes, const MeshFileLayout& layout) {
    std::vector<glm::vec3> positions(layout.vertexCount);
    for (std::size_t k = 0; k < positions.size(); ++k)
        positions[k] = vec3At(bytes, layout.vertexOffset + MeshFileLayout::vertexBytes * k);
    return positions;
}

// Adding the cluster's start lets 16-bit indices address large meshes: start 70000 and stored
// index 5 give vertex 70005. Only indices that belong to a cluster appear in the result.
std::vector<std::uint32_t> meshAbsoluteIndices(std::span<const std::byte> bytes, const MeshFileLayout& layout) {
    std::vector<std::uint32_t> indices;
    for (const MeshCluster& c : layout.clusters)
        for (std::uint32_t k = 0; k < c.indexCount; ++k)
            indices.push_back(c.vertexStart + u16At(bytes, layout.indexOffset + 2 * (std::size_t(c.indexStart) + k)));
    return indices;
}

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const int fd = platform::regular_file::open(path);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    void* base = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file keeps MAP_FAILED. A mapping outlives its
    // descriptor, which is why the descriptor can be closed on success and failure alike.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        base = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return std::nullopt;
    return MappedFile(base, std::size_t(info.st_size));
}

// Emptying the source leaves one owner, so the destructor unmaps the region once. The address does
// not change, so spans taken before the move stay valid while the new owner lives.
MappedFile::MappedFile(MappedFile&& other) noexcept : base_(other.base_), length_(other.length_) {
    other.base_ = nullptr;
    other.length_ = 0;
}

MappedFile::~MappedFile() {
    if (base_) ::munmap(base_, length_);
}

} // namespace terrain
