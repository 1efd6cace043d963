/*
 * Turns the bytes of a star file into records ready for upload, or refuses them as a whole.
 * Loading reads the file, passes its bytes to the decoder and reports either failure; the decoder
 * itself is silent and touches no file. It checks the header before it trusts the declared count,
 * then copies the records and scans them once for bad values and maxima.
 */
#include "atmosphere/StarCatalog.hpp"

#include "data/decoders/FileData.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace atmosphere {

namespace {

constexpr std::string_view magic = "NBSTARS1";
constexpr std::uint64_t headerSize = 16;

// Built byte by byte, so neither alignment nor host byte order matters. The caller must have
// checked that four bytes exist at `at`.
std::uint32_t word(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool finite(const gpu::NBStar& s) {
    for (float v : {s.x, s.y, s.z, s.flux, s.r, s.g, s.b})
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

std::optional<StarCatalog> StarCatalog::load(const std::filesystem::path& url) {
    std::string problem;
    const auto bytes = data::readWholeFile(url, problem);
    auto catalog = bytes ? decode(*bytes) : std::nullopt;
    if (bytes && !catalog) problem = "it is not a star catalogue";
    if (!catalog) data::reportUnusableFile("star catalogue", url, problem, "; the sky has no stars");
    return catalog;
}

std::optional<StarCatalog> StarCatalog::decode(std::string_view bytes) {
    if (bytes.size() < headerSize || bytes.substr(0, magic.size()) != magic) return std::nullopt;
    if (word(bytes, 12) != sizeof(gpu::NBStar)) return std::nullopt;
    // In 64 bits: a count near 2^32 must not wrap the length it declares.
    const std::uint64_t count = word(bytes, 8);
    // One record needs 16 + 32 = 48 bytes.
    if (bytes.size() < headerSize + count * sizeof(gpu::NBStar)) return std::nullopt;

    StarCatalog catalog;
    catalog.count = std::int64_t(count);
    catalog.records.resize(count);
    if (count) std::memcpy(catalog.records.data(), bytes.data() + headerSize, count * sizeof(gpu::NBStar));
    for (const gpu::NBStar& s : catalog.records) {
        if (!finite(s)) return std::nullopt;
        // A flux of 2 with colour (0.5, 1, 0.25) gives 2.
        catalog.peakMax = std::max(catalog.peakMax, s.flux * std::max(s.r, std::max(s.g, s.b)));
        catalog.fluxMax = std::max(catalog.fluxMax, double(s.flux));
    }
    return catalog;
}

} // namespace atmosphere
