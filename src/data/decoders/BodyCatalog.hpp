#pragma once

#include "data/ReleaseGate.hpp"
#include "platform/foundation/Json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data {

/// The worlds the tour can visit, from `<data root>/bodies.json`; built from the world folders instead
/// when that file cannot be read or decoded. An immutable value once loaded.
struct BodyCatalog {
    struct Body {
        std::string id;     ///< also the name of the world's folder under the data root
        std::string name;   ///< display name
        std::string system; ///< "sun", or the id of the body the world belongs to
        std::string group;  ///< options-sheet group, and "group:" planet choices
        bool operator==(const Body&) const = default;
        static Body decode(const platform::json::Value& v);
    };

    /// The `bodies.json` file as written.
    struct File {
        std::vector<Body> bodies;
        std::optional<std::map<std::string, std::string>> systemNames;
        static File decode(const platform::json::Value& v);
    };

    std::vector<Body> bodies;
    std::map<std::string, std::string> systemNames;

    /// Reads `bodies.json` of the data root and keeps, in file order, the bodies whose folder holds a
    /// `planet.json` and that the release gate does not hold back. Never fails: an unreadable or
    /// undecodable file gives the fallback catalogue.
    static BodyCatalog load();
    static BodyCatalog load(const std::filesystem::path& root, const ReleaseGate& gate);

    /// The catalogue of a data root without a usable `bodies.json`: "mercury", "venus", "moon", "mars"
    /// where they have a manifest, then every other folder with a manifest in code-point order.
    static BodyCatalog fallback(const std::filesystem::path& root);

    std::vector<std::string> ids() const;
    /// The first body with that id.
    std::optional<Body> body(std::string_view id) const;
    /// "<system name> system" for a world of another body's system; "" for the Sun's own system and
    /// for unknown ids.
    std::string systemTitle(std::string_view id) const;
    /// The ids a planet choice tours: "both" all; "group:<g>" the group (all when empty); an id only
    /// that; anything else all.
    std::vector<std::string> rotation(std::string_view choice) const;
};

/// The first letter of each blank-separated word in upper case and the rest in lower case.
std::string capitalised(std::string_view text);

} // namespace data

template <> struct std::hash<data::BodyCatalog::Body> {
    std::size_t operator()(const data::BodyCatalog::Body& body) const noexcept;
};
