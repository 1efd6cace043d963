/*
 * Wraps one entropy-seeded engine that copies of the returned function share, continuing a single
 * sequence; n = 0 yields 0.
 */
#include "tour/RandomSource.hpp"

#include <memory>
#include <random>

namespace tour {

RandomSource systemRandom() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine);
    };
}

} // namespace tour
