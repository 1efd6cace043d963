#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace terrain {

/// One cluster of a mesh level: its bounding sphere, its normal cone and its ranges in the level's
/// vertex and index data (indices are relative to `vertexStart`).
struct MeshCluster {
    glm::vec3 center{0};
    float radius = 0;
    glm::vec3 axis{0};
    float cutoff = 2; ///< above 1: the cluster is never culled as facing away
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t indexStart = 0;
    std::uint32_t indexCount = 0;
};

/// An NBMB level file as laid out in memory: a 64-byte header, the cluster records (48 bytes), the
/// vertex records (16 bytes: position, then four bytes the shaders interpret) and the 16-bit indices,
/// all little-endian.
struct MeshFileLayout {
    static constexpr std::size_t headerBytes = 64;
    static constexpr std::size_t clusterBytes = 48;
    static constexpr std::size_t vertexBytes = 16;

    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    glm::vec3 bboxMin{0};
    glm::vec3 bboxMax{0};
    std::uint32_t triangles = 0;
    std::vector<MeshCluster> clusters;
    std::size_t vertexOffset = 0;
    std::size_t indexOffset = 0;
};

enum class MeshFileProblem { none, unavailable, badHeader, truncated };

/// Reads the header and clusters of a level file and checks that everything it says lies inside it:
/// the sizes (computed in 64 bits), every cluster's vertex and index ranges, every index of a cluster
/// against the vertex count and index counts that are whole triangles. A file that breaks any of
/// these is refused as truncated, so nothing reads or draws outside its data.
MeshFileProblem parseMeshFile(std::span<const std::byte> bytes, MeshFileLayout& out);

/// The log line of a refused file ("mesh <name> unavailable", "mesh <name>: bad header", ...).
std::string meshFileProblemLine(MeshFileProblem problem, const std::string& fileName);

/// The typical edge of a level's triangles in metres: that of an equilateral triangle of area
/// 4.83e7 m² / max(triangles, 1).
double meshEdgeMetres(std::int64_t triangles);

/// The vertex positions of a parsed file, in file order.
std::vector<glm::vec3> meshPositions(std::span<const std::byte> bytes, const MeshFileLayout& layout);
/// The triangle list with absolute vertex numbers (cluster `vertexStart` + stored index), clusters in
/// file order.
std::vector<std::uint32_t> meshAbsoluteIndices(std::span<const std::byte> bytes, const MeshFileLayout& layout);

/// A file mapped read-only into memory for as long as the object lives.
class MappedFile {
public:
    /// None when the file cannot be opened or mapped (an empty file included).
    static std::optional<MappedFile> open(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(base_), length_}; }

private:
    MappedFile(void* base, std::size_t length) : base_(base), length_(length) {}
    void* base_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace terrain
