/*
 * Widens both written forms to one three-channel value, so readers handle a single type.
 */
#include "data/decoders/ScalarOrVec3.hpp"

#include <vector>

namespace data {

ScalarOrVec3 ScalarOrVec3::decode(const platform::json::Value& v) {
    if (v.isNumber()) {
        const double x = v.number();
        return {glm::dvec3(x)};
    }
    // Anything but an array of numbers throws here, before the length check.
    const auto numbers = v.as<std::vector<double>>();
    if (numbers.size() < 3) v.fail("expected a number or [r, g, b]");
    return {glm::dvec3(numbers[0], numbers[1], numbers[2])};
}

} // namespace data
