// Feeds arbitrary bytes to the tour file decoders (the full record and the scene catalogue's reduced
// one) and runs the readers of a tour that decoded. Decoding errors are expected; anything else is a
// finding.

#include "BlockReaders.hpp"

#include "data/decoders/SafePath.hpp"
#include "data/decoders/SceneCatalog.hpp"
#include "data/decoders/Tour.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

volatile double sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    try {
        const auto tour = platform::json::decode<data::Tour>(text);
        for (const auto& site : tour.sites) {
            sink = site.duration();
            if (site.layers) {
                for (const auto& layer : *site.layers) {
                    for (const auto& file : layer.textureFiles()) sink = data::isSafeRelativeName(file);
                }
            }
            if (site.spacecraft) {
                for (const auto& craft : *site.spacecraft) sink = data::isSafeRelativeName(craft.model + ".nbm");
            }
            if (site.earth && site.earth->strata) sink = data::isSafeRelativeName(site.earth->strata->table);
            fuzzblocks::readSiteBlocks(site);
        }
    } catch (const platform::json::DecodeError&) {
    }
    try {
        sink = static_cast<double>(platform::json::decode<data::SceneCatalog::TourFile>(text).sites.size());
    } catch (const platform::json::DecodeError&) {
    }
    return 0;
}
