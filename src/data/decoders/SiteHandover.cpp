/*
 * Converts a handover between its two strings and a JSON object; both keys are required on
 * reading, and writing uses the same names.
 */
#include "data/decoders/SiteHandover.hpp"

namespace data {

SiteHandover SiteHandover::decode(const platform::json::Value& v) {
    return {v.required<std::string>("planet"), v.required<std::string>("site")};
}

platform::json::Builder SiteHandover::encode() const {
    auto b = platform::json::Builder::object();
    b.field("planet", planet).field("site", site);
    return b;
}

} // namespace data
