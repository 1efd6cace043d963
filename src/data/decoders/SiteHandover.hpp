#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <string>

namespace data {

/// A site's "handover" block: the world and site with which the tour continues when the site ends.
struct SiteHandover {
    std::string planet;
    std::string site;

    static SiteHandover decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
