/*
 * Searches for a companion app that carries the planet data and publishes its bundle. state() runs
 * the search once: candidateApps() puts the configured path, the usual install folders and the
 * registeredApps() in order, and resolve() takes the first with a readable bodies.json. A bundle
 * found goes to AppBundle::setResources(), which DataRoot::url() depends on when it fixes the
 * root. The credits are read from that root.
 */
#include "data/SaverData.hpp"

#include "data/DataRoot.hpp"
#include "data/SaverLog.hpp"
#include "data/decoders/FileData.hpp"
#include "data/decoders/Utf8.hpp"
#include "platform/foundation/Defaults.hpp"
#include "platform/foundation/ProcessInfo.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace data::SaverData {

namespace fs = std::filesystem;

namespace {

/// "." and ".." segments removed and no trailing separator, so that equal locations compare equal.
fs::path standardised(const fs::path& path) {
    fs::path out = path.lexically_normal();
    // "/a/b/" keeps its trailing separator when normalised and so has an empty filename; its
    // parent is "/a/b". The root "/" has no relative path and stays as it is.
    if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
    return out;
}

void appendOnce(std::vector<fs::path>& list, const fs::path& path) {
    const fs::path p = standardised(path);
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// stat() follows symbolic links, so a link to a regular file counts, while a folder or a dangling
// link does not.
bool isReadableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// An empty variable counts as unset, so the callers' defaults apply to it too.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

} // namespace

std::vector<fs::path> candidateApps(const std::optional<std::string>& saverAppPath, const fs::path& home,
                                    const std::vector<fs::path>& registered) {
    std::vector<fs::path> list;
    if (saverAppPath && !saverAppPath->empty()) {
        std::error_code error;
        fs::path path(*saverAppPath);
        // Made absolute before it is added, so that it can match the same app listed further down.
        if (path.is_relative()) path = fs::current_path(error) / path;
        appendOnce(list, path);
    }
    appendOnce(list, fs::path("/Applications") / "Nimbrel.app");
    appendOnce(list, home / "Applications" / "Nimbrel.app");
    for (const auto& app : registered) appendOnce(list, app);
    return list;
}

std::vector<fs::path> registeredApps(const fs::path& home) {
    std::vector<fs::path> folders;
    const auto dataHome = environment("XDG_DATA_HOME");
    folders.push_back(dataHome && fs::path(*dataHome).is_absolute() ? fs::path(*dataHome) : home / ".local" / "share");
    std::istringstream dirs(environment("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
    for (std::string entry; std::getline(dirs, entry, ':');) {
        // This also drops empty entries: "/a::/b" yields only /a and /b.
        if (fs::path(entry).is_absolute()) folders.emplace_back(entry);
    }
    std::vector<fs::path> apps;
    for (const auto& folder : folders) apps.push_back(folder / "nimbrel" / "Nimbrel.app");
    return apps;
}

Resolution resolve(const std::vector<fs::path>& candidates) {
    const auto found = std::find_if(candidates.begin(), candidates.end(), [](const fs::path& app) {
        return isReadableFile(app / "Contents" / "Resources" / "PlanetData" / "bodies.json");
    });
    if (found != candidates.end()) {
        // If the bundle does not open, control falls through to the report below and the result is
        // missing.
        if (auto bundle = Bundle::open(*found)) {
            SaverLog::log("data from " + found->string());
            return {State::ready(*found), std::move(bundle)};
        }
    }
    std::string looked;
    for (const auto& app : candidates) {
        if (!looked.empty()) looked += ", ";
        looked += app.string();
    }
    SaverLog::log("no Nimbrel app with data found (looked at " + looked + ")");
    return {State::missing(), std::nullopt};
}

const State& state() {
    static const State result = [] {
        const fs::path home = platform::ProcessInfo::homeDirectory();
        auto resolution = resolve(candidateApps(platform::Defaults::standard().string("saverAppPath"), home,
                                                registeredApps(home)));
        // Done inside the initialiser, so whoever receives the state already sees the companion's
        // bundle in AppBundle::resources().
        if (resolution.bundle) AppBundle::setResources(std::move(*resolution.bundle));
        return resolution.state;
    }();
    return result;
}

bool isAvailable() { return state().kind() != State::Kind::missing; }

std::optional<std::string> attributionText(const fs::path& root) {
    auto text = readWholeFile(root / "ATTRIBUTION.txt");
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> attributionText() {
    // Without a companion app there are no credits, even if the dataRoot setting names a folder.
    if (!isAvailable()) return std::nullopt;
    return attributionText(DataRoot::url());
}

} // namespace data::SaverData
