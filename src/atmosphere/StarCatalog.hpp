#pragma once

#include "gpu/NBStar.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace atmosphere {

/// The star catalogue `sky/stars.bin`: the ASCII magic "NBSTARS1", a little-endian UInt32 record count
/// at byte 8 and record size (32) at byte 12, then the `NBStar` records back to back from byte 16; bytes
/// after the last record are ignored. The record on disk is the GPU record, so the records are kept
/// byte for byte and uploaded unconverted. A plain value; any thread.
struct StarCatalog {
    std::int64_t count = 0;
    /// The `count` records as in the file.
    std::vector<gpu::NBStar> records;
    /// The largest flux x max(r, g, b), at least 0.
    float peakMax = 0;
    /// The largest flux, at least 0.
    double fluxMax = 0;

    /// The stars' directions (ICRF), fluxes, colours and magnitudes, for the sky and the eye model's
    /// star counts.
    std::span<const gpu::NBStar> stars() const { return records; }

    /// Reads and checks a whole file; nullopt when it cannot be read or fails a check.
    static std::optional<StarCatalog> load(const std::filesystem::path& url);
    /// The checks and maxima on a file's bytes: nullopt when the file is shorter than its header or its
    /// declared records, has another magic or record size, or holds a star whose direction, flux or
    /// colour is not finite (such a star would draw NaN over the sky, so the whole catalogue is refused
    /// rather than drawn in part).
    static std::optional<StarCatalog> decode(std::string_view bytes);
};

} // namespace atmosphere
