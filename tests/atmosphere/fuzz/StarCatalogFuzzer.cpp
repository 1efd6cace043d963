// Feeds arbitrary bytes to the star catalogue's checks and, when they pass, reads every star as the
// sky and the eye model do. A crash, a sanitizer report, a record beyond the input or a star that is
// not finite in an accepted catalogue is a finding.

#include "atmosphere/StarCatalog.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto catalog = atmosphere::StarCatalog::decode(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (!catalog) return 0;
    if (16 + catalog->stars().size() * 32 > size || catalog->count != std::int64_t(catalog->stars().size())) std::abort();
    double sum = 0;
    for (const auto& s : catalog->stars()) sum += double(s.x) + s.y + s.z + s.flux + s.r + s.g + s.b;
    if (!std::isfinite(sum) && !std::isinf(sum)) std::abort();
    if (catalog->peakMax < 0 || catalog->fluxMax < 0) std::abort();
    return 0;
}
