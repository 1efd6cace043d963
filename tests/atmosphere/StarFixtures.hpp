#pragma once

#include "gpu/NBStar.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace atmosphere::testing {

/// A star at a declination and right ascension (degrees) with a magnitude and colour weights.
inline gpu::NBStar star(double decDeg, double raDeg, double vmag, float r = 1, float g = 1, float b = 1) {
    const double dec = decDeg * M_PI / 180, ra = raDeg * M_PI / 180;
    return {float(std::cos(dec) * std::cos(ra)), float(std::cos(dec) * std::sin(ra)), float(std::sin(dec)),
            float(std::pow(10.0, -0.4 * vmag)), r, g, b, float(vmag)};
}

/// A catalogue file: the magic, the count and record size as given, then the records' bytes.
inline std::string starFile(const std::vector<gpu::NBStar>& stars, std::uint32_t count, std::uint32_t recordSize = 32,
                            const char* magic = "NBSTARS1") {
    std::string bytes(magic, 8);
    for (std::uint32_t word : {count, recordSize})
        for (int i = 0; i < 4; ++i) bytes.push_back(char(word >> (8 * i)));
    const auto* records = reinterpret_cast<const char*>(stars.data());
    bytes.append(records, stars.size() * sizeof(gpu::NBStar));
    return bytes;
}

inline std::string starFile(const std::vector<gpu::NBStar>& stars) {
    return starFile(stars, std::uint32_t(stars.size()));
}

} // namespace atmosphere::testing
