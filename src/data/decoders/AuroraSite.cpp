/*
 * Converts a site's aurora block to and from JSON under the same three keys, leaving absent
 * options empty instead of filling in defaults.
 */
#include "data/decoders/AuroraSite.hpp"

namespace data {

AuroraSite AuroraSite::decode(const platform::json::Value& v) {
    return {v.required<std::string>("map"), v.optional<double>("gain"), v.optional<double>("detail")};
}

platform::json::Builder AuroraSite::encode() const {
    auto b = platform::json::Builder::object();
    b.field("map", map).field("gain", gain).field("detail", detail);
    return b;
}

} // namespace data
