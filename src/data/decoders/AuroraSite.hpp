#pragma once

#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonBuilder.hpp"

#include <optional>
#include <string>

namespace data {

/// A site's "aurora" block (`Tour::AuroraSite`): the aurora map the site shows and its brightness.
struct AuroraSite {
    /// Name of the aurora map `cme/<map>.json` under the data root.
    std::string map;
    std::optional<double> gain;   ///< 1 when absent
    std::optional<double> detail; ///< 0.8 when absent, with the enhanced surface detail on (0 otherwise)

    static AuroraSite decode(const platform::json::Value& v);
    platform::json::Builder encode() const;
};

} // namespace data
