#pragma once

#include "data/AppBundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace data {

/// The search for the companion app that carries the planet data, run once per process.
namespace SaverData {

/// Where the planet data came from.
class State {
public:
    enum class Kind { ready, hostData, missing };

    /// Data found in the companion app at `url` (the app folder, not its data folder).
    static State ready(std::filesystem::path url) { return State(Kind::ready, std::move(url)); }
    static State hostData() { return State(Kind::hostData, {}); }
    static State missing() { return State(Kind::missing, {}); }

    Kind kind() const { return kind_; }
    /// The app folder of a `ready` state; empty for the others.
    const std::filesystem::path& url() const { return url_; }

    bool operator==(const State& other) const = default;

private:
    State(Kind kind, std::filesystem::path url) : kind_(kind), url_(std::move(url)) {}
    Kind kind_;
    std::filesystem::path url_;
};

/// The search's result, computed on first access (thread-safe; later callers wait for the first) and
/// never recomputed. On success `AppBundle::resources()` becomes the companion app's bundle.
const State& state();

/// True unless the state is `missing`. Runs the search. The `dataRoot` setting has no influence on it.
bool isAvailable();

/// The credits text `<data root>/ATTRIBUTION.txt` as UTF-8, read anew on every call; nullopt when no
/// data is available or the file cannot be read or is not valid UTF-8.
std::optional<std::string> attributionText();

// ---- The steps of the search, for the tests -------------------------------------------------

/// Candidate apps in search order, each standardised and listed once at its first position: the
/// `saverAppPath` setting (a non-empty string; relative to the current folder), "/Applications/
/// Nimbrel.app", `<home>/Applications/Nimbrel.app`, then the `registered` apps.
std::vector<std::filesystem::path> candidateApps(const std::optional<std::string>& saverAppPath,
                                                 const std::filesystem::path& home,
                                                 const std::vector<std::filesystem::path>& registered);

/// The apps installed for the companion's identifier: `nimbrel/Nimbrel.app` under $XDG_DATA_HOME
/// (default `<home>/.local/share`) and under each folder of $XDG_DATA_DIRS (default
/// "/usr/local/share:/usr/share"), in that order; relative entries are ignored.
std::vector<std::filesystem::path> registeredApps(const std::filesystem::path& home);

struct Resolution {
    State state;
    std::optional<Bundle> bundle;
};

/// Takes the first candidate whose `Contents/Resources/PlanetData/bodies.json` is a readable file and
/// opens it as a bundle; logs "data from <path>" or "no Nimbrel app with data found (looked at <paths>)"
/// to the saver log. When the first readable candidate cannot be opened, later ones are not tried.
Resolution resolve(const std::vector<std::filesystem::path>& candidates);

/// The credits text of the data root `root` (see `attributionText()`).
std::optional<std::string> attributionText(const std::filesystem::path& root);

} // namespace SaverData
} // namespace data
