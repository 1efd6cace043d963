/*
 * Settles the planet data folder once and builds world folders beneath it, refusing unsafe ids
 * before joining them.
 */
#include "data/DataRoot.hpp"

#include "data/SaverData.hpp"
#include "data/decoders/SafePath.hpp"
#include "platform/foundation/Defaults.hpp"

namespace data::DataRoot {

namespace fs = std::filesystem;

fs::path rootFor(const std::optional<std::string>& dataRootSetting, const Bundle& resources) {
    if (dataRootSetting && !dataRootSetting->empty()) return fs::path(*dataRootSetting);
    if (resources.resourceURL) return *resources.resourceURL / "PlanetData";
    return fs::path("PlanetData");
}

const fs::path& url() {
    static const fs::path root = [] {
        (void)SaverData::state();
        return rootFor(platform::Defaults::standard().string("dataRoot"), AppBundle::resources());
    }();
    return root;
}

std::optional<fs::path> worldFolder(const fs::path& root, std::string_view id) {
    if (!isSafeFolderName(id)) return std::nullopt;
    return root / fs::path(id);
}

std::optional<fs::path> worldFolder(std::string_view id) { return worldFolder(url(), id); }

} // namespace data::DataRoot
