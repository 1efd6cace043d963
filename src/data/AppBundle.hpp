#pragma once

#include <filesystem>
#include <optional>

namespace data {

/// A bundle: the folder of the program's own resources, or a companion app (a folder with
/// `Contents/Resources`), with the folder its resources live in.
struct Bundle {
    std::filesystem::path url;
    std::optional<std::filesystem::path> resourceURL;

    /// The companion-app bundle at `url`: a folder holding `Contents/Resources`; nullopt otherwise.
    static std::optional<Bundle> open(const std::filesystem::path& url);

    bool operator==(const Bundle&) const = default;
};

/// The program's bundles.
namespace AppBundle {

/// The program's own bundle, found once: the folder named by the environment variable
/// NIMBREL_RESOURCE_DIR when set, else `share/nimbrel` beside the executable (the build tree) or in
/// the folder above it (an installed program). Its folder is also its resource folder; without one
/// the bundle has no resource folder. The renderer loads its shader library from it.
const Bundle& code();

/// The bundle whose resources hold the planet data: `code()` until the companion-data search finds a
/// companion app and replaces it, at most once, before the data root is first computed.
Bundle resources();
void setResources(Bundle bundle);

} // namespace AppBundle
} // namespace data
